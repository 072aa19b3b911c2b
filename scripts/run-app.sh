#!/usr/bin/env bash
# Starts the program on the default collection.
set -euo pipefail
build_dir=${1:-build/release}
if [ ! -x "$build_dir/app/zam" ]; then
  echo "ZAM: the engine libraries are built in $build_dir, but the desktop program is not there yet."
  echo "ZAM: so far the database engine's storage and table layers exist; see README.md for what works."
  exit 0
fi
exec "$build_dir/app/zam" "$@"
