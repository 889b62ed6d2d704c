#!/usr/bin/env bash
# Runs a command in network and process namespaces of its own:
# scripts/own-network.sh COMMAND...  The command gets a loopback interface of
# its own, so that a fixed port (the desktop client's 39318) is free whatever
# else on the machine holds it, and a process list of its own, so that a
# search for the client's process finds only the command's processes. Every
# process the command leaves behind ends with it. Needs root (as another
# user, or where namespaces are refused, the command runs as it is).
set -uo pipefail
# Listing a test program's cases needs neither.
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
[ "$(id -u)" -eq 0 ] || exec "$@"
if ! unshare --net --pid --fork --mount-proc true 2>/dev/null; then
  echo "own-network: no namespaces to be had here; running in the machine's own" >&2
  exec "$@"
fi
exec unshare --net --pid --fork --kill-child --mount-proc \
  sh -c 'ip link set lo up && exec "$@"' own-network "$@"
