#!/usr/bin/env bash
# Cold start to first paint and memory (PSS of the app, its web process and its network process) of
# the real app under a virtual display. Targets: first paint <= 600 ms, PSS <= 280 MB.
#   bash bench/shell-start.sh [APP] [RUNS]     (default build/release/korvane-drive, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/release/korvane-drive}
runs=${2:-5}
if [[ -z "${KWD_BENCH_INNER:-}" ]]; then
  exec env KWD_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$app" "$runs"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
tree() {  # pid and all its descendants
  echo "$1"
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do tree "$c"; done
}
pss_kb() {
  local total=0 p
  for p in $(tree "$1"); do
    local v
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
for i in $(seq 1 "$runs"); do
  log="$home/log$i"
  t0=$(date +%s%3N)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    KWD_STARTUP_TRACE=1 "$app" 2>"$log" &
  pid=$!
  painted=""
  for _ in $(seq 1 300); do
    painted=$(sed -n 's/^kwd-trace first-paint \([0-9]*\)$/\1/p' "$log" | head -n1)
    [[ -n "$painted" ]] && break
    sleep 0.02
  done
  sleep 2  # let the page settle before measuring memory
  pss=$(pss_kb "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [[ -z "$painted" ]]; then
    echo "run $i: no first paint within 6 s"; cat "$log"; continue
  fi
  echo "run $i: first paint $((painted - t0)) ms, PSS $((pss / 1024)) MB"
done
