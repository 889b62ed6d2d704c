#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Does nothing when all are present; refreshes the package lists once otherwise.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries the deliverables link
  libmbedtls-dev libcrypto++-dev libssl-dev openssl libcurl4-openssl-dev curl
  libjsoncpp-dev libtinyxml-dev libtinyxml2-dev libsqlite3-dev sqlite3
  libboost-dev zlib1g-dev
  # Qt programs
  qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev libqt5multimedia5-plugins
  fonts-noto-cjk
  # capture, cutting and joining
  ffmpeg libavformat-dev libavcodec-dev libavdevice-dev libavutil-dev
  libswscale-dev libswresample-dev libavfilter-dev libpulse-dev libasound2-dev
  libxcb1-dev
  # test peers and the headless display
  xvfb xauth x11-utils xdotool openbox imagemagick nginx-light python3
  # locale sources for the GBK code-page tests; time zones for the time tests
  locales tzdata
  pulseaudio
  # the review window's player: H.264 and AAC through GStreamer
  gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-x
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
