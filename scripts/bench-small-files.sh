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
#
# Then the sync folder's first upload of SYNC_FILES files of 4 KiB (default 20,000: a quarter in one
# folder, the rest in a tree of 200 folders), SYNC_ROUNDS times (default ROUNDS): the runner takes
# the page's engine's way (one look-up per folder by upload_sync with folderId and detail, then
# upload_to_folder by the folder's id), the floor makes the same uploads with one listing per folder
# (and a creation where missing), the library keeps one folder cache for the run; with the requests
# per file. And FILES files through the runner the engine's way, in turns into an empty folder and
# into one that holds BIG_ITEMS files (default 20,000), with one listing of that big folder.
# Targets: first sync <= 1.3x its floor; into the big folder within 1.5x of into the empty one; 3
# requests per upload once its folder is known. SYNC_FILES=0 leaves both out.
#   FILES=2000 ROUNDS=3 bash scripts/bench-small-files.sh
#   FILES=200 ROUNDS=1 SYNC_FILES=2000 BIG_ITEMS=2000 bash scripts/bench-small-files.sh   (quick)
set -euo pipefail
cd "$(dirname "$0")/.."

FILES=${FILES:-2000}
ROUNDS=${ROUNDS:-3}
SYNC_FILES=${SYNC_FILES:-20000}
SYNC_ROUNDS=${SYNC_ROUNDS:-$ROUNDS}
export BIG_ITEMS=${BIG_ITEMS:-20000}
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
echo "machine: $(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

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
echo "load average after the small files: $(cut -d' ' -f1-3 /proc/loadavg)"
((SYNC_FILES > 0)) || exit 0

# The first sync: one line per way and round, then the medians.
declare -A sync_ms sync_reqs
for ((round = 0; round < SYNC_ROUNDS; round++)); do
  while read -r way _ files ms _ r; do
    sync_ms[$way]+="${ms#ms_per_file=} "
    sync_reqs[$way]+="${r#requests=} "
  done < <("$bench" floor,library,runner first_sync "$base" "$TOKEN" "$work" "$SYNC_FILES")
done
echo
echo "first sync of $SYNC_FILES files of 4 KiB (a quarter in one folder, the rest in a tree of 200 folders)," \
  "median of $SYNC_ROUNDS paired rounds"
printf '%-8s %9s %9s %10s\n' way "ms/file" "x floor" "req/file"
for way in floor library runner; do
  printf '%-8s %9.4f %8.2fx %10.3f\n' "$way" "$(median "${sync_ms[$way]}")" \
    "$(median "$(ratios "${sync_ms[$way]}" "${sync_ms[floor]}")")" \
    "$(awk -v r="$(median "${sync_reqs[$way]}")" -v n="$SYNC_FILES" 'BEGIN {print r / n}')"
done
echo "  (each way looks up and makes up to 202 folders, 2 requests each: 3 + 404 / $SYNC_FILES requests per file;" \
  "3 per upload once its folder is known)"

# Into a folder of BIG_ITEMS items vs into an empty one, the engine's way through the runner.
declare -A big_ms big_reqs
listing=""
for ((round = 0; round < SYNC_ROUNDS; round++)); do
  while read -r way _ a b c d; do
    if [[ $way == listing ]]; then listing+="${b#ms=} "; continue; fi
    big_ms[$way]+="${b#ms_per_file=} "
    big_reqs[$way]+="${d#requests=} "
  done < <("$bench" runner big_folder "$base" "$TOKEN" "$work" "$FILES")
done
echo
echo "$FILES files through the runner into a folder of $BIG_ITEMS items vs into an empty one, median of $SYNC_ROUNDS rounds"
printf '%-8s %9s %9s %10s\n' into "ms/file" "x empty" "req/file"
for way in empty big; do
  printf '%-8s %9.4f %8.2fx %10.3f\n' "$way" "$(median "${big_ms[$way]}")" \
    "$(median "$(ratios "${big_ms[$way]}" "${big_ms[empty]}")")" \
    "$(awk -v r="$(median "${big_reqs[$way]}")" -v n="$FILES" 'BEGIN {print r / n}')"
done
echo "  one listing of the folder of $BIG_ITEMS items: $(median "$listing") ms (paid once per run where that folder" \
  "lies on the way to another; before, once per file)"
echo "targets: first sync <= 1.30x its floor, big <= 1.50x empty, 3 requests per upload once its folder is known"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
