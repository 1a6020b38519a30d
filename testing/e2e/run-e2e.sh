#!/bin/sh
# Runs an end-to-end test program in a world of its own: a virtual display whose number the X
# server picks itself (no race between test programs started at the same time), a private D-Bus
# session, an unlocked secret service with a throwaway HOME (no prompt can block), then the program.
# Usage: run-e2e.sh PROGRAM [ARG...]
set -eu
world=$(mktemp -d "${TMPDIR:-/tmp}/kwd-e2e-run-XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$world"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$world/run" "$world/home"
chmod 700 "$world/run"

# A 24-bit screen (xvfb-run's default is 8-bit, which makes screenshots useless).
Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp 3>"$world/display" 2>"$world/xvfb.log" &
xvfb_pid=$!
n=0
while [ ! -s "$world/display" ]; do
  n=$((n + 1))
  if [ "$n" -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "run-e2e.sh: the virtual display did not start" >&2
    cat "$world/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$world/display")"
export DISPLAY
unset WAYLAND_DISPLAY

HOME=$world/home XDG_DATA_HOME=$world/home/.local/share XDG_CONFIG_HOME=$world/home/.config \
  XDG_RUNTIME_DIR=$world/run \
  dbus-run-session -- sh -c '
    printf %s kwd-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' run-e2e "$@"
