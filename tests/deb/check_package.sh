#!/usr/bin/env bash
# The Debian package as lintian, Debian's own checker, sees it: no error and no warning, with its
# copyright file and changelog passing its checks of both. The copyright file must also parse in
# the machine-readable format, as python3-debian reads it, and grant the licence of LICENSE; the
# changelog must name the package's version.
#   check_package.sh BUILD_DIR SOURCE_DIR
# Needs the packages dpkg-dev, lintian and python3-debian.
set -u
build_dir=$(realpath "${1:?usage: check_package.sh BUILD_DIR SOURCE_DIR}")
source_dir=$(realpath "${2:?usage: check_package.sh BUILD_DIR SOURCE_DIR}")
python=/usr/bin/python3
failed=0

for need in cpack:cmake dpkg-parsechangelog:dpkg-dev lintian:lintian; do
    command -v "${need%%:*}" >/dev/null ||
        { echo "${need%%:*} missing (package ${need#*:})"; exit 1; }
done
"$python" -c 'import debian.copyright' 2>/dev/null ||
    { echo "$python cannot read the copyright format (package python3-debian)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/package/tarvik_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: cpack made no tarvik_*.deb"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/tarvik

check() {
    local what=$1 output
    shift
    if output=$("$@" 2>&1); then
        echo "PASS: $what"
    else
        echo "FAIL: $what"
        echo "$output" | sed 's/^/    /'
        failed=1
    fi
}

# Every tag at every level, overrides shown, for the reader; only errors and warnings fail, but any
# tag at all from the checks of the copyright file and the changelog does.
lintian_all() {
    lintian --no-cfg --pedantic -I -E --show-overrides "$deb" 2>&1 |
        grep -v '^running with root privileges'
}
lintian_all | sed 's/^/    lintian: /'
no_errors() {
    ! lintian_all | grep -E '^[EW]: '
}
check "lintian finds no error and no warning in $(basename "$deb")" no_errors
checks=debian/copyright,debian/copyright/dep5,debian/changelog
nothing_found() {
    ! lintian --no-cfg --pedantic -I -E -C "$checks" "$deb" 2>&1 | grep -E '^[A-Z]: '
}
check "lintian's checks of the copyright file and the changelog find nothing" nothing_found

# The copyright file, read as the format's own parser reads it: every Files paragraph's licence
# has its text, and Tarvik's is the text of LICENSE, word for word.
read_copyright() {
    "$python" - "$doc/copyright" "$source_dir/LICENSE" <<'PYTHON'
import re, sys
import debian.copyright as dep5

with open(sys.argv[1]) as f:
    copyright = dep5.Copyright(f, strict=True)
texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
files = list(copyright.all_files_paragraphs())
if not files:
    sys.exit("no Files paragraph")
for paragraph in files:
    name = paragraph.license.synopsis
    if not paragraph.copyright:
        sys.exit(f"Files: {' '.join(paragraph.files)} has no Copyright")
    text = paragraph.license.text or texts.get(name)
    if not text:
        sys.exit(f"the licence {name} has no text")
tarvik = copyright.find_files_paragraph("usr/bin/tarvik")
words = lambda text: re.sub(r"[\s.]+", " ", text).strip()
with open(sys.argv[2]) as f:
    licence = f.read()
granted = tarvik.license.text or texts[tarvik.license.synopsis]
if words(granted) not in words(licence):
    sys.exit(f"the licence of usr/bin/tarvik, {tarvik.license.synopsis}, is not LICENSE's")
print(f"usr/bin/tarvik: {tarvik.license.synopsis}, {tarvik.copyright}")
PYTHON
}
check "the copyright file is machine-readable and grants LICENSE's licence" read_copyright

package_version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.Debian.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
check "the changelog's newest entry is the package's version $package_version ($changelog_version)" \
    test "$changelog_version" = "$package_version"
exit $failed
