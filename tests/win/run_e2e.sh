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
. "$(dirname "$0")/../e2e/lib.sh"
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
  printf 'the old readme, longer than the new one ...............................................................' > "$game/readme.txt"
  run "installed, a file of the game in use: Cancel in the question, the copy error naming it, nothing changed" \
    'lock:C:\Games\ヴェルモア\readme.txt' main enter cancel:readme.txt box:stop:2:readme.txt exitcode:4
  check_version 1.00
  if [ -e "$game/data" ] || [ "$(ls -A "$game")" != readme.txt ]; then
    echo "-- FAILED [$locale]: the game changed after Cancel: $(ls -A "$game")"
    failures=$((failures + 1))
  fi

  run "installed: every file written (the missing directory created), the version stamped, the success message" \
    main enter box:information:3 exitcode:0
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


# The patch applied for real, once, in the first locale's prefix.
locale=${locales[0]}
export KRT_WINE_LOCALE=$locale
case "$locale" in
  ja_JP.UTF-8) export WINEPREFIX=$root/build/wineprefix ;;
  *) export WINEPREFIX=$root/build/wineprefix-${locale%%.*} ;;
esac

# ---------------------------------------------------------------------------
# The patch applied for real: each scenario attaches its own archive to a copy
# of the program (with the native vermore-pack; hostile names are written by
# the native e2e-make-archive), builds the game with installer-style
# "uninst.log" files, and checks the box, the files, the logs and the record.
pack=$root/build/debug/tools/vermore-pack
make_archive=$root/build/debug/tests/e2e/e2e-make-archive
apply_work=$build/e2e-apply
drive_c=${WINEPREFIX:-$root/build/wineprefix}/drive_c
note_failure() { echo "-- FAILED: $*"; failures=$((failures + 1)); }
fail() { note_failure "$@"; }  # the shared helpers count failures in these words
# A copy of the program carrying <archive>, as <dir>/VermorePatch.exe.
carrying() {
  mkdir -p "$1"
  "$pack" attach --no-verify "$build/app/VermorePatch.exe" "$2" -o "$1/VermorePatch.exe" >/dev/null ||
    note_failure "attach $2"  # damaged archives too
}
# The record: InstallLocation <windows path>, DisplayVersion 1.00.
install_record() {
  "$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d 1.00 /f >/dev/null
  "$wine" reg add "$key" /v InstallLocation /t REG_SZ /d "$1" /f >/dev/null
}
applied() {  # <program dir> <label>: success, "1.01" while the box is open
  run_with "$2" "$(winpath "$1/VermorePatch.exe")" main enter boxversion:1.01 box:information:3 exit
}
refused() {  # <program dir> <label> <exit code> [driver steps before enter]: the copy error, the version kept
  local dir=$1 label=$2 code=$3
  shift 3
  run_with "$label" "$(winpath "$dir/VermorePatch.exe")" "$@" main enter box:stop:2 "exitcode:$code"
  check_version 1.00
}
# Like run, with the program named by the scenario.
run_with() { local label=$1; shift; echo "== $label"; "$wine" "$driver" "$@" || { echo "-- FAILED"; failures=$((failures + 1)); }; }

rm -rf "$apply_work"
mkdir -p "$apply_work"
patch=$apply_work/patch1
mkdir -p "$patch/data" "$patch/サウンド"
printf 'new readme\n' > "$patch/readme.txt"
printf 'ゲーム設定\n' > "$patch/設定.ini"
head -c 65536 /dev/urandom > "$patch/data/exact.bin"
head -c 65537 /dev/urandom > "$patch/data/over.bin"
: > "$patch/data/empty.bin"
printf 'bgm' > "$patch/サウンド/曲.ogg"
"$pack" build "$patch" "$apply_work/patch1.orv" >/dev/null || note_failure "pack patch1"
carrying "$apply_work/p1" "$apply_work/patch1.orv"

game=$drive_c/Games/適用/ヴェルモア
rm -rf "$drive_c/Games/適用"
mkdir -p "$game/data" "$game/サウンド"
installer_log "$game/uninst.log" 'C:\GAMES\適用\ヴェルモア' data
installer_log "$game/サウンド/uninst.log" 'c:\games\適用\ヴェルモア' サウンド
cp "$game/uninst.log" "$apply_work/root.before"
cp "$game/サウンド/uninst.log" "$apply_work/sound.before"
install_record 'C:\Games\適用\ヴェルモア'
applied "$apply_work/p1" "patch with logs: nested layout, case-folded paths, Japanese names, 0/65536/65537 bytes"
check_version 1.01
diff -r -x uninst.log "$patch" "$game" >/dev/null || note_failure "the game differs: $(diff -rq -x uninst.log "$patch" "$game")"
[ "$(gained "$apply_work/root.before" "$game/uninst.log")" = "$(printf '\t\t<file path="readme.txt"/>\n\t\t<file path="設定.ini"/>')" ] ||
  note_failure "root log gained: $(gained "$apply_work/root.before" "$game/uninst.log")"
