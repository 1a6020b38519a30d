#!/usr/bin/env bash
# Times the storage client's transfers of one 1 GiB file on loopback against curl doing the same
# PUT/GET against the same kind of pre-signed URL of the local test service, alternately, RUNS times
# (default 3), and prints best/median throughput, the ratios (ours / curl) and the peak resident
# memory of each process:
#   replace_file (one streamed PUT)   vs  curl -T to an upload URL
#   upload_auto (multipart)           vs  curl PUTting the same parts, one after another on one
#                                         connection, to the part URLs of another multipart upload,
#                                         then making its "complete" request: the parts phase (until
#                                         the last part is stored) and the whole upload, both sides
#                                         doing the same work
#   download_file                     vs  curl -o from the same file's download URL
# Each comparison gets a fresh service whose objects live on tmpfs (/dev/shm) when memory allows,
# so that the disk's write-back does not set the pace. When nginx is installed (Debian package
# "nginx"; `bash scripts/install-deps.sh --bench`), the comparisons run a second time with the
# pre-signed URLs pointing at nginx serving and storing the same data folder, a faster object store
# than the test service. The objects a run leaves behind (replaced contents, uploaded copies, parts)
# are deleted before the next run, so every run starts from the same store. Targets: ratio >= 0.95
# both ways (multipart: the parts phase); memory growth bounded by one 64 KiB buffer. BASELINE=DIR
# (the bench folder of an older release build, holding its transfer_bench) adds that program's
# replace, multipart upload and download beside today's, in the same rounds, with their ratios.
# Not part of CI.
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
# One comparison stores up to 2 * RUNS + 1 copies of the file.
store_root=/tmp
need_kib=$(((2 * RUNS + 2) * SIZE_MIB * 1024))
shm_free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
mem_free_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
if [[ -n $shm_free_kib ]] && ((shm_free_kib > need_kib && mem_free_kib > need_kib + 4 * 1024 * 1024)); then
  store_root=/dev/shm
fi
store=""
svc_pid=""
nginx_pid=""
object_store=service  # or "nginx"
stop_service() {
  if [[ -n $svc_pid ]]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  svc_pid=""
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  nginx_pid=""
  if [[ -n $store ]]; then rm -rf "$store"; fi
  store=""
}
cleanup() {
  stop_service
  rm -rf "$data"
}
trap cleanup EXIT

# A fresh service with the bench account; sets base and api.
start_service() {
  stop_service
  store=$(mktemp -d "$store_root/kwd-bench-transfer-store.XXXXXX")
  local -a object_base=()
  if [[ $object_store == nginx ]]; then
    mkdir -p "$store/objects" "$store/parts" "$store/nginx-temp"
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$data/nginx.conf" <<NGINX
user root;
worker_processes 1;
daemon off;
pid $data/nginx.pid;
error_log $data/nginx.err;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $store/nginx-temp;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$port;
    root $store;
    location / {
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
NGINX
    "$NGINX" -c "$data/nginx.conf" &
    nginx_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
    object_base=(--object-base "http://127.0.0.1:$port")
  fi
  "$service" --data "$store" "${object_base[@]}" >"$data/service.out" 2>"$data/service.err" &
  svc_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do grep -q '^listening ' "$data/service.out" 2>/dev/null && break; sleep 0.1; done
  base=$(sed -n 's/^listening //p' "$data/service.out")
  [[ -n $base ]] || { echo "test service did not start" >&2; exit 1; }
  api="$base/api"
  curl -sS -f -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d "{\"token\":\"$TOKEN\",\"verified\":true}" "$base/__admin/accounts"
}

file="$data/source.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

rss_of() { sed -n 's/^maxrss=//p' "$1"; }
# timed CMD...: wall seconds on stdout, max RSS (KiB) in $data/time.out, output in $data/cmd.out.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f 'maxrss=%M' -o "$data/time.out" "$@" >"$data/cmd.out"
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}

