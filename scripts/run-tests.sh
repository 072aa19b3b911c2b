#!/usr/bin/env bash
# Runs the tests of a build through ctest and ends with ctest's summary. Options after the
# build folder go to ctest: `-R regex` picks tests by name (program.Suite), `-L long` or
# `-LE long` by label. Each test is one GoogleTest suite (or one long case); the output of a
# failed one names the case ("[  FAILED  ] Suite.Case", or the last "[ RUN      ]" line of
# a case that crashed).
# It starts no services: no test needs one yet (the database, FTP and HTTP servers come
# with the desktop program's online features).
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
trap 'rm -rf "$scratch" ${runtime:+"$runtime"}' EXIT

TMPDIR=$scratch ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
status=$?

left=$(ls -A "$scratch")
if [ -n "$left" ]; then
  echo "The tests left these in the temporary folder:" >&2
  echo "$left" >&2
  status=1
fi
exit $status