[ "$(gained "$apply_work/sound.before" "$game/サウンド/uninst.log")" = "$(printf '\t\t\t<file path="曲.ogg"/>')" ] ||
  note_failure "sound log gained: $(gained "$apply_work/sound.before" "$game/サウンド/uninst.log")"
cp "$game/uninst.log" "$apply_work/root.after"
cp "$game/サウンド/uninst.log" "$apply_work/sound.after"
install_record 'C:\Games\適用\ヴェルモア'
applied "$apply_work/p1" "second run: no duplicates"
same "$apply_work/root.after" "$game/uninst.log" "the root log changed on the second run"
same "$apply_work/sound.after" "$game/サウンド/uninst.log" "the sound log changed on the second run"
: > "$game/サウンド/uninst.log"
install_record 'C:\Games\適用\ヴェルモア'
applied "$apply_work/p1" "an empty log becomes the declaration line alone"
[ "$(cat "$game/サウンド/uninst.log")" = $'<?xml version="1.0" encoding="utf-8"?>\r' ] || note_failure "empty log: $(od -c "$game/サウンド/uninst.log" | head -2)"

for last in 表 ソ 能; do
  folder=$drive_c/Games/適用/ソフト$last
  mkdir -p "$folder/data" "$folder/サウンド" "${folder}data"
  install_record "C:\\Games\\適用\\ソフト$last"
  applied "$apply_work/p1" "install folder ending in $last"
  [ "$(cat "$folder/readme.txt" 2>/dev/null)" = "new readme" ] || note_failure "readme.txt not inside ソフト$last"
  [ -z "$(ls -A "${folder}data")" ] || note_failure "files written into the sibling folder ソフト${last}data"
done

patch=$apply_work/patch2
mkdir -p "$patch/a" "$patch/b/c"
printf '0' > "$patch/0.txt"; printf 'a' > "$patch/a/a.bin"; printf 'b' > "$patch/b/b.bin"; printf 'c' > "$patch/b/c/c.bin"
"$pack" build "$patch" "$apply_work/patch2.orv" >/dev/null || note_failure "pack patch2"
carrying "$apply_work/p2" "$apply_work/patch2.orv"
game=$drive_c/Games/適用/missing
mkdir -p "$game/a"
installer_log "$game/uninst.log" 'C:\Games\適用\missing' a
installer_log "$game/a/uninst.log" 'C:\Games\適用\missing\a'
cp "$game/uninst.log" "$apply_work/missing.before"
install_record 'C:\Games\適用\missing'
applied "$apply_work/p2" "missing subdirectories are created and listed in the log above them"
diff -r -x uninst.log "$patch" "$game" >/dev/null || note_failure "the game differs: $(diff -rq -x uninst.log "$patch" "$game")"
[ "$(gained "$apply_work/missing.before" "$game/uninst.log")" = "$(printf '\t\t<file path="0.txt"/>\n\t\t<directory path="b">\n\t\t\t<file path="b.bin"/>\n\t\t\t<directory path="c">\n\t\t\t\t<file path="c.bin"/>\n\t\t\t</directory>\n\t\t</directory>')" ] ||
  note_failure "root log gained: $(gained "$apply_work/missing.before" "$game/uninst.log")"
[ -z "$(find "$game" -name '~vmp*' -o -name '~vermore-patch.journal*')" ] || note_failure "transaction files left behind"

# A damaged compressed entry: refused before anything changes.
patch=$apply_work/patch-damaged
mkdir -p "$patch/data"
printf 'first' > "$patch/a.txt"
# Random letters of base64: compressed (and smaller so, or it would be stored raw).
head -c 200000 /dev/urandom | base64 -w 0 > "$patch/data/big.bin"
"$pack" build --rule "big.bin=orvas_code" "$patch" "$apply_work/damaged-entry.orv" >/dev/null || note_failure "pack damaged"
size=$(stat -c %s "$apply_work/damaged-entry.orv")
byte=$(od -An -tu1 -j $((size / 2)) -N1 "$apply_work/damaged-entry.orv" | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 0xFF)))" | dd of="$apply_work/damaged-entry.orv" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
carrying "$apply_work/damaged-entry" "$apply_work/damaged-entry.orv"
game=$drive_c/Games/適用/damaged-entry
mkdir -p "$game/data"
printf 'old a' > "$game/a.txt"
installer_log "$game/uninst.log" 'C:\Games\適用\damaged-entry'
state=$(tree_state "$game")
install_record 'C:\Games\適用\damaged-entry'
run_with "a damaged compressed entry: the box names it and its reason, nothing changed" \
  "$(winpath "$apply_work/damaged-entry/VermorePatch.exe")" main enter 'box:stop:2:big.bin' exitcode:5
