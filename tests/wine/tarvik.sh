#!/usr/bin/env bash
# tarvik.exe from the Windows zip, end to end under Wine and a virtual X server, driven through
# its buttons with xdotool. COM1 is a pseudo-terminal of this machine whose far end SERIAL_PEER
# plays; a Win32 named-pipe server of ours (pipeserver.exe tarvik) serves \\.\pipe\com_1.
# Which buttons are enabled is read from screenshots: a disabled button's text is grey, an
# enabled one's black. A message box's title and text are read through the clipboard, where Qt
# puts them on Ctrl+C and Wine hands them on to X.
# With both sides connected and the far end of the line echoing, the pipe server takes figures of
# the echo through tarvik.exe, and the same of an echo client of ours with nothing between: round
# trips, a block of 256 KiB, and a stream whose reader stops for 5 s. They are printed side by
# side; only the bytes are checked.
#   tarvik.sh WINDOWS_BUILD_DIR SERIAL_PEER SCREENSHOT
# Exits 77 (skipped) where Wine, MinGW, the X tools, the Windows build or a private mount
# namespace are missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine tarvik"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
serial_peer=$(realpath -m "$2")
screenshot=$(realpath -m "$3")
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=60
step_slice_s=0.2

# Where the form puts the buttons, in window coordinates: each one's top left corner. They are
# 71 x 24; their text lies within the middle 59 x 12.
serial_connect=(280 70)
serial_disconnect=(370 70)
pipe_connect=(280 140)
pipe_disconnect=(370 140)
port_list=(70 42)
text_inset=6
text_size=59x12
# A button's text is darker when it is enabled than when it is disabled and drawn in grey. How
# dark each is depends on the font that Wine finds (and on the point size the window fits its
# texts to), so the line between them is taken from the window's first look, where the serial
# Connect button is enabled and DisConnect disabled: halfway between the two, on a scale of 0 to
# 1. They must lie at least this far apart to be told apart at all.
enabled_below=
least_contrast=0.1
box_title=打开失败
box_text_start="未能打开串口 "
box_text_end="该串口设备不存在或已被占用"
# What Qt puts between the parts of a message box that it copies.
box_separator=---------------------------


need_mingw
need_wine
for tool in Xvfb xdotool xclip import convert; do
    command -v "$tool" >/dev/null || skip "$tool missing (packages xvfb xdotool xclip imagemagick)"
done
need_zip

wine_prefix tarvik-wine-e2e
markers=$work/markers
mkdir -p "$markers"

start_ms=$(now_ms)
step() { echo "[$(($(now_ms) - start_ms)) ms] $*"; }

# figure LOG NAME: the value of the figure NAME in the log LOG, or "-".
figure() {
    local value
    value=$(awk -v name="$2" '$1 == "FIGURE" && $2 == name { print $3 }' "$1" 2>/dev/null)
    echo "${value:--}"
}
figures() {
    local row name
    printf '%-48s %12s %12s\n' "Measured at the pipe server" "tarvik.exe" "no bridge"
    for row in "round_trip_p50_ms:round trip p50, 16 bytes (ms)" \
        "round_trip_p99_ms:round trip p99, 16 bytes (ms)" \
        "block_echo_s:256 KiB echoed (s)" \
        "stall_stream_s:512 KiB echoed, reader stopped 5 s (s)" \
        "stall_held_kib:held on the way while stopped (KiB)"; do
        name=${row%%:*}
        printf '%-48s %12s %12s\n' "${row#*:}" "$(figure "$work/pipeserver.log" "$name")" \
            "$(figure "$work/direct.log" "$name")"
    done
}
finish() {
    [ -e "$work/direct.log" ] && figures
    verdict
}
# Each side's own PASS and FAIL lines count too.
count_log() {
    local log=$1
    cat "$log"
    passed=$((passed + $(grep -c '^PASS' "$log")))
    failed=$((failed + $(grep -c '^FAIL' "$log")))
}

marker_set() { [ -e "$1" ]; }
await_marker() { until_true marker_set "$1"; }

xdo() { xdotool "$@" 2>>"$work/xdotool.log"; }
click() { xdo mousemove --window "$window" "$1" "$2" click 1; }
click_button() { click $(($1 + 35)) $(($2 + 12)); }

