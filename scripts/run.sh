#!/usr/bin/env bash
# Builds the app (release) and runs it against the local test service with its demo account; the
# service stops when the app ends. Set KORVANE_API_BASE yourself to use another service instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build-only
cmake --preset release
cmake --build --preset release -j "$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): Korvane Drive is a desktop app" >&2
  echo "run.sh: and needs one. Run it from a desktop session, or under a virtual display:" >&2
  echo "run.sh:   xvfb-run -a dbus-run-session -- bash scripts/run.sh" >&2
  exit 1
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