check_version 1.00
[ "$(tree_state "$game")" = "$state" ] || note_failure "the game changed after a damaged entry"

game=$drive_c/Games/適用/held
mkdir -p "$game/data" "$game/サウンド"
printf 'kept' > "$game/readme.txt"
installer_log "$game/uninst.log" 'C:\Games\適用\held'
cp "$game/uninst.log" "$apply_work/held.before"
install_record 'C:\Games\適用\held'
state=$(tree_state "$game")
run_with "a target file held open by another program: Cancel leaves the game unchanged" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" 'lock:C:\Games\適用\held\readme.txt' main enter \
  cancel:readme.txt box:stop:2:readme.txt exitcode:4
check_version 1.00
[ "$(tree_state "$game")" = "$state" ] || note_failure "the game changed after Cancel"
install_record 'C:\Games\適用\held'
run_with "a target file held open by another program: Retry after it is let go applies the patch" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" 'lock:C:\Games\適用\held\readme.txt' main enter \
  retry:readme.txt boxversion:1.01 box:information:3 exitcode:0
check_version 1.01
[ "$(cat "$game/readme.txt")" = "new readme" ] || note_failure "the held file was not replaced after Retry"
printf 'kept' > "$game/readme.txt"
cp "$apply_work/held.before" "$game/uninst.log"
if chattr +i "$game/readme.txt" 2>/dev/null; then
  install_record 'C:\Games\適用\held'
  refused "$apply_work/p1" "a read-only target file" 1
  chattr -i "$game/readme.txt"
  [ "$(cat "$game/readme.txt")" = kept ] || note_failure "the read-only file changed"
fi
chmod 0444 "$game/readme.txt"  # the read-only attribute
install_record 'C:\Games\適用\held'
run_with "a file with the read-only attribute: the copy error naming it" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" main enter box:stop:2:readme.txt exitcode:1
check_version 1.00
chmod 0644 "$game/readme.txt"
[ "$(cat "$game/readme.txt")" = kept ] || note_failure "the read-only file changed"
# Silent runs: no window from start to end, the outcome in the exit code and
# the log.
silent_log=$drive_c/Games/適用/silent.log
logged() { tr -d '\r' <"$silent_log" 2>/dev/null | grep -qxF -- "$1" || note_failure "the log lacks: $1 ($(cat "$silent_log" 2>/dev/null))"; }
install_record 'C:\Games\適用\held'
state=$(tree_state "$game")
rm -f "$silent_log"
run_with "silent: a file in use fails the patch without a question (exit 4)" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" arg:/S 'arg:/log=C:\Games\適用\silent.log' \
  'lock:C:\Games\適用\held\readme.txt' nowindow exitcode:4
check_version 1.00
[ "$(tree_state "$game")" = "$state" ] || note_failure "the game changed in a silent run with a file in use"
logged 'install location: C:\Games\適用\held\'
grep -qF '(exit 4): C:\Games\適用\held\readme.txt: the file is in use by another program' "$silent_log" ||
  note_failure "the log does not give the file in use: $(cat "$silent_log")"
rm -f "$silent_log"
run_with "silent: applied (exit 0), the log lists each file" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" arg:/silent 'arg:/LOG=C:\Games\適用\silent.log' nowindow exitcode:0
check_version 1.01
[ "$(cat "$game/readme.txt")" = "new readme" ] || note_failure "readme.txt not replaced by the silent run"
logged 'written: C:\Games\適用\held\readme.txt'
logged 'written: C:\Games\適用\held\サウンド\曲.ogg'
logged 'outcome: applied (exit 0)'
printf 'kept' > "$game/readme.txt"
cp "$apply_work/held.before" "$game/uninst.log"
"$wine" reg delete "$key" /f >/dev/null 2>&1
run_with "silent: not installed (exit 2)" "$(winpath "$apply_work/p1/VermorePatch.exe")" arg:/S nowindow exitcode:2
run_with "/? shows the usage" "$(winpath "$apply_work/p1/VermorePatch.exe")" 'arg:/?' usage:/silent exitcode:0
run_with "an unknown switch: the usage and exit 1" "$(winpath "$apply_work/p1/VermorePatch.exe")" arg:/x \
  'usage:unknown option: /x' exitcode:1
