#!/usr/bin/env bash
# tarvik-cli.exe from the Windows zip, headless under Wine, with a remote serial port as its
# device: ser2net on this machine's loopback serves two pseudo-terminals, one by RFC 2217 and one
# raw. Each terminal's far end is socat, and so is the pipe, a TCP server on 127.0.0.1:
#   tarvik-cli.exe --headless --port rfc2217://127.0.0.1:P --baud 115200 --pipe tcp://127.0.0.1:Q
#   tarvik-cli.exe --headless --port tcp://127.0.0.1:R --pipe tcp://127.0.0.1:S
# Every byte value, runs of 0xFF among them, crosses both ways whole; by RFC 2217 the chosen rate
# reaches the terminal's termios, and the raw port says that it keeps the server's settings.
#   rfc2217.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, socat, ser2net, the Windows build or a private mount namespace
# are missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine rfc2217"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
# Generous on a loaded machine, and the prefix is made by the first start: a step that takes
# longer is stuck.
step_limit_s=90
ser2net=/usr/sbin/ser2net

need_wine
command -v socat >/dev/null || skip "socat missing (package socat)"
[ -x "$ser2net" ] || skip "$ser2net missing (package ser2net)"
command -v ss >/dev/null || skip "ss missing (package iproute2)"

need_zip

wine_prefix tarvik-wine-rfc2217
cleanup() {
    exec 4>&- 5>&- 2>/dev/null
    end_wine
}
trap cleanup EXIT

# says FILE LINE...: each LINE is in FILE.
says() {
    local file=$1 line
    shift
    for line; do grep -qF -- "$line" "$file" || return 1; done
}
listening() { [ -n "$(ss -ltnH "sport = :$1")" ]; }
# A port of 127.0.0.1 that nothing listens on now.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        listening "$port" || { echo "$port"; return; }
    done
}
line_speed() { stty -F "$1" speed 2>/dev/null; }

# --- Setting up: what goes each way, the program, Wine.
# Every byte value, a run of 0xFF that telnet doubles, and more of a pattern that repeats slowly.
perl -e 'print map(chr, 0 .. 255), "\xff" x 300, map(chr, reverse 0 .. 255),
         map(chr($_ * 7 % 256), 0 .. 20000)' >"$work/down.bin"
perl -e 'print "\xff" x 300, map(chr, reverse 0 .. 255), map(chr, 0 .. 255),
         map(chr(255 - $_ * 13 % 256), 0 .. 20000)' >"$work/up.bin"
size=$(stat -c %s "$work/down.bin")
cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
app=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik-cli.exe)
[ -n "$app" ] || { echo "FAIL: no tarvik-cli.exe in $zip"; exit 1; }
"$wine" wineboot -i >"$work/wineboot.log" 2>&1

# far_end NAME: a terminal at $work/NAME whose far end keeps what comes down the line in
# $work/NAME.got and sends up.bin once $work/NAME.go exists. Its path is in $terminal.
far_end() {
    socat PTY,link="$work/$1",rawer \
        SYSTEM:"(until [ -e '$work/$1.go' ]; do sleep 0.1; done; cat '$work/up.bin') & exec cat >'$work/$1.got'" \
        2>"$work/socat-$1.log" &
    pids+=($!)
    until_true test -e "$work/$1" || { echo "socat never made its terminal"; exit 1; }
    terminal=$(readlink -f "$work/$1")
}
# pipe_end NAME PORT: the pipe, a TCP server on 127.0.0.1:PORT for one client, which keeps what
# comes from the device in $work/NAME.got and sends down.bin once $work/NAME.go exists.
pipe_end() {
    socat TCP-LISTEN:"$2",bind=127.0.0.1,reuseaddr \
        SYSTEM:"(until [ -e '$work/$1.go' ]; do sleep 0.1; done; cat '$work/down.bin') & exec cat >'$work/$1.got'" \
        2>"$work/socat-$1.log" &
    pids+=($!)
    until_true listening "$2" || { echo "socat never listened on $2"; exit 1; }
}

far_end rfc_line
rfc_line=$terminal
far_end raw_line
raw_line=$terminal
# Held here too, so that each line outlives ser2net's closes.
exec 4<>"$rfc_line" 5<>"$raw_line"
rfc_port=$(free_port)
raw_port=$(free_port)
while [ "$raw_port" = "$rfc_port" ]; do raw_port=$(free_port); done
cat >"$work/ser2net.yaml" <<EOF
connection: &rfc
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$rfc_line,9600n81,local
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$raw_line,9600n81,local
EOF
"$ser2net" -n -d -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
pids+=($!)
until_true listening "$rfc_port" && until_true listening "$raw_port" ||
    { echo "FAIL: ser2net never listened"; show ser2net "$work/ser2net.log"; exit 1; }

# exchange NAME LINE: both sides of tarvik-cli.exe are there: each sends, and each gets the
# other's bytes whole.
exchange() {
    touch "$work/$1_pipe.go" "$work/$1_line.go"
    check "$1: the line got the pipe's $size bytes" until_true has_size "$work/$1_line.got" "$size"
    check "$1: they are the pipe's, byte for byte" cmp "$work/down.bin" "$work/$1_line.got"
    check "$1: the pipe got the line's $size bytes" until_true has_size "$work/$1_pipe.got" "$size"
    check "$1: they are the line's, byte for byte" cmp "$work/up.bin" "$work/$1_pipe.got"
}
# stop PID NAME: ends tarvik-cli.exe as a service manager would, and shows what it said.
stop() {
    kill -TERM "$1"
    until_true ended "$1" || "$wineserver" -k
    echo "tarvik-cli.exe said on stderr ($(wc -l <"$work/$2.err") lines):"
    show tarvik-cli.exe "$work/$2.err"
}

# start NAME URL: tarvik-cli.exe with URL as its device at 115200 bit/s and a pipe NAME_pipe of
# its own, its log in $work/NAME.err and its process in $tarvik_pid.
start() {
    local pipe_port
    pipe_port=$(free_port)
    pipe_end "$1_pipe" "$pipe_port"
    "$wine" "$app" --headless --port "$2" --baud 115200 --pipe "tcp://127.0.0.1:$pipe_port" \
        >"$work/$1.out" 2>"$work/$1.err" &
    tarvik_pid=$!
    pids+=("$tarvik_pid")
}

# --- RFC 2217: the line as chosen, then the bytes.
rfc_url=rfc2217://127.0.0.1:$rfc_port
start rfc "$rfc_url"
check "its log says that $rfc_url opened" until_true says "$work/rfc.err" "device $rfc_url: open"
check "the chosen rate reached the terminal ($(line_speed "$rfc_line"))" \
    until_true test "$(line_speed "$rfc_line")" = 115200
exchange rfc
check "tarvik-cli.exe runs on" kill -0 "$tarvik_pid"
stop "$tarvik_pid" rfc

# --- Raw TCP: the server's settings kept, the bytes as they are.
raw_url=tcp://127.0.0.1:$raw_port
start raw "$raw_url"
check "its log says that $raw_url opened, with the server's settings kept" \
    until_true says "$work/raw.err" "device $raw_url: open" \
    "a raw TCP port keeps the settings the server gives it"
exchange raw
check "the terminal runs at ser2net's rate ($(line_speed "$raw_line"))" \
    test "$(line_speed "$raw_line")" = 9600
check "tarvik-cli.exe runs on" kill -0 "$tarvik_pid"
stop "$tarvik_pid" raw
verdict
