#!/usr/bin/env bash
# Installs what the programs need, builds the programs and libraries (no tests
# or benchmarks, in build/run) and starts the recorder; without a display, on
# a virtual display of its own. The desktop's sound server is used when one
# answers; otherwise a private one runs with the recorder, with a virtual
# microphone that hears a tone and an output nobody hears, so that a lesson
# can be recorded, reviewed and played back all the same.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=OFF \
  -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_COMPONENTS=
program=(build/run/bin/Selvane "$@")
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display is set; starting the recorder on a virtual display (Xvfb)" >&2
  program=(scripts/own-display.sh "${program[@]}")
fi
if timeout 5 pactl info >/dev/null 2>&1; then
  exec "${program[@]}"
fi

bash scripts/setup.sh --sound-server
sound=$(mktemp -d)
echo "run: no sound server answers; starting a private PulseAudio server for this run" \
  "(a virtual microphone hearing a 440 Hz tone, and an output nobody hears; log in $sound)" >&2
HOME=$sound XDG_RUNTIME_DIR=$sound pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=false --system=false --log-target="file:$sound/pulse.log" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$sound/pulse.socket" \
  -L "module-null-sink sink_name=speaker rate=48000 channels=2 sink_properties=device.description=Speaker" \
  -L "module-sine-source source_name=mic rate=48000 frequency=440 source_properties=device.description=Microphone" &
server=$!
# The run ends with its own status (the recorder's), also when the server has
# ended on its own before it and there is nothing left to stop.
stop_server() {
  local status=$?
  if kill "$server" 2>/dev/null; then
    wait "$server" 2>/dev/null || true
  else
    local ended=0
    wait "$server" 2>/dev/null || ended=$?
    echo "run: the private sound server had ended on its own (status $ended); its log:" >&2
    cat "$sound/pulse.log" >&2 || true
  fi
  rm -rf "$sound"
  exit "$status"
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export PULSE_SERVER=unix:$sound/pulse.socket
# Up once it answers (a loaded machine may take a while), or given up on.
for _ in $(seq 300); do
  timeout 5 pactl info >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! timeout 5 pactl set-default-source mic >/dev/null 2>&1; then
  echo "run: the private sound server did not start; see $sound/pulse.log" >&2
  cat "$sound/pulse.log" >&2 || true
  exit 1
fi
pactl set-default-sink speaker
"${program[@]}"
