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

# The Windows build runs under a Japanese locale: ANSI code page 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
