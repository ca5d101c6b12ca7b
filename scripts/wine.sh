#!/usr/bin/env bash
# Runs a Windows program of the x86_64 build under wine64, in the project's
# own prefix, with the system code page of a locale and a virtual display
# (scripts/wine_session.sh): KRT_WINE_LOCALE, by default ja_JP.UTF-8 (code
# page 932, prefix build/wineprefix); en_US.UTF-8 gives 1252 and zh_CN.UTF-8
# 936, each in its own prefix build/wineprefix-<locale>. Run on its own, it stops the
# display and the wineserver it started when the program ends; inside a
# script that opened a session, the session's owner does.
#
#   scripts/wine.sh program.exe [args...]
#   KRT_WINE_LOCALE=en_US.UTF-8 scripts/wine.sh program.exe
#   scripts/wine.sh reg add "HKLM\..." /v Name /t REG_SZ /d value /f
set -euo pipefail
. "$(dirname "$0")/wine_session.sh"
wine_session_begin
status=0
"$wine_loader" "$@" || status=$?
exit "$status"
