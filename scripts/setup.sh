#!/usr/bin/env bash
# Installs what Morvalen needs to build, run and test on Debian 12, when it is missing.
# Idempotent: a machine that has everything is left alone in a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssh-dev libtomlplusplus-dev libsecret-1-dev libpng-dev zlib1g-dev
  libbrotli-dev brotli libicu-dev libsimdjson-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver
  openssh-server openssh-client
  xvfb xauth x11-apps libxtst-dev python3-xlib xterm chromium imagemagick dbus dbus-x11 gnome-keyring gcr libnotify-bin libglib2.0-bin
  tmux fonts-noto-cjk fonts-noto-core fonts-noto-color-emoji
  clang libclang-rt-14-dev llvm clang-format
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 googletest
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the web UI and of its linter, each from its lockfile.
for dir in ui ui/lint; do
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
