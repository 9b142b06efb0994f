#!/usr/bin/env bash
# Builds the Debian packages and installs them with apt-get on a bare Debian 12 (a minbase chroot
# made by debootstrap, with none of the build packages): first tarvik-cli alone, as on a server,
# which must bring few packages and no GUI library and run the bridge; then tarvik, the window,
# started there on the offscreen platform: this shows that the packages' Depends are complete.
# AppStream's own tool, which software centres build on, must find the component that tarvik
# installs. Last, an instance of the service is enabled with systemctl and a bridge runs as it
# would; removing the window leaves both be, removing tarvik-cli keeps the instance, and purging
# leaves nothing behind.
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
# What a server takes with the headless package, with --no-install-recommends, itself counted:
# socat brings 11, ser2net 29.
most_headless_packages=30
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
    # A bridge that a failed run left running.
    [ -s "$work/root/tmp/bridge.pid" ] && kill "$(cat "$work/root/tmp/bridge.pid")" 2>/dev/null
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
cli_deb=$(ls "$work"/package/tarvik-cli_*.deb 2>/dev/null | head -n 1)
[ -n "$cli_deb" ] || fail "cpack made no tarvik-cli_*.deb"
echo "packages: $(basename "$cli_deb") and $(basename "$deb") in $(($(now_s) - start)) s"
echo "tarvik-cli Depends: $(dpkg-deb -f "$cli_deb" Depends)"
echo "tarvik Depends: $(dpkg-deb -f "$deb" Depends)"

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
cp "$deb" "$cli_deb" "$root/tmp/"

# Everything in the chroot runs in a mount namespace of its own, so that /proc is unmounted
# whatever happens.
chroot_path=/usr/sbin:/usr/bin:/sbin:/bin
in_chroot() {
    unshare --mount --fork sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
        _ "$root" "$root" env -i PATH=$chroot_path HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

start=$(now_s)
in_chroot apt-get -o Acquire::Retries=3 update >"$work/update.log" 2>&1 ||
    { cat "$work/update.log"; fail "apt-get update"; }
# Without recommends: the Depends alone must be enough. A server's administrator installs the
# headless package alone.
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends \
    "/tmp/$(basename "$cli_deb")" >"$work/install-cli.log" 2>&1 ||
    { tail -n 30 "$work/install-cli.log"; fail "apt-get install ./$(basename "$cli_deb")"; }
summary=$(grep -E '^[0-9]+ upgraded' "$work/install-cli.log")
echo "apt-get install tarvik-cli: $summary in $(($(now_s) - start)) s"
newly=$(sed -n 's/^[0-9]* upgraded, \([0-9]*\) newly installed.*/\1/p' <<<"$summary")
[ -n "$newly" ] || fail "apt-get said no count of the packages that tarvik-cli brought: $summary"
[ "$newly" -le "$most_headless_packages" ] ||
    fail "tarvik-cli brought $newly packages, more than $most_headless_packages:" \
        "$(sed -n '/NEW packages/,/^[0-9]* upgraded/p' "$work/install-cli.log" | xargs)"
echo "PASS: tarvik-cli brought $newly packages, itself counted (at most $most_headless_packages)"

for package in g++ cmake qt6-base-dev qt6-serialport-dev; do
    in_chroot dpkg -s "$package" >/dev/null 2>&1 && fail "build package $package is installed"
done
echo "PASS: none of the build packages is installed"
for package in libqt6gui6 libqt6widgets6 libqt6dbus6 libx11-6 libxcb1 libfontconfig1 \
    libfreetype6 fonts-wqy-microhei; do
    in_chroot dpkg -s "$package" >/dev/null 2>&1 && fail "tarvik-cli brought $package, of a desktop"
done
echo "PASS: tarvik-cli brought no GUI, display or font library"
missing=$(in_chroot ldd /usr/bin/tarvik-cli | grep 'not found')
[ -z "$missing" ] || fail "/usr/bin/tarvik-cli lacks: $missing"
for file in /usr/share/man/man1/tarvik.1.gz /usr/share/man/man1/tarvik-cli.1.gz \
    /usr/share/doc/tarvik-cli/copyright /usr/share/doc/tarvik-cli/changelog.Debian.gz \
    /etc/tarvik/example.conf /usr/lib/tmpfiles.d/tarvik.conf; do
    in_chroot test -s "$file" || fail "$file is not installed"
done
echo "PASS: tarvik-cli finds every library; manual page, copyright file, changelog, example file" \
    "and tmpfiles entry installed"
# As the service runs it, here on a device that is not there: it waits for it, and for the pipe.
in_chroot timeout "$alive_s" tarvik-cli --headless --reconnect --pipe /tmp/vm1.sock \
    --port /dev/tarvik-no-device >"$work/tarvik-cli.log" 2>&1
rc=$?
sed 's/^/    tarvik-cli: /' "$work/tarvik-cli.log"
[ $rc -eq 124 ] || fail "tarvik-cli ended by itself with status $rc"
echo "PASS: tarvik-cli ran the bridge headless and was still running after $alive_s s"

# The desktop's package beside it ----------------------------------------------------------------
start=$(now_s)
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; fail "apt-get install ./$(basename "$deb")"; }
echo "apt-get install tarvik: $(grep -E '^[0-9]+ upgraded' "$work/install.log") in $(($(now_s) - start)) s"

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
    "/usr/share/metainfo/$component.metainfo.xml" /usr/share/doc/tarvik/copyright \
    /usr/share/doc/tarvik/changelog.Debian.gz; do
    in_chroot test -s "$file" || fail "$file is not installed"
