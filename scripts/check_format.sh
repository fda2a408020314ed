#!/usr/bin/env bash
# Fails when a C++ file of src/ tests/ bench/ tools/ is not formatted as .clang-format
# says, naming each such file at its first unformatted line; scripts/format.sh formats them.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp_files.sh
command -v "$CLANG_FORMAT" >/dev/null || { echo "format: $CLANG_FORMAT is missing (scripts/setup.sh installs it)"; exit 1; }
out=$(cpp_files | xargs -0 -r -P"${JOBS:-4}" -n 20 "$CLANG_FORMAT" --dry-run -Werror 2>&1)
if [[ -n $out ]]; then
  grep -E '^[^ ].*:[0-9]+:[0-9]+: (error|warning): code should be clang-formatted' <<<"$out" | cut -d: -f1,2 |
    sort -t: -k1,1 -k2,2n |
    awk -F: '!seen[$1]++ { print $1 ":" $2 ": not formatted as .clang-format says (scripts/format.sh)" }'
  exit 1
fi
echo "format: every C++ file is formatted"
