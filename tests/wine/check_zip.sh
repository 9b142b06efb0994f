#!/usr/bin/env bash
# Checks the Windows zip that `./build.sh windows` makes, file by file, from the import tables:
# every DLL that a file of it imports is in it or is one of Windows's own (as Wine ships them),
# every DLL in it is imported by another of its files, and it holds nothing else but tarvik.exe,
# the two plugins that Qt loads by name, and in licenses/ the licence texts of every file, and
# where the sources of what is not Tarvik's own are.
#   check_zip.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where there is no zip, no MinGW objdump or no Wine.
set -u

windows_dir=$(realpath -m "$1")
objdump=x86_64-w64-mingw32-objdump
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)
licence_dir=licenses
# Which files each licence covers, the texts in licenses/ that it needs, and what
# licenses/README.txt must say of where their source is; the first pattern that a file matches
# counts.
licences=(
    'tarvik.exe tarvik-cli.exe|Tarvik.txt|'
    'qt6serialport.dll|LGPL-3.0.txt GPL-3.0.txt Qt-SerialPort.txt|/qtserialport-everywhere-src-'
    'qt6*.dll platforms/*.dll styles/*.dll|LGPL-3.0.txt GPL-3.0.txt Qt.txt|apt-get source qt6-base='
    'libstdc++-6.dll libgcc_s_seh-1.dll|GPL-3.0.txt MinGW-GCC-runtime.txt|apt-get source gcc-mingw-w64='
    'libwinpthread-1.dll|MinGW-winpthreads.txt|apt-get source mingw-w64='
)
# What each text must say, to be the licence it is named after.
declare -A licence_says=(
    [Tarvik.txt]='MIT License'
    [LGPL-3.0.txt]='GNU LESSER GENERAL PUBLIC LICENSE'
    [GPL-3.0.txt]='GNU GENERAL PUBLIC LICENSE'
    [Qt.txt]='LGPL-3'
    [Qt-SerialPort.txt]='LGPL-3'
    [MinGW-GCC-runtime.txt]='GCC RUNTIME LIBRARY EXCEPTION'
    [MinGW-winpthreads.txt]='mingw-w64-libraries/winpthreads'
)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
    echo "SKIP: $*"
    exit 77
}

zip=$(find "$windows_dir" -maxdepth 1 -name 'tarvik-*-win64.zip' 2>/dev/null | head -n 1)
[ -n "$zip" ] || skip "no Windows zip in $windows_dir; ./build.sh windows makes it"
command -v "$objdump" >/dev/null || skip "$objdump missing (package binutils-mingw-w64-x86-64)"
[ -d "$system_dlls" ] || skip "no Wine DLLs in $system_dlls (package wine64)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake -E chdir "$work" cmake -E tar xf "$zip" || { echo "FAIL: cannot unpack $zip"; exit 1; }
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)

echo "$(basename "$zip"): $(stat -c %s "$zip") bytes"
(cd "$top" && find . -type f -printf '%10s  %P\n' | sort -k2)

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

lower() { tr '[:upper:]' '[:lower:]'; }
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | lower | sort -u; }

[ -f "$top/tarvik.exe" ] || fail "no tarvik.exe at the top of the zip"
"$objdump" -p "$top/tarvik.exe" | grep -q '^Subsystem.*(Windows GUI)' ||
    fail "tarvik.exe is not a GUI program: it would open a console window"
[ -f "$top/tarvik-cli.exe" ] || fail "no tarvik-cli.exe beside tarvik.exe"
"$objdump" -p "$top/tarvik-cli.exe" | grep -q '^Subsystem.*(Windows CUI)' ||
    fail "tarvik-cli.exe is not a console program: a command prompt would not wait for it"

# What the zip holds, as Windows names them: in any case.
(cd "$top" && find . -maxdepth 1 -type f -iname '*.dll' -printf '%f\n' | lower | sort) >"$work/shipped"
: >"$work/imported"
while IFS= read -r file; do
    case "$file" in
    tarvik.exe | tarvik-cli.exe | *.dll) ;;
    "$licence_dir"/*)
        # Read below, with what they cover.
        name=${file#"$licence_dir"/}
        [ "$name" = README.txt ] || [ -n "${licence_says[$name]+known}" ] ||
            fail "$file is no licence text of a file in the zip"
        continue
        ;;
    *)
        fail "$file is no part of the program"
        continue
        ;;
    esac
    case "$file" in
    */*) printf '%s\n' "${plugins[@]}" | grep -qx "$file" || fail "$file: Qt loads no such plugin" ;;
    esac
    imports "$top/$file" | tee -a "$work/imported" | while IFS= read -r dll; do
        grep -qx "$dll" "$work/shipped" && continue
        [[ $dll == api-ms-win-* ]] && continue
        [ -n "$(find "$system_dlls" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        echo "FAIL: $file imports $dll, which is neither in the zip nor Windows's own"
        echo missing >>"$work/missing"
    done
done < <(cd "$top" && find . -type f -printf '%P\n' | sort)
[ -e "$work/missing" ] && failed=1

for plugin in "${plugins[@]}"; do
    [ -f "$top/$plugin" ] || fail "no $plugin: Qt would not start"
done
while IFS= read -r dll; do
    grep -qx "$dll" "$work/imported" || fail "$dll is in the zip but nothing imports it"
done <"$work/shipped"

[ "$failed" -eq 0 ] && echo "PASS: every import is met and every DLL is needed"

# Every program file under a licence whose texts are in the zip, and named in its README with
# where its source is.
readme=$top/$licence_dir/README.txt
[ -s "$readme" ] || fail "no $licence_dir/README.txt to say which licence covers which file"
licences_failed=0
while IFS= read -r file; do
    name=$(lower <<<"$file")
    covered=
    for row in "${licences[@]}"; do
        IFS='|' read -r patterns texts source <<<"$row"
        read -r -a patterns <<<"$patterns"
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053 # the pattern is a glob
            [[ $name == $pattern ]] && covered=yes && break
        done
        [ -n "$covered" ] && break
    done
    if [ -z "$covered" ]; then
        fail "$file is under no licence that the zip holds a text of"
        licences_failed=1
        continue
    fi
    for text in $texts; do
        grep -qF "${licence_says[$text]}" "$top/$licence_dir/$text" 2>/dev/null || {
            fail "$file: $licence_dir/$text is missing or not the licence it is named after"
            licences_failed=1
        }
    done
    grep -qiF "${file//\//\\}" "$readme" 2>/dev/null ||
        { fail "$licence_dir/README.txt does not name $file"; licences_failed=1; }
    if [ -n "$source" ] && ! grep -qF "$source" "$readme" 2>/dev/null; then
        fail "$licence_dir/README.txt does not say where the source of $file is ($source)"
        licences_failed=1
    fi
done < <(cd "$top" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) -printf '%P\n' | sort)
cmp -s "$source_dir/LICENSE" "$top/$licence_dir/Tarvik.txt" ||
    { fail "$licence_dir/Tarvik.txt is not LICENSE"; licences_failed=1; }
[ "$licences_failed" -eq 0 ] &&
    echo "PASS: every file's licence texts are in $licence_dir/, its README names each file and its source"
exit "$failed"