install_record 'C:\Games\適用\held'
run_with "a log held by another program: the copy succeeds, the log is untouched" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" 'lock:C:\Games\適用\held\uninst.log' main enter boxversion:1.01 box:information:3 exit
same "$apply_work/held.before" "$game/uninst.log" "the held log changed"

game=$drive_c/Games/適用/partial
mkdir -p "$game/data" "$game/サウンド"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n\t<directory path="C:\\Games\\適用\\partial">\r\n\t\t</stray>\r\n\t\t<file path="game.exe"/>\r\n\t</directory>\r\n</setup>\r\n' > "$game/uninst.log"
cp "$game/uninst.log" "$apply_work/partial.before"
install_record 'C:\Games\適用\partial'
applied "$apply_work/p1" "a log that reads only in part is left byte for byte"
same "$apply_work/partial.before" "$game/uninst.log" "the partly read log changed"

game=$drive_c/Games/適用/hostile/ヴェルモア
mkdir -p "$game/a"
n=0
for name in ".." "." '..\escape.txt' "../escape.txt" "C:escape.txt" 'a\escape.txt' $'\x81/escape.txt' dir; do
  n=$((n + 1))
  if [ "$name" = dir ]; then
    "$make_archive" "$apply_work/hostile$n.orv" "$(hex ok.txt)=ok" "$(hex ..)/" "$(hex escape.txt)=bad" / || note_failure "archive $n"
  else
    "$make_archive" "$apply_work/hostile$n.orv" "$(hex ok.txt)=ok" "$(hex "$name")=bad" || note_failure "archive $n"
  fi
  carrying "$apply_work/h$n" "$apply_work/hostile$n.orv"
  install_record 'C:\Games\適用\hostile\ヴェルモア'
  refused "$apply_work/h$n" "an entry named $name is refused" 5
done
found=$(find "$drive_c/Games/適用/hostile" -type f)  # not even ok.txt: a refused patch writes nothing
[ -z "$found" ] || note_failure "files written: $found"
[ -e "$drive_c/escape.txt" ] && note_failure "escape.txt written at the drive root"

game=$drive_c/Games/適用/damaged
mkdir -p "$game/data" "$game/サウンド"
cp "$apply_work/patch1.orv" "$apply_work/damaged-header.orv"
printf 'XXXXXXXX' | dd of="$apply_work/damaged-header.orv" bs=1 seek=0 conv=notrunc 2>/dev/null
head -c 100 "$apply_work/patch1.orv" > "$apply_work/cut-100.orv"
head -c $(($(stat -c %s "$apply_work/patch1.orv") / 2)) "$apply_work/patch1.orv" > "$apply_work/cut-half.orv"
for archive in damaged-header cut-100; do
  carrying "$apply_work/$archive" "$apply_work/$archive.orv"
  install_record 'C:\Games\適用\damaged'
  run_with "$archive archive: no patch data, no crash" "$(winpath "$apply_work/$archive/VermorePatch.exe")" main enter box:stop:1 exit
  check_version 1.00
done
carrying "$apply_work/cut-half" "$apply_work/cut-half.orv"
install_record 'C:\Games\適用\damaged'
refused "$apply_work/cut-half" "an archive cut in half: the copy error, no crash" 5
# A link planted in the game folder (Windows sees a reparse point, as for a
# junction): refused, nothing written through it.
game=$drive_c/Games/適用/linked
mkdir -p "$game/サウンド" "$drive_c/Games/適用/outside"
ln -s ../outside "$game/data"
install_record 'C:\Games\適用\linked'
run_with "a link in the game folder: refused, nothing written through it" \
  "$(winpath "$apply_work/p1/VermorePatch.exe")" main enter 'box:stop:2:data' exitcode:1
check_version 1.00
[ -z "$(ls -A "$drive_c/Games/適用/outside")" ] || note_failure "files written through the link"
[ -z "$(ls -A "$game/サウンド")" ] || note_failure "the game changed although the patch was refused"

# Killed at random instants while it patches: the next start completes or
# undoes the patch, and the game is then wholly the old or the new release.
patch=$apply_work/patch-kill
mkdir -p "$patch/data" "$patch/新"
for i in $(seq 1 120); do head -c $((i * 997)) /dev/urandom > "$patch/data/f$i.bin"; done
printf 'new readme\n' > "$patch/readme.txt"
printf 'n' > "$patch/新/n.txt"
"$pack" build --rule '*1.bin=orvas_code' --rule '*2.bin=crypt32' "$patch" "$apply_work/kill.orv" >/dev/null ||
  note_failure "pack kill"
