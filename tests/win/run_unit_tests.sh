#!/usr/bin/env bash
# Runs the unit tests that the Windows build makes (every krt_unit_test marked
# WINDOWS: the code that differs on Windows, and what the 64-bit Windows ABI
# could change) under wine64.
#
#   tests/win/run_unit_tests.sh [build-dir]     (default build/win64)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win64}
. "$root/scripts/wine_session.sh"
wine_session_begin
failures=0
# A program whose crash the system handles (the crash tests' children) would
# otherwise start the debugger and wait for it: an empty debugger lets the
# process end with its exception code at once.
"$root/scripts/wine.sh" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1
mapfile -t programs < <(find "$build/tests/unit" -name '*.exe' | sort)
for program in "${programs[@]}"; do
  echo "== $(basename "$program")"
  if ! "$root/scripts/wine.sh" "$program" --gtest_brief=1 2>&1 | tr -d '\r'; then
    failures=$((failures + 1))
  fi
done
echo "windows unit tests: ${#programs[@]} program(s), $failures failure(s)"
exit $((failures > 0))
