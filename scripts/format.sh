#!/usr/bin/env bash
# Formats the C++ tree (src/ tests/ bench/ tools/) in place with .clang-format.
# scripts/check_format.sh checks it; run this after a merge that brings unformatted code.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp_files.sh
cpp_files | xargs -0 -r -P"${JOBS:-4}" -n 20 "$CLANG_FORMAT" -i
