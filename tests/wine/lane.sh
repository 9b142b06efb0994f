# What the Wine tests share, sourced by them: what they say of each check ($lane names the test
# in its last line), and the Wine prefix each runs in.
passed=0
failed=0
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
cxx=x86_64-w64-mingw32-g++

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

# Each lane says which of these it needs, where it checks the rest.
need_wine() {
    if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then skip "$wine missing (package wine64)"; fi
}
# The Windows zip that ./build.sh windows made in $windows_dir, named in $zip.
need_zip() {
    zip=$(find "$windows_dir" -maxdepth 1 -name 'tarvik-*-win64.zip' 2>/dev/null | head -n 1)
    [ -n "$zip" ] || skip "no Windows zip in $windows_dir; ./build.sh windows makes it"
}
need_mingw() {
    command -v "$cxx" >/dev/null || skip "$cxx missing (package g++-mingw-w64-x86-64)"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# until_true COMMAND...: until it succeeds, or $step_limit_s pass; tried every $step_slice_s.
until_true() {
    local deadline=$(($(now_ms) + step_limit_s * 1000))
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep "${step_slice_s:-0.1}"
    done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
has_size() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
# Shows what a program said, marked as its own.
show() { sed "s|^|    $1: |" "$2"; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
key_gone() { ! "$wine" reg query "$1" >/dev/null 2>&1; }

# stream_files: what pipeserver.exe stream sends and expects, as the server's own sources say, in
# $work/backlog.bin and $work/upload.bin: the backlog byte i is i % BacklogPeriod, the upload
# byte i is UploadPeriod - 1 - i % UploadPeriod. Their sizes in $backlog_size and $upload_size.
constant() { sed -n "s/^constexpr std::size_t $1 = \([0-9]*\);.*/\1/p" "$here/$2"; }
stream_files() {
    local backlog_period upload_period value
    backlog_size=$(constant BacklogSize winetest.h)
    upload_size=$(constant UploadSize winetest.h)
    backlog_period=$(constant BacklogPeriod winetest.cpp)
    upload_period=$(constant UploadPeriod winetest.cpp)
    for value in "$backlog_size" "$upload_size" "$backlog_period" "$upload_period"; do
        [ -n "$value" ] || { echo "FAIL: the stream's sizes are no longer where winetest.h/.cpp kept them"; exit 1; }
    done
    perl -e 'print chr($_ % $ARGV[1]) for 0 .. $ARGV[0] - 1' "$backlog_size" "$backlog_period" \
        >"$work/backlog.bin"
    perl -e 'print chr($ARGV[1] - 1 - $_ % $ARGV[1]) for 0 .. $ARGV[0] - 1' "$upload_size" \
        "$upload_period" >"$work/upload.bin"
}

# win32_program NAME ARGUMENT...: our Win32 program $work/NAME.exe, built from the sources of this
# folder that the arguments name; an argument that starts with - is a flag for the compiler.
win32_program() {
    local name=$1 argument inputs=()
    shift
    for argument; do
        if [[ $argument == -* ]]; then inputs+=("$argument"); else inputs+=("$here/$argument"); fi
    done
    "$cxx" -std=c++17 -O2 -Wall -Wextra -Wpedantic -static -I"$here" -o "$work/$name.exe" \
        "${inputs[@]}"
}
