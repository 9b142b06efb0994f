#!/usr/bin/env bash
# Builds the Debian package and installs it with apt-get on a bare Debian 12 (a minbase chroot made
# by debootstrap, with none of the build packages), then starts tarvik there headless: this shows
# that the package's Depends are complete. AppStream's own tool, which software centres build on,
# must find the component that the package installs. Last, an instance of the service is enabled
# with systemctl; removing the package keeps it, and purging leaves nothing behind.
#   run.sh BUILD_DIR
# Needs root with the right to mount (for the chroot), the packages debootstrap and dpkg-dev, and
# Debian's archive; without any of them it is skipped (exit 77), saying why.
# TARVIK_DEBIAN_MIRROR and TARVIK_DEBIAN_SECURITY_MIRROR choose other mirrors.
set -u

build_dir=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
suite=bookworm
mirror=${TARVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${TARVIK_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
# Downloaded base packages are kept in the build tree, so that a second run fetches nothing.
cache=$build_dir/deb-test-cache
# How long tarvik must keep running: a missing library or plugin ends it at once.
alive_s=5
skip=77

# How long the archive may take to answer before it counts as out of reach.
reach_s=20

skip_because() {
    echo "SKIP: $*"
    exit $skip
}

# What the run needs, each tried the way the run uses it -------------------------------------
[ "$(id -u)" -eq 0 ] || skip_because "making a chroot needs root"
for need in cpack:cmake dpkg-shlibdeps:dpkg-dev debootstrap:debootstrap wget:wget \
    unshare:util-linux chroot:coreutils; do
    command -v "${need%%:*}" >/dev/null || skip_because "${need%%:*} is missing (package ${need#*:})"
done
probe=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-deb-probe.XXXXXX")
unshare --mount --fork sh -c 'mount -t proc proc "$1"' _ "$probe" >/dev/null 2>&1
mounted=$?
rmdir "$probe"
# As in a container started without CAP_SYS_ADMIN.
[ $mounted -eq 0 ] || skip_because "cannot mount in a mount namespace of its own (unshare --mount)"
chroot / true 2>/dev/null || skip_because "chroot is not permitted here"
for archive in "$mirror/dists/$suite/Release" "$security_mirror/dists/$suite-security/Release"; do
    wget -q -T "$reach_s" -t 1 -O /dev/null "$archive" ||
        skip_because "Debian's archive is out of reach: $archive"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-deb.XXXXXX")
root=$work/root
cleanup() {
    # The chroot's mounts live in a mount namespace of their own and are gone with it; should one
    # still be there, leave the tree rather than delete through it.
    if findmnt -rn -o TARGET | grep -q "^$work/"; then
        echo "mounts left under $work; not removed"
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

now_s() { date +%s; }
fail() {
    echo "FAIL: $*"
    exit 1
}

# Packaging -----------------------------------------------------------------------------------
start=$(now_s)
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/tarvik_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no tarvik_*.deb"
echo "package: $(basename "$deb") in $(($(now_s) - start)) s"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

# A bare Debian 12 -----------------------------------------------------------------------------
start=$(now_s)
mkdir -p "$cache"
debootstrap --variant=minbase --cache-dir="$cache" "$suite" "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
echo "debootstrap --variant=minbase $suite: $(($(now_s) - start)) s"
# As on a user's machine: with the updates and security suites.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
cp "$deb" "$root/tmp/"

# Everything in the chroot runs in a mount namespace of its own, so that /proc is unmounted
# whatever happens.
in_chroot() {
    unshare --mount --fork sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
        _ "$root" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

start=$(now_s)
in_chroot apt-get -o Acquire::Retries=3 update >"$work/update.log" 2>&1 ||
    { cat "$work/update.log"; fail "apt-get update"; }
# Without recommends: the Depends alone must be enough.
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; fail "apt-get install ./$(basename "$deb")"; }
echo "apt-get install: $(grep -E '^[0-9]+ upgraded' "$work/install.log") in $(($(now_s) - start)) s"

# What the installed package must have brought -------------------------------------------------
for package in g++ cmake qt6-base-dev qt6-serialport-dev; do
    in_chroot dpkg -s "$package" >/dev/null 2>&1 && fail "build package $package is installed"
done
echo "PASS: none of the build packages is installed"

plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms
for library in /usr/bin/tarvik "$plugins/libqxcb.so" "$plugins/libqoffscreen.so"; do
    in_chroot test -e "$library" || fail "$library is not installed"
    missing=$(in_chroot ldd "$library" | grep 'not found')
    [ -z "$missing" ] || fail "$library lacks: $missing"
done
echo "PASS: tarvik and its xcb and offscreen platform plugins find every library"

fonts=$(in_chroot fc-list :lang=zh family)
[ -n "$fonts" ] || fail "no font for the window's Chinese labels"
echo "PASS: Chinese font: $(echo "$fonts" | head -n 1)"

component=example.c_seed_b8d98ab3.tarvik
for file in /usr/share/applications/tarvik.desktop /usr/share/icons/hicolor/scalable/apps/tarvik.svg \
    "/usr/share/metainfo/$component.metainfo.xml" /usr/share/man/man1/tarvik.1.gz \
    /usr/share/doc/tarvik/copyright /usr/share/doc/tarvik/changelog.Debian.gz \
    /etc/tarvik/example.conf; do
    in_chroot test -s "$file" || fail "$file is not installed"
done
echo "PASS: desktop entry, icon, AppStream metadata, manual page, copyright file, changelog and" \
    "example file installed"

# The service is for the administrator to enable, one instance per guest: installing enables none.
unit=/usr/lib/systemd/system/tarvik@.service
in_chroot test -s "$unit" || fail "$unit is not installed"
enabled=$(in_chroot find /etc/systemd -name 'tarvik@*' 2>/dev/null)
[ -z "$enabled" ] || fail "installing enabled the service: $enabled"
echo "PASS: $unit installed and not enabled"

in_chroot env QT_QPA_PLATFORM=offscreen timeout "$alive_s" tarvik >"$work/tarvik.log" 2>&1
rc=$?
sed 's/^/    tarvik: /' "$work/tarvik.log"
# 124: still running when timeout stopped it.
[ $rc -eq 124 ] || fail "tarvik ended by itself with status $rc"
grep -Eiq 'cannot|could not|not found|QFontDatabase' "$work/tarvik.log" &&
    fail "tarvik reported a missing part"
echo "PASS: tarvik started headless and was still running after $alive_s s"

# What software centres see ------------------------------------------------------------------
# GNOME Software and KDE Discover list installed applications from AppStream's pool; appstream is
# installed only now, as no user needs it to run Tarvik.
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends appstream \
    >"$work/appstream.log" 2>&1 ||
    { tail -n 30 "$work/appstream.log"; fail "apt-get install appstream"; }
found=$(in_chroot appstreamcli get "$component" 2>&1) ||
    fail "appstreamcli finds no component $component: $found"
sed 's/^/    appstreamcli get: /' <<<"$found"
grep -q "^Identifier: $component \[desktop-application\]" <<<"$found" ||
    fail "$component is not a desktop application to appstreamcli"
echo "PASS: appstreamcli finds the desktop application $component"
provider=$(in_chroot appstreamcli what-provides bin tarvik 2>&1)
grep -q "^Identifier: $component " <<<"$provider" ||
    fail "no component provides the program tarvik: $provider"
echo "PASS: appstreamcli finds $component as the provider of the program tarvik"

# The service's life with the package ---------------------------------------------------------
# An instance enabled as the administrator enables it, with systemctl, which needs no running
# systemd for that; removing the package keeps it, purging leaves nothing of it or of the package.
start=$(now_s)
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends systemd \
    >"$work/systemd.log" 2>&1 || { tail -n 30 "$work/systemd.log"; fail "apt-get install systemd"; }
echo "apt-get install systemd: $(($(now_s) - start)) s"
dangling() { in_chroot find /etc /usr/lib/systemd -xtype l | sort; }
dangling >"$work/dangling.before"
# What the package holds that is no directory, and so must be gone after the purge.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$work/packaged"

in_chroot sh -c 'sed "s/^#TARVIK_OPTIONS=/TARVIK_OPTIONS=/" /etc/tarvik/example.conf \
    >/etc/tarvik/vm1.conf' || fail "cannot write /etc/tarvik/vm1.conf"
in_chroot systemctl enable tarvik@vm1.service >"$work/enable.log" 2>&1 ||
    { cat "$work/enable.log"; fail "systemctl enable tarvik@vm1.service"; }
link=/etc/systemd/system/multi-user.target.wants/tarvik@vm1.service
in_chroot test -L "$link" -a -e "$link" || fail "systemctl enable made no $link"
echo "PASS: systemctl enable tarvik@vm1 made $link -> $(in_chroot readlink "$link")"

in_chroot apt-get remove -y tarvik >"$work/remove.log" 2>&1 ||
    { tail -n 30 "$work/remove.log"; fail "apt-get remove tarvik"; }
in_chroot test -e /usr/bin/tarvik && fail "apt-get remove left /usr/bin/tarvik"
in_chroot test -e /usr/lib/systemd/system/tarvik@.service &&
    fail "apt-get remove left the unit"
in_chroot test -L "$link" || fail "apt-get remove took the enabled instance's link away"
in_chroot test -s /etc/tarvik/vm1.conf || fail "apt-get remove took /etc/tarvik/vm1.conf away"
echo "PASS: apt-get remove took the program and the unit away, kept vm1's file and link"

in_chroot apt-get purge -y tarvik >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; fail "apt-get purge tarvik"; }
status=$(in_chroot dpkg-query -W -f='${Status}' tarvik 2>/dev/null)
[ -z "$status" ] || [[ $status == *not-installed ]] || fail "dpkg still knows tarvik: $status"
while IFS= read -r file; do
    in_chroot test -e "$file" -o -L "$file" && fail "apt-get purge left $file"
done <"$work/packaged"
left=$(in_chroot find / -xdev -path /tmp -prune -o -name '*tarvik*' -print)
[ -z "$left" ] || fail "apt-get purge left: $left"
dangling >"$work/dangling.after"
new=$(comm -13 "$work/dangling.before" "$work/dangling.after")
[ -z "$new" ] || fail "apt-get purge left links to nothing: $new"
echo "PASS: apt-get purge left none of the package's $(wc -l <"$work/packaged") files, nothing" \
    "named tarvik and no link to nothing"
