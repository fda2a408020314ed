#!/usr/bin/env bash
# Configures and builds build-asan/: the C++ tests and the fuzz targets, compiled
# by clang with AddressSanitizer and UndefinedBehaviorSanitizer (no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build-asan/CMakeCache.txt ]]; then
  # The UI the main build made is embedded as it is; without one, a placeholder page.
  ui=(-DMORVALEN_BUILD_UI=OFF)
  [[ -f build/ui-dist/index.html ]] && ui+=(-DMORVALEN_UI_PREBUILT="$PWD/build/ui-dist")
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${ui[@]}" -DMORVALEN_BUILD_BENCH=OFF -DMORVALEN_SANITIZE=ON -DMORVALEN_BUILD_FUZZ=ON \
    "${launcher[@]}" >/dev/null
fi
cmake --build build-asan -j"${JOBS:-$(nproc)}"
