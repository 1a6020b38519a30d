#!/usr/bin/env bash
# Times N small files (4 KiB) moved one after another on loopback, per command, three ways:
#   floor    a small libcurl loop making the same requests on one kept connection
#   library  the storage library alone (kwd_client_core): upload_auto, ensure_path + upload_auto,
#            download_file
#   runner   the app's commands through kwd-invoke (the headless runner), one call at a time, each
#            waiting for its answer or, for the commands that answer at once, the final event
# for the commands upload_paths (the picker's path: upload-url, PUT, confirm), upload_sync (browse,
# upload-url, PUT, confirm), download_sync and download_to (download-url, GET). In every round the
# three ways of a command take turns, 50 files each, so that they meet the same moments of a busy
# machine (each way has files of its own); the script prints the medians of ROUNDS rounds (default
# 3): ms per file, the ratios library / floor and runner / floor (medians of the rounds' ratios), and
# the connections and requests per file that the test service counted. The harness looks for the
# runner's output without sleeping for a moment before it waits for it, so that its own wake-up is
# not counted as the runner's. Targets: library <= 1.1x the floor, runner <= 1.3x, connections per
# file <= 0.05. Objects live on tmpfs (/dev/shm) when there is room. Not part of CI.
#   FILES=2000 ROUNDS=3 bash scripts/bench-small-files.sh
set -euo pipefail
cd "$(dirname "$0")/.."

FILES=${FILES:-2000}
ROUNDS=${ROUNDS:-3}
TOKEN=bench-token
COMMANDS=(upload_paths upload_sync download_sync download_to)
cmake --preset release -B build/release >/dev/null
cmake --build build/release --target small_files_bench kwd-invoke kwd-test-service >/dev/null
bench=build/release/bench/small_files_bench
service=build/release/testing/service/kwd-test-service
export KWD_INVOKE=$PWD/build/release/testing/invoke/kwd-invoke

store_root=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && store_root=/dev/shm
work=$(mktemp -d /tmp/kwd-bench-small.XXXXXX)
store=$(mktemp -d "$store_root/kwd-bench-small-store.XXXXXX")
svc_pid=""
cleanup() {
  if [[ -n $svc_pid ]]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$store"
}
trap cleanup EXIT

"$service" --data "$store" >"$work/service.out" 2>"$work/service.err" &
svc_pid=$!
for ((i = 0; i < 100; i++)); do grep -q '^listening ' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening //p' "$work/service.out")
[[ -n $base ]] || { echo "test service did not start" >&2; exit 1; }
curl -sS -f -o /dev/null -X POST -H 'Content-Type: application/json' \
  -d "{\"token\":\"$TOKEN\",\"verified\":true}" "$base/__admin/accounts"
"$bench" seed "$base" "$TOKEN" $((FILES + 5)) "$work/ids"

# results[way command] = "ms ms ms", conns[...] and reqs[...] the same per round.
declare -A results conns reqs
for ((round = 0; round < ROUNDS; round++)); do
  for command in "${COMMANDS[@]}"; do
    while read -r way _ files ms c r; do
      results[$way $command]+="${ms#ms_per_file=} "
      conns[$way $command]+="${c#connections=} "
      reqs[$way $command]+="${r#requests=} "
    done < <("$bench" floor,library,runner "$command" "$base" "$TOKEN" "$work" "$FILES" "$work/ids")
  done
done

median() { printf '%s\n' $1 | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratios() {  # the per-round ratios of two lists
  paste -d' ' <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{printf "%s ", $1 / $2}'
}
echo "$FILES files of 4 KiB one after another on loopback, median of $ROUNDS paired rounds"
printf '%-14s %9s %9s %9s %9s %9s %11s %11s %9s\n' command "floor ms" "lib ms" "run ms" "lib/flr" "run/flr" \
  "lib conn/f" "run conn/f" "req/file"
for command in "${COMMANDS[@]}"; do
  floor=${results[floor $command]} library=${results[library $command]} runner=${results[runner $command]}
  printf '%-14s %9.4f %9.4f %9.4f %8.2fx %8.2fx %11.4f %11.4f %9.2f\n' "$command" \
    "$(median "$floor")" "$(median "$library")" "$(median "$runner")" \
    "$(median "$(ratios "$library" "$floor")")" "$(median "$(ratios "$runner" "$floor")")" \
    "$(awk -v c="$(median "${conns[library $command]}")" -v n="$FILES" 'BEGIN {print c / n}')" \
    "$(awk -v c="$(median "${conns[runner $command]}")" -v n="$FILES" 'BEGIN {print c / n}')" \
    "$(awk -v c="$(median "${reqs[runner $command]}")" -v n="$FILES" 'BEGIN {print c / n}')"
done
echo "targets: lib/flr <= 1.10x, run/flr <= 1.30x, connections per file <= 0.05"
