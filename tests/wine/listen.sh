#!/usr/bin/env bash
# The served pipe of tarvik.exe (PipeListener over the Windows ListenChannel), built in the Windows
# build against the Qt kit and run under Wine against Win32 clients of its own, which connect as
# VM software does (pipelistener.cpp): bytes both ways, a second client refused, the next client
# served, takeover, a name another program serves, the pipe's DACL and its close.
#   listen.sh WINDOWS_BUILD_DIR [CASE...]   only the cases named, when any are
# Exits 77 (skipped) where Wine, the Windows build or a private mount namespace are missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
lane="wine listen"
. "$here/lane.sh"
# Wine links this machine's serial ports to COM names at every start.
"$here/privatedev.sh" --covered || exec "$here/privatedev.sh" "$0" "$@"

windows_dir=$(realpath -m "${1:-}")
# Generous on a loaded machine: the cases' own waits end well before it.
run_limit_s=600

need_wine
[ -f "$windows_dir/CMakeCache.txt" ] ||
    skip "no Windows build in $windows_dir; ./build.sh windows makes it"

wine_prefix tarvik-wine-listen
# Only the test program and what it links are built; the Windows build is otherwise left as it is.
nice cmake --build "$windows_dir" --target wine_pipelistener >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
}
"$wine" wineboot -i >"$work/wineboot.log" 2>&1

timeout "$run_limit_s" "$wine" "$windows_dir/wine_pipelistener.exe" "${@:2}" \
    >"$work/listener.log" 2>"$work/listener.err"
status=$?
cat "$work/listener.log"
# The listener's own log lines: whom it served, who left and why.
sed 's|^|    log: |' "$work/listener.err"
passed=$(grep -c '^PASS' "$work/listener.log")
failed=$(grep -c '^FAIL' "$work/listener.log")
# A crash or a stuck run counts even when every line it printed passed.
[ "$status" -eq 0 ] || fail "wine_pipelistener.exe ended with status $status"
verdict
