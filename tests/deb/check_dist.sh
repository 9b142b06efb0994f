#!/usr/bin/env bash
# The desktop entry, the AppStream metadata and the manual page must pass their own validators
# without a warning: a menu drops an entry it cannot parse, a software centre a component it finds
# invalid, and man shows a broken page without saying so.
#   check_dist.sh DIST_DIR VERSION
# Needs the packages desktop-file-utils, appstream, groff-base and systemd.
set -u
dist=${1:?usage: check_dist.sh DIST_DIR VERSION}
version=${2:?usage: check_dist.sh DIST_DIR VERSION}
metainfo=$dist/example.c_seed_b8d98ab3.tarvik.metainfo.xml
# The one note left, and why: the id's domain is the project's own, and .example is no top-level
# domain that the validator knows.
allowed_notes='cid-maybe-not-rdns'
failed=0

check() {
    local what=$1 output
    shift
    if output=$("$@" 2>&1) && [ -z "$output" ]; then
        echo "PASS: $what"
    else
        echo "FAIL: $what"
        echo "$output" | sed 's/^/    /'
        failed=1
    fi
}

for tool in desktop-file-validate appstreamcli groff; do
    command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done
check "desktop entry" desktop-file-validate "$dist/tarvik.desktop"

# Pedantic notes too, without the network: the screenshot's address is only checked for its form.
appstream_notes() {
    local output
    output=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || {
        echo "$output"
        return 1
    }
    echo "$output" | grep -E '^[EWIP]: ' | grep -vE ": ($allowed_notes)( |\$)"
    return 0
}
check "AppStream metadata" appstream_notes
# Software centres show the newest release as the version installed.
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
check "AppStream metadata's newest release is $version ($newest)" test "$newest" = "$version"
# Software centres show the licence as the metadata names it: that of LICENSE ("MIT License").
licence=$(sed -n '1s/ License$//p' "$dist/../LICENSE")
named=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$metainfo")
check "AppStream metadata's licence is LICENSE's, ${licence:-none} ($named)" \
    test -n "$licence" -a "$named" = "$licence"
# -k reads the page's own coding line; -z only checks. groff has no glyphs for the window's Chinese
# labels (-Wchar), yet passes them through to the terminal, as man shows them.
check "manual page" env LC_ALL=C.UTF-8 groff -k -Tutf8 -man -ww -Wchar -z "$dist/tarvik.1"
# The sockets' directory that the recipes serve in is made again at each boot, as /run is empty
# then: systemd-tmpfiles makes it from the package's entry, in a root of its own here.
tmpfiles_root=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-tmpfiles.XXXXXX")
made_run_directory() {
    systemd-tmpfiles --create --root="$tmpfiles_root" "$dist/tarvik.tmpfiles" 2>&1 &&
        [ "$(stat -c %a "$tmpfiles_root/run/tarvik")" = 755 ]
}
check "tmpfiles.d entry makes /run/tarvik, mode 0755" made_run_directory
rm -rf "$tmpfiles_root"
exit $failed
