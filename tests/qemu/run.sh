#!/usr/bin/env bash
# Runs a host test against a small Linux guest under QEMU (TCG, no KVM): tst_uart, where the
# guest's second 16550 UART, its COM2, carries the serial adapter under the kernel's own 8250
# driver, or tst_servedguest, where the guest's console is the client of the served pipe.
#   run.sh HOST_TEST UARTGUEST
# The guest's kernel is the one in Debian's linux-image-amd64 package (downloaded with apt-get,
# not installed); its root file system is an initramfs holding UARTGUEST as /init and the
# libraries it loads, taken from this machine. The kernel and the libraries' archive are cached
# under /var/cache/tarvik-qemu, or $XDG_CACHE_HOME/tarvik-qemu where that is not writable, keyed
# on what they are made of, and made anew when that changes. Never touches the host's /dev/ttyS*.
set -u

host_test=${1:?usage: run.sh HOST_TEST UARTGUEST}
guest=${2:?usage: run.sh HOST_TEST UARTGUEST}
here=$(cd "$(dirname "$0")" && pwd)
skip=77

for tool in qemu-system-x86_64:qemu-system-x86 cpio:cpio; do
    command -v "${tool%%:*}" >/dev/null ||
        { echo "SKIP: ${tool%%:*} missing (package ${tool#*:})"; exit $skip; }
done
for tool in apt-get apt-cache dpkg-deb ldd sha256sum flock; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool missing"; exit 1; }
done

system_cache=/var/cache/tarvik-qemu
if mkdir -p "$system_cache" 2>/dev/null && [ -w "$system_cache" ]; then
    cache=$system_cache
else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-qemu
    mkdir -p "$cache" || { echo "FAIL: cannot make $cache"; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-uart.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
fail() {
    echo "FAIL: $*"
    exit 1
}
seconds_since() { awk -v ms=$(($(now_ms) - $1)) 'BEGIN { printf "%.1f s", ms / 1000 }'; }

# Keeps only the newest entry of one kind in the cache.
prune() {
    local kind=$1 keep=$2 entry
    for entry in "$cache/$kind"-*; do
        [ "$entry" = "$keep" ] || rm -rf "$entry"
    done
}

# Debian's current kernel, as linux-image-amd64 names it --------------------------------------
kernel_image() {
    local version package_line package package_version deb
    version=$(apt-cache policy linux-image-amd64 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        [ "$(id -u)" -eq 0 ] && apt-get update >"$work/update.log" 2>&1
        version=$(apt-cache policy linux-image-amd64 2>/dev/null | awk '/Candidate:/ { print $2 }')
    fi
    [ -n "$version" ] && [ "$version" != "(none)" ] ||
        fail "apt knows no linux-image-amd64 (apt-get update needed)"
    local entry=$cache/kernel-$version
    if [ -s "$entry/vmlinuz" ]; then
        echo "kernel: linux-image-amd64 $version, cached"
        kernel=$entry/vmlinuz
        return
    fi
    local start
    start=$(now_ms)
    mkdir -p "$work/kernel"
    (cd "$work/kernel" && apt-get download "linux-image-amd64=$version") >"$work/download.log" 2>&1 ||
        { cat "$work/download.log"; fail "apt-get download linux-image-amd64=$version"; }
    # "linux-image-6.1.0-NN-amd64 (= VERSION)": the package that holds the kernel itself.
    package_line=$(dpkg-deb -f "$work"/kernel/linux-image-amd64_*.deb Depends)
    package=$(echo "$package_line" | awk '{ print $1 }')
    package_version=$(echo "$package_line" | sed -n 's/.*(= *\([^)]*\)).*/\1/p')
    (cd "$work/kernel" && apt-get download "$package${package_version:+=$package_version}") \
        >>"$work/download.log" 2>&1 || { cat "$work/download.log"; fail "apt-get download $package"; }
    deb=$(ls "$work"/kernel/"$package"_*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "no $package package downloaded"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/kernel" --wildcards './boot/vmlinuz-*' ||
        fail "no kernel in $deb"
    mkdir -p "$entry.new"
    mv "$work"/kernel/boot/vmlinuz-* "$entry.new/vmlinuz" && mv -T "$entry.new" "$entry" ||
        fail "cannot store the kernel in $entry"
    prune kernel "$entry"
    echo "kernel: $package $package_version from linux-image-amd64 $version, fetched in $(seconds_since "$start")"
    kernel=$entry/vmlinuz
}

# The libraries UARTGUEST loads (its platform plugin's too), and the directories it needs, as one cpio archive -------------
# A guest that draws widgets loads Qt's offscreen platform plugin too, from where Qt looks for it.
platform_plugin() {
    ldd "$guest" | grep -q 'libQt6Gui\.so' || return 0
    command -v qtpaths6 >/dev/null || fail "qtpaths6 missing (package qt6-base-dev-tools)"
    echo "$(qtpaths6 --plugin-dir)/platforms/libqoffscreen.so"
}

libraries() {
    local plugin
    plugin=$(platform_plugin)
    [ -z "$plugin" ] || [ -e "$plugin" ] || fail "no $plugin (package qt6-base-dev)"
    { ldd "$guest" $plugin |
        awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $1 !~ /:$/ { print $1 }'
      [ -z "$plugin" ] || echo "$plugin"; } | sort -u
}

library_archive() {
    local list key entry start
    list=$(libraries)
    [ -n "$list" ] || fail "ldd found no libraries of $guest"
    # What the archive is made of: each library's path, size and time, and this script.
    key=$( (for library in $list; do stat -L -c '%n %s %Y' "$library"; done
        sha256sum <"$0") | sha256sum | cut -c1-16)
    entry=$cache/libraries-$key
    if [ -s "$entry/libraries.cpio" ]; then
        echo "libraries: $(echo "$list" | wc -l) files, cached ($key)"
        libraries_cpio=$entry/libraries.cpio
        return
    fi
    start=$(now_ms)
    local root=$work/libraries
    mkdir -p "$root"/{proc,sys,dev,tmp,var/lock}
    for library in $list; do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library" || fail "cannot copy $library"
    done
    mkdir -p "$entry.new"
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$entry.new/libraries.cpio" ||
        fail "cpio of the libraries"
    mv -T "$entry.new" "$entry" 2>/dev/null || rm -rf "$entry.new"
    prune libraries "$entry"
    echo "libraries: $(echo "$list" | wc -l) files, $(du -h "$entry/libraries.cpio" | cut -f1), packed in $(seconds_since "$start") ($key)"
    libraries_cpio=$entry/libraries.cpio
}

# Another run on this machine may be filling the cache: one at a time.
exec 9>"$cache/lock"
flock 9
kernel_image
library_archive
# QEMU takes one initramfs; the kernel unpacks concatenated archives in turn.
mkdir -p "$work/program"
cp "$guest" "$work/program/init"
(cd "$work/program" && echo init | cpio -o -H newc --quiet) >"$work/program.cpio" ||
    fail "cpio of the guest program"
cat "$libraries_cpio" "$work/program.cpio" >"$work/initrd.cpio"
cp "$kernel" "$work/vmlinuz"
exec 9>&-

start=$(now_ms)
TARVIK_QEMU_KERNEL=$work/vmlinuz TARVIK_QEMU_INITRD=$work/initrd.cpio "$host_test"
rc=$?
echo "guest run: $(seconds_since "$start")"
exit $rc
