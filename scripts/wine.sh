#!/usr/bin/env bash
# Runs a Windows program of the x86_64 build under wine64, in the project's
# own prefix, with the system code page of a locale and a virtual display
# (scripts/wine_session.sh): KRT_WINE_LOCALE, by default ja_JP.UTF-8 (code
# page 932, prefix build/wineprefix); en_US.UTF-8 gives 1252 and zh_CN.UTF-8
# 936, each in its own prefix build/wineprefix-<locale>. Run on its own, it stops the
# display and the wineserver it started when the program ends; inside a
# script that opened a session, the session's owner does.
#
# Without a DISPLAY the program's windows open on a virtual display that
# nobody sees, and a dialog waits there for an answer that never comes. With
# KRT_WINE_SCREENSHOT=<file.png>, the script waits until the program shows a
# window (60 seconds at most), saves the whole display in that file and ends
# the program.
#
#   scripts/wine.sh program.exe [args...]
#   KRT_WINE_LOCALE=en_US.UTF-8 scripts/wine.sh program.exe
#   KRT_WINE_SCREENSHOT=build/dialog.png scripts/wine.sh program.exe
#   scripts/wine.sh reg add "HKLM\..." /v Name /t REG_SZ /d value /f
set -euo pipefail
. "$(dirname "$0")/wine_session.sh"
wine_session_begin
shot=${KRT_WINE_SCREENSHOT:-}
if [ -z "$shot" ]; then
  status=0
  "$wine_loader" "$@" || status=$?
  exit "$status"
fi

# A top-level window of the display that is mapped and larger than a point
# (wine keeps a few unmapped or 1x1 helper windows).
shown_window() {
  local id info
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    if grep -q 'Map State: IsViewable' <<<"$info" &&
       [ "$(awk '/Width:/ {print $2}' <<<"$info")" -gt 1 ]; then
      return 0
    fi
  done
  return 1
}

"$wine_loader" "$@" &
program=$!
for _ in $(seq 600); do
  if ! kill -0 "$program" 2>/dev/null; then
    status=0
    wait "$program" || status=$?
    echo "wine.sh: the program ended (status $status) before it showed a window" >&2
    exit 1
  fi
  shown_window && break
  sleep 0.1
done
if ! shown_window; then
  kill "$program" 2>/dev/null || true
  echo "wine.sh: no window within 60 seconds" >&2
  exit 1
fi
sleep 2  # the window's first painting
mkdir -p "$(dirname "$shot")"
import -display "$DISPLAY" -window root "$shot"
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "wine.sh: the display as the program showed it: $shot"
