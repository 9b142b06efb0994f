#!/usr/bin/env bash
# The Debian packages, tarvik-cli and tarvik, as lintian, Debian's own checker, sees them together:
# no error and no warning, with their copyright files and changelogs passing its checks of both.
# Each copyright file must also parse in the machine-readable format, as python3-debian reads it,
# and grant the licence of LICENSE; each changelog must name the package's version. tarvik-cli
# depends on no GUI library, and holds the service and the manual page.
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
packages=(tarvik-cli tarvik)
debs=()
for package in "${packages[@]}"; do
    deb=$(ls "$work/package/${package}_"*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || { echo "FAIL: cpack made no ${package}_*.deb"; exit 1; }
    debs+=("$deb")
    dpkg-deb -x "$deb" "$work/root-$package"
done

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
# tag at all from the checks of the copyright file and the changelog does. Given together, as one
# source's packages, lintian finds the window's manual page in tarvik-cli.
lintian_all() {
    lintian --no-cfg --pedantic -I -E --show-overrides "${debs[@]}" 2>&1 |
        grep -v '^running with root privileges'
}
lintian_all | sed 's/^/    lintian: /'
no_errors() {
    ! lintian_all | grep -E '^[EW]: '
}
check "lintian finds no error and no warning in $(basename -a "${debs[@]}" | xargs)" no_errors
checks=debian/copyright,debian/copyright/dep5,debian/changelog
nothing_found() {
    ! lintian --no-cfg --pedantic -I -E -C "$checks" "${debs[@]}" 2>&1 | grep -E '^[A-Z]: '
}
check "lintian's checks of the copyright file and the changelog find nothing" nothing_found

# The copyright file, read as the format's own parser reads it: every Files paragraph's licence
# has its text, and Tarvik's is the text of LICENSE, word for word.
read_copyright() {
    "$python" - "$1" "$source_dir/LICENSE" "$2" <<'PYTHON'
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
program = sys.argv[3]
tarvik = copyright.find_files_paragraph(program)
words = lambda text: re.sub(r"[\s.]+", " ", text).strip()
with open(sys.argv[2]) as f:
    licence = f.read()
granted = tarvik.license.text or texts[tarvik.license.synopsis]
if words(granted) not in words(licence):
    sys.exit(f"the licence of {program}, {tarvik.license.synopsis}, is not LICENSE's")
print(f"{program}: {tarvik.license.synopsis}, {tarvik.copyright}")
PYTHON
}

for index in "${!packages[@]}"; do
    package=${packages[$index]}
    deb=${debs[$index]}
    doc=$work/root-$package/usr/share/doc/$package
    check "$package: the copyright file is machine-readable and grants LICENSE's licence" \
        read_copyright "$doc/copyright" "usr/bin/$package"
    package_version=$(dpkg-deb -f "$deb" Version)
    zcat "$doc/changelog.Debian.gz" >"$work/changelog-$package"
    changelog_version=$(dpkg-parsechangelog -l "$work/changelog-$package" -S Version 2>&1)
    check "$package: the changelog's newest entry is the package's version $package_version ($changelog_version)" \
        test "$changelog_version" = "$package_version"
done

# A server installs tarvik-cli alone: nothing of a desktop may come with it, and all that runs the
# bridge as a service must.
cli=$work/root-tarvik-cli
depends=$(dpkg-deb -f "${debs[0]}" Depends)
echo "    tarvik-cli Depends: $depends"
gui='libqt6(gui|widgets|dbus|opengl)|libx|libxcb|libgl|libegl|fontconfig|freetype|harfbuzz|fonts-'
no_gui() {
    ! tr ',' '\n' <<<"$depends" | grep -Eo "^ *($gui)[^ ]*"
}
check "tarvik-cli depends on no GUI library or font" no_gui
holds_service() {
    local file
    for file in usr/bin/tarvik-cli usr/lib/systemd/system/tarvik@.service \
        usr/lib/tmpfiles.d/tarvik.conf etc/tarvik/example.conf usr/share/man/man1/tarvik.1.gz \
        usr/share/man/man1/tarvik-cli.1.gz; do
        [ -e "$cli/$file" ] || { echo "no $file"; return 1; }
    done
    dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -t | grep -qx './prerm' || { echo "no prerm"; return 1; }
}
check "tarvik-cli holds the program, the unit, the tmpfiles entry, the example, the manual page and the maintainer scripts" \
    holds_service
# Removing the window must leave the bridges be: it has no maintainer script to stop them.
window_scripts() {
    ! dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -t | grep -E '^\./(pre|post)(inst|rm)$'
}
check "tarvik has no maintainer script" window_scripts
exit $failed
