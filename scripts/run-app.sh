#!/usr/bin/env bash
# Starts the program (on the sample collection at its first start). Without a desktop session
# it says so and ends with exit code 1.
set -euo pipefail
build_dir=${1:-build/release}
shift || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "ZAM needs a desktop session (an X11 or Wayland display): none was found (DISPLAY and WAYLAND_DISPLAY" >&2
  echo "are not set). Start it from a desktop session, or with a virtual display: xvfb-run -a make run" >&2
  exit 1
fi
if [ ! -x "$build_dir/app/zam" ]; then
  echo "ZAM: the program $build_dir/app/zam has not been built; run: make run" >&2
  exit 1
fi
exec "$build_dir/app/zam" "$@"
