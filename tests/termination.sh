#!/usr/bin/env bash
# Ends the real binary with SIGTERM, SIGINT and SIGHUP while its serial port and its pipe are
# open, and checks that it ends as closing the window does: exit status 0, the lock file gone,
# the terminal's exclusive mode cleared, and the pipe server seeing the client go.
#
# The port is COM1, which names /dev/ttyS0, the machine's own console here. So the whole test
# runs in a private mount namespace where every /dev/ttyS* is masked by a bind mount of
# /dev/null and then /dev/ttyS0 by a pseudo-terminal of ours; the namespace is checked to be
# private before anything is opened. The lock directory is a private tmpfs too. Needs root.
set -u
skip=77
# What COM1 names; the test only ever opens it inside its namespace, where a bind mount of our
# pseudo-terminal stands over it, and never the machine's own port.
com1_device=/dev/ttyS0
binary=$(realpath "$1")
# What the VM software's server and the device need, at most, to show the bytes.
settle_steps=100 # of 0.1 s
# A closed port drains for at most 2 s; the rest of the bound is for a loaded machine.
exit_steps=100 # of 0.1 s
# From the window's left top corner: the serial and the pipe Connect buttons.
serial_connect=(315 82)
pipe_connect=(315 152)

# Three stages, each starting the next: a private mount namespace, the masks inside it, then a
# virtual X server for the window.
case "${TARVIK_TERMINATION_STAGE:-outside}" in
outside)
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a private mount namespace"; exit $skip; }
    for tool in unshare xvfb-run xdotool socat perl; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit $skip; }
    done
    unshare --mount true 2>/dev/null ||
        { echo "SKIP: cannot make a mount namespace (unshare --mount)"; exit $skip; }
    # A container may have no built-in port at all, and so nothing to stand a terminal in for.
    [ -e "$com1_device" ] || { echo "SKIP: no $com1_device for COM1 to name"; exit $skip; }
    TARVIK_TERMINATION_STAGE=masking TARVIK_PARENT_NS=$(readlink /proc/self/ns/mnt) \
        exec unshare --mount --propagation private "$0" "$binary"
    ;;
masking)
    own_ns=$(readlink /proc/self/ns/mnt)
    if [ -z "${TARVIK_PARENT_NS:-}" ] || [ "$own_ns" = "$TARVIK_PARENT_NS" ]; then
        echo "FAIL: not in a mount namespace of its own ($own_ns); nothing was opened"
        exit 1
    fi
    for tty in /dev/ttyS*; do
        [ -e "$tty" ] || continue
        mount --bind /dev/null "$tty" || { echo "FAIL: cannot mask $tty"; exit 1; }
    done
    mount -t tmpfs tmpfs /run/lock || { echo "FAIL: cannot make a private lock directory"; exit 1; }
    [ -L /var/lock ] || mount -t tmpfs tmpfs /var/lock
    unset QT_QPA_PLATFORM
    TARVIK_TERMINATION_STAGE=running exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$binary"
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-termination.XXXXXX")
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# TIOCGEXCL: whether the terminal is still in exclusive mode.
exclusive() {
    perl -e 'open(my $f, "+<", $ARGV[0]) or die "$ARGV[0]: $!\n";
             my $v = pack("i", 0); ioctl($f, 0x80045440, $v) or die "TIOCGEXCL: $!\n";
             print unpack("i", $v), "\n";' "$1"
}

wait_for() {
    local steps=$1
    shift
    for _ in $(seq "$steps"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The device: a pseudo-terminal whose far end writes what it gets to a file, with its own side
# held open by this script as well, so that it outlives the program's close.
start_device() {
    socat -u PTY,link="$work/pty",rawer OPEN:"$work/serial.out",creat,trunc 2>"$work/device.log" &
    children+=($!)
    wait_for "$settle_steps" test -e "$work/pty" || return 1
    slave=$(readlink -f "$work/pty")
    exec 4<>"$slave"
    mount --bind "$slave" "$com1_device"
}

# The VM software's end: serves $TMPDIR/com_1, sends a greeting, keeps what comes.
start_server() {
    mkdir -p "$work/tmp"
    rm -f "$work/tmp/com_1"
    socat UNIX-LISTEN:"$work/tmp/com_1" SYSTEM:"printf from-the-pipe; cat >$work/pipe.out" \
        2>"$work/server.log" &
    server=$!
    children+=($server)
    wait_for "$settle_steps" test -S "$work/tmp/com_1"
}

run_case() {
    local signal=$1
    echo "== SIG$signal"
    start_device && start_server || { echo "FAIL: the device or the server did not start"; return 1; }
    TMPDIR=$work/tmp "$binary" >"$work/tarvik.log" 2>&1 &
    local pid=$!
    local window
    if ! wait_for "$settle_steps" xdotool search --onlyvisible --name '^Tarvik$' >/dev/null; then
        echo "FAIL: no window"
        kill -9 $pid
        return 1
    fi
    window=$(xdotool search --onlyvisible --name '^Tarvik$' | head -n 1)
    xdotool mousemove --window "$window" "${serial_connect[@]}" click 1
    xdotool mousemove --window "$window" "${pipe_connect[@]}" click 1
    if ! wait_for "$settle_steps" grep -q from-the-pipe "$work/serial.out"; then
        echo "FAIL: the pipe's bytes never reached the device"
        cat "$work/server.log" "$work/device.log"
        kill -9 $pid
        return 1
    fi
    local lock=/run/lock/LCK..${com1_device#/dev/}
    [ -e "$lock" ] && echo "connected: the device holds '$(cat "$work/serial.out")', lock $lock"

    local start=$(($(date +%s%N) / 1000000))
    kill -"$signal" $pid
    local status=timeout
    wait_for "$exit_steps" bash -c "! kill -0 $pid 2>/dev/null" && { wait $pid; status=$?; }
    local took=$(($(date +%s%N) / 1000000 - start))
    local server_gone=no
    wait_for "$settle_steps" bash -c "! kill -0 $server 2>/dev/null" && server_gone=yes
    local excl
    excl=$(exclusive "$com1_device")
    echo "exit status $status after $took ms; lock file $([ -e "$lock" ] && echo left || echo gone);" \
        "exclusive mode $excl; the server saw the client go: $server_gone"
    umount "$com1_device"
    exec 4>&-
    [ "$status" = 0 ] && [ ! -e "$lock" ] && [ "$excl" = 0 ] && [ "$server_gone" = yes ]
}

# The server may still be coming up when xvfb-run hands over.
if ! wait_for "$settle_steps" xdpyinfo >/dev/null 2>&1; then
    echo "FAIL: the virtual X server at $DISPLAY never answered"
    exit 1
fi

# Job control, so that the program started in the background keeps SIGINT as a terminal gives it;
# without it the shell starts it with SIGINT ignored, which the program leaves so.
set -m
failed=0
passed=0
for signal in TERM INT HUP; do
    if run_case "$signal"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        cat "$work/tarvik.log"
    fi
done
echo "termination: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