# darkest X Y SHOT: the darkest point of the text of the button at X Y in the screenshot SHOT.
darkest() {
    convert "$3" -crop "$text_size+$(($1 + text_inset))+$(($2 + text_inset))" \
        -colorspace Gray -format '%[fx:minima]' info:
}

# enabled X Y SHOT: whether the button at X Y shows enabled in the screenshot SHOT.
enabled() {
    local dark
    dark=$(darkest "$@") || return 2
    awk -v darkest="$dark" -v limit="$enabled_below" 'BEGIN { exit !(darkest < limit) }'
}

# Sets enabled_below from the window as it first shows, with the serial port closed.
calibrate() {
    local shot=$work/first.png on off
    import -window "$window" "$shot" 2>/dev/null || return 1
    on=$(darkest "${serial_connect[@]}" "$shot") || return 1
    off=$(darkest "${serial_disconnect[@]}" "$shot") || return 1
    awk -v on="$on" -v off="$off" -v least="$least_contrast" \
        'BEGIN { exit !(off - on >= least) }' || return 1
    enabled_below=$(awk -v on="$on" -v off="$off" 'BEGIN { print (on + off) / 2 }')
    echo "enabled text is $on dark, disabled $off: enabled below $enabled_below"
}

# controls_are SERIAL PIPE: whether the window shows the serial port open|closed and the pipe
# connected|disconnected, each by both of its buttons.
controls_are() {
    local shot=$work/controls.png serial_open=1 pipe_connected=1
    import -window "$window" "$shot" 2>/dev/null || return 1
    [ "$1" = open ] || serial_open=0
    [ "$2" = connected ] || pipe_connected=0
    button_is $((1 - serial_open)) "${serial_connect[@]}" "$shot" &&
        button_is "$serial_open" "${serial_disconnect[@]}" "$shot" &&
        button_is $((1 - pipe_connected)) "${pipe_connect[@]}" "$shot" &&
        button_is "$pipe_connected" "${pipe_disconnect[@]}" "$shot"
}
button_is() {
    local want=$1
    shift
    if enabled "$@"; then [ "$want" -eq 1 ]; else [ "$want" -eq 0 ]; fi
}
expect_controls() {
    if until_true controls_are "$1" "$2"; then
        pass "the window shows the serial port $1 and the pipe $2"
        return 0
    fi
    fail "the window never showed the serial port $1 and the pipe $2"
    cp "$work/controls.png" "$screenshot.failed.png"
    return 1
}

clipboard_has() { [[ $(xclip -o -selection clipboard 2>/dev/null) == "$1"* ]]; }

# expect_box PORT: the failure box for PORT, read and answered.
expect_box() {
    local port=$1 box expected
    box=$(timeout "$step_limit_s" xdotool search --sync --name "^$box_title\$" 2>/dev/null | head -n 1)
    if [ -z "$box" ]; then
        fail "no \"$box_title\" box for $port"
        return
    fi
    step "the \"$box_title\" box is shown for $port"
    expected="$box_separator"$'\n'"$box_title"$'\n'"$box_separator"$'\n'
    expected+="$box_text_start$port"$'\n'"$box_text_end"$'\n'"$box_separator"$'\n'
    xdo key --window "$box" ctrl+c
    if until_true clipboard_has "$expected"; then
        pass "the box for $port reads \"$box_title\": \"$box_text_start$port\\n$box_text_end\""
    else
        fail "the box for $port reads otherwise:"
        xclip -o -selection clipboard 2>/dev/null
        echo
    fi
    xdo key --window "$box" Return
    check "the box goes when answered" until_true box_gone
}
box_gone() { [ -z "$(xdotool search --name "^$box_title\$" 2>/dev/null)" ]; }

# --- Setting up: the pipe server, the program, Wine, X, the serial line.
step "building pipeserver.exe"
win32_program pipeserver pipeserver.cpp winetest.cpp echofigures.cpp || exit 1
cmake -E chdir "$work" cmake -E tar xf "$zip" || exit 1
app=$(find "$work" -mindepth 2 -maxdepth 2 -name tarvik.exe)
step "unpacked $(basename "$zip")"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_true test -s "$work/display" || { echo "Xvfb never started"; exit 1; }
display=$(cat "$work/display")
export DISPLAY=:$display

"$wine" wineboot -i >"$work/wineboot.log" 2>&1
step "wine prefix made"

