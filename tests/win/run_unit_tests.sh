#!/usr/bin/env bash
# Runs the unit tests that the Windows build makes (every krt_unit_test marked
# WINDOWS: the code that differs on Windows, and what the 64-bit Windows ABI
# could change) under wine64 with the Japanese system code page (932); the
# tests of the system boundary of the 8-bit text run again with code pages
# 1252 (en_US) and 936 (zh_CN), as on a Windows set to another language, each
# locale in a wine session of its own.
#
#   tests/win/run_unit_tests.sh [build-dir]     (default build/win64)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win64}
. "$root/scripts/wine_session.sh"
wine_session_begin
failures=0
runs=0
run() {  # program
  echo "== $(basename "$1") (${KRT_WINE_LOCALE:-ja_JP.UTF-8})"
  runs=$((runs + 1))
  if ! "$root/scripts/wine.sh" "$1" --gtest_brief=1 2>&1 | tr -d '\r'; then
    failures=$((failures + 1))
  fi
}
# A program whose crash the system handles (the crash tests' children) would
# otherwise start the debugger and wait for it: an empty debugger lets the
# process end with its exception code at once.
"$root/scripts/wine.sh" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1
mapfile -t programs < <(find "$build/tests/unit" -name '*.exe' | sort)
for program in "${programs[@]}"; do
  run "$program"
done
boundary=()
for program in "${programs[@]}"; do
  case "$(basename "$program")" in
    *boundary_test.exe | *ansi_test.exe | *install_record*.exe) boundary+=("$program") ;;
  esac
done
for locale in en_US.UTF-8 zh_CN.UTF-8; do
  result=$(
    unset VERMORE_WINE_SESSION WINEPREFIX
    export KRT_WINE_LOCALE=$locale
    wine_session_begin
    failures=0 runs=0
    for program in "${boundary[@]}"; do run "$program" >&2; done
    echo "$runs $failures"
  )
  runs=$((runs + ${result% *}))
  failures=$((failures + ${result#* }))
done
echo "windows unit tests: $runs run(s) of ${#programs[@]} program(s), $failures failure(s)"
exit $((failures > 0))
