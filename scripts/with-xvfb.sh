#!/usr/bin/env bash
# Runs a program with DISPLAY pointing at a private Xvfb server of its own (1280 x 1024, 24 bit),
# so tests can open a real X window without a desktop.
#
#   scripts/with-xvfb.sh PROGRAM [ARGUMENTS...]
#
# The program's own output passes through unchanged and its exit status is ours.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "$0: Xvfb is missing (install xvfb)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvonel-xvfb-XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display number itself and writes it to the descriptor we give it.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
server=$!
exec 3>&-
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "with-xvfb: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2 || true
        exit 125
    fi
    sleep 0.1
done
export DISPLAY=":$(tr -d '\n' <"$work/display")"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
