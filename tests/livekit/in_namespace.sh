#!/usr/bin/env bash
# Runs a command in a network namespace of its own: loopback and a veth pair
# with both ends inside, 198.18.0.1 and 198.18.0.2, so media can flow between
# addresses that are not loopback and nothing leaves the namespace. Where no
# namespace can be made, the command runs as it is and its tests skip.
set -euo pipefail
if [ "${TELLVANE_IN_NAMESPACE:-}" != 1 ]; then
    if unshare --net true 2>/dev/null; then
        exec env TELLVANE_IN_NAMESPACE=1 unshare --net -- bash "$0" "$@"
    fi
    exec "$@"
fi
ip link set lo up
ip link add media0 type veth peer name media1
ip addr add 198.18.0.1/24 dev media0
ip addr add 198.18.0.2/24 dev media1
ip link set media0 up
ip link set media1 up
exec "$@"
