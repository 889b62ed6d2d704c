#!/usr/bin/env bash
# Installs what is needed, builds the project and starts the recorder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=OFF -DZV_COMPONENTS=
program=build/release/bin/Selvane
if [ ! -x "$program" ]; then
  echo "run: built everything; the recorder is not part of this build yet" >&2
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display is set; starting the recorder on a virtual display (Xvfb)" >&2
  exec scripts/with-display.sh "$program" "$@"
fi
exec "$program" "$@"
