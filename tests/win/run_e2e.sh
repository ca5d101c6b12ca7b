#!/usr/bin/env bash
# End-to-end tests of the Windows patch program (x86_64 build) under wine64,
# once per system code page: Japanese (ja_JP.UTF-8, 932), and as players
# whose Windows is set to another language, English (en_US.UTF-8, 1252) and
# Simplified Chinese (zh_CN.UTF-8, 936). Each locale has its own prefix,
# made once and kept. The uninstall record is set with `reg`, the program is
# driven by the driver program as a user would, and what its dialogs and
# message boxes show is checked; the game is found at C:\Games\ヴェルモア and
# gets the patch's files, Japanese names included. A screenshot of the main
# dialog per locale lands in the build directory (e2e-main-dialog-<locale>.png).
#
#   tests/win/run_e2e.sh [build-dir [locale...]]   (default build/win64, all three)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win64}
shift $(($# > 0 ? 1 : 0))
locales=("$@")
[ ${#locales[@]} -gt 0 ] || locales=(ja_JP.UTF-8 en_US.UTF-8 zh_CN.UTF-8)
wine=$root/scripts/wine.sh
. "$root/scripts/wine_session.sh"
wine_session_begin
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
exe=$(winpath "$build/app/VermorePatch.exe")
driver=$build/tests/win/e2e_driver.exe
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア'
failures=0

# The program carrying a large patch (512 files of 32 KiB), made once per
# build of the program with the native publisher's tool.
large=$build/e2e-large
pack=${KRT_HOST_PACK_TOOL:-$root/build/debug/tools/vermore-pack}
large_game() {
  saved_exe=$exe
  if [ ! -f "$large/VermorePatch.exe" ] || [ "$build/app/VermorePatch.exe" -nt "$large/VermorePatch.exe" ]; then
    rm -rf "$large"
    mkdir -p "$large/patch/data"
    # Many files: under wine each file's creation costs more than its bytes.
    seq 1 100000000 | head -c 16M | split -b 32K -d -a 4 - "$large/patch/data/part-"
    "$pack" build "$large/patch" "$large/patch.orv" >/dev/null &&
      "$pack" attach "$build/app/VermorePatch.exe" "$large/patch.orv" -o "$large/VermorePatch.exe" >/dev/null
    rm -f "$large/patch.orv"
  fi
  exe=$(winpath "$large/VermorePatch.exe")
}

suite() {  # runs every case under $locale
  shot=$build/e2e-main-dialog-${locale%%.*}
  run() {
    echo "== [$locale] $1"
    shift
    if ! "$wine" "$driver" "$exe" "$@"; then
      echo "-- FAILED [$locale]"
      failures=$((failures + 1))
    fi
  }

  display_version() {
    "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $2 " " $3}'
  }

  "$wine" reg delete "$key" /f >/dev/null 2>&1

  run "not installed: the message, and the dialog stays; the version dialog; Escape ends" \
    main "shot:$(winpath "$shot.bmp")" \
    enter "boxshot:$(winpath "$shot-box.bmp")" box:stop:0 alive enter box:stop:0 alive version alive escape exit

  "$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d 1.00 /f >/dev/null
  run "record without InstallLocation counts as not installed" main enter box:stop:0 alive escape exit

  check_version() {
    local got
    got=$(display_version)
    if [ "$got" != "REG_SZ $1" ]; then
      echo "-- FAILED [$locale]: DisplayVersion is '$got', want $1"
      failures=$((failures + 1))
    fi
  }

  game=$WINEPREFIX/drive_c/Games/ヴェルモア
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
    echo "-- FAILED [$locale]: the game differs from the patch: $(diff -rq "$root/app/demo/patch" "$game")"
    failures=$((failures + 1))
  fi
  if [ "$locale" = "${locales[0]}" ]; then
    # A patch large enough to watch the program while it copies.
    large_game
    rm -rf "$game"
    mkdir -p "$game/data"
    "$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d 1.00 /f >/dev/null
    run "a large patch: the dialog answers and its buttons are disabled while it copies" \
      main enter busy box:information:3 exit
    check_version 1.01
    if ! diff -r "$large/patch" "$game" >/dev/null; then
      echo "-- FAILED [$locale]: the game differs from the large patch"
      failures=$((failures + 1))
    fi
    exe=$saved_exe
  fi
  "$wine" reg delete "$key" /f >/dev/null 2>&1
  rm -rf "$game"

  for image in "$shot" "$shot-box"; do
    if [ -f "$image.bmp" ] && command -v convert >/dev/null; then
      convert "$image.bmp" "$image.png" && rm -f "$image.bmp"
    fi
  done
}

for locale in "${locales[@]}"; do
  export KRT_WINE_LOCALE=$locale
  case "$locale" in
    ja_JP.UTF-8) export WINEPREFIX=$root/build/wineprefix ;;
    *) export WINEPREFIX=$root/build/wineprefix-${locale%%.*} ;;
  esac
  suite
done

echo "windows end-to-end (${locales[*]}): $failures failure(s)"
exit $((failures > 0))
