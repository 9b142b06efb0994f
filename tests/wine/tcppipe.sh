#!/usr/bin/env bash
# tarvik-cli.exe from the Windows zip, headless under Wine, its pipe a TCP connection to socat on
# 127.0.0.1, its serial port COM14, a pseudo-terminal of this machine whose far end is socat too:
#   tarvik-cli.exe --headless --pipe tcp://127.0.0.1:PORT --port COM14          (socat serving)
#   tarvik-cli.exe --headless --listen --pipe tcp://127.0.0.1:PORT --port COM14 (socat connecting)
# Each way round, every byte value crosses both ways at once, runs of 0xFF and telnet's commands
# among them, and each side gets exactly what the other sent; the first run is traced, and its
# trace holds every byte each way.
#   tcppipe.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, socat, the Windows build or a private mount namespace are missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine tcp pipe"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "${1:?usage: tcppipe.sh WINDOWS_BUILD_DIR}")
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=60

need_wine
command -v socat >/dev/null || skip "socat missing (package socat)"
command -v ss >/dev/null || skip "ss missing (package iproute2)"
need_zip

wine_prefix tarvik-wine-tcppipe
cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
cli=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik-cli.exe)
[ -n "$cli" ] || { echo "FAIL: no tarvik-cli.exe in $zip"; exit 1; }

# Every byte value, runs of 0xFF that a telnet layer would halve, telnet's IAC WILL/DO, and
# random bytes; each side sends its own.
all_values() {
    perl -e 'print map { chr } 0 .. 255; print "\xff" x 4096, "\xff\xfb\x01\xff\xfd\x03\r\n\r\0"' >"$1"
    head -c 65536 /dev/urandom >>"$1"
}
all_values "$work/to_device.bin"
all_values "$work/to_pipe.bin"
size=$(stat -c %s "$work/to_device.bin")

# peer NAME ADDRESS: socat on ADDRESS, keeping what comes in $work/NAME.got and sending
# $work/NAME.send once $work/NAME.go exists, until $work/done does.
peer() {
    socat -b65536 "$2" \
        SYSTEM:"(until [ -e '$work/$1.go' ]; do sleep 0.1; done; cat '$work/$1.send'; until [ -e '$work/done' ]; do sleep 0.1; done) & exec cat >'$work/$1.got'" \
        2>>"$work/socat-$1.log" &
    pids+=($!)
}
# The serial line's far end: a terminal at $work/serial, held open here too so that it outlives
# the program's closes.
ln -s to_pipe.bin "$work/serial.send"
peer serial PTY,link="$work/serial",rawer
until_true test -e "$work/serial" || { echo "FAIL: socat never made its terminal"; exit 1; }
serial_path=$(readlink -f "$work/serial")
exec 4<>"$serial_path"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM14 /d "$serial_path" /f >"$work/reg.log" 2>&1
# Wine maps its COM names when its server starts.
"$wineserver" -w

free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport'
}
listening() { [ -n "$(ss -ltnH "( sport = :$1 )")" ]; }
says() { grep -qF -- "$2" "$1"; }

# exchange NAME LOG: both sides sent once the program holds both, each got the other's bytes.
exchange() {
    local name=$1 log=$2
    touch "$work/serial.go" "$work/$name.go"
    check "$name: the serial line got the pipe's $size bytes" \
        until_true has_size "$work/serial.got" "$size"
    check "$name: the TCP peer got the serial line's $size bytes" \
        until_true has_size "$work/$name.got" "$size"
    check "$name: they are what the pipe sent, byte for byte" cmp "$work/to_device.bin" "$work/serial.got"
    check "$name: they are what the serial line sent, byte for byte" \
        cmp "$work/to_pipe.bin" "$work/$name.got"
    echo "tarvik-cli.exe said on stderr ($(wc -l <"$log") lines):"
    show tarvik-cli.exe "$log"
}

# traced SIZE WAY FILE: the chunks of one way in the trace FILE add up to SIZE bytes.
traced() {
    [ "$(awk -v way="$2" '$1 ~ /Z$/ && $2 == way { sum += $3 } END { print sum + 0 }' "$3" 2>/dev/null)" -eq "$1" ]
}

# finish_run PID: ended as a service manager ends it.
finish_run() {
    kill -TERM "$1"
    until_true ended "$1" || "$wineserver" -k
}

# --- socat serving, tarvik-cli.exe connecting.
port=$(free_port)
ln -s to_device.bin "$work/server.send"
peer server TCP4-LISTEN:"$port",bind=127.0.0.1,reuseaddr
until_true listening "$port" || { echo "FAIL: socat never listened on $port"; exit 1; }
"$wine" "$cli" --headless --pipe "tcp://127.0.0.1:$port" --port COM14 --trace 'C:\client.trace' \
    2>"$work/client.err" &
client_pid=$!
pids+=("$client_pid")
check "connecting: its log says that COM14 opened and the pipe connected" \
    until_true says "$work/client.err" "pipe tcp://127.0.0.1:$port: connected"
check "connecting: COM14 is open" says "$work/client.err" 'device COM14: open'
exchange server "$work/client.err"
for way in 'p>d' 'd>p'; do
    check "connecting: its trace holds the $size bytes $way" \
        until_true traced "$size" "$way" "$WINEPREFIX/drive_c/client.trace"
done
finish_run "$client_pid"

# --- tarvik-cli.exe serving, socat connecting; the serial line's far end starts anew.
touch "$work/done"
kill "${pids[@]}" 2>/dev/null
wait "${pids[@]}" 2>/dev/null
pids=()
rm -f "$work/done" "$work"/*.go "$work"/*.got
exec 4>&-
peer serial PTY,link="$work/serial",rawer
until_true test "$(readlink -f "$work/serial")" != "$serial_path" ||
    { echo "FAIL: socat never made its terminal anew"; exit 1; }
serial_path=$(readlink -f "$work/serial")
exec 4<>"$serial_path"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM14 /d "$serial_path" /f >>"$work/reg.log" 2>&1
"$wineserver" -k
"$wineserver" -w
port=$(free_port)
"$wine" "$cli" --headless --listen --pipe "tcp://127.0.0.1:$port" --port COM14 2>"$work/serving.err" &
serving_pid=$!
pids+=("$serving_pid")
check "serving: its log says that it serves 127.0.0.1:$port" \
    until_true says "$work/serving.err" "pipe tcp://127.0.0.1:$port: serving, waiting for a client"
ln -s to_device.bin "$work/client.send"
peer client TCP4:127.0.0.1:"$port"
check "serving: its log names the client that connected" \
    until_true says "$work/serving.err" "pipe tcp://127.0.0.1:$port: client 127.0.0.1:"
exchange client "$work/serving.err"
finish_run "$serving_pid"
touch "$work/done"
verdict
