#!/usr/bin/env bash
# Instructions the headless runner spends per file of a transfer command, counted by callgrind
# (valgrind), so that a change to the per-file path can be judged on a busy machine: for each
# command, the runner makes N calls, then 2N calls, one at a time (each waits for its answer), and
# the difference of the two instruction totals over N is its count per file (start-up and
# tear-down cancel out). Commands: upload_to_folder (upload-url, PUT, confirm of a 4 KiB file),
# replace_sync (replace-url, PUT, replace-confirm), download_sync (download-url, GET), and the
# guarded replace_sync (the version asked before and after). The service is the local test
# service, outside the count. Give runner programs to compare (e.g. an older build's):
#   N=50 bash scripts/callgrind-runner.sh [RUNNER...]
# (default: build/release/testing/invoke/kwd-invoke, built here). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

N=${N:-50}
command -v valgrind >/dev/null || { echo "valgrind is not installed (bash scripts/install-deps.sh --bench)" >&2; exit 1; }
cmake --preset release -B build/release >/dev/null
cmake --build build/release --target kwd-invoke kwd-test-service >/dev/null
service=build/release/testing/service/kwd-test-service
runners=("$@")
((${#runners[@]})) || runners=(build/release/testing/invoke/kwd-invoke)

work=$(mktemp -d /tmp/kwd-callgrind.XXXXXX)
svc_pid=""
cleanup() {
  if [[ -n $svc_pid ]]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$service" --data "$work/store" >"$work/service.out" 2>"$work/service.err" &
svc_pid=$!
for ((i = 0; i < 100; i++)); do grep -q '^listening ' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening //p' "$work/service.out")
[[ -n $base ]] || { echo "test service did not start" >&2; exit 1; }
echo "machine: $(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg); N=$N"

python3 - "$base" "$work" "$N" "${runners[@]}" <<'PY'
import json, os, re, subprocess, sys, urllib.request

base, work, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
runners = sys.argv[4:]
token = "callgrind-token"

def post(path, body):
    req = urllib.request.Request(base + path, json.dumps(body).encode(), {"Content-Type": "application/json"})
    return json.load(urllib.request.urlopen(req))

post("/__admin/accounts", {"token": token, "verified": True})
local = os.path.join(work, "local")
os.makedirs(local)
files = []
for i in range(2 * n):
    path = os.path.join(local, "f%05d.bin" % i)
    with open(path, "wb") as f:
        f.write(bytes((i + k) % 251 for k in range(4096)))
    files.append(path)
ids = [post("/__admin/files", {"token": token, "name": "s%05d.bin" % i, "content": "x" * 4096})["id"]
       for i in range(2 * n)]

def version_of(file_id):
    req = urllib.request.Request(base + "/api/storage/files/%s/versions" % file_id,
                                 headers={"Authorization": "Bearer " + token})
    return json.load(urllib.request.urlopen(req))["current"]

def calls(command, count, round_no):
    out = []
    for i in range(count):
        if command == "upload_to_folder":
            args = {"token": token, "absPath": files[i], "name": "up-%d-%d.bin" % (round_no, i), "folderId": None}
        elif command == "replace_sync":
            args = {"token": token, "fileId": ids[i], "absPath": files[i], "name": "s.bin"}
        elif command == "replace_sync (guarded)":
            current = version_of(ids[i])
            args = {"token": token, "fileId": ids[i], "absPath": files[i], "name": "s.bin",
                    "expectUpdatedAt": current["updatedAt"], "expectSize": current["size"]}
        else:
            args = {"token": token, "fileId": ids[i], "destPath": os.path.join(work, "down", "%d-%d" % (round_no, i))}
        out.append({"cmd": command.split(" ")[0], "args": args})
    return out

def instructions(runner, lines, tag):
    out_file = os.path.join(work, "callgrind.%s.out" % tag)
    env = dict(os.environ, KORVANE_API_BASE=base + "/api", HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"))
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, runner],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    for number, line in enumerate(lines, 1):
        proc.stdin.write((json.dumps(line) + "\n").encode())
        proc.stdin.flush()
        while True:
            reply = json.loads(proc.stdout.readline())
            if reply.get("id") == number:
                if "err" in reply:
                    sys.exit("call %d failed: %s" % (number, reply["err"]))
                break
    proc.stdin.close()
    proc.wait()
    with open(out_file) as f:
        for text in f:
            if text.startswith("totals:") or text.startswith("summary:"):
                return int(text.split()[1])
    sys.exit("no totals in " + out_file)

commands = ["upload_to_folder", "replace_sync", "replace_sync (guarded)", "download_sync"]
for r, runner in enumerate(runners, 1):
    print("runner %d: %s" % (r, runner))
print("%-24s %s" % ("command", "  ".join("%16s" % ("runner %d" % r) for r in range(1, len(runners) + 1))))
round_no = 0
for command in commands:
    per_file = []
    for r, runner in enumerate(runners):
        round_no += 1
        one = instructions(runner, calls(command, n, round_no), "%d-%d-1" % (r, round_no))
        round_no += 1
        two = instructions(runner, calls(command, 2 * n, round_no), "%d-%d-2" % (r, round_no))
        per_file.append((two - one) / n)
    text = "  ".join("%16.0f" % v for v in per_file)
    if len(per_file) > 1:
        text += "   ratio to runner 1: %s" % " ".join("%.4f" % (v / per_file[0]) for v in per_file[1:])
    print("%-24s %s" % (command, text))
print("instructions per file (Ir) of the runner alone")
PY
