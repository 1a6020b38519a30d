#!/usr/bin/env bash
# Builds the app (release) and runs it against the local test service with its demo account; the
# service stops when the app ends. Set KORVANE_API_BASE yourself to use another service instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake --preset release
cmake --build --preset release -j "$(nproc)"

# Without a display (a server, a container) the app still runs, under a virtual display; without a
# session bus (needed by the tray and the secret service) it gets a private one.
if [[ -z "${KWD_RUN_WRAPPED:-}" ]]; then
  wrap=()
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display: running under a virtual display (xvfb-run); stop it with Ctrl+C" >&2
    wrap+=(xvfb-run -a)
  fi
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    wrap+=(dbus-run-session --)
  fi
  if ((${#wrap[@]})); then
    exec env KWD_RUN_WRAPPED=1 "${wrap[@]}" bash "$0" "$@"
  fi
fi

app=build/release/korvane-drive
service_pid=""
cleanup() { [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [[ -z "${KORVANE_API_BASE:-}" ]]; then
  out=$(mktemp)
  build/release/testing/service/kwd-test-service --demo >"$out" 2>&1 &
  service_pid=$!
  base=""
  for _ in $(seq 1 100); do
    base=$(sed -n 's/^listening \(http[^ ]*\).*/\1/p' "$out" | head -n1)
    [[ -n "$base" ]] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$out" >&2; echo "run.sh: the test service did not start" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n "$base" ]] || { echo "run.sh: the test service did not report its address" >&2; exit 1; }
  base=${base%/}
  echo "run.sh: test service at $base (demo account; see its output in $out)"
  export KORVANE_API_BASE="$base/api" KORVANE_WEB_BASE="$base" KORVANE_UPDATE_HOST="$base"
  export KORVANE_PING_URL="$base/api/public/telemetry/ping" KORVANE_STORAGE_SOURCE="$base"
fi

set +e
"$app" "$@"
status=$?
set -e
exit "$status"
