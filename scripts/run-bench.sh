#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures and the ratio to its reference.
set -euo pipefail
build_dir=${1:-build/release}
shopt -s nullglob
ran=0
for b in "$build_dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$(dirname "$0")/.." && "$b")
  ran=1
done
[ $ran -eq 1 ] || echo "no benchmarks built"
