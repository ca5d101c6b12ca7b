#!/usr/bin/env bash
# The native patch program's progress bar: with standard error on a
# pseudo-terminal the start command draws a one-line bar there (the line of
# vermore-pack) and clears it before the message box; with standard error
# not a terminal it writes nothing there. Standard output (the dialogs and the box) is the same.
#
#   progress_bar_e2e.sh <vermore-patch> <work-dir> <the patch's source tree>
set -uo pipefail
. "$(dirname "$0")/lib.sh"
program=$1
work=$2
patch_source=$3
rm -rf "$work"
mkdir -p "$work"
export VERMORE_REGISTRY=$work/registry.txt
failures=0

install() {  # a fresh game with the patch's directories and the record
  rm -rf "$work/game"
  mkdir -p "$work/game/data"
  {
    echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
    echo "\"InstallLocation\"=sz:$(printf '%s' "$work/game" | tr / '\\')"
  } > "$VERMORE_REGISTRY"
}
applied='[MessageBox type=0x40 caption='

case="standard error on a pseudo-terminal: the bar, cleared before the box"
install
python3 - "$program" "$work/pty-stdout" "$work/pty-stderr" <<'PY'
import os, pty, subprocess, sys
master, slave = pty.openpty()
with open(sys.argv[2], "wb") as out:
    child = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=out, stderr=slave)
    os.close(slave)
    child.stdin.write(b"\n\n")
    child.stdin.close()
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's last writer is gone
            break
        if not chunk:
            break
        seen += chunk
    child.wait(timeout=20)
with open(sys.argv[3], "wb") as err:
    err.write(seen)
PY
grep -qF "$applied" "$work/pty-stdout" || fail "no success box: $(cat "$work/pty-stdout")"
files=$(find "$patch_source" -type f | wc -l)
grep -qaF "$files/$files files" "$work/pty-stderr" || fail "no final bar with $files/$files files: $(cat -v "$work/pty-stderr")"
grep -qaF "100%" "$work/pty-stderr" || fail "the bar never reached 100%"
# The tool's line: phase, bar, share, files, bytes, rate, time left.
grep -qaE 'patching \[[#.]{20}\] +[0-9]+%  [0-9]+/[0-9]+ files  [0-9.]+ [KMG]?i?B/[0-9.]+ [KMG]?i?B  ' "$work/pty-stderr" ||
  fail "not the tool's progress line: $(cat -v "$work/pty-stderr")"
# Cleared at the end: blanks over the last line, the cursor at its start.
python3 - "$work/pty-stderr" <<'PY' || fail "the bar was not cleared at the end: $(tail -c 40 "$work/pty-stderr" | cat -v)"
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(b"\r")
sys.exit(0 if data.endswith(b"\r") and len(parts) >= 3 and parts[-2] and not parts[-2].strip(b" ") else 1)
PY
diff -r "$patch_source" "$work/game" >/dev/null || fail "the game differs from the patch"

case="standard error not a terminal: nothing there"
install
printf '\n\n' | "$program" > "$work/pipe-stdout" 2> "$work/pipe-stderr"
grep -qF "$applied" "$work/pipe-stdout" || fail "no success box"
[ ! -s "$work/pipe-stderr" ] || fail "standard error is not empty: $(cat -v "$work/pipe-stderr")"
# The dialogs and the box are the same with and without the bar.
cmp -s "$work/pty-stdout" "$work/pipe-stdout" || fail "standard output differs: $(diff "$work/pty-stdout" "$work/pipe-stdout")"

echo "progress bar end-to-end: $failures failure(s)"
exit $((failures > 0))
