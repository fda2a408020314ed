#!/usr/bin/env bash
# The Windows tree: cross-compiles it with mingw-w64 into build/windows and runs its
# test executable under wine in a private, headless WINEPREFIX.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64)
command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 || need+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null 2>&1 || need+=(wine wine64)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need+=(googletest)
if ((${#need[@]})); then
  echo "windows: installing ${need[*]}"
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[[ -f build/windows/CMakeCache.txt ]] ||
  cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/windows -j"$jobs"

prefix=$(mktemp -d /tmp/morvalen-wine.XXXXXX)
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# Wine maps file names through the locale's character set: without a UTF-8 one (CI has
# no LANG) names beyond ASCII cannot be made.
export LC_ALL=C.UTF-8
# The limits only end a hang: a busy machine takes many minutes over these.
timeout 1200 wine wineboot -i >/dev/null 2>&1
timeout 1800 wine build/windows/morvalen_win_tests.exe --gtest_brief=0 2>&1 | tr -d '\r'
