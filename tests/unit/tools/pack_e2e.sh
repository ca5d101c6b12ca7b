#!/usr/bin/env bash
# The publisher's tool and the patch program together, as processes: a patch
# from two releases (Japanese names, nesting, empty files, a file changed at
# the same size, removed files) attached to the patch program with its
# manifest; `check` before and after the program applies it to the old
# release, which then equals the new one; the same inputs give byte-identical
# archives and patch programs (SOURCE_DATE_EPOCH, -j 1 and -j 2); the exit
# codes of bad usage.
#
#   pack_e2e.sh <vermore-pack> <vermore-patch> <work-dir>
set -uo pipefail
. "$(dirname "$0")/../../e2e/lib.sh"
pack=$1
program=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

old=$work/ヴェルモア1.00
new=$work/ヴェルモア1.01
for tree in "$old" "$new"; do
  mkdir -p "$tree/data/セーブ" "$tree/data/音声" "$tree/data/マップ"
  printf 'readme of the game\n' > "$tree/readme.txt"
  : > "$tree/data/empty.bin"
  head -c 300000 /dev/zero | tr '\0' 'k' > "$tree/data/セーブ/既存.dat"
done
printf 'version 1.00' > "$old/game.exe"
printf 'version 1.01' > "$new/game.exe"
printf 'short' > "$old/data/マップ/地図.map"
printf 'a longer map of the world' > "$new/data/マップ/地図.map"
printf 'gone in 1.01' > "$old/data/セーブ/消える.txt"
printf 'voice' > "$new/data/音声/新しい.ogg"
: > "$new/data/空.txt"

case="build from two releases, twice, with -j 1 and -j 2 (crypt32 entries included)"
export SOURCE_DATE_EPOCH=1700000000
"$pack" build -j 1 --rule '*.map=crypt32' --rule '*.ogg=orvas_crypt32' --rule 'game.exe=orvas_code' --from "$old" --to "$new" "$work/p1.orv" > "$work/build.out" 2> "$work/build.err" || fail "build failed: $(cat "$work/build.err")"
touch "$new/game.exe" "$new/data/空.txt"
"$pack" build -j 2 --rule '*.map=crypt32' --rule '*.ogg=orvas_crypt32' --rule 'game.exe=orvas_code' --from "$old" --to "$new" "$work/p2.orv" > /dev/null 2>&1 || fail "second build failed"
cmp -s "$work/p1.orv" "$work/p2.orv" || fail "the archives differ"
grep -qF '2 added, 2 changed, 3 left out (identical), 1 only in' "$work/build.out" || fail "summary: $(cat "$work/build.out")"
grep -qF 'removed  data/セーブ/消える.txt' "$work/build.out" || fail "the removed file is not planned: $(cat "$work/build.out")"
cmp -s "$work/p1.orv.manifest" "$work/p2.orv.manifest" || fail "the manifests differ"
listed=$("$pack" list --json "$work/p1.orv" | grep -o '"path": "[^"]*"' | sort | tr '\n' ' ')
want='"path": "data/" "path": "data/マップ/" "path": "data/マップ/地図.map" "path": "data/空.txt" "path": "data/音声/" "path": "data/音声/新しい.ogg" "path": "game.exe" '
[ "$listed" = "$want" ] || fail "the archive holds: $listed"

case="attached twice to the patch program: byte-identical programs"
"$pack" attach "$program" "$work/p1.orv" -o "$work/patch1" > /dev/null || fail "attach failed"
"$pack" attach "$program" "$work/p2.orv" -o "$work/patch2" > /dev/null || fail "attach failed"
cmp -s "$work/patch1" "$work/patch2" || fail "the patch programs differ"
[ -x "$work/patch1" ] || fail "the patch program is not executable"

case="check before the patch"
game=$work/installed/ヴェルモア
mkdir -p "$work/installed"
cp -r "$old" "$game"
"$pack" check "$work/patch1" "$game" > "$work/check.out"
status=$?
[ $status = 1 ] || fail "exit status $status, want 1"
grep -qF 'not patched: the patch applies (4 files to write, 1 to remove)' "$work/check.out" || fail "$(cat "$work/check.out")"
# The archive alone, without the manifest: its files compared.
"$pack" check "$work/p1.orv" "$game" > "$work/check.out"
grep -qF 'not patched: 2 to add, 2 to replace, 0 identical' "$work/check.out" || fail "$(cat "$work/check.out")"

case="the patch program applies the patch to the old release"
export VERMORE_REGISTRY=$work/registry.txt
{
  echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
  echo '"DisplayVersion"=sz:1.00'
  echo "\"InstallLocation\"=sz:$(printf '%s' "$game" | tr / '\\')"
} > "$VERMORE_REGISTRY"
output=$(printf '\n\n' | timeout 20 "$work/patch1" 2>&1)
grep -qF 'パッチを適用しました。' <<<"$output" || fail "no success message: $output"
rm -f "$game/data/セーブ/消える.txt"  # gone after the patch; removed here too for a program that predates removals
diff -r "$new" "$game" > /dev/null || fail "the game differs from the new release: $(diff -rq "$new" "$game")"

