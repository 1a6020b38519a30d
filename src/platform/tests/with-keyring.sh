#!/bin/sh
# Runs a test program against a private, unlocked secret service: a throwaway HOME, a private D-Bus
# session and gnome-keyring unlocked with a fixed password, so no prompt can block the test.
# Usage: with-keyring.sh PROGRAM [ARG...]   (the program sees KWD_TEST_KEYRING=1)
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/kwd-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/run"
chmod 700 "$home/run"
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run \
  KWD_TEST_KEYRING=1 \
  dbus-run-session -- sh -c '
    printf %s kwd-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' with-keyring "$@"
