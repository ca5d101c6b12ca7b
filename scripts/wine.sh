#!/usr/bin/env bash
# Runs a Windows program of the x86_64 build under wine64, in the project's
# own prefix (build/wineprefix), with a Japanese locale (code page 932) and a
# virtual display. The prefix and the display are made on first use.
#
#   scripts/wine.sh program.exe [args...]
#   scripts/wine.sh reg add "HKLM\..." /v Name /t REG_SZ /d value /f
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
loader=$(dpkg -L wine64 | grep -E '/wine64$' | head -n 1)

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  if ! xdpyinfo >/dev/null 2>&1; then
    Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  fi
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$loader" wineboot -i >/dev/null 2>&1 || true
  "$(dirname "$loader")/wineserver64" -w 2>/dev/null || true
fi
exec "$loader" "$@"
