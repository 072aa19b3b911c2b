#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures and the ratio to its reference.
# The table benchmark runs 10k and 100k records unless ZAM_BENCH_SIZES says otherwise
# (`make bench-full`: 10k,100k,1M); extra arguments go to every program
# (e.g. --benchmark_filter=...).
set -euo pipefail
build_dir=${1:-build/release}
shift || true
shopt -s nullglob
# The online benchmarks use the tests' MariaDB server.
source "$(dirname "$0")/test-mariadb.sh"
trap stop_mariadb EXIT
start_mariadb "$(realpath "$(dirname "$0")/..")"
ran=0
for b in "$build_dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$(dirname "$0")/.." && "$b" "$@")
  ran=1
done
[ $ran -eq 1 ] || echo "no benchmarks built"
