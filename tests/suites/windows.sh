#!/usr/bin/env bash
# The Windows tree: cross-compiles it with mingw-w64 into build/windows and runs its
# test executable under wine in a private, headless WINEPREFIX, beside the host side
# of its SSH tests (tests/windows/test_hosts.cpp, built for this machine), which runs
# the test sshd on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64)
command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 || need+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null 2>&1 || need+=(wine wine64)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need+=(googletest)
[[ -f /usr/lib/x86_64-linux-gnu/libgtest.a ]] || need+=(libgtest-dev)
command -v g++ >/dev/null 2>&1 || need+=(g++)
[[ -x /usr/sbin/sshd ]] || need+=(openssh-server)
command -v ssh-keygen >/dev/null 2>&1 || need+=(openssh-client)
if ((${#need[@]})); then
  echo "windows: installing ${need[*]}"
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# libssh for Windows: built once, then kept in the cache folder.
libssh=$(bash tests/windows/build_libssh.sh)

jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMORVALEN_WIN_LIBSSH="$libssh" "${launcher[@]}" >/dev/null
cmake --build build/windows -j"$jobs"

hosts_bin=build/windows/test_hosts
hosts_src=(tests/windows/test_hosts.cpp tests/support/sshd.cpp tests/support/hermetic_home.cpp
  tests/support/shell_startup.cpp)
if [[ ! -x $hosts_bin || -n $(find "${hosts_src[@]}" tests/support/*.hpp -newer "$hosts_bin" 2>/dev/null) ]]; then
  g++ -std=c++20 -O1 -Itests -o "$hosts_bin" "${hosts_src[@]}" -lgtest -pthread
fi

prefix=$(mktemp -d /tmp/morvalen-wine.XXXXXX)
hosts_pid=
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  # Its standard input ends: it stops its sshds and removes their folders.
  if [[ -n $hosts_pid ]]; then
    exec 9>&-
    wait "$hosts_pid" 2>/dev/null || true
  fi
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

# The host side writes its port and token here once it listens.
export MORVALEN_TEST_HOSTS=$prefix/test-hosts
exec 9> >("$hosts_bin" "$MORVALEN_TEST_HOSTS" >&2)
hosts_pid=$!
for _ in $(seq 300); do
  [[ -s $MORVALEN_TEST_HOSTS ]] && break
  sleep 0.1
done
[[ -s $MORVALEN_TEST_HOSTS ]] || { echo "windows: the test host side did not start" >&2; exit 1; }
out=$prefix/tests.log
timeout 1800 wine build/windows/morvalen_win_tests.exe --gtest_brief=0 "$@" 9>&- 2>&1 | tr -d '\r' | tee "$out"
# A crash under wine can end the run with status 0: it passed only if the test program
# said so at its end.
if ! grep -q '^\[  PASSED  \]' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
  echo "windows: the tests did not all pass" >&2
  exit 1
fi
