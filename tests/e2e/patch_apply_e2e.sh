#!/usr/bin/env bash
# End-to-end tests of the patch applied for real: each case builds a game
# installation (files, "uninst.log" files as an installer writes them, the
# uninstall record), attaches its own patch archive to a copy of the native
# patch program, presses Enter as a user would and checks the outcome box,
# the files, the logs and the record. The record's "DisplayVersion" is read
# while the outcome box is still open.
#
#   patch_apply_e2e.sh <vermore-patch> <vermore-pack> <e2e-make-archive> <work-dir>
set -uo pipefail
. "$(dirname "$0")/lib.sh"
program=$1
pack=$2
make_archive=$3
work=$4
rm -rf "$work"
mkdir -p "$work/cwd"  # the program's working directory: nothing may land there
export VERMORE_REGISTRY=$work/registry.txt
failures=0
case=""
output=""
status=0
version_at_box=""

winpath() { printf '%s' "$1" | tr / '\\'; }
record() {  # the uninstall record: InstallLocation (a POSIX path), DisplayVersion 1.00
  {
    echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
    echo '"DisplayVersion"=sz:1.00'
    echo "\"InstallLocation\"=sz:$(winpath "$1")"
  } > "$VERMORE_REGISTRY"
}
version() { sed -n 's/^"DisplayVersion"=//p' "$VERMORE_REGISTRY"; }
box() { echo "[MessageBox type=$1 caption=vermore-patch] $2"; }
applied=$(box 0x40 'パッチを適用しました。')
copy_failed=$(box 0x10 'パッチ適用中にエラーが発生しました。')
no_data=$(box 0x10 'パッチデータが見つかりません。')

# The program without the archive it carries (cut at its trailer's offset).
bare=$work/bare
bare_program "$program" "$bare"
# A copy of the program named vermore-patch carrying <archive>: <dir> <archive>
carrying() {
  mkdir -p "$1"
  "$pack" attach --no-verify "$bare" "$2" -o "$1/vermore-patch" >/dev/null || fail "attach failed"  # damaged ones too
  chmod +x "$1/vermore-patch"
}
# Packs a directory tree: <tree> <archive>
packed() { "$pack" build "$1" "$2" >/dev/null || fail "pack failed: $1"; }

