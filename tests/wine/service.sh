#!/usr/bin/env bash
# tarvik.exe and tarvik-cli.exe from the Windows zip as Windows services, under Wine's own service
# manager (which needs a persistent wineserver) and its sc.exe: each case of the table below runs
# one command, most from cmd.exe as an administrator types it, one in a terminal where Ctrl+C is
# typed, and checks its status and what it says; the services it installs are then started,
# bridged, stopped and removed. The serial ports are
# pseudo-terminals of this machine, whose far ends are socat; the pipes are served by a Win32
# server of ours (pipeserver.exe stream); what the service manager is asked, and how it split a
# stored command, a Win32 program of ours tells (servicecheck.exe). Wine keeps no event log: its
# ReportEventW writes each line to its "eventlog" debug channel, as err for an Error, warn for a
# Warning and trace for Information; and its SetServiceStatus traces each state that a service
# reports on the "service" channel. The service manager's output holds both, each line marked with
# the process it came from.
#   service.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, MinGW, socat, the Windows build or a private mount namespace are
# missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine service"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=60
services_key='HKLM\System\CurrentControlSet\Services'
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Tarvik'
# What the service manager is told, as SERVICE_AUTO_START and SERVICE_WIN32_OWN_PROCESS.
auto_start=2
own_process=16
# A stopped service's exit codes: none, or ERROR_SERVICE_SPECIFIC_ERROR with the usage status.
stopped_cleanly="STOPPED 0 0"
stopped_refusing="STOPPED 1066 2"
# The states a service reports, in order, as SetServiceStatus traces them: the state, the controls
# it takes, its two exit codes, its check point and its wait hint. A bridge starts with a wait hint of 10 s, takes a
# stop and the system's shutdown while it runs, asks 5 s for its stop and ends without an error;
# one that cannot run ends at once with ERROR_SERVICE_SPECIFIC_ERROR and the usage status.
bridge_states="START_PENDING 0 0 0 0x1 0x2710; RUNNING 0x5 0 0 0 0; STOP_PENDING 0 0 0 0x1 0x1388;"
bridge_states+=" STOPPED 0 0 0 0 0"
refusing_states="START_PENDING 0 0 0 0x1 0x2710; STOPPED 0 0x42a 0x2 0 0"

need_mingw
need_wine
command -v socat >/dev/null || skip "socat missing (package socat)"
need_zip
version=$(basename "$zip" | sed 's/^tarvik-\(.*\)-win64\.zip$/\1/')


wine_prefix tarvik-wine-service
# A folder with a space, as C:\Program Files is: the stored command must quote the program.
programs="$work/Program Files"
mkdir -p "$programs" "$work/logs dir" "$work/batch"
finish() { verdict; }

