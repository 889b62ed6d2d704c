#!/usr/bin/env bash
# Installs what is needed, builds the project three times and runs every
# test in the first two: normal, and with the address and undefined-behaviour
# sanitizers. The third build is clang's, of the libraries and programs only,
# with its thread-safety analysis: every finding is an error, and any other
# warning fails it too. The sanitizer tree is built at low priority while the
# normal tests run, the clang tree while the sanitizer tests run: most tests
# wait on displays, sockets and child programs, and the builds take the time
# they leave. Every part runs; the result fails if any did. A test passes
# the first time or the run fails: nothing is tried again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh --tests

# Two tests a core: most tests wait on displays, sockets and child programs,
# and one a core leaves the cores idle once no build runs beside them.
jobs=$(( $(nproc) * 2 ))
# Debug information of line tables and function names only: reports and
# backtraces keep every frame's function, file and line; the compiles are
# lighter without the variables' descriptions.
lines_only="-g1"
# lld links the many test programs in a third of ld's time (all three builds).
link=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
      -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
run_tests() {
  local dir=$1
  (cd "$dir" && "$here/scripts/own-display.sh" ctest --output-on-failure --no-tests=error --timeout 300 -j "$jobs")
}

echo "== normal build"
# The libraries, programs and benchmarks at -O2; the test programs' own code
# unoptimised, with the precompiled header of both builds (ZV_TEST_PCH): it
# compiles in half the time.
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" \
  -DZV_TEST_COMPILE_OPTIONS=-O0 -DZV_TEST_PCH=ON -DZV_TESTS=ON -DZV_BENCH=ON -DZV_SANITIZE=OFF -DZV_COMPONENTS= "${link[@]}"

mkdir -p build
asan_log=build/asan-build.log
# In a process group of its own, so that stopping this script stops the
# whole build.
nice -n 10 setsid bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="$lines_only" -DCMAKE_CXX_FLAGS_DEBUG="$lines_only" -DZV_SANITIZE=ON -DZV_TESTS=ON -DZV_BENCH=OFF -DZV_COMPONENTS= -DZV_TEST_PCH=ON "${link[@]}" \
  >"$asan_log" 2>&1 &
asan_build=$!
trap 'kill -- -"$asan_build" 2>/dev/null; wait "$asan_build" 2>/dev/null' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

failed=0
echo "== normal tests"
run_tests build/release || failed=1

echo "== sanitizer build"
asan_rc=0
wait "$asan_build" || asan_rc=$?
trap - EXIT
cat "$asan_log"
[ "$asan_rc" -eq 0 ] || exit 1

clang_log=build/clang-build.log
nice -n 10 setsid bash -c '
  set -e
  # The analysis is live: a known fault must be refused.
  if clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I. \
       tests/platform/thread_safety_fault.cpp 2>/dev/null; then
    echo "clang: the thread-safety analysis let a known fault pass"; exit 1
  fi
  CC=clang CXX=clang++ bash scripts/build.sh build/clang -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
    "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" \
    -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_SANITIZE=OFF -DZV_COMPONENTS= "$@"' _ "${link[@]}" >"$clang_log" 2>&1 &
clang_build=$!
trap 'kill -- -"$clang_build" 2>/dev/null; wait "$clang_build" 2>/dev/null' EXIT

echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan || failed=1

echo "== clang build (thread-safety analysis)"
clang_rc=0
wait "$clang_build" || clang_rc=$?
trap - EXIT
cat "$clang_log"
if [ "$clang_rc" -ne 0 ] || grep -q "warning:" "$clang_log"; then failed=1; fi
exit "$failed"
