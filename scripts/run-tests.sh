#!/usr/bin/env bash
# Runs the tests of a build through ctest and ends with ctest's summary. Options after the
# build folder go to ctest: `-R regex` picks tests by name (program.Suite), `-L long` or
# `-LE long` by label. Each test is one GoogleTest suite (or one long case); the output of a
# failed one names the case ("[  FAILED  ] Suite.Case", or the last "[ RUN      ]" line of
# a case that crashed).
# It starts three services for the run: a MariaDB server (scripts/test-mariadb.sh, its address
# and accounts in ZAM_TEST_MARIADB_*, ZAM_TEST_RILLNET_*, ZAM_TEST_ZAMTOGO_*); an HTTP server
# (python's http.server on 127.0.0.1 and a free port) over a folder of its own, handed to the
# tests as ZAM_TEST_HTTP_URL (its address), ZAM_TEST_HTTP_DIR (the folder it serves) and
# ZAM_TEST_HTTP_LOG (its request log, kept as <build>/http-requests.log); and an FTP server
# (pyftpdlib, scripts/ftp-server.py, on 127.0.0.1 and a free port) with one user and a writable
# root holding "thumbs/", handed to the tests as ZAM_TEST_FTP_HOST, ZAM_TEST_FTP_PORT,
# ZAM_TEST_FTP_USER, ZAM_TEST_FTP_PASSWORD and ZAM_TEST_FTP_DIR (its root; its log is kept as
# <build>/ftp-server.log). All are stopped when the run ends, also on a failure.
# The tests run with a temporary folder of their own; anything they leave in it fails the run.
set -uo pipefail
build_dir=${1:-build/test}
shift || true
jobs=${ZAM_TEST_JOBS:-$(nproc)}

# The program's forms are tested without a display; Qt's runtime folder (made in the temporary
# folder when none is set) gets one of its own.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/zam-runtime-XXXXXX")
  export XDG_RUNTIME_DIR=$runtime
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zam-tests-XXXXXX")
http_dir=$(mktemp -d "${TMPDIR:-/tmp}/zam-http-XXXXXX")
http_pid=
ftp_dir=$(mktemp -d "${TMPDIR:-/tmp}/zam-ftp-XXXXXX")
ftp_pid=
source "$(dirname "$0")/test-mariadb.sh"
stop_services() {
  stop_mariadb
  for pid in "$http_pid" "$ftp_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$scratch" "$http_dir" "$ftp_dir" "$ftp_dir.port" ${runtime:+"$runtime"}
}
trap stop_services EXIT
trap 'exit 130' INT TERM

# The HTTP server: the port is the system's choice, read from the server's first line.
http_log=$(realpath -m "$build_dir/http-requests.log")
mkdir -p "$(dirname "$http_log")"
: >"$http_log"
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$http_dir" \
  >"$http_dir.port" 2>>"$http_log" &
http_pid=$!
http_port=
for _ in $(seq 100); do
  http_port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$http_dir.port" 2>/dev/null)
  [ -n "$http_port" ] && break
  kill -0 "$http_pid" 2>/dev/null || break
  sleep 0.1
done
rm -f "$http_dir.port"
if [ -z "$http_port" ]; then
  echo "The tests' HTTP server (/usr/bin/python3 -m http.server) did not start." >&2
  exit 1
fi
export ZAM_TEST_HTTP_URL=http://127.0.0.1:$http_port
export ZAM_TEST_HTTP_DIR=$http_dir
export ZAM_TEST_HTTP_LOG=$http_log

# The FTP server: the system's python with the Debian package pyftpdlib, over a root of its own
# (the tests upload covers to "/" and thumbnails to "/thumbs/"); the port is read from its
# first line, the password is new for every run.
ftp_log=$(realpath -m "$build_dir/ftp-server.log")
: >"$ftp_log"
mkdir -p "$ftp_dir/root/thumbs"
ftp_user=zamtest
ftp_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
/usr/bin/python3 -u "$(dirname "$0")/ftp-server.py" "$ftp_dir/root" "$ftp_user" "$ftp_password" \
  >"$ftp_dir.port" 2>>"$ftp_log" &
ftp_pid=$!
ftp_port=
for _ in $(seq 100); do
  ftp_port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$ftp_dir.port" 2>/dev/null)
  [ -n "$ftp_port" ] && break
  kill -0 "$ftp_pid" 2>/dev/null || break
  sleep 0.1
done
rm -f "$ftp_dir.port"
if [ -z "$ftp_port" ]; then
  echo "The tests' FTP server (/usr/bin/python3 with pyftpdlib) did not start; see $ftp_log." >&2
  exit 1
fi
export ZAM_TEST_FTP_HOST=127.0.0.1
export ZAM_TEST_FTP_PORT=$ftp_port
export ZAM_TEST_FTP_USER=$ftp_user
export ZAM_TEST_FTP_PASSWORD=$ftp_password
export ZAM_TEST_FTP_DIR=$ftp_dir/root

start_mariadb "$(realpath "$(dirname "$0")/..")" || exit 1

TMPDIR=$scratch ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
status=$?

left=$(ls -A "$scratch")
if [ -n "$left" ]; then
  echo "The tests left these in the temporary folder:" >&2
  echo "$left" >&2
  status=1
fi
exit $status
