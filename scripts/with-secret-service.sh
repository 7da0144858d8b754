#!/usr/bin/env bash
# Runs a program inside a private D-Bus session with an unlocked gnome-keyring of its own, so
# tests meet a real Secret Service and never touch the user's keyring or session bus.
#
#   scripts/with-secret-service.sh PROGRAM [ARGUMENTS...]
#
# The program's own output passes through unchanged and its exit status is ours.
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

for tool in dbus-run-session dbus-daemon dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (install dbus and gnome-keyring)" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvonel-secret-service-XXXXXX")
cleanup() { rm -rf "$work" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 0700 "$work/home" "$work/runtime"

# Everything the keyring and the bus would find of the real user points into the temp tree.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

# dbus-daemon always complains that it may not raise its file limit when it is not allowed
# to; its messages go to a log that is shown only when something failed. Tests read the log
# (TARVONEL_TEST_BUS_LOG) to see whether anything started the keyring's password prompter.
daemon_log="$work/dbus-daemon.log"
export TARVONEL_TEST_BUS_LOG="$daemon_log"
keyring_log="$work/gnome-keyring.log"
printf '#!/bin/sh\nexec dbus-daemon "$@" 2>>"%s"\n' "$daemon_log" >"$work/dbus-daemon"
chmod 0700 "$work/dbus-daemon"
export TARVONEL_KEYRING_LOG="$keyring_log"

# The keyring starts its login collection unlocked with a throw-away password (an empty one
# would leave it unencrypted). It returns before it has claimed its bus name; a program that
# came first would have the bus start a second, locked keyring, so we wait for the name. A
# keyring that cannot start fails the run instead of leaving the program to meet a bus
# without a Secret Service; `timeout` and the bounded wait keep a broken keyring from hanging.
status=0
dbus-run-session --dbus-daemon="$work/dbus-daemon" -- sh -c '
    fail() {
        echo "with-secret-service: $1" >&2
        exit 125
    }
    printf pw | timeout 30 gnome-keyring-daemon --unlock --components=secrets \
        >/dev/null 2>>"$TARVONEL_KEYRING_LOG" || fail "gnome-keyring-daemon did not start"
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || fail "gnome-keyring-daemon did not offer the Secret Service"
        sleep 0.1
    done
    unset TARVONEL_KEYRING_LOG
    exec "$@"' sh "$@" || status=$?

if [ "$status" -ne 0 ]; then
    for log in "$keyring_log" "$daemon_log"; do
        if [ -s "$log" ] && grep -qv 'Failed to set fd limit' "$log"; then
            echo "--- $(basename "$log"):" >&2
            grep -v 'Failed to set fd limit' "$log" >&2 || true
        fi
    done
fi
exit "$status"
