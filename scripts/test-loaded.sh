#!/usr/bin/env bash
# Runs the test command (scripts/test.sh: both builds, every test, no test
# tried again) while a build of the project keeps the machine busy, to bring
# out the failures that only a loaded machine shows:
#   scripts/test-loaded.sh [RUNS] [-- COMMAND...]
# RUNS (1 by default) runs of test.sh one after the other; each says whether
# it passed, and the result fails if any run did. COMMAND, when given, runs
# in place of test.sh (a part of the suite, say). The load is a build of a
# scratch tree (build/load) at -j$(nproc) without the compiler cache, cleaned
# and started again whenever it ends, from before the first run until the
# last has ended. Its output goes to build/load.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=1
if [ $# -gt 0 ] && [ "$1" != -- ]; then runs=$1; shift; fi
case "$runs" in
  '' | *[!0-9]* | 0) echo "usage: scripts/test-loaded.sh [RUNS] [-- COMMAND...]" >&2; exit 2 ;;
esac
command=(bash scripts/test.sh)
if [ $# -gt 0 ]; then
  if [ "$1" != -- ] || [ $# -lt 2 ]; then
    echo "usage: scripts/test-loaded.sh [RUNS] [-- COMMAND...]" >&2
    exit 2
  fi
  shift
  command=("$@")
fi
say() { printf 'test-loaded %s: %s\n' "$(date +%H:%M:%S)" "$*"; }

bash scripts/setup.sh --tests
mkdir -p build
load_log=build/load.log
cmake -S . -B build/load -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_TESTS=ON -DZV_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >"$load_log" 2>&1

# In a process group of its own, so that the whole build stops with it.
setsid bash -c '
  while :; do
    cmake --build build/load --parallel "$(nproc)" || sleep 5
    cmake --build build/load --target clean || true
  done' >>"$load_log" 2>&1 &
load=$!
# The stopped build's status is no result: under errexit it would replace
# the runs' own.
trap 'kill -- -"$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
say "load started (build/load at -j$(nproc))"

failed=0
results=()
for ((run = 1; run <= runs; run++)); do
  say "run $run of $runs: starting (load $(cut -d' ' -f1 /proc/loadavg))"
  if "${command[@]}"; then
    results+=("run $run: passed")
  else
    results+=("run $run: FAILED")
    failed=1
  fi
  say "${results[-1]} (load $(cut -d' ' -f1 /proc/loadavg))"
done
for line in "${results[@]}"; do say "$line"; done
exit "$failed"
