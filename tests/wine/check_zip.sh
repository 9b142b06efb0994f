#!/usr/bin/env bash
# Checks the Windows zip that `./build.sh windows` makes, file by file, from the import tables:
# every DLL that a file of it imports is in it or is one of Windows's own (as Wine ships them),
# every DLL in it is imported by another of its files, and it holds nothing else but tarvik.exe
# and the two plugins that Qt loads by name.
#   check_zip.sh WINDOWS_BUILD_DIR
# Exits 77 (skipped) where there is no zip, no MinGW objdump or no Wine.
set -u

windows_dir=$(realpath -m "$1")
objdump=x86_64-w64-mingw32-objdump
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)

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

# What the zip holds, as Windows names them: in any case.
(cd "$top" && find . -maxdepth 1 -type f -iname '*.dll' -printf '%f\n' | lower | sort) >"$work/shipped"
: >"$work/imported"
while IFS= read -r file; do
    case "$file" in
    tarvik.exe | *.dll) ;;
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
exit "$failed"