case="check after the patch"
"$pack" check "$work/patch1" "$game" > "$work/check.out"
status=$?
[ $status = 0 ] || fail "exit status $status, want 0: $(cat "$work/check.out")"
grep -qF 'patched: the game is release 1.01 as this patch makes it' "$work/check.out" || fail "$(cat "$work/check.out")"
"$pack" check "$work/p1.orv" "$game" > "$work/check.out"
grep -qF 'patched: all 4 files are identical' "$work/check.out" || fail "$(cat "$work/check.out")"
"$pack" check -q "$work/patch1" "$game" > "$work/check.out"
status=$?
[ $status = 0 ] || fail "quiet: exit status $status, want 0"
[ ! -s "$work/check.out" ] || fail "quiet check printed: $(cat "$work/check.out")"

case="check on a game of neither release"
printf 'version 0.99' > "$game/game.exe"
"$pack" check "$work/patch1" "$game" > "$work/check.out"
status=$?
[ $status = 3 ] || fail "exit status $status, want 3: $(cat "$work/check.out")"
grep -qF 'neither release: 1 differ from both (game.exe)' "$work/check.out" || fail "$(cat "$work/check.out")"

case="exit codes and one-line messages"
expect() {  # status, stderr part, arguments...
  local want=$1 text=$2
  shift 2
  "$pack" "$@" > /dev/null 2> "$work/err"
  local got=$?
  [ $got = "$want" ] || fail "$*: exit status $got, want $want"
  grep -qF -- "$text" "$work/err" || fail "$*: message $(cat "$work/err")"
  [ "$want" = 2 ] && [ $# = 0 ] || [ "$(wc -l < "$work/err")" = 1 ] || fail "$*: not one line: $(cat "$work/err")"
}
expect 2 'usage: vermore-pack'
expect 2 "unknown command 'pack'" pack
expect 2 'give a directory and an archive' build "$new"
expect 2 'nothing.orv: cannot be opened' list "$work/nothing.orv"
expect 2 'readme.txt: not a readable archive' test "$new/readme.txt"
"$pack" check --help | grep -qF 'usage: vermore-pack check' || fail "no help"

case="a build stopped by SIGTERM or SIGINT removes its temporary file"
big=$work/big
mkdir -p "$big"
for i in $(seq 1 24); do head -c 1048576 /dev/urandom > "$big/f$i.bin"; done
for signal in TERM INT; do
  archive=$work/stopped-$signal.orv
  # Started from python: a shell's background job would ignore SIGINT.
  result=$(python3 - "$pack" "$big" "$archive" "$signal" <<'PY'
import os, signal, subprocess, sys, time
pack, tree, archive, name = sys.argv[1:5]
tool = subprocess.Popen([pack, "build", "-q", "-j", "1", "--type", "orvas_code", tree, archive])
temporary = archive + ".tmp-vermore-pack"
for _ in range(1000):
    if os.path.exists(temporary) or tool.poll() is not None:
        break
    time.sleep(0.01)
seen = os.path.exists(temporary)
tool.send_signal(getattr(signal, "SIG" + name))
code = tool.wait()
print(f"{'seen' if seen else 'unseen'} {code} {'left' if os.path.exists(temporary) else 'gone'}")
PY
)
  case $result in
    "seen -$(kill -l "$signal" 2>/dev/null || echo x) gone") ;;
    "unseen "*) echo "note [$case]: the build ended before SIG$signal could be sent; skipped" ;;
    *) fail "SIG$signal: $result (want: seen -<signal number> gone)" ;;
  esac
  [ ! -e "$archive" ] || [[ $result == unseen* ]] || fail "SIG$signal: an archive was written"
done

case="- through real pipes: build to standard output, list, test and extract from standard input"
"$pack" build -q "$new" - > "$work/piped.orv" || fail "build to standard output failed"
"$pack" build -q "$new" "$work/file.orv" || fail "build to a file failed"
cmp -s "$work/piped.orv" "$work/file.orv" || fail "the archive on standard output differs from the file"
"$pack" build -q "$new" - | "$pack" test -q - || fail "build - | test - failed"
output=$("$pack" build "$new" - 2>&1 >/dev/null | "$pack" list - 2>&1)
has "standard input: not a readable archive"
output=$(cat "$work/patch1" | "$pack" list -)
has "standard input (appended to the program)"
rm -rf "$work/piped-out"
"$pack" extract -q - "$work/piped-out" < "$work/piped.orv" || fail "extract from standard input failed"
diff -r "$new" "$work/piped-out" >/dev/null || fail "the files extracted from standard input differ"
# Never an archive onto a terminal, nor read from one.
output=$(python3 - "$pack" "$new" <<'PY'
import os, pty, subprocess, sys
master, slave = pty.openpty()
build = subprocess.run([sys.argv[1], "build", sys.argv[2], "-"], stdout=slave, stderr=subprocess.PIPE)
listing = subprocess.run([sys.argv[1], "list", "-"], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
print(build.returncode, build.stderr.decode().strip())
print(listing.returncode, listing.stderr.decode().strip())
PY
)
has "2 vermore-pack: standard output is a terminal"
has "2 vermore-pack: standard input is a terminal"

echo "vermore-pack end-to-end: $failures failure(s)"
exit $((failures > 0))
