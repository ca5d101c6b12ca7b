#!/usr/bin/env bash
# Runs a Windows program of the x86_64 build under wine64, in the project's
# own prefix (build/wineprefix), with a Japanese locale (code page 932) and a
# virtual display (scripts/wine_session.sh). Run on its own, it stops the
# display and the wineserver it started when the program ends; inside a
# script that opened a session, the session's owner does.
#
#   scripts/wine.sh program.exe [args...]
#   scripts/wine.sh reg add "HKLM\..." /v Name /t REG_SZ /d value /f
set -euo pipefail
. "$(dirname "$0")/wine_session.sh"
wine_session_begin
status=0
"$wine_loader" "$@" || status=$?
exit "$status"
