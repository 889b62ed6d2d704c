#!/usr/bin/env bash
# Runs a command in network, process and System V IPC namespaces of its own:
# scripts/own-network.sh COMMAND...  The command gets a loopback interface of
# its own, so that a fixed port (the desktop client's 39318) is free whatever
# else on the machine holds it, a process list of its own, so that a search
# for the client's process finds only the command's processes, and shared
# memory blocks of its own: a block that a killed program left behind, whose
# key (from ftok, the low bits of a file's inode) a new key file can share,
# cannot pass for the command's own. Every process and block the command
# leaves behind ends with it. Needs root (as another user, or where
# namespaces are refused, the command runs as it is).
set -uo pipefail
# Listing a test program's cases needs neither.
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
[ "$(id -u)" -eq 0 ] || exec "$@"
if ! unshare --net --pid --ipc --fork --mount-proc true 2>/dev/null; then
  echo "own-network: no namespaces to be had here; running in the machine's own" >&2
  exec "$@"
fi
# ZV_OWN_NETWORK tells a test that the network's settings are its own to
# change.
exec unshare --net --pid --ipc --fork --kill-child --mount-proc \
  sh -c 'ip link set lo up && export ZV_OWN_NETWORK=1 && exec "$@"' own-network "$@"
