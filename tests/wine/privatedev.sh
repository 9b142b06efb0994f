#!/usr/bin/env bash
# Runs a command where this machine's serial ports cannot be opened: in a mount namespace of its
# own, with /dev/null over every /dev/ttyS*. Wine links each /dev/ttyS* to a free COM name at
# every start, and /dev/ttyS0 may be the machine's console; nothing a test starts may open it.
#   privatedev.sh COMMAND [ARGUMENT...]   runs COMMAND so; exits 77 (skipped) where no private
#                                         mount namespace can be made
#   privatedev.sh --covered               succeeds when every /dev/ttyS* here is /dev/null
set -u

covered() {
    local port null_device
    null_device=$(stat -L -c '%t:%T' /dev/null) || return 1
    for port in /dev/ttyS*; do
        [ -e "$port" ] || continue
        [ "$(stat -L -c '%t:%T' "$port")" = "$null_device" ] || return 1
    done
}

if [ "${1:-}" = --covered ]; then
    covered
    exit
fi

if [ -z "${TARVIK_PRIVATE_DEV_PARENT:-}" ]; then
    # Read before unshare, in the namespace that the command must not share.
    parent=$(readlink /proc/self/ns/mnt)
    as_user=()
    [ "$(id -u)" -eq 0 ] || as_user=(--user --map-root-user)
    if ! unshare "${as_user[@]}" --mount true 2>/dev/null; then
        echo "SKIP: cannot make a private mount namespace here"
        exit 77
    fi
    TARVIK_PRIVATE_DEV_PARENT=$parent exec unshare "${as_user[@]}" --mount --propagation private \
        "$0" "$@"
fi

own=$(readlink /proc/self/ns/mnt)
if [ -z "$own" ] || [ "$own" = "$TARVIK_PRIVATE_DEV_PARENT" ]; then
    echo "FAIL: the mount namespace is not private ($own)"
    exit 1
fi
unset TARVIK_PRIVATE_DEV_PARENT
echo "private mount namespace $own"

for port in /dev/ttyS*; do
    [ -e "$port" ] || continue
    mount --bind /dev/null "$port" || { echo "FAIL: cannot cover $port"; exit 1; }
done
# The check that counts: each name now reaches /dev/null and nothing else.
covered || { echo "FAIL: a serial port is still reachable"; exit 1; }
exec "$@"
