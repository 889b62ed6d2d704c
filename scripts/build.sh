#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# Compiles through ccache when it is installed. The libraries compile in unity
# batches (cmake/ZvUnity.cmake); pass -DZV_UNITY=OFF to compile file by file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=
command -v ccache >/dev/null && launcher=ccache
# The test programs compile with a precompiled header: ccache caches them
# only with these allowances (the header's own macros and time stamps).
export CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S "$here" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
