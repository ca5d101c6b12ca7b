#!/usr/bin/env bash
# End-to-end tests of the Windows patch program (x86_64 build) under wine64:
# the uninstall record is set with `reg`, the program is driven by the
# driver program as a user would, and what its dialogs and message boxes show
# is checked. A screenshot of the main dialog lands in build/win64/.
#
#   tests/win/run_e2e.sh [build-dir]      (default build/win64)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win64}
wine=$root/scripts/wine.sh
. "$root/scripts/wine_session.sh"
wine_session_begin
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
exe=$(winpath "$build/app/VermorePatch.exe")
driver=$build/tests/win/e2e_driver.exe
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア'
failures=0

run() {
  echo "== $1"
  shift
  if ! "$wine" "$driver" "$exe" "$@"; then
    echo "-- FAILED"
    failures=$((failures + 1))
  fi
}

display_version() {
  "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $2 " " $3}'
}

"$wine" reg delete "$key" /f >/dev/null 2>&1

run "not installed: the message, and the dialog stays; the version dialog; Escape ends" \
  main "shot:$(winpath "$build/e2e-main-dialog.bmp")" \
  enter box:stop:0 alive enter box:stop:0 alive version alive escape exit

"$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d 1.00 /f >/dev/null
run "record without InstallLocation counts as not installed" main enter box:stop:0 alive escape exit

check_version() {
  local got
  got=$(display_version)
  if [ "$got" != "REG_SZ $1" ]; then
    echo "-- FAILED: DisplayVersion is '$got', want $1"
    failures=$((failures + 1))
  fi
}

game=${WINEPREFIX:-$root/build/wineprefix}/drive_c/Games/ヴェルモア
rm -rf "$game"
mkdir -p "$game"
"$wine" reg add "$key" /v InstallLocation /t REG_SZ /d 'C:\Games\ヴェルモア' /f >/dev/null
run "installed, a directory of the patch missing in the game: the copy error, the dialog ends" \
  main enter box:stop:2 exit
check_version 1.00

mkdir -p "$game/data"
printf 'the old readme, longer than the new one ...............................................................' > "$game/readme.txt"
run "installed: every file written, the version stamped, the success message" \
  main enter box:information:3 exit
check_version 1.01
if ! diff -r "$root/app/demo/patch" "$game" >/dev/null; then
  echo "-- FAILED: the game differs from the patch: $(diff -rq "$root/app/demo/patch" "$game")"
  failures=$((failures + 1))
fi
"$wine" reg delete "$key" /f >/dev/null 2>&1
rm -rf "$game"

if [ -f "$build/e2e-main-dialog.bmp" ] && command -v convert >/dev/null; then
  convert "$build/e2e-main-dialog.bmp" "$build/e2e-main-dialog.png" && rm -f "$build/e2e-main-dialog.bmp"
fi

echo "windows end-to-end: $failures failure(s)"
exit $((failures > 0))
