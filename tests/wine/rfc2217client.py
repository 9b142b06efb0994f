"""The far side of rfc2217server.sh: a pseudo-terminal as the device that tarvik-cli.exe serves,
and pyserial's rfc2217:// client of it, without ign_set_control, so that any SET-CONTROL left
unanswered fails. Says PASS: or FAIL: for each check, one a line, as the lane counts them.
  rfc2217client.py LINK MARKER URL
LINK is made to reach the terminal; the client starts once MARKER is there, and holds the line
open until MARKER.next is there too, so that another client can be refused meanwhile."""

import os
import select
import sys
import termios
import time
import tty

import serial

STEP_LIMIT_S = 60
LANE_LIMIT_S = 600
ALL_BYTES = bytes(range(256)) + b'\xff' * 100 + bytes(range(256))


failures = 0


def say(passed, what):
    global failures
    failures += 0 if passed else 1
    print(('PASS: ' if passed else 'FAIL: ') + what, flush=True)
    return passed


def until(condition, limit_s=STEP_LIMIT_S):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def read_exactly(fd, size):
    got = b''
    deadline = time.monotonic() + STEP_LIMIT_S
    while len(got) < size and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            got += os.read(fd, size - len(got))
    return got


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def rate_of(fd):
    return termios.tcgetattr(fd)[5]


def main(link, marker, url):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
    # The slave stays open here, so that the terminal outlives each of the program's closes.
    # The lane may serve another client first.
    if not until(lambda: os.path.exists(marker), LANE_LIMIT_S):
        return say(False, 'tarvik-cli.exe was never said to serve')

    try:
        port = serial.serial_for_url(url, baudrate=57600, timeout=10)
    except serial.SerialException as error:
        return say(False, 'pyserial opens %s at 57600: %s' % (url, error))
    say(True, 'pyserial opens %s at 57600' % url)
    if not until(lambda: os.path.exists(marker + '.next')):
        return say(False, 'the lane never said to go on')
    say(until(lambda: rate_of(slave) == termios.B57600),
        'the terminal runs at 57600 (termios speed %d)' % rate_of(slave))

    port.write(ALL_BYTES)
    port.flush()
    got = read_exactly(master, len(ALL_BYTES))
    say(got == ALL_BYTES, 'the device got every byte value and the 0xFF runs (%d of %d bytes)'
        % (len(got), len(ALL_BYTES)))
    write_all(master, ALL_BYTES)
    got = port.read(len(ALL_BYTES))
    say(got == ALL_BYTES, 'the client got every byte value and the 0xFF runs (%d of %d bytes)'
        % (len(got), len(ALL_BYTES)))

    try:
        port.baudrate = 115200
        say(True, 'the rate is changed to 115200 while open')
    except serial.SerialException as error:
        say(False, 'the rate is changed to 115200 while open: %s' % error)
    say(until(lambda: rate_of(slave) == termios.B115200),
        'the terminal runs at 115200 (termios speed %d)' % rate_of(slave))

    # Each waits for the server's answer and raises without one.
    for what, act in (('a break of 100 ms', lambda: port.send_break(0.1)),
                      ('DTR off', lambda: setattr(port, 'dtr', False)),
                      ('RTS off', lambda: setattr(port, 'rts', False)),
                      ('DTR on', lambda: setattr(port, 'dtr', True)),
                      ('RTS on', lambda: setattr(port, 'rts', True))):
        try:
            act()
            say(True, '%s is answered' % what)
        except serial.SerialException as error:
            say(False, '%s is answered: %s' % (what, error))

    write_all(master, b'after the lines')
    got = port.read(15)
    say(got == b'after the lines', 'bytes still cross after them (%r)' % got)
    port.close()
    say(until(lambda: rate_of(slave) == termios.B9600),
        'the client gone, the terminal is back at 9600 (termios speed %d)' % rate_of(slave))
    return True


if __name__ == '__main__':
    main(*sys.argv[1:4])
    sys.exit(1 if failures else 0)
