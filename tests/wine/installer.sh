#!/usr/bin/env bash
# The Windows installer that `./build.sh windows` makes beside the zip, run under Wine as an
# administrator runs it, silently: it installs the zip's files into Program Files, a Start menu
# entry for every user and an "Apps & features" entry, and puts the folder on the system PATH, so
# that tarvik-cli starts from any folder; tarvik.exe starts from there and ends with 0 when its
# window is closed; and it makes C:\ProgramData\Tarvik for the services' logs. A service installed
# from a folder stores its relative paths from there, and one whose log folder is not there is
# refused. With a Tarvik service running and the window open, the uninstaller stops the service,
# then finds tarvik.exe running and, silent, stops with everything as it was, the service running
# again. The installer run again over the installed Tarvik upgrades it: the services stay, the
# running one running again in a new process, the files replaced. With the window closed, the
# uninstaller that the entry names takes all of it away, the services too, and the folder off
# the PATH.
#   installer.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where Wine, the X tools, the Windows build or a private mount namespace are
# missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="windows installer"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "$1")
objdump=x86_64-w64-mingw32-objdump
# Generous on a loaded machine: a step that takes longer is stuck.
step_limit_s=120
install_dir='C:\Program Files\Tarvik'
menu_dir='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tarvik'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvik'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
services_key='HKLM\System\CurrentControlSet\Services'
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Tarvik'
# NSIS's status when its script stops the uninstaller.
aborted_status=2
# Where the installer keeps the Start menu folder's name, under the publisher's key; nothing of
# it may be left for the user either.
vendor_keys=('HKLM\Software\Tarvik' 'HKCU\Software\Tarvik')
log_dir='C:\ProgramData\Tarvik'


need_wine
command -v "$objdump" >/dev/null || skip "$objdump missing (package binutils-mingw-w64-x86-64)"
need_mingw
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool missing (packages xvfb xdotool)"
done
setup=$(find "$windows_dir" -maxdepth 1 -name 'tarvik-*-win64-setup.exe' 2>/dev/null | head -n 1)
zip=$(find "$windows_dir" -maxdepth 1 -name 'tarvik-*-win64.zip' 2>/dev/null | head -n 1)
if [ -z "$setup" ] || [ -z "$zip" ]; then
    skip "no Windows installer and zip in $windows_dir; ./build.sh windows makes them"
fi
version=$(basename "$setup" | sed 's/^tarvik-\(.*\)-win64-setup\.exe$/\1/')

wine_prefix tarvik-installer
# A home of our own, and no menu builder: the installed shortcuts must not reach this machine's
# own desktop menus.
export HOME=$work/home
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES,winemenubuilder.exe=d"
mkdir -p "$HOME"
drive_c=$WINEPREFIX/drive_c

finish() { verdict; }

unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# reg_value KEY NAME: the value's type and data, as "REG_SZ Tarvik".
reg_value() {
    "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 \{2,\}\(REG_[A-Z_]*\) \{2,\}/\1 /p"
}
# path_holds PATH: whether the list of folders holds the install folder as one of its entries.
path_holds() { tr ';' '\n' <<<"${1#REG_*_SZ }" | grep -qixF "$install_dir"; }
path_lacks() { ! path_holds "$1"; }
# run_batch NAME LINE...: the lines as a batch file in cmd.exe, as an administrator's script runs
# them; its output in NAME.log, and the status of its last command.
run_batch() {
    local name=$1
    shift
    printf '%s\r\n' '@echo off' "$@" >"$work/$name.bat"
    timeout "$step_limit_s" "$wine" cmd /c "$(windows_path "$work/$name.bat")" >"$work/$name.log" 2>&1
}
# What the prefix holds, but for the temporary directories: there the uninstaller leaves the copy
# of itself that it runs from, which Windows deletes at the next restart.
prefix_files() {
    (cd "$drive_c" && find . ! -path './users/*/Temp/*' ! -path './windows/temp/*' | sort)
}
file_sums() { (cd "$1" && find . -type f -exec sha256sum {} + | sort -k2); }