# has_line FILE LINE: FILE, a Windows program's output, holds LINE whole.
has_line() { tr -d '\r' <"$1" | grep -qxF -- "$2"; }
# An argument as a Windows command line holds it, for the C runtime to split back: quoted where
# it has a blank or a quote, a quote written \", and the backslashes before a quote doubled.
windows_quote() {
    local argument=$1 quoted= backslashes=0 c i
    if [ -n "$argument" ] && [[ $argument != *[[:space:]\"]* ]]; then
        printf '%s' "$argument"
        return
    fi
    for ((i = 0; i < ${#argument}; i++)); do
        c=${argument:i:1}
        if [ "$c" = '\' ]; then
            backslashes=$((backslashes + 1))
            continue
        fi
        [ "$c" = '"' ] && backslashes=$((backslashes * 2 + 1))
        quoted+=$(printf '%*s' "$backslashes" '' | tr ' ' '\\')$c
        backslashes=0
    done
    printf '"%s%s"' "$quoted" "$(printf '%*s' $((backslashes * 2)) '' | tr ' ' '\\')"
}
# The eventlog channel's lines of that class (err, warn, trace) that hold TEXT.
event_lines() { grep -F ":$1:eventlog:ReportEventW" "$work/services.log" | grep -cF -- "$2"; }
# reported_states TEXT: the states reported by the service process that logged TEXT, in order.
reported_states() {
    local process
    process=$(grep -F ":eventlog:ReportEventW" "$work/services.log" | grep -F -- "$1" |
        head -n 1 | cut -d: -f1)
    [ -n "$process" ] || return
    sed -n "s/^$process:[0-9a-f]*:trace:service:SetServiceStatus [0-9A-Fa-f]* 0x10 //p" \
        "$work/services.log" |
        sed 's/^0x1 /STOPPED /; s/^0x2 /START_PENDING /; s/^0x3 /STOP_PENDING /; s/^0x4 /RUNNING /' |
        paste -sd';' | sed 's/;/; /g'
}

# --- Setting up: our Win32 programs, the zip, Wine, the serial lines.
win32_program pipeserver pipeserver.cpp winetest.cpp echofigures.cpp || exit 1
win32_program servicecheck -municode servicecheck.cpp || exit 1
check_program=$work/servicecheck.exe
(cd "$programs" && cmake -E tar xf "$zip") || exit 1
app_dir=$(find "$programs" -mindepth 1 -maxdepth 1 -type d | head -n 1)
app_windows=$(windows_path "$app_dir")
stream_files

start_ms=$(now_ms)
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
echo "wine prefix made in $(($(now_ms) - start_ms)) ms"

# serial_line COM: a pseudo-terminal as COM, whose far end keeps what comes down the line in
# COM.got, and sends the upload once the pipe server of the same bridge has sent its backlog.
serial_line() {
    local com=$1 markers=$work/$1
    mkdir -p "$markers"
    socat PTY,link="$work/$com.tty",rawer \
        SYSTEM:"(until [ -e '$markers/sent' ]; do sleep 0.1; done; cat '$work/upload.bin') & exec cat >'$work/$com.got'" \
        2>"$work/$com.socat.log" &
    pids+=($!)
    until_true test -e "$work/$com.tty" || { echo "socat never made the terminal of $com"; exit 1; }
    # Held here too, so that the line outlives each of the program's closes.
    exec {held}<>"$(readlink -f "$work/$com.tty")"
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$(readlink -f "$work/$com.tty")" \
        /f >>"$work/reg.log" 2>&1
}
serial_line COM12
serial_line COM13
# Wine maps its COM names when its server starts; from then on it stays, for the service manager
# and its services to outlive each command.
"$wineserver" -w
"$wineserver" -p
# The service manager starts with the first program that asks for it, and keeps its output, and
# its debug channels, for the services it starts: the event log's lines and the reported states.
WINEDEBUG=-all,+pid,+eventlog,trace+service "$wine" "$check_program" state "Tarvik none" \
    >/dev/null 2>"$work/services.log"

# --- The cases. Each is one command: what it is | how it is run | the program | its arguments (as
# a shell word list; @logs names a folder with a space) | its status | what its output holds |
# what is done with what it installed. It is run
#   cmd             in cmd.exe, from a batch file, as an administrator's script runs it
#   own             as a program on its own: cmd.exe does not wait for tarvik.exe
#   console-ctrl-c  in a console of its own, a terminal here, where Ctrl+C is typed once it runs
# and what it installed has its stored command split by CommandLineToArgvW and compared with what
# was given, and then is
#   bridge          started with sc start; bytes both ways; stopped with sc stop
#   bridge-removed  the same, then stopped and removed with --remove-service while it runs
#   bad-option      --baud 0 added to its stored command; sc start, which it refuses
#   arguments       nothing more: the row whose arguments hold blanks, quotes and backslashes
#   -               nothing
cases=$(cat <<'EOF'
a bad option is status 2|cmd|tarvik-cli.exe|--headless --port COM12 --baud 0|2|--baud: 0 is not a whole number|-
the version is status 0|cmd|tarvik-cli.exe|--version|0|tarvik @version|-
Ctrl+C in its console ends it with status 0|console-ctrl-c|tarvik-cli.exe|--headless --reconnect --port COM99 --pipe console --log '@logs\console.log'|0|stopped: Ctrl+C; exit status 0|-
--service outside the service manager|cmd|tarvik-cli.exe|--service --headless --port COM12|2|only the Windows service manager|-
an account with a password|cmd|tarvik-cli.exe|--install-service vm9 --port COM12 --service-account alice|2|needs a password|-
no service name|cmd|tarvik-cli.exe|--install-service 'vm 1' --port COM12|2|is no service name|-
removing what is not there|cmd|tarvik-cli.exe|--remove-service nothere|1|no service "Tarvik nothere" is installed|-
a bridge with a log file|cmd|tarvik-cli.exe|--install-service vm1 --port COM12 --pipe 'lane one' --log '@logs\vm1.log'|0|installed the service "Tarvik vm1"|bridge
the same name twice|cmd|tarvik-cli.exe|--install-service vm1 --port COM13 --pipe lane2|1|"Tarvik vm1" is installed already|-
a second bridge beside it, by the window's program|own|tarvik.exe|--install-service vm2 COM13 --pipe lane2 --stop 1.5|0|installed the service "Tarvik vm2"|bridge-removed
blanks, quotes and backslashes|cmd|tarvik-cli.exe|--install-service quoting --port COM14 --pipe 'q "1" 2' --pipe-owner 'DOM\"x y\' --log '@logs\q.log'|0|installed the service "Tarvik quoting"|arguments
a bad option in the stored command|cmd|tarvik-cli.exe|--install-service bad --port COM14 --service-account 'NT AUTHORITY\LocalService'|0|installed the service "Tarvik bad"|bad-option
/? is the help, under the name it was run by|cmd|tarvik-cli.exe|'/?'|0|Usage: tarvik-cli [options]|-
a socket path as the pipe of a service|cmd|tarvik-cli.exe|--install-service sock --port COM12 --pipe ./vm9.sock|2|./vm9.sock is the path of a socket|-
a socket path served, before the device opens|cmd|tarvik-cli.exe|--headless --listen --port COM12 --pipe ./vm9.sock|2|./vm9.sock is the path of a socket|-
a Linux socket's mode|cmd|tarvik-cli.exe|--headless --listen --port COM12 --pipe v --socket-mode 0660|2|--socket-mode sets a Linux socket's access|-
a bridge whose device is not there yet, asked by control codes|cmd|tarvik-cli.exe|--install-service ctl --port COM97 --pipe ctl|0|installed the service "Tarvik ctl"|controls
EOF
)

installed=()
bridges=()
declare -A then_of account_of pipe_of com_of

# What a console shows, without its escape sequences: Wine's draws a blank as a cursor's move.
console_text() { perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$1"; }

# run_in_console OUT PROGRAM ARGUMENT...: in a terminal, with Ctrl+C typed once the program says,
# in the file that its --log names, that it tries again, and the terminal kept until it says that
# it stopped (Wine's console may show a line only later); what the terminal showed in OUT, and the
# program's status. The terminal is wide enough for each line to stay one. Ctrl+C reaches the
# shell in the terminal too: script runs $SHELL, and where that is unset (as under CI) it takes
# /bin/sh, which dies of it before it can tell the status; bash waits to see whether its command
# died of it, as an interactive shell does.
run_in_console() {
    local out=$1 program=$2 command log status
    shift 2
    command=$(printf '%q ' "$wine" "$app_windows\\$program" "$@")
    log=$(printf '%s\n' "$@" | grep -A1 -x -- --log | tail -n 1 | sed 's/^Z://; s|\\|/|g')
    {
        until_true grep -qs 'trying again' "$log"
        printf '\003'
        until_true grep -qs ' stopped: ' "$log"
    } | SHELL=/bin/bash timeout "$step_limit_s" script -qfec "stty cols 1000; $command; echo status \$?" /dev/null \
        >"$out" 2>&1
    console_text "$out" >"$out.text"
    mv "$out.text" "$out"
    status=$(sed -n 's/^status \([0-9]*\)$/\1/p' "$out" | tail -n 1)
    return "${status:-124}"
}

# run_case NUMBER NAME RUN PROGRAM STATUS ARGUMENT...: the command, run as RUN says; its output in
# case-NUMBER.out.
run_case() {
    local number=$1 name=$2 run=$3 program=$4 status=$5 out=$work/case-$1.out line argument got
    shift 5
    if [ "$run" = own ]; then
        timeout "$step_limit_s" "$wine" "$app_windows\\$program" "$@" >"$out" 2>&1
        got=$?
    elif [ "$run" = console-ctrl-c ]; then
        run_in_console "$out" "$program" "$@"
        got=$?
    else
        line="\"$app_windows\\$program\""
        for argument; do line+=" $(windows_quote "$argument")"; done
        printf '@echo off\r\n%s\r\necho status %%ERRORLEVEL%%\r\n' "$line" \
            >"$work/batch/case$number.bat"
        timeout "$step_limit_s" "$wine" cmd /c "$(windows_path "$work/batch/case$number.bat")" \
            >"$out" 2>&1
        got=$?
        check "$name: %ERRORLEVEL% is $status" has_line "$out" "status $status"
    fi
    check "$name: status $status (exit $got)" test "$got" -eq "$status"
}

case_number=0
# Read on a descriptor of its own: a Wine program started in the loop may read standard input.
while IFS='|' read -r -u 3 name run program arguments status says then; do
    case_number=$((case_number + 1))
    arguments=${arguments//@logs/$(windows_path "$work/logs dir")}
    says=${says//@version/$version}
    eval "words=($arguments)"
    echo "== $name"
    run_case "$case_number" "$name" "$run" "$program" "$status" "${words[@]}"
    check "$name: it says \"$says\"" grep -qF -- "$says" "$work/case-$case_number.out"
    show "$program" "$work/case-$case_number.out"
    [ "${words[0]}" = --install-service ] && [ "$status" -eq 0 ] || continue
    service="Tarvik ${words[1]}"
    installed+=("$service")
    then_of[$service]=$then
    account_of[$service]=LocalSystem
    for ((i = 0; i < ${#words[@]} - 1; i++)); do
        [ "${words[i]}" = --service-account ] && account_of[$service]=${words[i + 1]}
    done
    if [[ $then == bridge* ]]; then
        bridges+=("$service")
        pipe_of[$service]=$(printf '%s\n' "${words[@]}" | grep -A1 -x -- --pipe | tail -n 1)
        com_of[$service]=$(printf '%s\n' "${words[@]}" | grep -x 'COM[0-9]*' | head -n 1)
    fi
    # What only installs is not stored; what is stored comes back as it was given.
    expected=("$app_windows\\$program" --service --headless --reconnect)
    for ((i = 2; i < ${#words[@]}; i++)); do
        [ "${words[i]}" = --service-account ] && { i=$((i + 1)); continue; }
        expected+=("${words[i]}")
    done
    printf '[%s]\n' "${expected[@]}" >"$work/expected-$case_number"
    "$wine" "$check_program" arguments "$service" 2>&1 | tr -d '\r' >"$work/stored-$case_number"
    if diff "$work/expected-$case_number" "$work/stored-$case_number" >"$work/diff"; then
        pass "$name: its stored command splits into the ${#expected[@]} arguments given"
    else
        fail "$name: its stored command splits otherwise (< given, > stored):"
        cat "$work/diff"
    fi
    check "$name: it starts at boot, in a process of its own, as ${account_of[$service]}" \
        test "$("$wine" "$check_program" config "$service" 2>&1 | tr -d '\r')" = \
        "start $auto_start type $own_process account ${account_of[$service]}"
done 3<<<"$cases"

# --- What the Event Viewer needs: the source, and the program whose message table shows each
# line as it is, for each type of event.
message_file=$("$wine" reg query "$event_source_key" /v EventMessageFile 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *EventMessageFile *REG_EXPAND_SZ *//p')
check "the event source Tarvik names a program of $app_windows ($message_file)" \
    test "${message_file%\\*}" = "$app_windows"
for id in 1 2 3; do
    check "its message $id shows the line as it is" test \
        "$("$wine" "$check_program" message "$message_file" "$id" 'a line: of 50%' 2>&1 | tr -d '\r')" = \
        "[a line: of 50%]"
done

# --- The bridges, side by side: each with its pipe server and its serial line.
declare -A server_of
for service in "${bridges[@]}"; do
    markers=$work/${com_of[$service]}
    "$wine" "$work/pipeserver.exe" stream "$(windows_path "$markers")" "${pipe_of[$service]}" \
        >"$markers/server.log" 2>&1 &
    server_of[$service]=$!
    pids+=($!)
    until_true test -e "$markers/ready" || { fail "$service: its pipe server never served"; finish; }
    "$wine" sc start "$service" >"$markers/start.log" 2>&1
    check "$service: sc start ends with 0" test $? -eq 0
done
for service in "${bridges[@]}"; do
    markers=$work/${com_of[$service]}
    check "$service: RUNNING" "$wine" "$check_program" await "$service" RUNNING
    check "$service: its pipe server sent its backlog" until_true test -e "$markers/sent"
    check "$service: ${com_of[$service]} got it, byte for byte" until_true cmp -s \
        "$work/backlog.bin" "$work/${com_of[$service]}.got"
    check "$service: the pipe server got ${com_of[$service]}'s $upload_size bytes intact" \
        until_true grep -q "received $upload_size bytes intact" "$markers/server.log"
done

# stop_bridge SERVICE: as its row says, by sc stop or by --remove-service, while it runs.
stop_bridge() {
    local service=$1 markers=$work/${com_of[$1]} begun state
    begun=$(now_ms)
    if [ "${then_of[$service]}" = bridge ]; then
        "$wine" sc stop "$service" >"$markers/stop.log" 2>&1
        check "$service: sc stop ends with 0" test $? -eq 0
        state=$("$wine" "$check_program" await "$service" STOPPED 2>&1 | tr -d '\r')
        check "$service: $stopped_cleanly ($state)" test "$state" = "$stopped_cleanly"
    else
        "$wine" "$app_windows\\tarvik-cli.exe" --remove-service "${service#Tarvik }" \
            >"$markers/remove.log" 2>&1
        check "$service: --remove-service stops and removes it while it runs" test $? -eq 0
        removed+=("$service")
    fi
    echo "$service stopped in $(($(now_ms) - begun)) ms"
    check "$service: its pipe server saw it go, and nothing after the upload" \
        until_true ended "${server_of[$service]}"
    wait "${server_of[$service]}"
    check "$service: the pipe server ends with 0" test $? -eq 0
    grep -q "client gone" "$markers/server.log" || fail "$service: the server never saw its client go"
    show pipeserver.exe "$markers/server.log"
    states=$(reported_states "${pipe_of[$service]}: connected")
    check "$service reported $bridge_states ($states)" test "$states" = "$bridge_states"
}
removed=()
for service in "${bridges[@]}"; do stop_bridge "$service"; done

# --- What the bridges said: in the file that --log names, and in the event log, each as its
# type; the last line says why it stopped.
vm1_log="$work/logs dir/vm1.log"
check "Tarvik vm1: its log file holds its lines, the time and the process first" \
    grep -q '^[0-9-]*T[0-9:.]* tarvik\[[0-9]*\]: device COM12: open'$'\r''$' "$vm1_log"
check "Tarvik vm1: its log file says the pipe connected" grep -qF 'pipe \\.\pipe\lane one: connected' "$vm1_log"
check "Tarvik vm1: its log file's last line says it stopped as asked" \
    grep -q "stopped: service stop; exit status 0"$'\r''$' <(tail -n 1 "$vm1_log")
show vm1.log "$vm1_log"
check "the event log has each bridge's start as Information" \
    test "$(event_lines trace ": device COM1")" -eq 2
check "the event log has each pipe's connection as Information" \
    test "$(event_lines trace ": connected")" -eq 2
check "the event log has the refused 1.5 stop bits of Tarvik vm2 as a Warning" \
    test "$(event_lines warn "1.5 stop bits need 5 data bits")" -eq 1
check "the event log has each bridge's stop as its last line, as Information" \
    test "$(event_lines trace "stopped: service stop; exit status 0")" -eq 2

# --- A service that cannot run: it ends at once, STOPPED with the usage status, saying why.
for service in "${installed[@]}"; do
    [ "${then_of[$service]}" = bad-option ] || continue
    check "$service: --baud 0 added to its stored command" \
        "$wine" "$check_program" append "$service" "--baud 0"
    "$wine" sc start "$service" >"$work/bad-start.log" 2>&1
    state=$("$wine" "$check_program" await "$service" STOPPED 2>&1 | tr -d '\r')
    check "$service: $stopped_refusing, the usage status its service-specific code ($state)" \
        test "$state" = "$stopped_refusing"
    check "$service: the event log says why, as an Error" \
        test "$(event_lines err "tarvik: --baud: 0 is not a whole number")" -eq 1
    states=$(reported_states "tarvik: --baud: 0 is not a whole number")
    check "$service reported $refusing_states ($states)" test "$states" = "$refusing_states"
done

# --- A bridge whose device is not there yet, as after a VM host's restart: what --reconnect tries
# again is a Warning, and no Error; the control codes 128 and 129 (sc.exe control "Tarvik NAME"
# 128) ask it for its counters and a break, as SIGUSR1 and SIGUSR2 do on Linux.
# process_lines PROCESS CLASS TEXT: that process's event log lines of the class that hold TEXT.
process_lines() {
    grep "^$1:" "$work/services.log" | grep -F ":$2:eventlog:ReportEventW" | grep -cF -- "$3"
}
for service in "${installed[@]}"; do
    [ "${then_of[$service]}" = controls ] || continue
    "$wine" sc start "$service" >"$work/controls-start.log" 2>&1
    check "$service: RUNNING" "$wine" "$check_program" await "$service" RUNNING
    check "$service: its start is in the event log" \
        until_true grep -qF 'device COM97 at' "$work/services.log"
    process=$(grep -F ":eventlog:ReportEventW" "$work/services.log" | grep -F 'device COM97 at' |
        head -n 1 | cut -d: -f1)
    check "$service: each side it tries again, the device and the pipe, is a Warning" \
        until_true test "$(process_lines "$process" warn "trying again every second")" -eq 2
    check "$service: and no Error" test "$(process_lines "$process" err "")" -eq 0
    check "$service: control 128 is taken" "$wine" "$check_program" control "$service" 128
    check "$service: its counters are in the event log, as Information" \
        until_true test "$(process_lines "$process" trace "counted: ")" -eq 1
    check "$service: control 129 is taken" "$wine" "$check_program" control "$service" 129
    check "$service: the break it cannot send is a Warning that says why" \
        until_true test "$(process_lines "$process" warn "device COM97: no break sent: ")" -eq 1
    "$wine" sc stop "$service" >"$work/controls-stop.log" 2>&1
    state=$("$wine" "$check_program" await "$service" STOPPED 2>&1 | tr -d '\r')
    check "$service: $stopped_cleanly ($state)" test "$state" = "$stopped_cleanly"
done
check "no line that says \"trying again\" is an Error" test "$(event_lines err "trying again")" -eq 0

# --- Removing leaves nothing: the service's key, and with the last one the event source.
for service in "${installed[@]}"; do
    if ! printf '%s\n' "${removed[@]}" | grep -qxF "$service"; then
        "$wine" "$app_windows\\tarvik-cli.exe" --remove-service "${service#Tarvik }" \
            >"$work/remove.log" 2>&1
        check "$service: --remove-service ends with 0" test $? -eq 0
        show tarvik-cli.exe "$work/remove.log"
    fi
    check "$service: nothing of it is left in the registry" key_gone "$services_key\\$service"
done
check "the event source Tarvik went with the last service" key_gone "$event_source_key"
echo "the event log's lines and the reported states, as Wine's debug channels have them:"
show services.exe <(grep -E ':eventlog:ReportEventW|:service:SetServiceStatus [0-9A-Fa-f]* 0x10 ' \
    "$work/services.log")
echo "lane took $(($(now_ms) - start_ms)) ms after the prefix was begun"
finish
