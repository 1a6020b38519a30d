#!/usr/bin/env bash
# Times the page's bulk Move and Move to Trash of N files (default 1000) against the request floor of
# the local test service (the same requests sent back to back with plain fetch), and the longest stall
# of the page's thread meanwhile. Not part of CI.
#   N=1000 bash scripts/bench-bulk-actions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -B build/release >/dev/null
cmake --build build/release --target kwd-test-service >/dev/null
(cd web && node scripts/ensure-deps.mjs >/dev/null)
cd web
KWD_TEST_SERVICE=$PWD/../build/release/testing/service/kwd-test-service N=${N:-1000} \
  npx vitest run --config vitest.bench.config.ts 2>&1 | grep -E '^\[bench\]|Tests|FAIL|Error'