# --- The installer and a fresh Windows, on a virtual X server from the start: the first Wine
# process of a prefix sets up its desktop, and a program started later has no other.
"$objdump" -f "$setup" | grep -q 'file format pei-x86-64' ||
    { fail "$(basename "$setup") is not a 64-bit program: Wine here starts no other"; finish; }
pass "$(basename "$setup") is a 64-bit program"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb never started"; exit 1; }
export DISPLAY=:$(cat "$work/display")
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
prefix_files >"$work/before"

# --- Installing.
"$wine" "$setup" /S >"$work/install.log" 2>&1
status=$?
check "the installer ends with 0 (exit $status)" test "$status" -eq 0
installed=$(unix_path "$install_dir")
[ -f "$installed/tarvik.exe" ] || { fail "no tarvik.exe in $install_dir"; finish; }
pass "tarvik.exe is in $install_dir"

# The zip's files, byte for byte, and the uninstaller beside them.
mkdir "$work/zip"
cmake -E chdir "$work/zip" cmake -E tar xf "$zip" || exit 1
unpacked=$(find "$work/zip" -mindepth 1 -maxdepth 1 -type d | head -n 1)
file_sums "$unpacked" >"$work/zip.sums"
file_sums "$installed" | grep -v ' \./Uninstall\.exe$' >"$work/installed.sums"
if diff "$work/zip.sums" "$work/installed.sums" >"$work/files.diff"; then
    pass "$install_dir holds the zip's $(wc -l <"$work/zip.sums") files, unchanged"
else
    fail "$install_dir differs from the zip (< zip, > installed):"
    cat "$work/files.diff"
fi
check "the uninstaller is in $install_dir" test -f "$installed/Uninstall.exe"

# The Start menu entry, for every user of the machine.
shortcut=$(unix_path "$menu_dir\\Tarvik.lnk")
if [ ! -f "$shortcut" ]; then
    fail "no shortcut $menu_dir\\Tarvik.lnk"
else
    check "the Start menu's Tarvik starts $install_dir\\tarvik.exe" \
        grep -qaF "$install_dir\\tarvik.exe" "$shortcut"
fi

# The "Apps & features" entry, in the 64-bit registry that Windows reads it from.
check "the uninstall entry is named Tarvik" \
    test "$(reg_value "$uninstall_key" DisplayName)" = "REG_SZ Tarvik"
check "the uninstall entry gives the version $version" \
    test "$(reg_value "$uninstall_key" DisplayVersion)" = "REG_SZ $version"
check "the uninstall entry shows tarvik.exe's icon" \
    test "$(reg_value "$uninstall_key" DisplayIcon)" = "REG_SZ $install_dir\\tarvik.exe"
uninstall=$(reg_value "$uninstall_key" UninstallString)
check "the uninstall entry runs the installed uninstaller ($uninstall)" \
    test "$uninstall" = "REG_SZ \"$install_dir\\Uninstall.exe\""
# "Apps & features" reads these, which hide its Modify and Repair buttons, as DWORDs.
for flag in NoModify NoRepair; do
    check "the uninstall entry has $flag" \
        test "$(reg_value "$uninstall_key" $flag)" = "REG_DWORD 0x1"
done

# --- From any folder's command prompt, tarvik-cli is found through the system PATH.
check "the system PATH holds $install_dir" path_holds "$(reg_value "$environment_key" Path)"
run_batch version 'cd /d C:\' 'tarvik-cli --version'
status=$?
check "tarvik-cli --version in C:\ runs the installed one (exit $status)" \
    grep -qx "tarvik $version"$'\r' "$work/version.log"

