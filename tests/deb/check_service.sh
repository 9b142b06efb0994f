#!/usr/bin/env bash
# The systemd template unit, as an instance: systemd-analyze verify must find nothing to say,
# with the program at its ExecStart and the manual page that Documentation= names in reach. An
# instance without its file in /etc/tarvik fails to start, naming the file. The unit's own options
# must be ones the program knows: a bad value after them is the only complaint, and it is not
# restarted, nor is a file that does not set TARVIK_OPTIONS, such as the example, whose options are
# known too.
#   check_service.sh DIST_DIR TARVIK_CLI_BINARY
# Needs the packages systemd (systemd-analyze) and man-db.
set -u
dist=$(realpath "${1:?usage: check_service.sh DIST_DIR TARVIK_CLI_BINARY}")
binary=$(realpath "${2:?usage: check_service.sh DIST_DIR TARVIK_CLI_BINARY}")
unit=tarvik@.service
instance=tarvik@vm1.service
installed_binary=/usr/bin/tarvik-cli
failed=0

for tool in systemd-analyze man; do
    command -v "$tool" >/dev/null || { echo "$tool missing (packages systemd and man-db)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
grep -q "^ExecStart=$installed_binary " "$dist/$unit" ||
    { echo "FAIL: $unit does not start $installed_binary"; exit 1; }
sed "s|^ExecStart=$installed_binary |ExecStart=$binary |" "$dist/$unit" >"$work/$instance"
mkdir -p "$work/man/man1"
ln -s "$dist/tarvik.1" "$work/man/man1/tarvik.1"

if output=$(cd "$work" && MANPATH=$work/man systemd-analyze verify "./$instance" 2>&1) &&
    [ -z "$output" ]; then
    echo "PASS: systemd-analyze verify $instance"
else
    echo "FAIL: systemd-analyze verify $instance"
    echo "$output" | sed 's/^/    /'
    failed=1
fi

# The instance's file, as systemd itself judges the unit's assertions, with /etc/tarvik moved here:
# without it the start fails, naming the file; with it, it goes ahead.
mkdir -p "$work/units" "$work/etc"
sed "s|/etc/tarvik/|$work/etc/|g" "$dist/$unit" >"$work/units/$unit"
asserts() {
    SYSTEMD_UNIT_PATH=$work/units: systemd-analyze condition --unit="$instance" 2>&1
}
output=$(asserts)
status=$?
if [ "$status" -ne 0 ] && grep -qF "$work/etc/vm1.conf" <<<"$output"; then
    echo "PASS: without its file, $instance fails to start, naming $work/etc/vm1.conf"
else
    echo "FAIL: without its file, $instance starts (status $status) or names no file: $output"
    failed=1
fi
echo "TARVIK_OPTIONS=--port /dev/ttyUSB0" >"$work/etc/vm1.conf"
if output=$(asserts); then
    echo "PASS: with its file, $instance starts"
else
    echo "FAIL: with its file, $instance does not start: $output"
    failed=1
fi

# What systemd must not restart: the status that the program ends with for a bad option.
read -r -a prevented <<<"$(sed -n 's/^RestartPreventExitStatus=//p' "$dist/$unit")"
not_restarted() { printf '%s\n' "${prevented[@]}" | grep -qx "$1"; }

# The options the unit gives, with the configuration's replaced by one bad value.
read -r -a unit_options <<<"$(sed -n "s|^ExecStart=$installed_binary ||p" "$dist/$unit")"
options=("${unit_options[@]/\$TARVIK_OPTIONS/--baud}" 0)
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" "${options[@]}" 2>&1)
status=$?
if [ "$status" -eq 2 ] && [[ $output == "tarvik: --baud: "* ]]; then
    echo "PASS: the unit's options (${options[*]}) are known; only the bad value is refused"
else
    echo "FAIL: the unit's options (${options[*]}) give exit status $status: $output"
    failed=1
fi
if not_restarted "$status"; then
    echo "PASS: a bad value's status $status is not restarted"
else
    echo "FAIL: a bad value's status $status is restarted (RestartPreventExitStatus=${prevented[*]})"
    failed=1
fi

# A file that sets no TARVIK_OPTIONS, or misspells it, leaves the unit's own stand-in in place.
stand_in=$(sed -n 's/^Environment=TARVIK_OPTIONS=//p' "$dist/$unit")
stand_in=${stand_in//%i/vm1}
options=("${unit_options[@]/\$TARVIK_OPTIONS/$stand_in}")
# Should the stand-in ever be accepted, the bridge must not reach this machine's COM1, its console.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 \
    "$binary" --port "$work/no-device" "${options[@]}" 2>&1)
status=$?
if [ -n "$stand_in" ] && not_restarted "$status" && grep -qF /etc/tarvik/vm1.conf <<<"$output"; then
    echo "PASS: without TARVIK_OPTIONS, $instance ends with status $status, not restarted: $output"
else
    echo "FAIL: without TARVIK_OPTIONS, $instance gives status $status: ${output:-nothing said}"
    failed=1
fi
# The example that the package installs sets nothing, and the options that it shows, commented,
# are known: a bad value after them is the only complaint.
example=$dist/example.conf
if grep -v '^[[:space:]]*#' "$example" | grep -q '[^[:space:]]'; then
    echo "FAIL: $example sets something: $(grep -v '^[[:space:]]*#' "$example")"
    failed=1
else
    echo "PASS: $example sets nothing"
fi
read -r -a shown <<<"$(sed -n 's/^#TARVIK_OPTIONS=//p' "$example")"
# The bad value goes to an option that the example does not give: given twice, it would be refused
# for that instead.
bad=()
for candidate in "--baud 0" "--data 9" "--stop 3"; do
    if ! printf '%s\n' "${shown[@]}" | grep -qxF -- "${candidate% *}"; then
        read -r -a bad <<<"$candidate"
        break
    fi
done
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 \
    "$binary" --headless "${shown[@]}" "${bad[@]}" 2>&1)
status=$?
if [ "${#shown[@]}" -gt 0 ] && [ "${#bad[@]}" -eq 2 ] && [ "$status" -eq 2 ] &&
    [[ $output == "tarvik: ${bad[0]}: "* ]]; then
    echo "PASS: the example's options (${shown[*]}) are known"
else
    echo "FAIL: the example's options (${shown[*]}) give exit status $status: $output"
    failed=1
fi
exit $failed
