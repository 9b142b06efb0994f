#!/usr/bin/env bash
# tarvik.exe from the Windows zip, headless under Wine, as a service runs it:
#   tarvik.exe --headless --pipe com_1 --port COM12
# COM12 is a pseudo-terminal of this machine whose far end is socat; the pipe is served by a Win32
# server of ours (pipeserver.exe stream), which sends its backlog to the serial line and must get
# the far end's upload back whole and nothing after it. First a pipe nobody serves shows that
# --pipe is the one connected to and that the program ends with 1 when a side fails. Last,
# tarvik.exe serves the pipe itself, on COM13, another pseudo-terminal:
#   tarvik.exe --headless --listen --pipe tarvik_served --port COM13
# and a Win32 client of ours (pipevisitor.exe) connects as VM software does: the same streams the
# other way round, and a second client is refused while the first is served.
#   headless.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, MinGW, socat, the Windows build or a private mount namespace are
# missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine headless"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=60
unserved_pipe=tarvik_unserved
served_pipe=tarvik_served


need_mingw
need_wine
command -v socat >/dev/null || skip "socat missing (package socat)"

need_zip

# Headless needs no display; none is offered, so that one that is needed shows as a failure.
wine_prefix tarvik-wine-headless
markers=$work/markers
mkdir -p "$markers"
cleanup() {
    exec 4>&- 5>&- 2>/dev/null
    end_wine
}
trap cleanup EXIT

finish() { verdict; }

# says FILE LINE...: each LINE is in FILE.
says() {
    local file=$1 line
    shift
    for line; do grep -qF -- "$line" "$file" || return 1; done
}

# --- Setting up: the pipe server, the program, Wine, the serial line.
win32_program pipeserver pipeserver.cpp winetest.cpp echofigures.cpp || exit 1
win32_program pipevisitor pipevisitor.cpp winetest.cpp || exit 1
cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
app=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik.exe)
stream_files

"$wine" wineboot -i >"$work/wineboot.log" 2>&1

# far_end NAME MARKERS: a terminal at $work/NAME whose far end keeps what comes down the line in
# $work/NAME.got, and sends the upload once the pipe's other end has sent its backlog (MARKERS/sent),
# that is once tarvik.exe holds both sides. Its path is in $terminal.
far_end() {
    socat PTY,link="$work/$1",rawer \
        SYSTEM:"(until [ -e '$2/sent' ]; do sleep 0.1; done; cat '$work/upload.bin') & exec cat >'$work/$1.got'" \
        2>"$work/socat-$1.log" &
    pids+=($!)
    until_true test -e "$work/$1" || { echo "socat never made its terminal"; exit 1; }
    terminal=$(readlink -f "$work/$1")
}
far_end serial "$markers"
serial_path=$terminal
# Held here too, so that the line outlives each of the program's closes.
exec 4<>"$serial_path"
served_markers=$work/served
mkdir -p "$served_markers"
far_end served_serial "$served_markers"
served_serial_path=$terminal
exec 5<>"$served_serial_path"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM12 /d "$serial_path" /f >"$work/reg.log" 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM13 /d "$served_serial_path" /f >>"$work/reg.log" 2>&1
# Wine maps its COM names when its server starts.
"$wineserver" -w

# --- A pipe that nobody serves: without --reconnect the program ends, with 1.
timeout "$step_limit_s" "$wine" "$app" --headless --pipe "$unserved_pipe" --port COM12 \
    >"$work/unserved.out" 2>"$work/unserved.err"
status=$?
check "COM12 is the pseudo-terminal $serial_path" \
    test "$(readlink "$WINEPREFIX/dosdevices/com12")" = "$serial_path"
check "with an unserved pipe tarvik.exe ends with 1 (exit $status)" test "$status" -eq 1
echo "tarvik.exe said on stderr ($(wc -l <"$work/unserved.err") lines):"
show tarvik.exe "$work/unserved.err"
# A GUI program under Wine: its log reaches the stderr it was started with all the same.
check "its log says that COM12 opened and why it stopped" says "$work/unserved.err" \
    'device COM12: open' 'pipe \\.\pipe\'"$unserved_pipe"': cannot connect: no server'

