#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tarvik, builds it, then runs it or its tests.
#   ./build.sh run     build and start the window
#   ./build.sh test    build and run every test, headless
#   ./build.sh         build only
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${TARVIK_BUILD_DIR:-$here/build}

# What building and running need.
packages=(cmake g++ make qt6-base-dev qt6-serialport-dev
          fonts-wqy-microhei)
# What the tests need beyond that: a virtual X server for the real binary, and xdotool to click
# its buttons; the Latin font the window is tried under; the Debian package's tools (dpkg-dev and
# file for cpack, debootstrap for a bare Debian to install it on); the validators of the desktop
# entry and manual page; MinGW and Wine for the Windows pipe layer; QEMU and cpio for the guest
# whose real UART the serial adapter runs on.
test_packages=(xvfb xauth x11-utils xdotool socat fonts-dejavu-core
               dpkg-dev file debootstrap desktop-file-utils groff-base
               g++-mingw-w64-x86-64 wine64
               qemu-system-x86 cpio)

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

build() {
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build_dir" --parallel "$(nproc)"
}

case "${1:-build}" in
run)
    install_missing "${packages[@]}"
    build
    exec "$build_dir/app/tarvik"
    ;;
test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    build
    cd "$build_dir"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600
    ;;
build)
    install_missing "${packages[@]}"
    build
    ;;
*)
    echo "usage: $0 [run|test|build]" >&2
    exit 2
    ;;
esac
