#!/usr/bin/env bash
# The desktop entry and the manual page must pass their own validators without a warning: a menu
# drops an entry it cannot parse, and man shows a broken page without saying so.
#   check_dist.sh DIST_DIR
# Needs the packages desktop-file-utils and groff-base.
set -u
dist=${1:?usage: check_dist.sh DIST_DIR}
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

for tool in desktop-file-validate groff; do
    command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done
check "desktop entry" desktop-file-validate "$dist/tarvik.desktop"
# -k reads the page's own coding line; -z only checks. groff has no glyphs for the window's Chinese
# labels (-Wchar), yet passes them through to the terminal, as man shows them.
check "manual page" env LC_ALL=C.UTF-8 groff -k -Tutf8 -man -ww -Wchar -z "$dist/tarvik.1"
exit $failed
