#!/usr/bin/env bash
# Builds the app and runs it against the local test service (demo account), unless KORVANE_API_BASE
# points elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build-only
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec build/release/testing/service/kwd-test-service "$@"
