#!/usr/bin/env bash
# Times the storage client's transfers of one 1 GiB file on loopback against curl doing the same
# PUT/GET against the same kind of pre-signed URL of the local test service, alternately, RUNS times
# (default 3), and prints best/median throughput, the ratios (ours / curl) and the peak resident
# memory of each process. Targets: ratio >= 0.95 both ways; memory growth bounded by one 64 KiB
# buffer (single PUT, download) and one part (multipart upload). Not part of CI.
#   SIZE_MIB=1024 RUNS=3 bash scripts/bench-transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}
TOKEN=bench-token
cmake --preset release -B build/release >/dev/null
cmake --build build/release --target transfer_bench kwd-test-service >/dev/null
bench=build/release/bench/transfer_bench
service=build/release/testing/service/kwd-test-service

data=$(mktemp -d /tmp/kwd-bench-transfer.XXXXXX)
svc_pid=""
cleanup() {
  if [[ -n $svc_pid ]]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$data"
}
trap cleanup EXIT

mkdir -p "$data/service"
"$service" --data "$data/service" >"$data/service.out" 2>"$data/service.err" &
svc_pid=$!
for _ in $(seq 100); do grep -q '^listening ' "$data/service.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening //p' "$data/service.out")
[[ -n $base ]] || { echo "test service did not start" >&2; exit 1; }
api="$base/api"
curl -sS -f -o /dev/null -X POST -H 'Content-Type: application/json' \
  -d "{\"token\":\"$TOKEN\",\"verified\":true}" "$base/__admin/accounts"

file="$data/source.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

# A stored file to replace and download.
id=$("$bench" upload "$api" "$TOKEN" "$file" | sed -n 's/.* id=//p')

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
rss_of() { sed -n 's/^maxrss=//p' "$1"; }
# timed CMD...: wall seconds on stdout line "seconds=S", max RSS (KiB) in $data/rss.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f 'maxrss=%M' -o "$data/time.out" "$@" >"$data/cmd.out"
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}

declare -A times rss
run_pair() {  # NAME_OURS NAME_CURL, commands built per run by ours_cmd / curl_cmd
  local i t
  for ((i = 0; i < RUNS; i++)); do
    t=$(timed "${ours[@]}"); times[$1]+="$t "; rss[$1]=$(rss_of "$data/time.out")
    cp "$data/cmd.out" "$data/ours.out"
    prepare_curl
    t=$(timed "${theirs[@]}"); times[$2]+="$t "; rss[$2]=$(rss_of "$data/time.out")
  done
}
stats() {  # best and median seconds of a list
  printf '%s\n' $1 | sort -n | awk '{v[NR]=$1} END {print v[1], v[int((NR+1)/2)]}'
}
show() {  # NAME_OURS NAME_CURL
  local ba ma bb mb
  read -r ba ma < <(stats "${times[$1]}")
  read -r bb mb < <(stats "${times[$2]}")
  awk -v na="$1" -v nb="$2" -v ba="$ba" -v ma="$ma" -v bb="$bb" -v mb="$mb" -v n="$bytes" -v ra="${rss[$1]}" -v rb="${rss[$2]}" 'BEGIN {
    m = n / 1048576
    printf "  %-26s best %7.1f MiB/s  median %7.1f MiB/s  max RSS %7d KiB\n", na, m / ba, m / ma, ra
    printf "  %-26s best %7.1f MiB/s  median %7.1f MiB/s  max RSS %7d KiB\n", nb, m / bb, m / mb, rb
    printf "  throughput ratio (ours / curl)  best %.3f  median %.3f\n", bb / ba, mb / ma
  }'
}

echo "transfer of $SIZE_MIB MiB on loopback through the test service ($RUNS runs each)"

# Single streamed PUT: replace_file vs curl -T to a fresh upload URL.
ours=("$bench" replace "$api" "$TOKEN" "$id" "$file")
prepare_curl() {
  local url; url=$("$bench" url-put "$api" "$TOKEN" "$bytes")
  theirs=(curl -sS -f -o /dev/null -H 'Content-Type: application/octet-stream' -T "$file" "$url")
}
prepare_curl
run_pair "replace (one PUT)" "curl -T (one PUT)"
show "replace (one PUT)" "curl -T (one PUT)"

# Multipart upload vs the same bytes in one curl PUT.
ours=("$bench" upload "$api" "$TOKEN" "$file")
run_pair "upload_auto (multipart)" "curl -T (one PUT), again"
show "upload_auto (multipart)" "curl -T (one PUT), again"
parts=$(sed -n 's/.* parts_seconds=\([0-9.]*\).*/\1/p' "$data/ours.out")
total=$(sed -n 's/.* seconds=\([0-9.]*\) mib.*/\1/p' "$data/ours.out")
awk -v p="$parts" -v t="$total" -v n="$bytes" 'BEGIN {
  printf "  last multipart run: parts sent in %.2f s (%.1f MiB/s), complete (service assembles) %.2f s\n", p, n / 1048576 / p, t - p }'

# Download vs curl -o from the same file's pre-signed GET URL.
ours=("$bench" download "$api" "$TOKEN" "$id" "$data/ours.bin")
prepare_curl() {
  local url; url=$("$bench" url-get "$api" "$TOKEN" "$id")
  theirs=(curl -sS -f -o "$data/curl.bin" "$url")
}
run_pair "download_file" "curl -o"
show "download_file" "curl -o"
cmp -s "$data/ours.bin" "$file" && echo "  downloaded bytes match" || echo "  DOWNLOADED BYTES DIFFER"
baseline=$(/usr/bin/time -f 'maxrss=%M' -o "$data/time.out" "$bench" url-get "$api" "$TOKEN" "$id" >/dev/null; rss_of "$data/time.out")
echo "  baseline RSS of transfer_bench (one small API request): $baseline KiB"
