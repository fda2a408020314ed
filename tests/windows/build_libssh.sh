#!/usr/bin/env bash
# Builds libssh for 64-bit Windows from Debian's source package of the version the Linux
# build uses, with libgcrypt and zlib from Debian's mingw-w64 packages, as static
# libraries. The result is kept in a cache folder between runs and built again only when
# it is missing; prints that folder (its include/ and lib/) on standard output.
set -euo pipefail

version=0.10.6
cache=${MORVALEN_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/morvalen/win64-libssh-$version}
if [[ -f $cache/lib/libssh.a && -f $cache/include/libssh/server.h ]]; then
  echo "$cache"
  exit 0
fi

SUDO=()
[[ $(id -u) -eq 0 ]] || SUDO=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

need=()
for pkg in libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev dpkg-dev cmake; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done

# apt-get source needs a deb-src entry: one with the URIs and suites of the machine's
# own package sources (deb822 files and one-line lists alike).
src_list=/etc/apt/sources.list.d/morvalen-deb-src.sources
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  entries=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      # Only Debian's own archive: the entries signed by its keyring.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /Types:[^\n]*deb/ && /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    if [[ -f /etc/apt/sources.list ]]; then
      awk '$1 == "deb" && $0 ~ /debian/ {
             $1 = ""; sub(/^ +/, ""); opts = ""
             if ($1 ~ /^\[/) { opts = $1; sub(/^[^ ]+ +/, "") }
             split($0, a, " "); comps = ""
             for (i = 3; i <= length(a); i++) comps = comps " " a[i]
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", a[1], a[2], comps
           }' /etc/apt/sources.list
    fi)
  if [[ -z $entries ]]; then
    echo "build_libssh: no Debian entry in the machine's package sources to mirror as deb-src" >&2
    exit 1
  fi
  printf '%s\n' "$entries" | "${SUDO[@]}" tee "$src_list" >/dev/null
  fresh_lists=1
fi
if ((${#need[@]})) || [[ ${fresh_lists:-} ]]; then
  echo "build_libssh: installing ${need[*]:-nothing, reading the source lists}" >&2
  apt_get update -qq >&2
  ((${#need[@]} == 0)) || apt_get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

work=$(mktemp -d /tmp/morvalen-libssh.XXXXXX)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  # Newest Debian revision of the version first; a mirror may lack one suite's pool.
  got=
  for rev in $(apt-cache showsrc libssh | sed -n "s/^Version: \($version-.*\)/\1/p" | sort -rV); do
    if apt-get source -qq --download-only "libssh=$rev" >&2; then
      got=$rev
      break
    fi
    rm -f libssh_*
  done
  [[ $got ]] || { echo "build_libssh: no source package of libssh $version could be fetched" >&2; exit 1; }
  echo "build_libssh: libssh $got" >&2
  # Unpacking applies Debian's own patches (its security fixes) to the upstream source.
  dpkg-source -x --no-check libssh_*.dsc src >&2
)
src=$work/src
grep -q "VERSION $version" "$src/CMakeLists.txt" || {
  echo "build_libssh: the source package is not libssh $version" >&2
  exit 1
}

here=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$src" -B "$work/build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/out" \
  -DBUILD_SHARED_LIBS=OFF -DWITH_GCRYPT=ON -DWITH_ZLIB=ON -DWITH_GSSAPI=OFF \
  -DWITH_SERVER=ON -DWITH_PCAP=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF \
  -DCLIENT_TESTING=OFF -DWITH_SYMBOL_VERSIONING=OFF -DWITH_NACL=OFF >&2
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
cmake --build "$work/build" -j"$jobs" >&2
cmake --install "$work/build" >&2

mkdir -p "$(dirname "$cache")"
rm -rf "$cache"
mv "$work/out" "$cache"
echo "$cache"