# --- The served pipe: the bytes both ways.
"$wine" "$work/pipeserver.exe" stream "Z:$markers" >"$work/pipeserver.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
until_true test -e "$markers/ready" || { echo "the pipe server never served its pipe"; exit 1; }
"$wine" "$app" --headless --pipe com_1 --port COM12 >"$work/tarvik.out" 2>"$work/tarvik.err" &
tarvik_pid=$!
pids+=("$tarvik_pid")
check "the pipe server sent its backlog to tarvik.exe" until_true test -e "$markers/sent"
check "the serial line got $backlog_size bytes" until_true has_size "$work/serial.got" "$backlog_size"
check "they are the server's backlog, byte for byte" cmp "$work/backlog.bin" "$work/serial.got"
check "the server got the serial line's $upload_size bytes intact" \
    until_true grep -q "received $upload_size bytes intact" "$work/pipeserver.log"
check "tarvik.exe runs on" kill -0 "$tarvik_pid"
check "its log says that both sides are there" says "$work/tarvik.err" 'device COM12: open' \
    'pipe \\.\pipe\com_1: connected'

# --- Ended as a service manager ends it; the server must see its client go.
kill -TERM "$tarvik_pid"
if until_true ended "$tarvik_pid"; then
    wait "$tarvik_pid"
    echo "tarvik.exe ended on SIGTERM with exit status $?"
else
    echo "tarvik.exe did not end on SIGTERM; its Wine server is ended"
    "$wineserver" -k
fi
check "the server saw tarvik.exe go and nothing more come" until_true ended "$server_pid"
wait "$server_pid"
check "the pipe server ends with 0" test $? -eq 0
show pipeserver.exe "$work/pipeserver.log"
echo "tarvik.exe said on stderr ($(wc -l <"$work/tarvik.err") lines):"
show tarvik.exe "$work/tarvik.err"

# --- Serving the pipe: the client's backlog goes down COM13, the far end's upload comes back.
"$wine" "$app" --headless --listen --pipe "$served_pipe" --port COM13 \
    >"$work/listen.out" 2>"$work/listen.err" &
listen_pid=$!
pids+=("$listen_pid")
"$wine" "$work/pipevisitor.exe" stream "Z:$served_markers" "$served_pipe" \
    >"$work/visitor.log" 2>&1 &
visitor_pid=$!
pids+=("$visitor_pid")
check "a client connected to the pipe that tarvik.exe serves and sent its backlog" \
    until_true test -e "$served_markers/sent"
check "COM13 got the client's $backlog_size bytes" \
    until_true has_size "$work/served_serial.got" "$backlog_size"
check "they are the client's backlog, byte for byte" cmp "$work/backlog.bin" "$work/served_serial.got"
check "the client got the serial line's $upload_size bytes intact" \
    until_true grep -q "received $upload_size bytes intact" "$work/visitor.log"
timeout "$step_limit_s" "$wine" "$work/pipevisitor.exe" second "Z:$served_markers" "$served_pipe" \
    >"$work/second.log" 2>&1
status=$?
check "a second client is refused while the first is served ($(cat "$work/second.log"))" \
    test "$status" -eq 0
touch "$served_markers/done"
visitor_status=stuck
if until_true ended "$visitor_pid"; then
    wait "$visitor_pid"
    visitor_status=$?
fi
check "the first client went, with status 0 ($visitor_status)" test "$visitor_status" = 0
check "tarvik.exe serves on after its client left" kill -0 "$listen_pid"
check "its log says it served the pipe, whom, and that the client left" \
    until_true says "$work/listen.err" \
    'pipe \\.\pipe\'"$served_pipe"': serving, waiting for a client' \
    'pipe \\.\pipe\'"$served_pipe"': client process ' '(pipevisitor.exe)' \
    'left: the client closed the pipe'
kill -TERM "$listen_pid"
until_true ended "$listen_pid" || "$wineserver" -k
show pipevisitor.exe "$work/visitor.log"
echo "tarvik.exe --listen said on stderr ($(wc -l <"$work/listen.err") lines):"
show tarvik.exe "$work/listen.err"
finish
