#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-
# behaviour sanitizers) and runs a campaign:
#   scripts/fuzz.sh TARGET [SECONDS]   one target, SECONDS long (default 600)
#   scripts/fuzz.sh all [SECONDS]      every target in turn
#   scripts/fuzz.sh list               the targets
# SECONDS=0 only replays the seed corpus. The campaign's corpus grows in
# build/fuzz/corpus/TARGET (seeded from tests/fuzz/corpus/TARGET, which it
# never changes); inputs that fail land in build/fuzz/findings/TARGET/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
target=${1:?"usage: scripts/fuzz.sh TARGET|all|list [SECONDS]"}
seconds=${2:-600}
corpora=tests/fuzz/corpus

if [ "$target" = list ]; then
  ls "$corpora"
  exit 0
fi

bash scripts/setup.sh --tests
# Fuzzing needs clang (setup.sh installs it for the test build) and its
# runtime libraries (libFuzzer among them).
fuzz_packages=(clang libclang-rt-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; }
fi

build=build/fuzz
launcher=
command -v ccache >/dev/null && launcher=ccache
# The components that hold the targets (the configure step refuses a target
# whose component the list leaves out).
components=$(tr -d '[:space:]' <tests/fuzz/components.txt)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DZV_SANITIZE=ON -DZV_FUZZ_ENGINE=libfuzzer -DZV_TESTS=ON -DZV_BENCH=OFF \
  -DZV_COMPONENTS="$components" \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

if [ "$target" = all ]; then
  targets=$(ls "$corpora")
else
  [ -d "$corpora/$target" ] || { echo "fuzz: no target $target (scripts/fuzz.sh list)"; exit 2; }
  targets=$target
fi
cmake --build "$build" --parallel "${FUZZ_JOBS:-4}" --target $(printf 'fuzz_%s ' $targets)

# Targets that write files work in memory: the files layer syncs every write.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in $targets; do
  bin=$build/tests/fuzz/bin/fuzz_$t
  if [ "$seconds" = 0 ]; then
    "$bin" -runs=0 "$corpora/$t" || status=1
    continue
  fi
  work=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$work" "$findings"
  log=$build/fuzz_$t.log
  echo "fuzz: $t for $seconds s (log $log)"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$corpora/$t" >"$log" 2>&1; then
    status=1
    echo "fuzz: $t FOUND SOMETHING: see $log and $findings/"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  echo "fuzz: $t executions=${execs:-?} last: $last"
done
exit $status
