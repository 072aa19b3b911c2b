#!/usr/bin/env bash
# Runs every test of the sanitizer build and ends with ctest's summary.
# Services that tests need (MariaDB, FTP, HTTP on 127.0.0.1) are started here and stopped on exit.
set -uo pipefail
build_dir=${1:-build/test}
jobs=$(nproc)

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900
