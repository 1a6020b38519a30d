#!/usr/bin/env bash
# Builds the app (release) once and runs it against the local test service with its demo account
# (demo@korvane.example / demo-password). The service keeps its port, accounts and files between runs
# in $XDG_STATE_HOME/korvane-drive-run (~/.local/state/korvane-drive-run by default), so the next run
# finds the user still signed in; `bash scripts/run.sh --fresh` starts again from the demo account as
# seeded. Set KORVANE_API_BASE yourself to use another service instead. Other arguments go to the app.
#
# Without a display the app runs under a virtual display, without a session bus under a private one,
# and without a secret service (no desktop keyring) with a private unlocked keyring kept in the same
# folder, so signing in raises no keyring prompt. Their output goes to session.log there; the console
# shows run.sh's own lines and what the app itself reports.
set -euo pipefail
cd "$(dirname "$0")/.."
state=${KWD_RUN_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/korvane-drive-run}
say() { echo "run.sh: $*" >&2; }

# ---- once, before any wrapper: build, then start again inside the display and the bus it needs ----
if [[ -z "${KWD_RUN_WRAPPED:-}" ]]; then
  if [[ "${1:-}" == "--fresh" ]]; then
    shift
    rm -rf "$state/service" "$state/keyring" "$state/port"
    say "starting afresh: the test service's data and the private keyring are gone"
  fi
  mkdir -p "$state"
  chmod 700 "$state"
  log="$state/build.log"
  say "building (the first build takes several minutes; log in $log)"
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  if ! { bash scripts/install-deps.sh --run && cmake --preset release && cmake --build --preset release -j "$jobs"; } \
    >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "the build failed; the whole log is $log"
    exit 1
  fi
  : >"$state/session.log"
  wrap=()
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    say "no display: running under a virtual display (xvfb-run); stop it with Ctrl+C"
    wrap+=(xvfb-run -a -s "-screen 0 1280x860x24")
  fi
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    wrap+=(dbus-run-session --)
  fi
  # The wrappers' own chatter (the bus daemons and what they start) goes to the session log; the
  # console stays on descriptors 3 and 4 for run.sh and the app.
  exec 3>&2 4>&1
  export KWD_RUN_WRAPPED=1 KWD_RUN_STATE="$state"
  if ((${#wrap[@]})); then
    exec "${wrap[@]}" bash "$0" "$@" >>"$state/session.log" 2>&1
  fi
  exec bash "$0" "$@" >>"$state/session.log" 2>&1
fi

# ---- inside the wrappers ----
if { true >&3 && true >&4; } 2>/dev/null; then exec 1>&4 2>&3 3>&- 4>&-; fi
app=build/release/korvane-drive
session_log="$state/session.log"
service_pid=""
keyring_pid=""
runtime_dir=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  [[ -n "$runtime_dir" ]] && rm -rf "$runtime_dir"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Accessibility bus chatter of GTK, which nothing here reads.
export NO_AT_BRIDGE=1

secret_service_running() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

if ! secret_service_running; then
  if [[ -z "${XDG_RUNTIME_DIR:-}" || ! -d "${XDG_RUNTIME_DIR}" ]]; then
    runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/kwd-run-XXXXXX")
    chmod 700 "$runtime_dir"
    export XDG_RUNTIME_DIR=$runtime_dir
  fi
  mkdir -p "$state/keyring"
  chmod 700 "$state/keyring"
  # Its own data folder: the user's keyrings, if any, stay untouched. The password only unlocks this
  # demo keyring, which holds nothing but the sign-in of the local test service.
  printf %s korvane-drive-run |
    XDG_DATA_HOME="$state/keyring" gnome-keyring-daemon --foreground --unlock --components=secrets \
      >>"$session_log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 1 100); do
    secret_service_running && break
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.05
  done
  if secret_service_running; then
    say "no desktop keyring: a private unlocked one keeps the sign-in in $state/keyring"
  else
    say "no keyring could be started (see $session_log): the sign-in lasts for this run only"
  fi
fi

if [[ -z "${KORVANE_API_BASE:-}" ]]; then
  service_log="$state/service.log"
  mkdir -p "$state/service"
  start_service() {
    build/release/testing/service/kwd-test-service --demo --data "$state/service" --keep --no-update-offer \
      --port "$1" >"$service_log" 2>&1 &
    service_pid=$!
    base=""
    for _ in $(seq 1 100); do
      base=$(sed -n 's/^listening \(http[^ ]*\).*/\1/p' "$service_log" | head -n1)
      [[ -n "$base" ]] && return 0
      kill -0 "$service_pid" 2>/dev/null || break
      sleep 0.05
    done
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
    return 1
  }
  port=$(cat "$state/port" 2>/dev/null || true)
  [[ "$port" =~ ^[0-9]+$ ]] || port=0
  if ! start_service "$port"; then
    if ((port != 0)) && grep -q 'cannot listen' "$service_log"; then
      say "port $port is taken now: the test service moves to another one"
      start_service 0 || { cat "$service_log" >&2; say "the test service did not start"; exit 1; }
    else
      cat "$service_log" >&2
      say "the test service did not start"
      exit 1
    fi
  fi
  base=${base%/}
  echo "${base##*:}" >"$state/port"
  say "test service at $base, demo account demo@korvane.example / demo-password"
  say "its data stays in $state between runs (--fresh starts afresh); its log: $service_log"
  export KORVANE_API_BASE="$base/api" KORVANE_WEB_BASE="$base" KORVANE_UPDATE_HOST="$base"
  export KORVANE_PING_URL="$base/api/public/telemetry/ping" KORVANE_STORAGE_SOURCE="$base"
fi

set +e
"$app" "$@"
status=$?
set -e
exit "$status"
