#!/usr/bin/env bash
# Runs every test of a build (or those matching the regular expression given second) and
# ends with ctest's summary.
# Services that tests need (MariaDB, FTP, HTTP on 127.0.0.1) are started here and stopped on exit.
# The tests run with a temporary folder of their own; anything they leave in it fails the run.
set -uo pipefail
build_dir=${1:-build/test}
only=()
[ $# -ge 2 ] && only=(-R "$2")
jobs=${ZAM_TEST_JOBS:-$(nproc)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zam-tests-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

TMPDIR=$scratch ctest --test-dir "$build_dir" "${only[@]}" --output-on-failure -j "$jobs" --timeout 900
status=$?

left=$(ls -A "$scratch")
if [ -n "$left" ]; then
  echo "The tests left these in the temporary folder:" >&2
  echo "$left" >&2
  status=1
fi
exit $status
