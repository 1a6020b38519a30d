#!/usr/bin/env bash
# Builds and runs every test: installs missing Debian packages, builds with sanitizers and fatal
# warnings, runs ctest (C++ tests, the page's tests, end-to-end tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test
cmake --build --preset test -j "$(nproc)"
ctest --preset test