# The store's files as they are before the timed runs; prune_store deletes every file added since.
snapshot_store() { (cd "$store" && find objects parts -type f 2>/dev/null | sort) >"$data/keep.list"; }
prune_store() {
  (cd "$store" && find objects parts -type f 2>/dev/null | sort | comm -23 - "$data/keep.list" |
    xargs -r -d '\n' rm -f)
}

declare -A times rss
# NAME_OURS NAME_CURL; runs "${ours[@]}", then prepare_curl, "${theirs[@]}" and (when set)
# "${theirs_after[@]}" (whose time counts as NAME_CURL's second step), RUNS times; with BASELINE
# set, "${baseline[@]}" too (as "NAME_OURS (baseline)"). The store is pruned after every command.
run_pair() {
  local i t t2
  snapshot_store
  for ((i = 0; i < RUNS; i++)); do
    t=$(timed "${ours[@]}"); times[$1]+="$t "; rss[$1]=$(rss_of "$data/time.out")
    cp "$data/cmd.out" "$data/ours.out"
    times[$1 parts]+="$(sed -n 's/.* parts_seconds=\([0-9.]*\).*/\1/p' "$data/ours.out") "
    prune_store
    theirs_after=()
    prepare_curl
    t=$(timed "${theirs[@]}"); times[$2]+="$t "; rss[$2]=$(rss_of "$data/time.out")
    if ((${#theirs_after[@]})); then
      t2=$(timed "${theirs_after[@]}")
      times[$2 whole]+="$(awk -v a="$t" -v b="$t2" 'BEGIN { printf "%.3f", a + b }') "
    fi
    prune_store
    if ((${#baseline[@]})); then
      t=$(timed "${baseline[@]}"); times[$1 (baseline)]+="$t "; rss[$1 (baseline)]=$(rss_of "$data/time.out")
      times[$1 (baseline) parts]+="$(sed -n 's/.* parts_seconds=\([0-9.]*\).*/\1/p' "$data/cmd.out") "
      prune_store
    fi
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
# Today's NAME against the baseline's, when there is one; the baseline command is then dropped.
show_baseline() {
  if ((${#baseline[@]})); then
    echo "  -- today's $1 against $BASELINE/transfer_bench"
    show "$1" "$1 (baseline)" | sed 's/(ours \/ curl)/(today \/ baseline)/'
  fi
  baseline=()
}
stored_id() { "$bench" upload "$api" "$TOKEN" "$file" | sed -n 's/.* id=//p'; }
baseline=()

run_comparisons() {
  times=()
  rss=()
  echo "transfer of $SIZE_MIB MiB on loopback, objects kept by the $object_store in $store_root ($RUNS runs each)"

  # Single streamed PUT: replace_file vs curl -T to a fresh upload URL.
  start_service
  id=$(stored_id)
  ours=("$bench" replace "$api" "$TOKEN" "$id" "$file")
  prepare_curl() {
    local url; url=$("$bench" url-put "$api" "$TOKEN" "$bytes")
    theirs=(curl -sS -f -o /dev/null -H 'Content-Type: application/octet-stream' -T "$file" "$url")
  }
  if [[ -n ${BASELINE:-} ]]; then baseline=("$BASELINE/transfer_bench" replace "$api" "$TOKEN" "$id" "$file"); fi
  run_pair "replace (one PUT)" "curl -T (one PUT)"
  show "replace (one PUT)" "curl -T (one PUT)"
  show_baseline "replace (one PUT)"

  # Multipart upload vs curl PUTting the same parts (the file split beforehand, outside the timing).
  start_service
  mkdir -p "$data/parts"
  mapfile -t signed < <("$bench" url-parts "$api" "$TOKEN" "$bytes")
  split -b "${signed[0]}" -d -a 5 "$file" "$data/parts/p."
  ours=("$bench" upload "$api" "$TOKEN" "$file")
  if [[ -n ${BASELINE:-} ]]; then baseline=("$BASELINE/transfer_bench" upload "$api" "$TOKEN" "$file"); fi
  prepare_curl() {
    local -a urls parts
    mapfile -t urls < <("$bench" url-parts "$api" "$TOKEN" "$bytes")
    local complete_body=${urls[1]}
    urls=("${urls[@]:2}")
    parts=("$data"/parts/p.*)
    ((${#urls[@]} == ${#parts[@]})) || { echo "part count mismatch: ${#urls[@]} vs ${#parts[@]}" >&2; exit 1; }
    theirs=(curl -sS -f -o /dev/null -H 'Content-Type: application/octet-stream')
    local i
    for ((i = 0; i < ${#urls[@]}; i++)); do theirs+=(-T "${parts[i]}" "${urls[i]}"); done
    theirs_after=(curl -sS -f -o /dev/null -X POST -H "Authorization: Bearer $TOKEN"
      -H 'Content-Type: application/json' --data-binary "$complete_body" "$api/storage/multipart/complete")
  }
  run_pair "upload_auto (multipart)" "curl -T (the same parts)"
  # The parts phase: from the start until the last part is stored, before the complete request
  # (which makes the service assemble the parts), against curl PUTting the parts.
  rss["upload_auto, parts phase"]=${rss["upload_auto (multipart)"]}
  times["upload_auto, parts phase"]=${times["upload_auto (multipart) parts"]}
  show "upload_auto, parts phase" "curl -T (the same parts)"
  # The whole upload, curl also making the complete request.
  rss["curl parts + complete"]=${rss["curl -T (the same parts)"]}
  times["curl parts + complete"]=${times["curl -T (the same parts) whole"]}
  show "upload_auto (multipart)" "curl parts + complete"
  if ((${#baseline[@]})); then
    rss["baseline, parts phase"]=${rss["upload_auto (multipart) (baseline)"]}
    times["baseline, parts phase"]=${times["upload_auto (multipart) (baseline) parts"]}
    echo "  -- today's multipart upload against $BASELINE/transfer_bench"
    show "upload_auto, parts phase" "baseline, parts phase" | sed 's/(ours \/ curl)/(today \/ baseline)/'
    show "upload_auto (multipart)" "upload_auto (multipart) (baseline)" | sed 's/(ours \/ curl)/(today \/ baseline)/'
  fi
  baseline=()
  rm -rf "$data/parts"

  # Download vs curl -o from the same file's pre-signed GET URL.
  start_service
  id=$(stored_id)
  ours=("$bench" download "$api" "$TOKEN" "$id" "$data/ours.bin")
  if [[ -n ${BASELINE:-} ]]; then baseline=("$BASELINE/transfer_bench" download "$api" "$TOKEN" "$id" "$data/base.bin"); fi
  prepare_curl() {
    local url; url=$("$bench" url-get "$api" "$TOKEN" "$id")
    theirs=(curl -sS -f -o "$data/curl.bin" "$url")
  }
  run_pair "download_file" "curl -o"
  show "download_file" "curl -o"
  show_baseline "download_file"
  cmp -s "$data/ours.bin" "$file" && echo "  downloaded bytes match" || echo "  DOWNLOADED BYTES DIFFER"
  # Not in `baseline`: that array holds the baseline command of the next pass.
  local request_rss
  request_rss=$(/usr/bin/time -f 'maxrss=%M' -o "$data/time.out" "$bench" url-get "$api" "$TOKEN" "$id" >/dev/null; rss_of "$data/time.out")
  echo "  RSS of transfer_bench for one small API request (its floor): $request_rss KiB"
}

NGINX=$(command -v nginx || echo /usr/sbin/nginx)
run_comparisons
if [[ -x $NGINX ]]; then
  object_store=nginx
  run_comparisons
else
  echo "nginx is not installed (bash scripts/install-deps.sh --bench): no comparison against it"
fi
