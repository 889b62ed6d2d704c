#!/usr/bin/env bash
# Installs the Debian packages the project needs: `scripts/setup.sh` what the
# programs need to build and run, `scripts/setup.sh --tests` the test peers and
# tools too, `scripts/setup.sh --sound-server` the sound server that run.sh
# starts for itself on a machine where none answers. Does nothing when all
# are present; refreshes the package lists once otherwise.
#
# Test peers (the web server, the sound server) are installed as programs
# only: none of their services is started by the installation or left enabled
# for the next boot. Every test starts a private instance of its own, and so
# does run.sh. A desktop whose sound server answers never gets this one.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache ca-certificates
  # libraries the deliverables link
  libmbedtls-dev libcrypto++-dev libssl-dev libcurl4-openssl-dev
  libjsoncpp-dev libtinyxml-dev libtinyxml2-dev libsqlite3-dev
  libboost-dev zlib1g-dev
  # Qt programs
  qtbase5-dev qtbase5-dev-tools
  fonts-noto-cjk
  # capture, cutting, joining and playing
  libavformat-dev libavcodec-dev libavdevice-dev libavutil-dev
  libswscale-dev libswresample-dev libavfilter-dev libpulse-dev libasound2-dev
  libmpv-dev
  libxcb1-dev
  # the virtual display run.sh starts the recorder on when none is set
  xvfb xauth x11-utils openbox
  # asking the sound server whether it answers
  pulseaudio-utils
)

sound_server_packages=(pulseaudio)

test_packages=(
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test peers: web server, sound server, window and image tools
  nginx-light pulseaudio xdotool imagemagick python3
  # network and process namespaces of their own for the tests that meet the
  # desktop client's fixed port (unshare, ip)
  util-linux iproute2
  # reference tools the tests check against
  openssl sqlite3 ffmpeg curl
  # the clang build of test.sh: its thread-safety analysis
  clang
  # the linker of test.sh's builds, several times faster than ld's default
  lld
  # locale sources for the GBK code-page tests; time zones for the time tests
  locales tzdata
)

case "${1:-}" in
  "") ;;
  --tests) ;;
  --sound-server) ;;
  *) echo "usage: scripts/setup.sh [--tests | --sound-server]" >&2; exit 2 ;;
esac

missing() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

installed() { dpkg-query -W -f='${Status} ${Package}\n' | awk '$3 == "installed" { print $4 }' | sort; }

# Disables the systemd units and init scripts the given packages ship, for the
# system and for every user.
disable_services() {
  local pkg file unit
  for pkg in "$@"; do
    while read -r file; do
      unit=${file##*/}
      case "$file" in
        */systemd/system/*.service | */systemd/system/*.socket)
          if command -v systemctl >/dev/null; then
            systemctl disable --quiet "$unit" 2>/dev/null || true
          elif command -v deb-systemd-helper >/dev/null; then
            deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
          fi ;;
        */systemd/user/*.service | */systemd/user/*.socket)
          if command -v systemctl >/dev/null; then
            systemctl --global disable --quiet "$unit" 2>/dev/null || true
          elif command -v deb-systemd-helper >/dev/null; then
            deb-systemd-helper --user disable "$unit" >/dev/null 2>&1 || true
          fi ;;
        /etc/init.d/*)
          if command -v update-rc.d >/dev/null; then
            update-rc.d "$unit" disable >/dev/null 2>&1 || true
          fi ;;
      esac
    done < <(dpkg-query -L "$pkg" 2>/dev/null | grep -E '/systemd/(system|user)/[^/]+\.(service|socket)$|^/etc/init\.d/[^/]+$' || true)
  done
}

export DEBIAN_FRONTEND=noninteractive
refreshed=0
apt_install() {
  if [ "$refreshed" = 0 ]; then
    apt-get update -q
    refreshed=1
  fi
  apt-get install -y -q --no-install-recommends "$@"
}

mapfile -t need < <(missing "${packages[@]}")
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  apt_install "${need[@]}"
fi

case "${1:-}" in
  --tests) extra=("${test_packages[@]}") ;;
  --sound-server) extra=("${sound_server_packages[@]}") ;;
  *) exit 0 ;;
esac

mapfile -t need < <(missing "${extra[@]}")
[ ${#need[@]} -gt 0 ] || exit 0
echo "setup: installing ${need[*]}, no service of theirs started or enabled"
# policy-rc.d keeps every service of these packages (and of what they pull
# in) from starting during the installation; then what they enabled is
# disabled. An existing policy of the machine is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap 'rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# Installing test peers: start no service.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
fi
before=$(installed)
apt_install "${need[@]}"
mapfile -t added < <(comm -13 <(echo "$before") <(installed))
disable_services "${added[@]}"
