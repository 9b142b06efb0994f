#!/usr/bin/env bash
# tarvik-cli.exe from the Windows zip as an RFC 2217 access server under Wine:
#   tarvik-cli.exe --headless --listen --pipe rfc2217://127.0.0.1:PORT --port COM7
# COM7 is a pseudo-terminal of this machine, and Debian's pyserial its client without
# ign_set_control (rfc2217client.py): open at 57600, every byte value both ways with runs of 0xFF,
# the rate changed to 115200 as the terminal's termios shows, a break, DTR and RTS answered; when
# it leaves, the terminal is back at the 9600 the program was started with, and the log says so.
# A second client meanwhile is refused. Then the same as a Windows service, under Wine's service
# manager, serving COM8 (another pseudo-terminal) to another such client:
#   tarvik-cli.exe --install-service rfc2217 --listen --pipe rfc2217://127.0.0.1:PORT2 --port COM8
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

need_wine
"$python" -c 'import serial' 2>/dev/null || skip "no pyserial for $python (package python3-serial)"
need_zip

wine_prefix tarvik-wine-rfc2217server
finish() { verdict; }
says() { grep -qF -- "$2" "$1"; }
restored='the client that set the line has left: back to 9600 8N1, flow none, as started'

# A port that nobody listens on now.
unused_port() {
    "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
app=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik-cli.exe)
[ -n "$app" ] || { echo "FAIL: no tarvik-cli.exe in $zip"; exit 1; }
"$wine" wineboot -i >"$work/wineboot.log" 2>&1

# client NAME COM: pyserial's client of rfc2217://127.0.0.1:${port_of[NAME]} in the background,
# its terminal COM's; it begins once $work/NAME.serving is there.
declare -A port_of pid_of
client() {
    port_of[$1]=$(unused_port)
    "$python" "$here/rfc2217client.py" "$work/$1.tty" "$work/$1.serving" \
        "rfc2217://127.0.0.1:${port_of[$1]}" >"$work/$1.out" 2>"$work/$1.err" &
    pid_of[$1]=$!
    pids+=($!)
    until_true test -e "$work/$1.tty" || { echo "FAIL: the client never made its terminal"; exit 1; }
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$2" /d "$(readlink -f "$work/$1.tty")" /f \
        >>"$work/reg.log" 2>&1
}
# clients_verdict NAME: what the client NAME found, each of its checks marked with NAME.
clients_verdict() {
    local status=stuck verdict what
    # Each of its steps has a limit of its own.
    if step_limit_s=600 until_true ended "${pid_of[$1]}"; then
        wait "${pid_of[$1]}"
        status=$?
    fi
    check "$1: pyserial's client ended with 0 ($status)" test "$status" = 0
    while read -r verdict what; do
        case $verdict in
        PASS:) pass "$1: $what" ;;
        FAIL:) fail "$1: $what" ;;
        esac
    done <"$work/$1.out"
    grep -q '^[A-Z]*: the client gone' "$work/$1.out" || fail "$1: the client did not finish its steps"
    [ -s "$work/$1.err" ] && show "$1 client" "$work/$1.err"
}
show_log() {
    echo "$1 logged ($(wc -l <"$2") lines):"
    show "$1" "$2"
}

client program COM7
client service COM8
# Wine maps its COM names when its server starts; from then on it stays, for the service manager
# and its service to outlive each command.
"$wineserver" -w
# Its own dump of what it holds, written as a program of it ends, stays out of the lane's report.
"$wineserver" -p 2>"$work/wineserver.log"

# --- tarvik-cli.exe in the foreground.
url=rfc2217://127.0.0.1:${port_of[program]}
log=$work/program.log
"$wine" "$app" --headless --listen --pipe "$url" --port COM7 >"$work/program.stdout" 2>"$log" &
tarvik_pid=$!
pids+=("$tarvik_pid")
serves() { says "$log" 'serving, waiting for a client' || ended "$tarvik_pid"; }
until_true serves
if says "$log" 'serving, waiting for a client'; then
    pass "tarvik-cli.exe opens COM7 and serves $url"
else
    fail "tarvik-cli.exe opens COM7 and serves $url"
    show tarvik-cli.exe "$log"
    finish
fi
check "COM7 is the pseudo-terminal $(readlink -f "$work/program.tty")" \
    test "$(readlink "$WINEPREFIX/dosdevices/com7")" = "$(readlink -f "$work/program.tty")"
check "its log says that COM7 is open" says "$log" "device COM7: open"
touch "$work/program.serving"

# The client, once it has the line, holds it: a second one meanwhile is refused.
check "pyserial's client is served" until_true says "$log" ' connected'
"$python" -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.settimeout(30)
try:
    sys.exit(0 if s.recv(1) == b"" else 1)
except ConnectionResetError:
    sys.exit(0)' "${port_of[program]}" 2>"$work/second.err"
check "a second client is closed at once, given nothing" test $? -eq 0
touch "$work/program.serving.next"
clients_verdict program
check "the log says the second client was refused" says "$log" 'refused'
check "the log says the line is back as started" until_true says "$log" "$restored"
check "tarvik-cli.exe serves on after its client left" kill -0 "$tarvik_pid"
kill -TERM "$tarvik_pid"
until_true ended "$tarvik_pid" || echo "tarvik-cli.exe did not end on SIGTERM"
show_log tarvik-cli.exe "$log"

# --- The same as a Windows service, its log in a file.
url=rfc2217://127.0.0.1:${port_of[service]}
log=$work/service.log
"$wine" "$app" --install-service rfc2217 --listen --pipe "$url" --port COM8 \
    --log "$(windows_path "$log")" >"$work/install.out" 2>&1
status=$?
check "--install-service with $url ends with 0 ($status)" test "$status" -eq 0
show --install-service "$work/install.out"
"$wine" sc start "Tarvik rfc2217" >"$work/start.out" 2>&1
check "sc start ends with 0" test $? -eq 0
check "the service opens COM8 and serves $url" \
    until_true says "$log" 'serving, waiting for a client'
touch "$work/service.serving" "$work/service.serving.next"
clients_verdict service
check "the service's log says the line is back as started" until_true says "$log" "$restored"
"$wine" "$app" --remove-service rfc2217 >"$work/remove.out" 2>&1
status=$?
check "--remove-service stops and removes it ($(tr -d '\r' <"$work/remove.out"))" \
    test "$status" -eq 0
show_log service "$log"
finish
