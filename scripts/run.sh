#!/usr/bin/env bash
# Installs what the programs need, builds the programs and libraries (no tests
# or benchmarks, in build/run) and starts the recorder; without a display, on
# a virtual display of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=OFF \
  -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_COMPONENTS=
program=build/run/bin/Selvane
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display is set; starting the recorder on a virtual display (Xvfb)" >&2
  exec scripts/own-display.sh "$program" "$@"
fi
exec "$program" "$@"
