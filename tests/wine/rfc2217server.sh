#!/usr/bin/env bash
# tarvik-cli.exe from the Windows zip as an RFC 2217 access server under Wine:
#   tarvik-cli.exe --headless --listen --pipe rfc2217://127.0.0.1:PORT --port COM7
# COM7 is a pseudo-terminal of this machine, and Debian's pyserial its client without
# ign_set_control (rfc2217client.py): open at 57600, every byte value both ways with runs of 0xFF,
# the rate changed to 115200 as the terminal's termios shows, a break, DTR and RTS answered; when
# it leaves, the terminal is back at the 9600 the program was started with, and the log says so.
# A second client meanwhile is refused.
#   rfc2217server.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, Debian's pyserial, the Windows build or a private mount namespace
# are missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine rfc2217 server"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=60
# Debian's, where pyserial is; another python3 on PATH may have none.
python=/usr/bin/python3
com=COM7

need_wine
"$python" -c 'import serial' 2>/dev/null || skip "no pyserial for $python (package python3-serial)"
zip=$(find "$windows_dir" -maxdepth 1 -name 'tarvik-*-win64.zip' 2>/dev/null | head -n 1)
[ -n "$zip" ] || skip "no Windows zip in $windows_dir; ./build.sh windows makes it"

wine_prefix tarvik-wine-rfc2217server
finish() { verdict; }
says() { grep -qF -- "$2" "$1"; }

# A port that nobody listens on now.
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=rfc2217://127.0.0.1:$port

cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
app=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik-cli.exe)
[ -n "$app" ] || { echo "FAIL: no tarvik-cli.exe in $zip"; exit 1; }
"$wine" wineboot -i >"$work/wineboot.log" 2>&1

"$python" "$here/rfc2217client.py" "$work/serial" "$work/serving" "$url" \
    >"$work/client.out" 2>"$work/client.err" &
client_pid=$!
pids+=("$client_pid")
until_true test -e "$work/serial" || { echo "FAIL: the client never made its terminal"; exit 1; }
serial_path=$(readlink -f "$work/serial")
"$wine" reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$serial_path" /f >"$work/reg.log" 2>&1
# Wine maps its COM names when its server starts.
"$wineserver" -w

"$wine" "$app" --headless --listen --pipe "$url" --port "$com" \
    >"$work/tarvik.out" 2>"$work/tarvik.err" &
tarvik_pid=$!
pids+=("$tarvik_pid")
serves() { says "$work/tarvik.err" 'serving, waiting for a client' || ended "$tarvik_pid"; }
until_true serves
if says "$work/tarvik.err" 'serving, waiting for a client'; then
    pass "tarvik-cli.exe opens $com and serves $url"
else
    fail "tarvik-cli.exe opens $com and serves $url"
    show tarvik-cli.exe "$work/tarvik.err"
    finish
fi
check "$com is the pseudo-terminal $serial_path" \
    test "$(readlink "$WINEPREFIX/dosdevices/${com,,}")" = "$serial_path"
check "its log says that $com is open" says "$work/tarvik.err" "device $com: open"
touch "$work/serving"

# The client, once it has the line, holds it: a second one meanwhile is refused.
check "pyserial's client is served" until_true says "$work/tarvik.err" ' connected'
"$python" -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
try:
    sys.exit(0 if s.recv(1) == b"" else 1)
except ConnectionResetError:
    sys.exit(0)' "$port" 2>"$work/second.err"
check "a second client is closed at once, given nothing" test $? -eq 0
touch "$work/serving.next"

client_status=stuck
if until_true ended "$client_pid"; then
    wait "$client_pid"
    client_status=$?
fi
check "pyserial's client ended with 0 ($client_status)" test "$client_status" = 0
while read -r verdict what; do
    case $verdict in
    PASS:) pass "$what" ;;
    FAIL:) fail "$what" ;;
    esac
done <"$work/client.out"
grep -q '^PASS: the client gone' "$work/client.out" || fail "the client did not finish its steps"
[ -s "$work/client.err" ] && show client "$work/client.err"

check "the log says the second client was refused" says "$work/tarvik.err" 'refused'
check "the log says the line is back as started" until_true says "$work/tarvik.err" \
    'the client that set the line has left: back to 9600 8N1, flow none, as started'
check "tarvik-cli.exe serves on after its client left" kill -0 "$tarvik_pid"
kill -TERM "$tarvik_pid"
until_true ended "$tarvik_pid" || "$wineserver" -k
# Its log lines only: the Wine server it started writes its own dump there as it ends.
grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T' "$work/tarvik.err" >"$work/log.txt"
echo "tarvik-cli.exe logged ($(wc -l <"$work/log.txt") lines):"
show tarvik-cli.exe "$work/log.txt"
finish
