#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for the given number of seconds each, with libFuzzer
# under ASan/UBSan, starting from the seed corpus in testing/fuzz/corpus/<target>.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default: 60 seconds, every target)
#
# Inputs that libFuzzer finds interesting collect in build/fuzz/work/<target> (kept between runs);
# a crashing input is saved as build/fuzz/crashes/<target>-crash-<hash>. To keep a crash as a test,
# copy it into testing/fuzz/corpus/<target>/ once it is fixed: the normal test run replays it.
# Prints the executions per target and exits non-zero when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi

bash scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in testing/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

out=build/fuzz
mkdir -p "$out/work" "$out/crashes" "$out/logs"
failed=0
summary=()
for target in "${targets[@]}"; do
  program="$out/testing/fuzz/fuzz_$target"
  if [[ ! -x "$program" ]]; then
    echo "no fuzz target named $target" >&2
    exit 2
  fi
  mkdir -p "$out/work/$target"
  log="$out/logs/$target.log"
  echo "[fuzz] $target for ${seconds}s"
  status=0
  "$program" "$out/work/$target" "testing/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -max_len=16384 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$target-" >"$log" 2>&1 || status=$?
  execs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if ((status != 0)); then
    failed=1
    summary+=("$(printf '%-18s %12s executions  CRASH (see %s)' "$target" "$execs" "$log")")
  else
    summary+=("$(printf '%-18s %12s executions  ok' "$target" "$execs")")
  fi
done

echo
printf '%s\n' "${summary[@]}"
exit "$failed"
