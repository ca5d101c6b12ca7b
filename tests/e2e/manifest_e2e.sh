#!/usr/bin/env bash
# End-to-end tests of a patch that knows what it is for: two releases of a
# small game (changed, added and removed files, a new and a removed folder,
# Japanese names) made into a patch with the publisher's tool, its manifest
# carried by a copy of the native patch program, then applied to release 1
# (which becomes exactly release 2, logs included), to release 2 (already
# applied), to a third release and to a newer version (refused), and from a
# damaged raw entry (refused); `vermore-pack check` judges each game. The
# changed data file travels as a delta against release 1: applied, it gives
# release 2's file exactly; a game whose old file was modified is refused
# with the file named, before anything changes.
#
#   manifest_e2e.sh <vermore-patch> <vermore-pack> <work-dir>
set -uo pipefail
. "$(dirname "$0")/lib.sh"
program=$1
pack=$2
work=$3
rm -rf "$work"
mkdir -p "$work/cwd"
export VERMORE_REGISTRY=$work/registry.txt
failures=0
case=""
output=""

winpath() { printf '%s' "$1" | tr / '\\'; }
record() {  # <game> <DisplayVersion>
  {
    echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
    echo "\"DisplayVersion\"=sz:$2"
    echo "\"InstallLocation\"=sz:$(winpath "$1")"
  } > "$VERMORE_REGISTRY"
}
version() { sed -n 's/^"DisplayVersion"=sz://p' "$VERMORE_REGISTRY"; }
# The file paths a log lists below its directory element, sorted, nested
# directory elements as "<dir>/<file>" (an element the writer continued on
# a second line, as a long path makes it, read as one line).
listed() {
  joined "$1" | awk '
    /<directory path=.*\/>/ { next }
    /<directory path=/ { depth++; if (depth > 1) { match($0, /path="[^"]*"/); stack[depth] = substr($0, RSTART + 6, RLENGTH - 7) } }
    /<\/directory>/ { depth-- }
    /<file path=/ { match($0, /path="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7); prefix = "";
                    for (i = 2; i <= depth; i++) prefix = prefix stack[i] "/"; print prefix name }' | sort
}

# --- the releases -------------------------------------------------------------
r1=$work/release-1.00
r2=$work/release-1.01
r3=$work/release-0.99
mkdir -p "$r1/data" "$r1/旧フォルダ/中" "$r1/セーブ"
printf 'game 1.00' > "$r1/game.exe"
printf 'same in both' > "$r1/same.txt"
printf 'readme of 1.00\n' > "$r1/はじめに.txt"
printf '[sound]\nvolume=5\n' > "$r1/設定.ini"
head -c 70000 /dev/urandom > "$r1/data/maps.bin"
printf 'goes away' > "$r1/data/old.bin"
printf 'old folder' > "$r1/旧フォルダ/a.txt"
printf 'deeper' > "$r1/旧フォルダ/中/b.txt"
printf 'template' > "$r1/セーブ/template.sav"
cp -r "$r1" "$r2"
printf 'game 1.01, a longer executable' > "$r2/game.exe"
printf 'readme of 1.01\n' > "$r2/はじめに.txt"
printf '[sound]\nvolume=7\n' > "$r2/設定.ini"
head -c 100 /dev/urandom >> "$r2/data/maps.bin"
rm -r "$r2/data/old.bin" "$r2/旧フォルダ" "$r2/セーブ/template.sav"
mkdir -p "$r2/新フォルダ/奥"
printf 'new in 1.01' > "$r2/新フォルダ/new.txt"
printf 'deep new' > "$r2/新フォルダ/奥/deep.bin"
printf 'news' > "$r2/news.txt"
cp -r "$r1" "$r3"
printf 'game 0.99' > "$r3/game.exe"

# --- the patch ------------------------------------------------------------------
"$pack" build -q -f --from "$r1" --to "$r2" --applies-to 1.00 --unchecked '*.ini' \
  --rule '*.bin=orvas_code' --rule '*.exe=crypt32' "$work/patch.orv" || fail "build failed"
[ -s "$work/patch.orv.manifest" ] || fail "no manifest beside the archive"
# The changed data file is a delta (its old release is 70 000 bytes of
# noise: the whole file would be as large); the small changed files stay whole.
json=$("$pack" list --json "$work/patch.orv" --manifest "$work/patch.orv.manifest")
grep -qF '"path": "data/maps.bin", "type": "raw", "size": 70100,' <<<"$json" || fail "maps.bin: $json"
grep -F '"path": "data/maps.bin"' <<<"$json" | grep -qF '"delta": true' || fail "maps.bin is not a delta: $json"
[ "$(grep -c '"delta": true' <<<"$json")" = 1 ] || fail "other deltas: $json"
bare=$work/bare
bare_program "$program" "$bare"
patcher=$work/p/vermore-patch
mkdir -p "$work/p"
"$pack" attach -q "$bare" "$work/patch.orv" -o "$patcher" || fail "attach failed"
chmod +x "$patcher"

# A game installed as release <tree>: its files, the installer's logs (the
# top folder's and one in "data"), the record with <version>.
game=$work/games/ヴェルモア
install() {  # <tree> <version>
  rm -rf "$game" && mkdir -p "$(dirname "$game")" && cp -r "$1" "$game"
  local top data
  top=$(cd "$game" && find . -maxdepth 1 -type f | sed 's|^\./||' | sort)
  data=$(cd "$game/data" && ls | sort)
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<setup>'
    printf '\t<directory path="%s">\n' "$(winpath "$game")"
    while read -r f; do printf '\t\t<file path="%s"/>\n' "$f"; done <<<"$top"
    for d in 旧フォルダ セーブ; do
      [ -d "$game/$d" ] || continue
      printf '\t\t<directory path="%s">\n' "$d"
      (cd "$game/$d" && find . -maxdepth 1 -type f | sed 's|^\./||' | sort) | while read -r f; do printf '\t\t\t<file path="%s"/>\n' "$f"; done
      printf '\t\t</directory>\n'
    done
    printf '\t</directory>\n</setup>\n'
  } | crlf > "$work/top.log"
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    printf '<setup>\n\t<directory path="%s">\n' "$(winpath "$game/data")"
    while read -r f; do printf '\t\t<file path="%s"/>\n' "$f"; done <<<"$data"
    printf '\t</directory>\n</setup>\n'
  } | crlf > "$game/data/uninst.log"
  mv "$work/top.log" "$game/uninst.log"
  record "$game" "$2"
}
silent() {  # <want status>
  rm -f "$work/run.log"
  [ -p "$work/silent-in" ] || mkfifo "$work/silent-in"
  (cd "$work/cwd" && timeout 60 "$patcher" --yes --log "$work/run.log" <>"$work/silent-in" >"$work/out" 2>"$work/stderr")
  local status=$?
  [ "$status" = "$1" ] || fail "exit status $status, want $1 (stderr: $(cat "$work/stderr"); log: $(cat "$work/run.log" 2>/dev/null))"
  output=$(cat "$work/run.log" 2>/dev/null)
}
interactive() {  # <want status>: Enter starts, Enter closes the outcome box
  (cd "$work/cwd" && printf '\n\n' | timeout 60 "$patcher" >"$work/out" 2>&1)
  local status=$?
  [ "$status" = "$1" ] || fail "exit status $status, want $1: $(cat "$work/out")"
  output=$(cat "$work/out")
}
checked() {  # <want status> : vermore-pack check of the program against the game
  "$pack" check -q "$patcher" "$game" >/dev/null 2>"$work/check-err"
  local status=$?
  [ "$status" = "$1" ] || fail "check: exit $status, want $1 ($(cat "$work/check-err"))"
}

# ---------------------------------------------------------------------------
case="release 1 becomes exactly release 2, logs included"
install "$r1" 1.00
checked 1
silent 0
diff -r -x uninst.log "$r2" "$game" >/dev/null || fail "the game is not release 2: $(diff -rq -x uninst.log "$r2" "$game")"
[ "$(version)" = 1.01 ] || fail "version $(version)"
no_leftovers "$game"
want=$(cd "$r2" && { find . -maxdepth 1 -type f; find 新フォルダ セーブ -type f; } | sed 's|^\./||' | sort)
[ "$(listed "$game/uninst.log")" = "$want" ] || fail "top log lists: $(listed "$game/uninst.log") want: $want"
[ "$(listed "$game/data/uninst.log")" = "maps.bin" ] || fail "data log lists: $(listed "$game/data/uninst.log")"
! grep -q '旧フォルダ' "$game/uninst.log" || fail "the removed folder is still listed: $(cat "$game/uninst.log")"
grep -qF "removed: $game/data/old.bin" <<<"$output" || fail "the log does not name the removed file: $output"
[ "$(tail -n 1 <<<"$output")" = "outcome: applied (exit 0)" ] || fail "outcome line: $output"
checked 0

case="release 2: already applied, nothing written"
state=$(tree_state "$game")
silent 8
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
grep -qF "outcome: already applied, nothing written (exit 8)" <<<"$output" || fail "log: $output"
interactive 8
has "[MessageBox type=0x40 caption=vermore-patch] パッチはすでに適用されています。"
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"

case="release 2 with no version recorded: the content says it is applied"
sed -i '/DisplayVersion/d' "$VERMORE_REGISTRY"
silent 8

case="a third release: refused, naming what was found, nothing written"
install "$r3" 1.00
state=$(tree_state "$game")
checked 3
interactive 9
has "このパッチはインストールされているバージョンには適用できません。"
has "インストールされているバージョン：1.00"
has "このパッチを適用できるバージョン：1.00"
has "$(winpath "$game")\\game.exe"
has "ゲームのファイルは変更されていません。"
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
[ "$(version)" = 1.00 ] || fail "version $(version)"

case="a newer release: refused by its version, no downgrade"
install "$r2" 2.00
state=$(tree_state "$game")
silent 9
grep -qF "installed version 2.00, the patch is for 1.00" <<<"$output" || fail "log: $output"
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
[ "$(version)" = 2.00 ] || fail "version $(version)"

case="the player's settings (unchecked) may differ"
install "$r1" 1.00
printf '[sound]\nvolume=1\n' > "$game/設定.ini"
silent 0
cmp -s "$game/設定.ini" "$r2/設定.ini" || fail "settings not replaced"

case="a delta's old file modified: refused by the release check, naming it"
install "$r1" 1.00
printf 'X' | dd of="$game/data/maps.bin" bs=1 seek=5000 conv=notrunc status=none
state=$(tree_state "$game")
checked 3
interactive 9
has "このパッチはインストールされているバージョンには適用できません。"
has "$(winpath "$game")\\data\\maps.bin"
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
no_leftovers "$game"

case="the same patch with --no-delta: the whole file, release 1 becomes release 2"
"$pack" build -q -f --no-delta --from "$r1" --to "$r2" --applies-to 1.00 --unchecked '*.ini' \
  --rule '*.bin=orvas_code' --rule '*.exe=crypt32' "$work/whole.orv" || fail "build failed"
! grep -q 'delta=' "$work/whole.orv.manifest" || fail "a delta in: $(cat "$work/whole.orv.manifest")"
"$pack" attach -q -f "$bare" "$work/whole.orv" -o "$patcher" || fail "attach failed"
chmod +x "$patcher"
install "$r1" 1.00
silent 0
diff -r -x uninst.log "$r2" "$game" >/dev/null || fail "the game is not release 2: $(diff -rq -x uninst.log "$r2" "$game")"

case="a damaged raw entry is refused before anything changes"
"$pack" build -q -f --from "$r1" --to "$r2" --applies-to 1.00 "$work/raw.orv" || fail "build failed"
python3 - "$work/raw.orv" <<'PY' || fail "could not damage the archive"
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find(b"readme of 1.01")
if at < 0:
    sys.exit(1)
data[at] ^= 0x20  # "Readme": same size, no check value of the archive covers it
open(path, "wb").write(data)
PY
"$pack" attach -q -f --no-verify "$bare" "$work/raw.orv" -o "$patcher" || fail "attach failed"
chmod +x "$patcher"
install "$r1" 1.00
state=$(tree_state "$game")
silent 5
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
grep -qF "はじめに.txt" <<<"$output" || fail "the damaged file is not named: $output"
no_leftovers "$game"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all manifest end-to-end checks passed"
