#!/usr/bin/env bash
# Installs what the project needs to build and test on a fresh Debian machine.
# Idempotent: packages already there are not fetched again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev zlib1g-dev xz-utils gzip
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
  wine wine64 xvfb x11-utils x11-apps imagemagick fonts-noto-cjk locales
  libclang-rt-14-dev
  libmimalloc-dev  # heap_bench compares against it (loaded at run time)
  rsync p7zip-full zstd bsdiff xdelta3 bc time  # what the benchmark scripts compare with and time by
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Windows build runs under wine64 with the system code page of each
# locale: Japanese (932), and, as players with Windows set to another
# language, English (1252) and Simplified Chinese (936).
for locale in ja_JP en_US zh_CN; do
  if ! locale -a 2>/dev/null | grep -qi "^$locale\.utf-\?8\$"; then
    grep -q "^$locale.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$locale.UTF-8 UTF-8" >> /etc/locale.gen
    localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
done