# --- The figures with nothing between: the same server, our echo client.
direct=$work/direct
mkdir -p "$direct"
"$wine" "$work/pipeserver.exe" direct "Z:$direct" >"$work/direct.log" 2>&1 &
direct_pid=$!
pids+=("$direct_pid")
await_marker "$direct/ready" || { echo "the pipe server never served its pipe"; exit 1; }
"$wine" "$work/pipeserver.exe" echo "Z:$direct" >"$work/echo.log" 2>&1 &
echo_pid=$!
pids+=("$echo_pid")
if until_true ended "$direct_pid"; then
    wait "$direct_pid"
    check "the pipe server measured the echo client and ends with 0" test $? -eq 0
else
    fail "the pipe server never finished measuring the echo client"
fi
until_true ended "$echo_pid"
count_log "$work/direct.log"
step "figures taken with nothing between"

"$serial_peer" "$markers" >"$work/serialpeer.log" 2>&1 &
peer_pid=$!
pids+=("$peer_pid")
await_marker "$markers/serial-path" || { echo "the serial line was never set up"; exit 1; }
serial_path=$(cat "$markers/serial-path")
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$serial_path" /f >"$work/reg.log" 2>&1
# Wine maps its COM names when its server starts.
"$wineserver" -w
step "COM1 is $serial_path"

"$wine" "$work/pipeserver.exe" tarvik "Z:$markers" >"$work/pipeserver.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
await_marker "$markers/ready" || { echo "the pipe server never served its pipe"; exit 1; }
step "the pipe server serves \\\\.\\pipe\\com_1"
check "COM1 reaches the serial line and COM8 nothing" \
    test "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$serial_path" -a \
    ! -e "$WINEPREFIX/dosdevices/com8" -a ! -L "$WINEPREFIX/dosdevices/com8"

# --- The window.
"$wine" "$app" >"$work/tarvik.log" 2>&1 &
tarvik_pid=$!
window=$(timeout "$step_limit_s" xdotool search --sync --name '^Tarvik$' 2>/dev/null | head -n 1)
[ -n "$window" ] || { fail "tarvik.exe never showed its window"; cat "$work/tarvik.log"; finish; }
step "tarvik.exe shows its window"
until_true calibrate || { fail "enabled and disabled buttons look alike"; finish; }
expect_controls closed disconnected

# Each later step needs this one's side open.
click_button "${serial_connect[@]}"
expect_controls open disconnected || finish
step "COM1 is open"
touch "$markers/serial-open"

click_button "${pipe_connect[@]}"
check "the pipe server has tarvik.exe as its client" await_marker "$markers/connected"
expect_controls open connected || finish
import -window "$window" "$screenshot"
step "both sides connected; screenshot in $screenshot"

touch "$markers/linked"
await_marker "$markers/pipe-checked"
await_marker "$markers/serial-checked"
step "the streams went through both ways"
check "the pipe server took its figures through tarvik.exe" await_marker "$markers/measured"
step "figures taken through tarvik.exe"

touch "$markers/done"
check "the pipe server went away" await_marker "$markers/closed"
expect_controls open disconnected
step "the pipe's buttons show it gone"
wait "$server_pid"
check "the pipe server ends with 0" test $? -eq 0
count_log "$work/pipeserver.log"

# --- The serial device goes away, as an unplugged adapter does. Under Wine no error reaches
# QtSerialPort then: the port stays open, as the window shows.
touch "$markers/unplug"
await_marker "$markers/unplugged"
step "the serial line went away"
wait "$peer_pid"
count_log "$work/serialpeer.log"
check "tarvik.exe goes on running" kill -0 "$tarvik_pid"
expect_controls open disconnected
click_button "${serial_disconnect[@]}"
expect_controls closed disconnected

# --- A COM name that names no device.
click "${port_list[@]}"
sleep 1
xdo key End Return
click_button "${serial_connect[@]}"
expect_box COM8
expect_controls closed disconnected

# --- Closing the window as a user does.
xdo key --window "$window" alt+F4
if ! until_true ended "$tarvik_pid"; then
    fail "tarvik.exe did not end when its window was closed"
else
    wait "$tarvik_pid"
    status=$?
    check "tarvik.exe ends with 0 when its window is closed (exit $status)" test "$status" -eq 0
fi
step "tarvik.exe ended"
finish
