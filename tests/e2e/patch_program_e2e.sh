#!/usr/bin/env bash
# End-to-end tests of the native patch program: each case feeds keys to the
# program, then checks what it printed, how it ended, and the registry store.
#
#   patch_program_e2e.sh <vermore-patch> <work-dir> <the patch's source tree>
set -uo pipefail
. "$(dirname "$0")/lib.sh"
program=$1
work=$2
patch_source=$3
rm -rf "$work"
mkdir -p "$work"
export VERMORE_REGISTRY=$work/registry.txt
failures=0
output=""
status=0

run() {  # keys as printf format
  output=$(printf "$1" | timeout 20 "$program" 2>"$work/stderr")
  status=$?
}
count() { local n; n=$(grep -cF -- "$1" <<<"$output"); [ "$n" = "$2" ] || fail "'$1' seen $n times, want $2"; }
record() {  # InstallLocation (UTF-8, backslashes) or nothing
  {
    echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
    echo '"DisplayVersion"=sz:1.00'
    [ $# -gt 0 ] && echo "\"InstallLocation\"=sz:$1"
  } > "$VERMORE_REGISTRY"
}
box() { echo "[MessageBox type=$1 caption=$(basename "$program")] $2"; }
not_installed=$(box 0x10 'ヴェルモアはインストールされていません。')
no_data=$(box 0x10 'パッチデータが見つかりません。')
copy_failed=$(box 0x10 'パッチ適用中にエラーが発生しました。')

# The same program without the archive it carries: cut at the offset that
# its 24-byte trailer ("KRTATTA1", u64 offset, u64 length) names.
bare=$work/bare/$(basename "$program")
mkdir -p "$work/bare"
if [ "$(tail -c 24 "$program" | head -c 8)" = KRTATTA1 ]; then
  offset=$(tail -c 16 "$program" | head -c 8 | od -An -t u8 | tr -d ' ')
  head -c "$offset" "$program" > "$bare"
else
  cp "$program" "$bare"
fi
chmod +x "$bare"

case="main dialog texts"
rm -f "$VERMORE_REGISTRY"
run 'q\n'
has '[Dialog 102 caption=ヴェルモア]'
has '[1000] ヴェルモア - 修正プログラム 1.01'
has '[1001] 開始ボタンを押すと「ヴェルモア」修正プログラムを適用します。'
has '[1] 開始'
has '[2] 終了'
hasnt '%APP%'
[ $status = 0 ] || fail "exit status $status"

case="not installed: the message, the dialog stays, Enter repeats the check"
run '\n\n\n\nq\n'
count "$not_installed" 2
has '[EndDialog 102]'
[ $status = 2 ] || fail "exit status $status, want 2 (not installed)"

case="Escape ends without a message"
run '\033\n'
hasnt '[MessageBox'
has '[EndDialog 102]'

case="end of input ends like Escape"
run ''
hasnt '[MessageBox'
has '[EndDialog 102]'

case="version dialog"
run 'v\n\nq\n'
has '[Dialog 100 caption=ヴェルモアパッチのバージョン]'
has '[1002] ヴェルモア version 1.01'
has '[1003] Copyright (C) 2026 ヴェルモア製作委員会'
has '[EndDialog 100]'
hasnt '%'
hasnt '[MessageBox'

case="record without InstallLocation is not installed"
record
run '\n\nq\n'
count "$not_installed" 1

case="installed, no archive carried: no patch data, the program ends, the version stays"
mkdir -p "$work/ゲーム/ソフト"
record "$(printf '%s' "$work/ゲーム/ソフト" | tr / '\\')"
before=$(cat "$VERMORE_REGISTRY")
saved=$program
program=$bare
run '\n\nq\n'
count "$no_data" 1
has '[EndDialog 102]'
[ "$(cat "$VERMORE_REGISTRY")" = "$before" ] || fail "the registry store changed"
[ $status = 3 ] || fail "exit status $status, want 3 (no patch data)"
program=$saved

case="installed, a read-only file of the game: copy error naming it, nothing changed, the version stays"
printf 'read-only' > "$work/ゲーム/ソフト/readme.txt"
chmod 0444 "$work/ゲーム/ソフト/readme.txt"
run '\n\nq\n'
chmod 0644 "$work/ゲーム/ソフト/readme.txt"
count "$copy_failed" 1
has 'readme.txt'
has '[EndDialog 102]'
[ "$(cat "$VERMORE_REGISTRY")" = "$before" ] || fail "the registry store changed"
[ "$(ls -A "$work/ゲーム/ソフト")" = readme.txt ] || fail "the game changed: $(ls -A "$work/ゲーム/ソフト")"
[ $status = 1 ] || fail "exit status $status, want 1 (failed, the game unchanged)"

case="installed: every file written (a missing directory created), the version stamped, the success message"
game="$work/ゲーム/ソフト"
printf 'old contents, longer than the new ones ..........................................................................................................................................' > "$game/readme.txt"
run '\n\nq\n'
count "$(box 0x40 'パッチを適用しました。')" 1
has '[EndDialog 102]'
diff -r "$patch_source" "$game" >/dev/null || fail "the game differs from the patch: $(diff -rq "$patch_source" "$game")"
grep -qxF '"DisplayVersion"=sz:1.01' "$VERMORE_REGISTRY" || fail "DisplayVersion not 1.01: $(cat "$VERMORE_REGISTRY")"
grep -qF '"InstallLocation"=sz:' "$VERMORE_REGISTRY" || fail "the install location was lost"

case="malformed store: not installed, a clear error, the store untouched"
printf '[HKEY_LOCAL_MACHINE\\X]\nthis is not a value\n' > "$VERMORE_REGISTRY"
before=$(cat "$VERMORE_REGISTRY")
run '\n\nq\n'
count "$not_installed" 1
grep -qF "line 2: expected" "$work/stderr" || fail "no clear error on stderr: $(cat "$work/stderr")"
[ "$(cat "$VERMORE_REGISTRY")" = "$before" ] || fail "the malformed store was rewritten"

case="terminal: a key typed in the same burst as the Enter that closes a box is not lost"
rm -f "$VERMORE_REGISTRY"
output=$(python3 - "$program" <<'PY'
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1]])
seen = b""
def wait_for(text, limit=10):
    global seen
    end = time.time() + limit
    while text not in seen and time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                return
wait_for(b"[1] ")
os.write(fd, b"\r")                 # the start command: the not-installed box
wait_for(b"[MessageBox")
os.write(fd, b"\rv")                # Enter closes the box, v follows at once
wait_for(b"[Dialog 100")
os.write(fd, b"\r")
wait_for(b"[EndDialog 100]")
os.write(fd, b"q")
wait_for(b"[EndDialog 102]")
for _ in range(50):                  # a program stuck on a lost key is ended
    if os.waitpid(pid, os.WNOHANG)[0] == pid:
        break
    time.sleep(0.1)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
sys.stdout.write(seen.decode("utf-8", "replace"))
PY
)
has '[Dialog 100 caption=ヴェルモアパッチのバージョン]'
has '[EndDialog 102]'

echo "native end-to-end: $failures failure(s)"
exit $((failures > 0))
