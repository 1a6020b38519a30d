#!/usr/bin/env bash
# The file list at 2,000, 20,000 and 100,000 items in the app's own engine: the real app (a release
# build open to automation, preset bench-app) under a virtual display through WebKitWebDriver, against
# the local test service. Prints the table of the opening, scrolling, sorting, selecting and search
# frames and of the memory (PSS) of all the app's processes after each round. Not part of CI.
#   bash scripts/bench-list-window.sh [ITEMS...]          (ROUNDS=10 SETTLE_MS=4000 by default)
# A quick pass: ROUNDS=3 bash scripts/bench-list-window.sh 2000 20000
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake --preset bench-app >/dev/null
cmake --build --preset bench-app -j 8 --target kwd-e2e-list-window >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
sh testing/e2e/run-e2e.sh build/bench-app/testing/e2e/kwd-e2e-list-window "$@"
