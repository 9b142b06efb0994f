#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tarvik, builds it, then runs it or its tests.
#   ./build.sh run     build and start the window
#   ./build.sh test    build and run every test, headless
#   ./build.sh windows cross-build tarvik.exe, its zip and its installer for Windows in build/windows
#   ./build.sh         build only
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${TARVIK_BUILD_DIR:-$here/build}

# What building and running need.
packages=(cmake g++ make qt6-base-dev qt6-serialport-dev
          fonts-wqy-microhei)
# What the tests need beyond that: a virtual X server for the real binary, and xdotool to click
# its buttons; the Latin font the window is tried under; the Debian package's tools (dpkg-dev and
# file for cpack, debootstrap for a bare Debian to install it on, lintian and python3-debian for
# the package and its copyright file); the validators of the desktop entry, the AppStream
# metadata, the manual page and the systemd unit (systemd-analyze, and man for the page the unit
# names); MinGW and Wine for the Windows pipe layer; QEMU and cpio for the
# guest whose real UART the serial adapter runs on; for tarvik.exe under Wine, the Windows build's
# packages and X tools to read the clipboard and take screenshots; picocom, tio and minicom, which
# share a port with Tarvik in the tests, each way round; ser2net, pyserial (with its example RFC
# 2217 server) and gensio, the access servers and clients a remote serial port is reached with,
# and iproute2 for ss and the private network namespace they run in.
test_packages=(xvfb xauth x11-utils xdotool socat picocom tio minicom fonts-dejavu-core
               ser2net python3-serial gensio-bin iproute2
               dpkg-dev file debootstrap lintian python3-debian
               desktop-file-utils appstream groff-base systemd man-db
               g++-mingw-w64-x86-64 wine64
               qemu-system-x86 cpio
               xclip imagemagick)
# What the Windows build needs: the MinGW compilers that its Qt kit was built with and their
# binutils, ninja, the host's Qt tools (moc, rcc, uic) that the kit borrows, NSIS for the
# installer, and Wine to try them.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  qt6-base-dev qt6-base-dev-tools nsis wine64)
# The Qt kit for Windows (Debian has none) and where the Windows build goes.
kit_dir=${TARVIK_WINDOWS_KIT:-$here/../shared/windows-kit}
kit_archive=qt6.4.2-mingw64.tar.xz
windows_dir=$build_dir/windows

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        echo "$0: needs ${missing[*]}: as root, run apt-get install ${missing[*]}" \
            "(or install sudo), then run this again" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# build [TARGET...]: everything, or only the targets named and what they need.
build() {
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
}

# Unpacked once for each archive, into the user's cache, never into the source tree.
unpack_kit() {
    [ -f "$kit_dir/$kit_archive" ] || return 1
    (cd "$kit_dir" && sha256sum --quiet --check --ignore-missing SHA256SUMS) || {
        echo "the Qt kit in $kit_dir does not match its SHA256SUMS" >&2
        exit 1
    }
    local cache
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik/kit-$(sha256sum "$kit_dir/$kit_archive" | cut -c1-16)
    if [ ! -e "$cache/unpacked" ]; then
        rm -rf "$cache"
        mkdir -p "$cache"
        tar -xJf "$kit_dir/$kit_archive" -C "$cache"
        touch "$cache/unpacked"
    fi
    kit=$cache/${kit_archive%.tar.xz}
}

# tarvik.exe without tests, the zip a Windows user unpacks and the installer they run.
build_windows() {
    # The kit's toolchain comes in once, with the first configuration.
    local configure=("$kit/bin/qt-cmake" -G Ninja)
    [ -f "$windows_dir/CMakeCache.txt" ] && configure=(cmake)
    "${configure[@]}" -S "$here" -B "$windows_dir" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DQT_HOST_PATH=/usr
    cmake --build "$windows_dir" --parallel "$(nproc)"
    (cd "$windows_dir" && cpack)
}

case "${1:-build}" in
run)
    install_missing "${packages[@]}"
    # The window alone: the tests and the benchmark take minutes more, and nobody waits for them.
    build tarvik
    exec "$build_dir/app/tarvik"
    ;;
test)
    install_missing "${packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
    build
    if unpack_kit; then
        build_windows
    else
        echo "No Qt kit for Windows in $kit_dir: the tests of tarvik.exe are skipped."
    fi
    cd "$build_dir"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600
    ;;
build)
    install_missing "${packages[@]}"
    build
    ;;
windows)
    install_missing "${windows_packages[@]}"
    unpack_kit || { echo "no Qt kit for Windows: $kit_dir/$kit_archive" >&2; exit 1; }
    build_windows
    ls -l "$windows_dir"/tarvik-*-win64.zip "$windows_dir"/tarvik-*-win64-setup.exe
    ;;
*)
    echo "usage: $0 [run|test|build|windows]" >&2
    exit 2
    ;;
esac