# Runs <program>, presses Enter, answers the boxes before the outcome with
# <answers> (one line each; before each answer the function named by
# $before_answer, when set, runs), reads DisplayVersion while the outcome box
# is open, then answers it with Enter. The exit status must be <status> (ExitCodeFor)
# (default 0; "any" takes every status).
apply() {
  local program=$1 want=${2:-0} answers=${3:-}
  local fifo=$work/keys
  rm -f "$fifo" "$work/out"
  mkfifo "$fifo"
  (cd "$work/cwd" && exec timeout 60 "$program" <"$fifo" >"$work/out" 2>"$work/stderr") &
  local pid=$!
  exec 3>"$fifo"
  printf '\n' >&3
  local boxes=0 answer i
  for answer in $answers ""; do
    boxes=$((boxes + 1))
    for i in $(seq 1 600); do
      [ "$(grep -c '^\[MessageBox' "$work/out" 2>/dev/null)" -ge "$boxes" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    [ -z "$answer" ] && break
    [ -n "${before_answer:-}" ] && "$before_answer"
    printf '%s\n' "$answer" >&3
  done
  version_at_box=$(version)
  printf '\n' >&3
  exec 3>&-
  wait "$pid"
  status=$?
  output=$(cat "$work/out")
  [ "$want" = any ] || [ "$status" = "$want" ] || fail "exit status $status, want $want (stderr: $(cat "$work/stderr"))"
}
# The game's files (not the logs) with their checksums, and its directories.
# ---------------------------------------------------------------------------
case="success: nested layout, case-folded paths, Japanese names, sizes 0/65536/65537"
patch=$work/patch1
mkdir -p "$patch/data" "$patch/サウンド"
printf 'new readme\n' > "$patch/readme.txt"
printf 'ゲーム設定\n' > "$patch/設定.ini"
head -c 65536 /dev/urandom > "$patch/data/exact.bin"
head -c 65537 /dev/urandom > "$patch/data/over.bin"
: > "$patch/data/empty.bin"
printf 'bgm' > "$patch/サウンド/曲.ogg"
packed "$patch" "$work/patch1.orv"
carrying "$work/p1" "$work/patch1.orv"
game=$work/games/ヴェルモア
mkdir -p "$game/data" "$game/サウンド"
printf 'old readme, longer than the new one ......\n' > "$game/readme.txt"
upper=$(winpath "$game" | tr a-z A-Z)  # the installer's spelling, other letter case
installer_log "$game/uninst.log" "$upper" data
installer_log "$game/サウンド/uninst.log" "$(winpath "$game")" サウンド
cp "$game/uninst.log" "$work/root.before"
cp "$game/サウンド/uninst.log" "$work/sound.before"
record "$game"
apply "$work/p1/vermore-patch"
has "$applied"
[ "$version_at_box" = "sz:1.01" ] || fail "DisplayVersion while the box is open: '$version_at_box'"
diff -r -x uninst.log "$patch" "$game" >/dev/null || fail "the game differs: $(diff -rq -x uninst.log "$patch" "$game")"
[ "$(stat -c %s "$game/data/empty.bin")" = 0 ] || fail "empty.bin not empty"
want_root=$(printf '\t\t<file path="readme.txt"/>\n\t\t<file path="設定.ini"/>')
[ "$(gained "$work/root.before" "$game/uninst.log")" = "$want_root" ] ||
  fail "root log gained: $(gained "$work/root.before" "$game/uninst.log")"
[ "$(gained "$work/sound.before" "$game/サウンド/uninst.log")" = "$(printf '\t\t\t<file path="曲.ogg"/>')" ] ||
  fail "sound log gained: $(gained "$work/sound.before" "$game/サウンド/uninst.log")"
grep -q $'\t\t<file path="readme.txt"/>\r$' "$game/uninst.log" || fail "log lines not ended by CR LF"
grep -qF "$upper" "$game/uninst.log" || fail "the installer's directory path changed"
head -c 40 "$game/uninst.log" | grep -qF '<?xml version="1.0" encoding="utf-8"?>' || fail "no declaration"

case="second run: no duplicates"
cp "$game/uninst.log" "$work/root.after1"
cp "$game/サウンド/uninst.log" "$work/sound.after1"
record "$game"
apply "$work/p1/vermore-patch"
has "$applied"
same "$work/root.after1" "$game/uninst.log" "the root log changed on the second run"
same "$work/sound.after1" "$game/サウンド/uninst.log" "the sound log changed on the second run"

case="an empty log is rewritten as the declaration line alone"
: > "$game/サウンド/uninst.log"
record "$game"
apply "$work/p1/vermore-patch"
has "$applied"
[ "$(cat "$game/サウンド/uninst.log")" = $'<?xml version="1.0" encoding="utf-8"?>\r' ] ||
  fail "empty log became: $(od -c "$game/サウンド/uninst.log" | head -3)"

# ---------------------------------------------------------------------------
for last in 表 ソ 能; do
  case="install folder ending in $last (trail byte 0x5C)"
  game=$work/games/ソフト$last
  mkdir -p "$game/data" "$game/サウンド" "$work/games/ソフト${last}data"
  installer_log "$game/uninst.log" "$(winpath "$game")"
  record "$game"
  apply "$work/p1/vermore-patch"
  has "$applied"
  [ "$(cat "$game/readme.txt" 2>/dev/null)" = "new readme" ] || fail "readme.txt not written inside the folder"
  [ -z "$(ls -A "$work/games/ソフト${last}data")" ] || fail "files written into the sibling folder"
  [ -e "$work/games/ソフト${last}readme.txt" ] && fail "readme.txt written next to the folder"
  grep -qF '<file path="readme.txt"/>' "$game/uninst.log" || fail "the log was not kept"
done

# ---------------------------------------------------------------------------
case="a missing subdirectory is created and listed in the log above it; a second run changes nothing"
patch=$work/patch2
mkdir -p "$patch/a" "$patch/b/c"
printf '0' > "$patch/0.txt"
printf 'a' > "$patch/a/a.bin"
printf 'b' > "$patch/b/b.bin"
printf 'c' > "$patch/b/c/c.bin"
printf 'z' > "$patch/z.txt"
packed "$patch" "$work/patch2.orv"
carrying "$work/p2" "$work/patch2.orv"
game=$work/games/missing
mkdir -p "$game/a"
installer_log "$game/uninst.log" "$(winpath "$game")" a
installer_log "$game/a/uninst.log" "$(winpath "$game/a")"
cp "$game/uninst.log" "$work/missing.before"
record "$game"
apply "$work/p2/vermore-patch"
has "$applied"
[ "$(version)" = "sz:1.01" ] || fail "the version was not stamped: $(version)"
diff -r -x uninst.log "$patch" "$game" >/dev/null || fail "the game differs: $(diff -rq -x uninst.log "$patch" "$game")"
want_root=$(printf '\t\t<file path="0.txt"/>\n\t\t<directory path="b">\n\t\t\t<file path="b.bin"/>\n\t\t\t<directory path="c">\n\t\t\t\t<file path="c.bin"/>\n\t\t\t</directory>\n\t\t</directory>\n\t\t<file path="z.txt"/>')
[ "$(gained "$work/missing.before" "$game/uninst.log")" = "$want_root" ] ||
  fail "root log gained: $(gained "$work/missing.before" "$game/uninst.log")"
no_leftovers "$game"
cp "$game/uninst.log" "$work/missing.after"
cp "$game/a/uninst.log" "$work/missing-a.after"
state=$(tree_state "$game")
record "$game"
apply "$work/p2/vermore-patch"
has "$applied"
same "$work/missing.after" "$game/uninst.log" "the root log changed on the second run"
same "$work/missing-a.after" "$game/a/uninst.log" "the log of a changed on the second run"
[ "$(tree_state "$game")" = "$state" ] || fail "the second run changed the tree"

# ---------------------------------------------------------------------------
case="a damaged entry of each checked type: the box names the file, the game is unchanged"
for type in orvas_code bshf_crypt orvas_crypt crypt32 orvas_crypt32 raw-cut; do
  patch=$work/damaged-$type
  mkdir -p "$patch/data"
  printf 'first' > "$patch/a.txt"
  # Random letters of base64: compressed (and smaller so, or it would be stored raw).
  head -c 200000 /dev/urandom | base64 -w 0 > "$patch/data/big.bin"
  rule=${type%-cut}
  "$pack" build --rule "big.bin=$rule" "$patch" "$work/damaged-$type.orv" >/dev/null || fail "pack $type"
  size=$(stat -c %s "$work/damaged-$type.orv")
  if [ "$type" = raw-cut ]; then
    head -c $((size - 1000)) "$work/damaged-$type.orv" > "$work/cut.orv" && mv "$work/cut.orv" "$work/damaged-$type.orv"
  else
    # The middle of the archive lies inside the big entry's stored bytes:
    # its bits there are inverted.
    byte=$(od -An -tu1 -j $((size / 2)) -N1 "$work/damaged-$type.orv" | tr -d ' ')
    printf "\\x$(printf %02x $((byte ^ 0xFF)))" | dd of="$work/damaged-$type.orv" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
  fi
  carrying "$work/d-$type" "$work/damaged-$type.orv"
  game=$work/games/damaged-$type
  mkdir -p "$game/data"
  printf 'old a' > "$game/a.txt"
  printf 'old big' > "$game/data/big.bin"
  installer_log "$game/uninst.log" "$(winpath "$game")"
  cp "$game/uninst.log" "$work/damaged.before"
  state=$(tree_state "$game")
  record "$game"
  apply "$work/d-$type/vermore-patch" 5
  has "$copy_failed"
  grep -qF "big.bin" <<<"$output" || fail "$type: the box does not name the file: $output"
  grep -qF "パッチデータが壊れています。" <<<"$output" || fail "$type: the box does not give the reason: $output"
  grep -qF "ゲームのファイルは変更されていません。" <<<"$output" || fail "$type: the box does not say the game is unchanged"
  [ "$(version)" = "sz:1.00" ] || fail "$type: the version changed: $(version)"
  [ "$(tree_state "$game")" = "$state" ] || fail "$type: the game changed"
  same "$work/damaged.before" "$game/uninst.log" "$type: the log changed"
  no_leftovers "$game"
done

# ---------------------------------------------------------------------------
case="a read-only target file fails the patch"
game=$work/games/readonly
mkdir -p "$game/data" "$game/サウンド"
printf 'kept' > "$game/readme.txt"
installer_log "$game/uninst.log" "$(winpath "$game")"
cp "$game/uninst.log" "$work/ro.before"
record "$game"
# Mode 0444 is the read-only attribute, also for root; an immutable file is
# refused by the system itself.
chmod 0444 "$game/readme.txt"
apply "$work/p1/vermore-patch" 1
chmod 0644 "$game/readme.txt"
has "$copy_failed"
[ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
[ "$(cat "$game/readme.txt")" = kept ] || fail "the read-only file changed"
same "$work/ro.before" "$game/uninst.log" "the log changed"
no_leftovers "$game"
if chattr +i "$game/readme.txt" 2>/dev/null; then
  apply "$work/p1/vermore-patch" 1
  chattr -i "$game/readme.txt"
  has "$copy_failed"
  [ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
  [ "$(cat "$game/readme.txt")" = kept ] || fail "the immutable file changed"
  same "$work/ro.before" "$game/uninst.log" "the log changed"
  no_leftovers "$game"
else
  echo "note [$case]: chattr +i unavailable here; skipped"
fi

case="a target file in use: retry after it is released succeeds, cancel leaves the game unchanged"
rm -f "$game/data/"*
printf 'kept' > "$game/readme.txt"
lock_file() {  # another opener that denies read and write sharing, until killed
  rm -f "$work/locked"
  python3 - "$1" "$work/locked" <<'PY' &
import fcntl, os, struct, sys, time
# It holds the sharing markers of the program's file layer (an exclusive
# lock over every role).
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0x7FFFFFFF00000000, 256, 0))
open(sys.argv[2], "w").close()
time.sleep(60)
PY
  locker=$!
  for i in $(seq 1 100); do [ -e "$work/locked" ] && break; sleep 0.05; done
}
release() { kill "$locker" 2>/dev/null; wait "$locker" 2>/dev/null; }
in_use=$(box 0x35 '次のファイルは他のプログラムが使用中のため置き換えられません。')
state=$(tree_state "$game")
record "$game"
lock_file "$game/readme.txt"
apply "$work/p1/vermore-patch" 4 "c"
release
has "$in_use"
grep -qF "readme.txt" <<<"$output" || fail "the question does not name the file: $output"
has "$copy_failed"
[ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
[ "$(tree_state "$game")" = "$state" ] || fail "cancel changed the game"
no_leftovers "$game"
record "$game"
lock_file "$game/readme.txt"
before_answer=release apply "$work/p1/vermore-patch" 0 "r"
release
has "$in_use"
has "$applied"
[ "$(version)" = "sz:1.01" ] || fail "the version was not stamped after the retry: $(version)"
[ "$(cat "$game/readme.txt")" = "new readme" ] || fail "readme.txt not replaced after the retry"
no_leftovers "$game"

# ---------------------------------------------------------------------------
case="a full disk: refused up front when the space is short, undone when it runs out while staging"
disk=$work/small-disk
mkdir -p "$disk"
if mount -t tmpfs -o size=4m,nr_inodes=64 tmpfs "$disk" 2>/dev/null; then
  patch=$work/patch-full
  mkdir -p "$patch/data"
  head -c 6000000 /dev/urandom > "$patch/data/big.bin"
  printf 'new' > "$patch/readme.txt"
  packed "$patch" "$work/full.orv"
  carrying "$work/full" "$work/full.orv"
  game=$disk/game
  mkdir -p "$game/data"
  printf 'old' > "$game/readme.txt"
  installer_log "$game/uninst.log" "$(winpath "$game")"
  state=$(tree_state "$game")
  record "$game"
  apply "$work/full/vermore-patch" 6
  has "$copy_failed"
  grep -qF "ディスクの空き容量が足りません。" <<<"$output" || fail "no disk-full reason: $output"
  [ "$(tree_state "$game")" = "$state" ] || fail "the game changed (space short)"
  no_leftovers "$game"
  # Room enough for the bytes, too few files for the entries: the disk runs
  # out in the middle of staging.
  patch=$work/patch-many
  mkdir -p "$patch"
  for i in $(seq 1 80); do printf '%s' "$i" > "$patch/f$i.txt"; done
  packed "$patch" "$work/many.orv"
  carrying "$work/many" "$work/many.orv"
  record "$game"
  apply "$work/many/vermore-patch" 6
  has "$copy_failed"
  grep -qF "ディスクの空き容量が足りません。" <<<"$output" || fail "no disk-full reason (files): $output"
  [ "$(tree_state "$game")" = "$state" ] || fail "the game changed (disk ran out while staging)"
  [ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
  no_leftovers "$game"
  umount "$disk"
  # Room for every entry, none left for the new text of the log: the log is
  # part of the patch, so the whole patch is undone rather than leaving the
  # files unrecorded behind a success.
  inodes_before=3  # the file system's root, the game folder, its log
  mount -t tmpfs -o size=4m,nr_inodes=$((inodes_before + 1 + 4)) tmpfs "$disk"
  game=$disk/game
  mkdir -p "$game"
  installer_log "$game/uninst.log" "$(winpath "$game")"
  patch=$work/patch-four
  mkdir -p "$patch"
  for i in 1 2 3 4; do printf '%s' "$i" > "$patch/f$i.txt"; done
  packed "$patch" "$work/four.orv"
  carrying "$work/four" "$work/four.orv"
  state=$(tree_state "$game")
  record "$game"
  apply "$work/four/vermore-patch" 6  # no space
  has "$copy_failed"
  grep -qF "uninst.log" <<<"$output" || fail "the box does not name the log: $output"
  [ "$(tree_state "$game")" = "$state" ] || fail "the game changed (the log could not be staged)"
  [ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
  no_leftovers "$game"
  umount "$disk"
else
  echo "note [$case]: no tmpfs can be mounted here; skipped"
fi

# ---------------------------------------------------------------------------
case="memory running out: the patch fails once, with one box, and changes nothing"
# Under ever tighter address-space limits the program either applies the
# patch or fails it once ("メモリが足りません。"), never asking again and again
# and never leaving part of it. Skipped for a sanitized build, whose shadow
# memory cannot live under such a limit.
if grep -q __asan_init "$program"; then
  echo "note [$case]: a sanitized build; skipped"
else
  game=$work/games/memory
  mkdir -p "$game"
  python3 - "$game/uninst.log" "$(winpath "$game")" <<'PY'
import sys
with open(sys.argv[1], "w", encoding="utf-8", newline="\r\n") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<setup>\n\t<directory path="%s">\n' % sys.argv[2])
    for i in range(100000):
        f.write('\t\t<file path="installed%07d.dat"/>\n' % i)
    f.write("\t</directory>\n</setup>\n")
PY
  patch=$work/patch-memory
  mkdir -p "$patch"
  printf 'new' > "$patch/new.txt"
  packed "$patch" "$work/memory.orv"
  carrying "$work/memory" "$work/memory.orv"
  cp "$game/uninst.log" "$work/memory.before"
  refused_for_memory=0
  for limit in 400000 200000 120000 90000 70000 50000 40000 30000; do
    rm -f "$game/new.txt"
    cp "$work/memory.before" "$game/uninst.log"
    record "$game"
    (cd "$work/cwd" && ulimit -v "$limit" && printf '\n\n\n\n' | timeout 120 "$work/memory/vermore-patch" >"$work/out" 2>&1)
    status=$?
    output=$(cat "$work/out")
    boxes=$(grep -c '^\[MessageBox' <<<"$output")
    if [ "$status" = 0 ]; then
      [ "$boxes" = 1 ] && has "$applied"
      grep -qF '<file path="new.txt"/>' "$game/uninst.log" || fail "limit $limit: applied, but the log lacks new.txt"
    elif [ "$status" = 1 ] && grep -qF "メモリが足りません。" <<<"$output"; then
      refused_for_memory=$((refused_for_memory + 1))
      [ "$boxes" = 1 ] || fail "limit $limit: $boxes boxes: $output"
      [ ! -e "$game/new.txt" ] || fail "limit $limit: new.txt written although the patch failed"
      same "$work/memory.before" "$game/uninst.log" "limit $limit: the log changed although the patch failed"
      no_leftovers "$game"
    elif [ "$status" = 3 ]; then
      :  # too little memory to open the patch data at all: nothing was touched
      [ ! -e "$game/new.txt" ] || fail "limit $limit: new.txt written without patch data"
    else
      fail "limit $limit: exit $status: $(head -c 300 <<<"$output")"
    fi
  done
  [ "$refused_for_memory" -gt 0 ] || fail "no limit made the patch run out of memory"
fi

# ---------------------------------------------------------------------------
case="a log that cannot be opened: the copy succeeds, the log is untouched"
game=$work/games/nolog
mkdir -p "$game/data" "$game/サウンド"
installer_log "$game/uninst.log" "$(winpath "$game")"
cp "$game/uninst.log" "$work/nolog.before"
record "$game"
if chattr +i "$game/uninst.log" 2>/dev/null; then
  apply "$work/p1/vermore-patch"
  chattr -i "$game/uninst.log"
  has "$applied"
  [ "$(version)" = "sz:1.01" ] || fail "the version was not stamped"
  same "$work/nolog.before" "$game/uninst.log" "the unopenable log changed"
  [ "$(cat "$game/readme.txt")" = "new readme" ] || fail "readme.txt not written"
else
  echo "note [$case]: chattr +i unavailable here; skipped"
fi

case="a log that reads only in part is left byte for byte"
game=$work/games/partial
mkdir -p "$game/data" "$game/サウンド"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<setup>'
  printf '\t<directory path="%s">\n' "$(winpath "$game")"
  printf '\t\t</stray>\n\t\t<file path="game.exe"/>\n\t</directory>\n</setup>\n'
} | crlf > "$game/uninst.log"
cp "$game/uninst.log" "$work/partial.before"
record "$game"
apply "$work/p1/vermore-patch"
has "$applied"
same "$work/partial.before" "$game/uninst.log" "the partly read log changed"

# ---------------------------------------------------------------------------
# Names in Shift-JIS hex: "..", ".", "..\escape.txt", "../escape.txt",
# "C:escape.txt", "a\b" with a directory a, "\x81/escape.txt" (0x81 0x2F: "・"
# and a real '/'), a directory ".." holding escape.txt.
case="entry names that try to leave the install directory are refused"
game=$work/games/hostile/ヴェルモア
mkdir -p "$game/a" "$game/・" "$work/games/hostile/C:"
hostile_names=(".." "." "..\\escape.txt" "../escape.txt" "C:escape.txt" "a\\escape.txt" $'\x81/escape.txt')
n=0
for name in "${hostile_names[@]}" dir; do
  n=$((n + 1))
  if [ "$name" = dir ]; then
    "$make_archive" "$work/hostile$n.orv" "$(hex ok.txt)=ok" "$(hex ..)/" "$(hex escape.txt)=bad" / ||
      fail "archive $n not made"
  else
    "$make_archive" "$work/hostile$n.orv" "$(hex ok.txt)=ok" "$(hex "$name")=bad" || fail "archive $n not made"
  fi
  carrying "$work/h$n" "$work/hostile$n.orv"
  record "$game"
  apply "$work/h$n/vermore-patch" 5
  has "$copy_failed"
  [ "$(version)" = "sz:1.00" ] || fail "name $n: the version changed: $(version)"
done
found=$(find "$work/games/hostile" "$work/cwd" -type f)  # not even ok.txt: a refused patch writes nothing
[ -z "$found" ] || fail "files written: $found"

# ---------------------------------------------------------------------------
case="a damaged or cut archive: an error box, no crash, the version unchanged"
size=$(stat -c %s "$work/patch1.orv")
cp "$work/patch1.orv" "$work/damaged-header.orv"
printf 'XXXXXXXX' | dd of="$work/damaged-header.orv" bs=1 seek=0 conv=notrunc 2>/dev/null
cp "$work/patch1.orv" "$work/damaged-listing.orv"
printf '\377\377\377\377\377\377\377\377' | dd of="$work/damaged-listing.orv" bs=1 seek=80 conv=notrunc 2>/dev/null
head -c $((size / 2)) "$work/patch1.orv" > "$work/cut-half.orv"
head -c 100 "$work/patch1.orv" > "$work/cut-100.orv"
game=$work/games/damaged
mkdir -p "$game/data" "$game/サウンド"
for archive in damaged-header damaged-listing cut-half cut-100; do
  carrying "$work/$archive" "$work/$archive.orv"
  record "$game"
  apply "$work/$archive/vermore-patch" any
  grep -qF -e "$no_data" -e "$copy_failed" <<<"$output" || fail "$archive: no error box: $output"
  [ "$(version)" = "sz:1.00" ] || fail "$archive: the version changed: $(version)"
done

# ---------------------------------------------------------------------------
case="entries of every encode type are copied in streaming mode"
# Runs once the publisher's tool can store the other encode types (its usage
# then names per-file rules); until then the archive holds raw entries only.
if "$pack" build --help 2>&1 | grep -q -- '--rule'; then
  patch=$work/patch-types
  mkdir -p "$patch/data"
  rules=()
  for type in raw orvas_code bshf_crypt orvas_crypt crypt32 orvas_crypt32; do
    head -c 65537 /dev/urandom > "$patch/$type.bin"
    printf 'small %s\n' "$type" > "$patch/data/$type.txt"
    : > "$patch/data/$type.empty"
    rules+=(--rule "$type.*=$type")
  done
  "$pack" build "${rules[@]}" "$patch" "$work/types.orv" >/dev/null || fail "pack with encode types"
  carrying "$work/types" "$work/types.orv"
  game=$work/games/types
  mkdir -p "$game/data"
  record "$game"
  apply "$work/types/vermore-patch"
  has "$applied"
  diff -r "$patch" "$game" >/dev/null || fail "the game differs: $(diff -rq "$patch" "$game")"
else
  echo "note [$case]: the tool stores raw entries only here; skipped"
fi

# ---------------------------------------------------------------------------
# Silent mode: --yes --log <file>. Standard input is a pipe that stays open
# and empty, so a program that asked anything would hang until the timeout
# (exit 124) instead of ending.
silent() {  # <program> <want status> [more options]
  local program=$1 want=$2
  shift 2
  rm -f "$work/run.log"
  # Standard input is a FIFO held open for reading and writing: it never
  # ends and never delivers, so a program that read it would hang (and be
  # stopped by the timeout, exit 124).
  [ -p "$work/silent-in" ] || mkfifo "$work/silent-in"
  (cd "$work/cwd" && timeout 20 "$program" --yes --log "$work/run.log" "$@" <>"$work/silent-in" >"$work/out" 2>"$work/stderr")
  status=$?
  [ "$status" = "$want" ] || fail "exit status $status, want $want (stderr: $(cat "$work/stderr"))"
  [ ! -s "$work/out" ] || fail "silent mode printed: $(cat "$work/out")"
  [ ! -s "$work/stderr" ] || fail "silent mode wrote to standard error: $(cat "$work/stderr")"
  output=$(cat "$work/run.log" 2>/dev/null)
}
logged() { grep -qxF -- "$1" <<<"$output" || fail "log lacks the line: $1 (log: $output)"; }

case="silent: applied, the log names the location, each file and the outcome"
game=$work/games/silent
rm -rf "$game" && mkdir -p "$game/data" "$game/サウンド"
printf 'old' > "$game/readme.txt"
record "$game"
silent "$work/p1/vermore-patch" 0
diff -r "$work/patch1" "$game" >/dev/null || fail "the game differs: $(diff -rq "$work/patch1" "$game")"
[ "$(version)" = "sz:1.01" ] || fail "the version was not stamped: $(version)"
logged "install location: $game/"
for file in readme.txt 設定.ini data/empty.bin data/exact.bin data/over.bin サウンド/曲.ogg; do
  logged "written: $game/$file"
done
[ "$(tail -n 1 <<<"$output")" = "outcome: applied (exit 0)" ] || fail "the outcome is not the last line: $output"
iconv -f UTF-8 -t UTF-8 "$work/run.log" >/dev/null 2>&1 || fail "the log is not UTF-8"

case="silent: a file in use fails the patch without a question, the game unchanged"
printf 'kept' > "$game/readme.txt"
state=$(tree_state "$game")
record "$game"
lock_file "$game/readme.txt"
silent "$work/p1/vermore-patch" 4
release
[ "$(tree_state "$game")" = "$state" ] || fail "the game changed"
[ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"
logged "outcome: failed, the game unchanged (exit 4): $game/readme.txt: the file is in use by another program (system error 32) - ファイルが他のプログラムで使用中です。"
! grep -q '^written:' <<<"$output" || fail "a failed patch logs files as written"
no_leftovers "$game"

case="silent: the exit code and the logged reason of each outcome"
game=$work/games/damaged-orvas_code
record "$game"
silent "$work/d-orvas_code/vermore-patch" 5
grep -qF "(exit 5): $game/data/big.bin: " <<<"$output" || fail "damaged: the log does not name the file: $output"
grep -qF "パッチデータが壊れています。" <<<"$output" || fail "damaged: no reason logged: $output"
game=$work/games/readonly
record "$game"
chmod 0444 "$game/readme.txt"
silent "$work/p1/vermore-patch" 1
chmod 0644 "$game/readme.txt"
grep -qF "outcome: failed, the game unchanged (exit 1): $game/readme.txt: " <<<"$output" || fail "read-only: $output"
rm -f "$VERMORE_REGISTRY"
silent "$work/p1/vermore-patch" 2
logged "install location: none (no install record)"
logged "outcome: not installed (exit 2)"
record "$game"
cp "$bare" "$work/bare-program" && chmod +x "$work/bare-program"
silent "$work/bare-program" 3
logged "outcome: no patch data (exit 3)"
[ "$(version)" = "sz:1.00" ] || fail "the version changed: $(version)"

case="the interactive mode writes the same log"
game=$work/games/silent
record "$game"
rm -f "$work/run.log"
(cd "$work/cwd" && printf '\n\n' | timeout 20 "$work/p1/vermore-patch" --log "$work/run.log" >"$work/out" 2>&1)
status=$?
[ "$status" = 0 ] || fail "exit status $status"
grep -qF "$applied" "$work/out" || fail "no outcome box: $(cat "$work/out")"
output=$(cat "$work/run.log")
logged "install location: $game/"
logged "written: $game/サウンド/曲.ogg"
logged "outcome: applied (exit 0)"

case="the command line: usage, version, a wrong option, a log that cannot be written"
# <arguments> | <status> | <text on standard output> | <text on standard error>
while IFS='|' read -r args want out err; do
  read -ra argv <<<"$args"
  "$work/p1/vermore-patch" "${argv[@]}" </dev/null >"$work/out" 2>"$work/stderr"
  status=$?
  [ "$status" = "$want" ] || fail "$args: exit status $status, want $want"
  [ -z "$out" ] || grep -qF -- "$out" "$work/out" || fail "$args: stdout lacks '$out': $(cat "$work/out")"
  [ -z "$err" ] || grep -qF -- "$err" "$work/stderr" || fail "$args: stderr lacks '$err': $(cat "$work/stderr")"
  [ -n "$out" ] || [ ! -s "$work/out" ] || fail "$args: printed: $(cat "$work/out")"
done <<EOF
--help|0|Exit status: 0 applied|
-h|0|--yes, -y|
--version|0|vermore-patch 1.01|
--frobnicate|1||unknown option: --frobnicate
--log|1||--log needs a file name
--yes --log $work/no-such-dir/run.log|1||cannot open the log $work/no-such-dir/run.log
EOF
[ ! -e "$work/no-such-dir" ] || fail "a log directory was made"

echo "patch apply end-to-end: $failures failure(s)"
exit $((failures > 0))
