#!/usr/bin/env bash
# The C++ style gate: every C++ source and header that git tracks outside web/, formatted by
# clang-format with .clang-format (generated data tables such as *.inc are not code, so not checked).
#   bash scripts/format.sh           formats them in place
#   bash scripts/format.sh --check   changes nothing; lists the files that differ and fails if any do
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-}
if [[ -z $tool ]]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
  done
fi
[[ -n $tool ]] || { echo "clang-format is not installed (bash scripts/install-deps.sh)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' ':!:web/**' ':!:build/**')
((${#files[@]})) || { echo "no C++ files found" >&2; exit 2; }

if [[ ${1:-} == --check ]]; then
  bad=()
  for f in "${files[@]}"; do
    if ! "$tool" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
  done
  if ((${#bad[@]})); then
    printf 'not formatted (bash scripts/format.sh): %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files checked"
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P 4 "$tool" --style=file -i
fi
