# What the Wine tests share, sourced by them: what they say of each check ($lane names the test
# in its last line), and the Wine prefix each runs in.
passed=0
failed=0

skip() {
    echo "SKIP: $*"
    exit 77
}
pass() {
    echo "PASS: $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
# check WHAT COMMAND...: passes when the command succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
# The count of each, and success only when something passed and nothing failed.
verdict() {
    echo "$lane: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit
}

# wine_prefix NAME: a work directory of our own, $work, holding a Wine prefix and a temporary
# directory; at exit the prefix's server and every process in $pids end and $work goes. A Wine
# run shares its server, and with it its COM names and pipes, with every other run of a prefix.
wine_prefix() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    export WINEPREFIX=$work/prefix TMPDIR=$work/tmp WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs them, and without them the prefix is made much faster.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine hands the environment on to Windows programs, and ctest runs Qt offscreen; a test
    # that wants a display starts its own.
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    # Window titles and boxes are read back in Chinese through xdotool, which gives non-ASCII
    # names only in a UTF-8 locale; a machine may start us with none set.
    export LC_ALL=C.UTF-8
    mkdir -p "$TMPDIR"
    pids=()
    trap end_wine EXIT
}
end_wine() {
    # The same WINEPREFIX as the run, or it would stop another run's server.
    "$wineserver" -k >/dev/null 2>&1
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    wait
    rm -rf "$work"
}
