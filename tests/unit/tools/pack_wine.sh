#!/usr/bin/env bash
# vermore-pack.exe of the x86_64 Windows build under wine64, on trees with
# Japanese names given on its command line: build from two releases, list,
# extract, check before and after, one bad usage; the archives it builds (one
# compressed and enciphered on three threads) are byte for byte the ones the
# native tool builds from the same trees.
#
#   tests/unit/tools/pack_wine.sh [build-dir] [native-tool]
#        (defaults build/win64 and build/debug/tools/vermore-pack)
set -uo pipefail
. "$(dirname "$0")/../../e2e/lib.sh"
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/win64}
native=${2:-$root/build/debug/tools/vermore-pack}
wine=$root/scripts/wine.sh
exe=$build/tools/vermore-pack.exe
work=$build/pack-wine
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
pack() { "$wine" "$exe" "$@" 2> "$work/err" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
failures=0

rm -rf "$work"
old=$work/旧版
new=$work/新版
mkdir -p "$old/データ/セーブ" "$new/データ/セーブ" "$new/データ/音声"
printf 'same' > "$old/説明.txt"
printf 'same' > "$new/説明.txt"
printf 'old map' > "$old/データ/地図.map"
printf 'new map' > "$new/データ/地図.map"
: > "$new/データ/セーブ/空.dat"
printf 'voice' > "$new/データ/音声/声.ogg"
printf 'removed' > "$old/データ/消える.txt"
export SOURCE_DATE_EPOCH=1700000000

case="build from two releases"
out=$(pack build --from "$(winpath "$old")" --to "$(winpath "$new")" "$(winpath "$work/パッチ.orv")")
status=$?
[ $status = 0 ] || fail "exit status $status: $(cat "$work/err")"
grep -qF 'changed  データ/地図.map' <<<"$out" || fail "plan: $out"
grep -qF 'added    データ/音声/声.ogg' <<<"$out" || fail "plan: $out"
# With the manifest a build from two releases writes, the patch removes it.
grep -qF 'removed  データ/消える.txt' <<<"$out" || fail "the removed file is not reported: $out"
[ -s "$work/パッチ.orv.manifest" ] || fail "no manifest beside the archive"

case="the same archive as the native tool's"
"$native" build -q --from "$old" --to "$new" "$work/native.orv" > /dev/null 2>&1 || fail "the native tool failed"
cmp -s "$work/native.orv" "$work/パッチ.orv" || fail "the archives differ"

case="compressed and enciphered on several threads: the native tool's archive"
for i in $(seq 1 24); do seq "$i" 3000 > "$new/データ/表$i.txt"; done
printf 'key' > "$work/key.txt"
rules=(--rule '*.map=crypt32' --rule '表1*.txt=orvas_crypt32' --type orvas_code --level 2 --password-file)
pack build -q -j 3 "${rules[@]}" "$(winpath "$work/key.txt")" "$(winpath "$new")" "$(winpath "$work/並列.orv")" > /dev/null ||
  fail "exit status $?: $(cat "$work/err")"
"$native" build -q -j 1 "${rules[@]}" "$work/key.txt" "$new" "$work/native-j1.orv" > /dev/null 2>&1 || fail "the native tool failed"
cmp -s "$work/native-j1.orv" "$work/並列.orv" || fail "the archives differ"
pack test --password-file "$(winpath "$work/key.txt")" "$(winpath "$work/並列.orv")" > /dev/null || fail "test: $(cat "$work/err")"
rm -f "$new"/データ/表*.txt

case="list"
out=$(pack list "$(winpath "$work/パッチ.orv")")
for path in 'データ/' 'データ/地図.map' 'データ/セーブ/空.dat' 'データ/音声/声.ogg'; do
  grep -qE "  $path\$" <<<"$out" || fail "no $path in: $out"
done
grep -qF '2023-11-14 22:13:20' <<<"$out" || fail "time stamps: $out"

case="extract"
pack extract "$(winpath "$work/パッチ.orv")" "$(winpath "$work/展開")" > /dev/null || fail "exit status $?: $(cat "$work/err")"
cmp -s "$new/データ/音声/声.ogg" "$work/展開/データ/音声/声.ogg" || fail "声.ogg differs"
[ -f "$work/展開/データ/セーブ/空.dat" ] || fail "the empty file is missing"

case="check before and after"
cp -r "$old" "$work/ゲーム"
pack check "$(winpath "$work/パッチ.orv")" "$(winpath "$work/ゲーム")" > "$work/check.out"
status=$?
[ $status = 1 ] || fail "before: exit status $status, want 1: $(cat "$work/check.out" "$work/err")"
grep -qF 'replace   データ/地図.map' "$work/check.out" || fail "before: $(cat "$work/check.out")"
pack extract -q "$(winpath "$work/パッチ.orv")" "$(winpath "$work/ゲーム")" > /dev/null || fail "extract over the game"
pack check "$(winpath "$work/パッチ.orv")" "$(winpath "$work/ゲーム")" > "$work/check.out"
status=$?
[ $status = 0 ] || fail "after: exit status $status, want 0: $(cat "$work/check.out" "$work/err")"

case="bad usage"
pack build "$(winpath "$new")" > /dev/null
status=$?
[ $status = 2 ] || fail "exit status $status, want 2"
grep -qF 'give a directory and an archive' "$work/err" || fail "message: $(cat "$work/err")"

echo "vermore-pack.exe under wine64: $failures failure(s)"
exit $((failures > 0))