done
echo "PASS: desktop entry, icon, AppStream metadata, copyright file and changelog installed"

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

# The service's life with the packages --------------------------------------------------------
# An instance enabled as the administrator enables it, with systemctl, which needs no running
# systemd for that, and a bridge running as the instance would. Removing the window leaves both
# be; removing tarvik-cli keeps the instance; purging leaves nothing of it or of the packages.
start=$(now_s)
in_chroot apt-get -o Acquire::Retries=3 install -y --no-install-recommends systemd \
    >"$work/systemd.log" 2>&1 || { tail -n 30 "$work/systemd.log"; fail "apt-get install systemd"; }
echo "apt-get install systemd: $(($(now_s) - start)) s"
dangling() { in_chroot find /etc /usr/lib/systemd -xtype l | sort; }
dangling >"$work/dangling.before"
# What the packages hold that is no directory, and so must be gone after the purge.
for package in "$deb" "$cli_deb"; do
    dpkg-deb -c "$package" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'
done >"$work/packaged"

in_chroot sh -c 'sed "s/^#TARVIK_OPTIONS=/TARVIK_OPTIONS=/" /etc/tarvik/example.conf \
    >/etc/tarvik/vm1.conf' || fail "cannot write /etc/tarvik/vm1.conf"
in_chroot systemctl enable tarvik@vm1.service >"$work/enable.log" 2>&1 ||
    { cat "$work/enable.log"; fail "systemctl enable tarvik@vm1.service"; }
link=/etc/systemd/system/multi-user.target.wants/tarvik@vm1.service
in_chroot test -L "$link" -a -e "$link" || fail "systemctl enable made no $link"
echo "PASS: systemctl enable tarvik@vm1 made $link -> $(in_chroot readlink "$link")"

# The bridge as the instance's unit starts it, with vm1's options: its device is not there, so it
# waits for it. No systemd runs here, so the maintainer scripts would ask for nothing: they see
# /run/systemd/system, as on a booted machine, and what they ask systemd for is written down.
exec_start=$(in_chroot sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/tarvik@.service)
# systemd takes the rest of the line as the value, as sed does here.
in_chroot sh -c 'TARVIK_OPTIONS=$(sed -n "s/^TARVIK_OPTIONS=//p" /etc/tarvik/vm1.conf) &&
    echo $$ >/tmp/bridge.pid && exec '"$exec_start" \
    >"$work/bridge.log" 2>&1 &
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -s "$root/tmp/bridge.pid" ] && break
    sleep 1