carrying "$apply_work/kill" "$apply_work/kill.orv"
game=$drive_c/Games/適用/kill
kill_reset() {
  rm -rf "$game"
  mkdir -p "$game/data"
  for i in $(seq 1 120 | awk 'NR % 2'); do printf 'old %s' "$i" > "$game/data/f$i.bin"; done
  printf 'old readme' > "$game/readme.txt"
  installer_log "$game/uninst.log" 'C:\Games\適用\kill'
  install_record 'C:\Games\適用\kill'
}
kill_reset
old_state=$(tree_state "$game")
run_with "kill harness: a clean run" "$(winpath "$apply_work/kill/VermorePatch.exe")" main enter box:information:3 exitcode:0
new_state=$(tree_state "$game")
for delay in 0 150 300 450 600 750 900 1100 1300 1600 2000 2500; do
  kill_reset
  echo "== kill harness: terminated after $delay ms, then started again"
  "$wine" "$driver" "$(winpath "$apply_work/kill/VermorePatch.exe")" main enter "kill:$delay" >/dev/null
  "$wine" "$driver" "$(winpath "$apply_work/kill/VermorePatch.exe")" main escape exitcode:0 >/dev/null ||
    note_failure "the start after a kill at $delay ms"
  state=$(tree_state "$game")
  version=$("$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}')
  if [ "$state" = "$old_state" ]; then
    [ "$version" = 1.00 ] || note_failure "killed at $delay ms: the old game with version $version"
    echo "   the old release"
  elif [ "$state" = "$new_state" ]; then
    [ "$version" = 1.01 ] || note_failure "killed at $delay ms: the new game with version $version"
    echo "   the new release"
  else
    note_failure "killed at $delay ms: neither release: $(diff <(echo "$new_state") <(echo "$state") | head -5)"
  fi
done

# A patch made from two releases with its manifest (the resource
# IDR_MANIFEST): release 1 becomes release 2 exactly, with removals; then it
# is already applied; a third release is refused; nothing is written when
# refused.
r1=$apply_work/release-1.00
r2=$apply_work/release-1.01
rm -rf "$r1" "$r2"
mkdir -p "$r1/data" "$r1/旧フォルダ"
printf 'game 1.00' > "$r1/game.exe"
printf 'same' > "$r1/same.txt"
printf 'readme 1.00' > "$r1/はじめに.txt"
printf 'goes' > "$r1/data/old.bin"
printf 'old folder' > "$r1/旧フォルダ/a.txt"
cp -r "$r1" "$r2"
printf 'game 1.01 longer' > "$r2/game.exe"
printf 'readme 1.01' > "$r2/はじめに.txt"
rm -r "$r2/data/old.bin" "$r2/旧フォルダ"
mkdir -p "$r2/新フォルダ"
printf 'new' > "$r2/新フォルダ/new.txt"
"$pack" build -q --from "$r1" --to "$r2" --applies-to 1.00 "$apply_work/release.orv" || note_failure "pack release"
carrying "$apply_work/release" "$apply_work/release.orv"
game=$drive_c/Games/適用/release
manifest_reset() {  # <tree>
  rm -rf "$game" && mkdir -p "$(dirname "$game")" && cp -r "$1" "$game"
  installer_log "$game/uninst.log" 'C:\Games\適用\release' 旧フォルダ
  install_record 'C:\Games\適用\release'
}
manifest_reset "$r1"
run_with "manifest: release 1 becomes release 2" "$(winpath "$apply_work/release/VermorePatch.exe")" \
  arg:/S nowindow exitcode:0
check_version 1.01
diff -r -x uninst.log "$r2" "$game" >/dev/null || note_failure "not release 2: $(diff -rq -x uninst.log "$r2" "$game")"
state=$(tree_state "$game")
run_with "manifest: already applied, nothing written" "$(winpath "$apply_work/release/VermorePatch.exe")" \
  main enter box:information:4 exitcode:8
[ "$(tree_state "$game")" = "$state" ] || note_failure "the game changed when already applied"
manifest_reset "$r1"
printf 'game 0.99' > "$game/game.exe"
state=$(tree_state "$game")
run_with "manifest: another release, refused" "$(winpath "$apply_work/release/VermorePatch.exe")" \
  main enter 'box:stop:5:game.exe' exitcode:9
[ "$(tree_state "$game")" = "$state" ] || note_failure "the game changed when refused"
check_version 1.00

"$wine" reg delete "$key" /f >/dev/null 2>&1
rm -rf "$drive_c/Games/適用"

echo "windows end-to-end (${locales[*]}): $failures failure(s)"
exit $((failures > 0))
