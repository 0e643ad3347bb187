#!/usr/bin/env bash
# Runs a command inside namespaces of its own: a network with loopback and a
# veth pair with both ends inside, 198.18.0.1 and 198.18.0.2, so media can
# flow between addresses that are not loopback and nothing leaves; and
# process ids, so that whatever ends the command ends every process started
# under it; and the display servers' socket files. Without the rights for
# them, a user namespace gives them.
#   in_namespace.sh COMMAND ARGS...  where no namespace can be made, the
#                                    command runs as it is and its tests skip
#   in_namespace.sh --possible       succeeds when one can be made here
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

if [ "${1:-}" = --inside ]; then
    shift
    ip link set lo up
    ip link add media0 type veth peer name media1
    ip addr add 198.18.0.1/24 dev media0
    ip addr add 198.18.0.2/24 dev media1
    ip link set media0 up
    ip link set media1 up
    # A display server in here would take the number of one outside, whose
    # process it cannot see, and replace that one's socket file: the socket
    # files in here are its own.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    exec "$@"
fi

namespaces=(--net --pid --fork --kill-child --mount-proc)
if ! unshare "${namespaces[@]}" true 2>/dev/null; then
    namespaces=(--user --map-root-user "${namespaces[@]}")
    unshare "${namespaces[@]}" true 2>/dev/null || namespaces=()
fi
if [ "${1:-}" = --possible ]; then
    [ ${#namespaces[@]} -gt 0 ]
    exit
fi
[ ${#namespaces[@]} -gt 0 ] || exec "$@"
exec unshare "${namespaces[@]}" -- bash "$self" --inside "$@"
