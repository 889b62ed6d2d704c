#!/usr/bin/env bash
# Installs what is needed, builds the project twice (normal, and with the
# address and undefined-behaviour sanitizers) and runs every test in both.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh --tests

jobs=$(nproc)
run_tests() {
  local dir=$1
  (cd "$dir" && "$here/scripts/own-display.sh" ctest --output-on-failure --no-tests=error --timeout 300 --repeat until-pass:3 -j "$jobs")
}

echo "== normal build"
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=ON -DZV_BENCH=ON -DZV_SANITIZE=OFF -DZV_COMPONENTS=
run_tests build/release

echo "== sanitizer build"
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON -DZV_BENCH=OFF -DZV_COMPONENTS=
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan
