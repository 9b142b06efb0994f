#!/bin/sh
# The headless program needs no desktop: none of the libraries it loads, directly or through
# another, is a GUI, display or font library.
program=$1
[ -x "$program" ] || { echo "FAIL: no program at $program"; exit 1; }
loaded=$(ldd "$program") || { echo "FAIL: ldd cannot read $program"; exit 1; }
gui=$(printf '%s\n' "$loaded" | grep -E 'Qt6(Gui|Widgets|DBus|OpenGL|XcbQpa)|libX|libxcb|libfontconfig|libfreetype|libharfbuzz|libEGL|libGL[.X]|libOpenGL|libxkb|libdbus' || true)
if [ -n "$gui" ]; then
    echo "FAIL: $program loads GUI libraries:"
    printf '%s\n' "$gui"
    exit 1
fi
echo "PASS: $program loads no GUI library ($(printf '%s\n' "$loaded" | wc -l) libraries)"
