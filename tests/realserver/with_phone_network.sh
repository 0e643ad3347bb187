#!/usr/bin/env bash
# Runs a command with the far end of the veth pair, 198.18.0.2, moved into a
# network namespace of the phone's own, which TELLVANE_PHONE_NET names: a
# peer started there reaches the server through the veth pair, while the
# program's media flows over loopback, so a test can cut either path alone.
# Run inside tests/livekit/in_namespace.sh.
#   with_phone_network.sh COMMAND ARGS...
set -euo pipefail

# The namespace lives as long as the process that holds it.
unshare --net sleep infinity &
holder=$!
ours=$(readlink /proc/self/ns/net)
for _ in $(seq 1 100); do
    theirs=$(readlink "/proc/$holder/ns/net" 2>/dev/null || true)
    [ -n "$theirs" ] && [ "$theirs" != "$ours" ] && break
    sleep 0.05
done
[ "$(readlink "/proc/$holder/ns/net")" != "$ours" ] || { echo "no namespace for the phone" >&2; exit 1; }

export TELLVANE_PHONE_NET="/proc/$holder/ns/net"
ip link set media1 netns "$holder"
nsenter --net="$TELLVANE_PHONE_NET" sh -ec '
    ip link set lo up
    ip addr add 198.18.0.2/24 dev media1
    ip link set media1 up'
status=0
"$@" || status=$?
kill "$holder"
wait "$holder" 2>/dev/null || true
exit "$status"