# start_window: the installed tarvik.exe with its window shown, its process in tarvik_pid.
start_window() {
    "$wine" "$install_dir\\tarvik.exe" >>"$work/tarvik.log" 2>&1 &
    tarvik_pid=$!
    local start_s window=
    start_s=$(date +%s)
    # Looked for again and again rather than waited for: a window of Wine's own that comes and
    # goes meanwhile ends a waiting xdotool with BadWindow.
    until [ -n "$window" ] || [ $(($(date +%s) - start_s)) -ge "$step_limit_s" ]; do
        window=$(xdotool search --name '^Tarvik$' 2>>"$work/xdotool.log" | head -n 1)
        [ -n "$window" ] || sleep 0.2
    done
    if [ -n "$window" ]; then
        pass "the installed tarvik.exe shows its window"
        return
    fi
    fail "the installed tarvik.exe showed no window in $(($(date +%s) - start_s)) s"
    cat "$work/xdotool.log"
    cat "$work/tarvik.log"
    kill "$tarvik_pid" 2>/dev/null
}
# close_window: as its window's close box does; without /f taskkill sends the window WM_CLOSE.
close_window() {
    "$wine" taskkill /im tarvik.exe >>"$work/taskkill.log" 2>&1
    if ! timeout "$step_limit_s" tail --pid="$tarvik_pid" -f /dev/null; then
        fail "tarvik.exe was still running $step_limit_s s after its window was closed"
        kill "$tarvik_pid"
    fi
    wait "$tarvik_pid"
    local status=$?
    check "tarvik.exe ends with 0 when its window is closed (exit $status)" test "$status" -eq 0
}

# --- The installed program, closed as its window's close box does.
start_window
close_window
check "the installer made $log_dir" test -d "$(unix_path "$log_dir")"

# --- A service installed from a folder, as an administrator's command prompt in C:\users: its
# log and trace are where it was installed, not in C:\windows where a service starts. A log or
# trace whose folder is not there is refused, and nothing is installed.
win32_program servicecheck -municode servicecheck.cpp || exit 1
check_program=$work/servicecheck.exe
run_batch relative 'cd /d C:\users' \
    'tarvik-cli --install-service rel --port COM98 --pipe rel --log rel.log --trace rel.trace' \
    'echo status %ERRORLEVEL%'
check "a service with a relative log and trace installs" \
    grep -qx "status 0"$'\r' "$work/relative.log"
# Asked of the service manager that the next program starts, as at the next boot.
timeout "$step_limit_s" "$wineserver" -w
"$wine" "$check_program" arguments "Tarvik rel" 2>&1 | tr -d '\r' >"$work/relative.stored"
for file in 'C:\users\rel.log' 'C:\users\rel.trace'; do
    check "its stored command names $file" grep -qxF "[$file]" "$work/relative.stored"
done
show stored "$work/relative.stored"
# Wine starts every automatic service with its service manager: this one may have run, and
# written its files where it was installed. They are the user's, which no uninstaller removes.
"$wine" "$install_dir\\tarvik-cli.exe" --remove-service rel >"$work/relative-remove.log" 2>&1
check "nothing of it was written in C:\windows" \
    test ! -e "$drive_c/windows/rel.log" -a ! -e "$drive_c/windows/rel.trace"
rm -f "$drive_c/users/rel.log" "$drive_c/users/rel.trace"
missing_number=0
for given in '--log C:\nothere\m.log' '--trace nothere\m.trace'; do
    missing_number=$((missing_number + 1))
    run_batch "missing$missing_number" 'cd /d C:\users' \
        "tarvik-cli --install-service missing --port COM98 --pipe m $given" \
        'echo status %ERRORLEVEL%'
    check "$given, whose folder is not there: status 2" \
        grep -qx "status 2"$'\r' "$work/missing$missing_number.log"
    check "$given: it says so in one line" \
        test "$(grep -c 'does not exist' "$work/missing$missing_number.log")" -eq 1
    check "$given: no service is installed" key_gone "$services_key\\Tarvik missing"
    show tarvik-cli.exe "$work/missing$missing_number.log"
    "$wine" "$install_dir\\tarvik-cli.exe" --remove-service missing >/dev/null 2>&1
done

# --- A service of the installed Tarvik, running while the window is open (which keeps Wine's
# service manager alive). The uninstaller stops the service; then it finds tarvik.exe running,
# and, silent, stops there with everything in place, the service started again. Run in place
# (_?=), so that its status is its own.
"$wine" "$install_dir\\tarvik-cli.exe" --install-service lane --port COM99 --pipe lane \
    >"$work/service.log" 2>&1
check "the installed tarvik-cli installs the service Tarvik lane (exit $?)" \
    test -n "$(reg_value "$services_key\\Tarvik lane" ImagePath)"
