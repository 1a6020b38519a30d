#!/usr/bin/env bash
# Times the content hash and the folder walker against the reference tools, side by side in one run:
#   hash_file on a cached 1 GiB file (all cores)  vs  b3sum (its default: all cores)
#   hash_file on one thread                       vs  b3sum --no-mmap --num-threads 1
#   scan_folder over 100,000 files in 1,000 folders  vs  find DIR -type f -printf '%s %T@\n'
# Each pair runs alternately RUNS times (default 9); the best and the median wall-clock times are
# compared. Targets: at most 1.2 against b3sum's default, 1.0 for the rest. BASELINE=DIR (the
# hash_walk_cli of an older build, e.g. build/release/bench of an earlier commit) adds that
# program's hash_file beside today's. Data lives in a temporary folder under /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-9}
cmake --preset release -B build/release >/dev/null
cmake --build build/release --target hash_walk_cli >/dev/null
cli=build/release/bench/hash_walk_cli

data=$(mktemp -d /tmp/kwd-bench-hash-walk.XXXXXX)
trap 'rm -rf "$data"' EXIT

now_ns() { date +%s%N; }

# compare NAME_A NAME_B -- CMD_A... -- CMD_B...: alternate runs, print best and median of each.
compare() {
  local name_a=$1 name_b=$2
  shift 3
  local -a cmd_a=() cmd_b=()
  while [[ $1 != -- ]]; do cmd_a+=("$1"); shift; done
  shift
  cmd_b=("$@")
  local -a times_a=() times_b=()
  local i start
  for ((i = 0; i < RUNS; i++)); do
    start=$(now_ns); "${cmd_a[@]}" >/dev/null; times_a+=($(($(now_ns) - start)))
    start=$(now_ns); "${cmd_b[@]}" >/dev/null; times_b+=($(($(now_ns) - start)))
  done
  local best_a med_a best_b med_b
  read -r best_a med_a < <(printf '%s\n' "${times_a[@]}" | sort -n | awk '{v[NR]=$1} END {print v[1], v[int((NR+1)/2)]}')
  read -r best_b med_b < <(printf '%s\n' "${times_b[@]}" | sort -n | awk '{v[NR]=$1} END {print v[1], v[int((NR+1)/2)]}')
  awk -v na="$name_a" -v nb="$name_b" -v ba="$best_a" -v ma="$med_a" -v bb="$best_b" -v mb="$med_b" 'BEGIN {
    printf "  %-28s best %8.1f ms  median %8.1f ms\n", na, ba / 1e6, ma / 1e6
    printf "  %-28s best %8.1f ms  median %8.1f ms\n", nb, bb / 1e6, mb / 1e6
    printf "  ratio (ours / reference)     best %8.3f     median %8.3f\n", ba / bb, ma / mb
  }'
}

head -c 1G /dev/urandom >"$data/big.bin"
cat "$data/big.bin" >/dev/null
theirs=$(b3sum --no-names "$data/big.bin")
for mode in hash hash-one-thread; do
  ours=$("$cli" "$mode" "$data/big.bin")
  if [[ $ours != "$theirs" ]]; then
    echo "digest mismatch ($mode): $ours vs $theirs" >&2
    exit 1
  fi
done
echo "  SIMD levels: $("$cli" levels), $(nproc) processor threads"
echo "== content hash: 1 GiB cached file, all cores"
compare hash_file b3sum -- "$cli" hash "$data/big.bin" -- b3sum "$data/big.bin"
echo "== content hash: 1 GiB cached file, one thread"
compare "hash_file (one thread)" "b3sum (one thread)" -- "$cli" hash-one-thread "$data/big.bin" -- \
  b3sum --no-mmap --num-threads 1 "$data/big.bin"
if [[ -n ${BASELINE:-} ]]; then
  echo "== content hash: 1 GiB cached file, today's against $BASELINE/hash_walk_cli"
  compare "hash_file (today)" "hash_file (baseline)" -- "$cli" hash "$data/big.bin" -- \
    "$BASELINE/hash_walk_cli" hash "$data/big.bin"
fi
rm -f "$data/big.bin"

echo "== folder walk: 100,000 files in 1,000 folders"
"$cli" make-tree "$data/tree" 1000 100
ours=$("$cli" scan "$data/tree" | wc -l)
theirs=$(find "$data/tree" -type f -printf '%s %T@\n' | wc -l)
if [[ $ours != "$theirs" ]]; then
  echo "file count mismatch: $ours vs $theirs" >&2
  exit 1
fi
compare scan_folder find -- "$cli" scan "$data/tree" -- find "$data/tree" -type f -printf '%s %T@\n'
