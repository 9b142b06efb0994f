#!/usr/bin/env bash
# Starts the real binary with an option it does not know, under a virtual X
# server, and waits for its window: this proves the binary links, finds its
# platform plugin and ignores stray arguments.
set -u
binary=$1
# The window must reach a real X server, whatever the caller chose.
unset QT_QPA_PLATFORM
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 1; }
command -v xwininfo >/dev/null || { echo "xwininfo missing"; exit 1; }

xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    "$1" --no-such-option extra-argument &
    pid=$!
    for _ in $(seq 100); do
        if info=$(xwininfo -root -tree 2>/dev/null | grep "\"Tarvik\".*491x202"); then
            echo "window shown: $info"
            kill -0 $pid || exit 1
            kill $pid; wait $pid
            exit 0
        fi
        kill -0 $pid 2>/dev/null || { echo "tarvik exited early"; exit 1; }
        sleep 0.1
    done
    echo "no Tarvik window within 10 s"
    kill $pid
    exit 1
' _ "$binary"