# With no program left, Wine ends its service manager, and then itself: done with that first, the
# window starts a new one, which lives as long as the window.
timeout "$step_limit_s" "$wineserver" -w
start_window
"$wine" sc start "Tarvik lane" >>"$work/service.log" 2>&1
check "Tarvik lane runs" "$wine" "$check_program" await "Tarvik lane" RUNNING
run_batch in-place "\"$install_dir\\Uninstall.exe\" /S _?=$install_dir" 'echo status %ERRORLEVEL%'
check "the uninstaller stops, as told, where tarvik.exe runs" \
    grep -qx "status $aborted_status"$'\r' "$work/in-place.log"
check "Tarvik lane is still installed" \
    test -n "$(reg_value "$services_key\\Tarvik lane" ImagePath)"
check "Tarvik lane runs again" "$wine" "$check_program" await "Tarvik lane" RUNNING
check "the event source Tarvik is still there" test -n "$(reg_value "$event_source_key" EventMessageFile)"
installed_now=$(unix_path "$install_dir")
for file in tarvik.exe tarvik-cli.exe Qt6Core.dll Uninstall.exe; do
    check "$file is still in $install_dir" test -f "$installed_now/$file"
done
check "the uninstall entry is still there" test -n "$(reg_value "$uninstall_key" UninstallString)"
check "the system PATH still holds $install_dir" path_holds "$(reg_value "$environment_key" Path)"
close_window

# --- The installer run again over the installed Tarvik, silently, while Tarvik lane runs: it
# keeps the service, starts it again in a new process of the new files, and replaces every file
# (one removed meanwhile is back).
lane_process=$("$wine" "$check_program" process "Tarvik lane" 2>&1 | tr -d '\r')
rm -f "$installed_now/licenses/README.txt"
"$wine" "$setup" /S >"$work/upgrade.log" 2>&1
status=$?
check "the installer run again ends with 0 (exit $status)" test "$status" -eq 0
check "Tarvik lane is still installed after the upgrade" \
    test -n "$(reg_value "$services_key\\Tarvik lane" ImagePath)"
check "Tarvik lane runs after the upgrade" "$wine" "$check_program" await "Tarvik lane" RUNNING
upgraded_process=$("$wine" "$check_program" process "Tarvik lane" 2>&1 | tr -d '\r')
check "in a new process ($lane_process, then $upgraded_process)" \
    test "$upgraded_process" != 0 -a "$upgraded_process" != "$lane_process"
check "the event source Tarvik is still there" test -n "$(reg_value "$event_source_key" EventMessageFile)"
check "the files were replaced: the one removed is back" test -f "$installed_now/licenses/README.txt"
check "the system PATH still holds $install_dir" path_holds "$(reg_value "$environment_key" Path)"
uninstall=$(reg_value "$uninstall_key" UninstallString)
check "the uninstall entry still runs the installed uninstaller ($uninstall)" \
    test "$uninstall" = "REG_SZ \"$install_dir\\Uninstall.exe\""

# --- Uninstalling as "Apps & features" does: the uninstaller copies itself away and runs from
# there, so the installed one can go too; it is done when Wine has nothing left to run.
uninstaller=${uninstall#REG_SZ }
"$wine" "${uninstaller//\"/}" /S >"$work/uninstall.log" 2>&1
status=$?
check "the uninstaller ends with 0 (exit $status)" test "$status" -eq 0
timeout "$step_limit_s" "$wineserver" -w ||
    fail "the uninstaller was still running after $step_limit_s s"
prefix_files >"$work/after"
if diff "$work/before" "$work/after" >"$work/left.diff"; then
    pass "every installed file and folder is gone"
else
    fail "the uninstaller left files behind (> left, < gone):"
    cat "$work/left.diff"
fi
check "the uninstall entry is gone" key_gone "$uninstall_key"
check "the uninstaller removed the service Tarvik lane" key_gone "$services_key\\Tarvik lane"
check "and the event source Tarvik with the last one" key_gone "$event_source_key"
check "the system PATH no longer holds $install_dir" \
    path_lacks "$(reg_value "$environment_key" Path)"
for key in "${vendor_keys[@]}"; do
    check "there is no $key" key_gone "$key"
done
finish
