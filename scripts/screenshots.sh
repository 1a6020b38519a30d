#!/usr/bin/env bash
# Captures every screen listed in testing/e2e/screens.txt of the real app, signed in to the demo
# account of a fresh local test service (or signed out where listed), in the light and dark
# themes, at the window's default size (NAME-THEME.png) and its minimum size (NAME-THEME-min.png),
# as PNG files for review.
#   bash scripts/screenshots.sh [OUT_DIR] [NAME_FILTER]     (default OUT_DIR: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
filter=${2:-}
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test -j8 --target kwd-e2e-screens
mkdir -p "$out"
out=$(cd "$out" && pwd)
ASAN_OPTIONS=detect_leaks=0 sh testing/e2e/run-e2e.sh build/test/testing/e2e/kwd-e2e-screens \
  testing/e2e/screens.txt "$out" $filter
echo "screenshots in $out"