done
bridge=$(cat "$root/tmp/bridge.pid" 2>/dev/null)
[ -n "$bridge" ] && kill -0 "$bridge" 2>/dev/null ||
    { cat "$work/bridge.log"; fail "the bridge of tarvik@vm1 did not start: $exec_start"; }
mkdir -p "$root/run/systemd/system" "$root/usr/local/sbin"
for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>/tmp/systemd-asked\n' "$tool" >"$root/usr/local/sbin/$tool"
    chmod 755 "$root/usr/local/sbin/$tool"
done
chroot_path=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin
in_chroot apt-get remove -y tarvik >"$work/remove-window.log" 2>&1 ||
    { tail -n 30 "$work/remove-window.log"; fail "apt-get remove tarvik"; }
chroot_path=/usr/sbin:/usr/bin:/sbin:/bin
rm -f "$root/usr/local/sbin/systemctl" "$root/usr/local/sbin/deb-systemd-invoke"
rmdir "$root/run/systemd/system"
asked=$(cat "$root/tmp/systemd-asked" 2>/dev/null)
[ -n "$asked" ] && echo "    systemd was asked: $asked"
in_chroot test -e /usr/bin/tarvik && fail "apt-get remove tarvik left /usr/bin/tarvik"
kill -0 "$bridge" 2>/dev/null ||
    { cat "$work/bridge.log"; fail "removing the window ended the bridge of tarvik@vm1"; }
grep -E 'stop|kill|disable|mask' <<<"$asked" && fail "removing the window stopped services: $asked"
for file in /usr/bin/tarvik-cli /usr/lib/systemd/system/tarvik@.service /etc/tarvik/vm1.conf; do
    in_chroot test -s "$file" || fail "apt-get remove tarvik took $file away"
done
in_chroot test -L "$link" -a -e "$link" || fail "apt-get remove tarvik took tarvik@vm1's link away"
echo "PASS: removing the window left tarvik-cli, the unit, vm1's file and link, and its bridge" \
    "running, and asked systemd to stop nothing"
kill "$bridge"
wait
rm -f "$root/tmp/bridge.pid"

in_chroot apt-get remove -y tarvik-cli >"$work/remove.log" 2>&1 ||
    { tail -n 30 "$work/remove.log"; fail "apt-get remove tarvik-cli"; }
in_chroot test -e /usr/bin/tarvik-cli && fail "apt-get remove left /usr/bin/tarvik-cli"
in_chroot test -e /usr/lib/systemd/system/tarvik@.service &&
    fail "apt-get remove left the unit"
in_chroot test -L "$link" || fail "apt-get remove took the enabled instance's link away"
in_chroot test -s /etc/tarvik/vm1.conf || fail "apt-get remove took /etc/tarvik/vm1.conf away"
echo "PASS: apt-get remove tarvik-cli took the program and the unit away, kept vm1's file and link"

in_chroot apt-get purge -y tarvik tarvik-cli >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; fail "apt-get purge tarvik tarvik-cli"; }
for package in tarvik tarvik-cli; do
    status=$(in_chroot dpkg-query -W -f='${Status}' "$package" 2>/dev/null)
    [ -z "$status" ] || [[ $status == *not-installed ]] || fail "dpkg still knows $package: $status"
done
while IFS= read -r file; do
    in_chroot test -e "$file" -o -L "$file" && fail "apt-get purge left $file"
done <"$work/packaged"
left=$(in_chroot find / -xdev -path /tmp -prune -o -name '*tarvik*' -print)
[ -z "$left" ] || fail "apt-get purge left: $left"
dangling >"$work/dangling.after"
new=$(comm -13 "$work/dangling.before" "$work/dangling.after")
[ -z "$new" ] || fail "apt-get purge left links to nothing: $new"
echo "PASS: apt-get purge left none of the packages' $(wc -l <"$work/packaged") files, nothing" \
    "named tarvik and no link to nothing"
