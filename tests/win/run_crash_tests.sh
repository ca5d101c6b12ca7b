#!/usr/bin/env bash
# The crash report of the Windows x86_64 build under wine64, with the
# system's own boxes and save dialog: crash_driver starts the crash test's
# child, answers them as a user would and checks the child's end; the error
# log it saved is checked here.
#
#   tests/win/run_crash_tests.sh [build-dir]      (default build/win64)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win64}" && pwd)
wine=$root/scripts/wine.sh
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
child=$(winpath "$build/tests/helpers/crash_child.exe")
driver=$build/tests/win/crash_driver.exe
log=$build/crash-report.log
failures=0

# The system's handling of an unhandled fault would start a debugger and wait.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1

run() {
  echo "== $1"
  shift
  if ! "$wine" "$driver" "$child" "$@" 2>/dev/null | tr -d '\r'; then
    echo "-- FAILED"
    failures=$((failures + 1))
  fi
}

rm -f "$log"
run "access violation: the report, the log saved, then the system ends it" access \
  "box:yes:ページアクセス例外" "save:$(winpath "$log")" "box:no:ログファイルを保存しました。" exit:C0000005
if [ ! -f "$log" ]; then
  echo "-- FAILED: no error log"
  failures=$((failures + 1))
else
  text=$(iconv -c -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r')
  for line in "例外エラーコード：C0000005H" "例外エラーの種類：ページアクセス例外" "レジスタダンプ；" \
              "CS:RIP  = 0033:" "コードダンプ；" "スタックダンプ；" "データダンプ；" "RIP+0000H : "; do
    if ! grep -qF -- "$line" <<<"$text"; then
      echo "-- FAILED: the log lacks '$line'"
      failures=$((failures + 1))
    fi
  done
fi
# A name outside code page 932: the path stays UTF-16 from the dialog to the
# file, so the log is written under the name chosen.
wide_log=$build/crash-report-ü.log
rm -f "$wide_log"
run "a save path outside code page 932" access \
  "box:yes:ページアクセス例外" "save:$(winpath "$wide_log")" "box:no:ログファイルを保存しました。" exit:C0000005
if [ ! -s "$wide_log" ]; then
  echo "-- FAILED: no error log named $wide_log"
  failures=$((failures + 1))
fi
rm -f "$wide_log"

run "breakpoint: Yes resumes after the instruction" breakpoint "box:yes:ブレークポイント例外が " exit:0
run "Cancel ends with exit code -1" access "box:cancel:CS:RIP = 0033:" exit:FFFFFFFF
run "a cancelled save dialog lets the system end it" access "box:yes:ページアクセス例外" "save:" exit:C0000005

echo "windows crash report: $failures failure(s)"
exit $((failures > 0))
