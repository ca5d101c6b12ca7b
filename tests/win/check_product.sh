#!/usr/bin/env bash
# Static checks of a built patch program (.exe), for the i686 product that
# this machine cannot run and for the x86_64 build alike: the image kind, a
# GUI program, the exported engine functions (every function the foundation
# headers declare with KRT_EXPORT), and the resources (dialogs 100
# and 102, icon 128, manifest, version, and the archive resource whose type
# is the *name* "RT_RCDATA").
#
#   tests/win/check_product.sh build/win32/app/VermorePatch.exe
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1
failures=0
fail() { echo "FAIL $exe: $*"; failures=$((failures + 1)); }

if x86_64-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386'; then
  objdump=i686-w64-mingw32-objdump
else
  objdump=x86_64-w64-mingw32-objdump
fi
headers=$($objdump -p "$exe") || { fail "not a PE image"; exit 1; }

grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a GUI program"
# The product ships without the debug sections that the static runtime
# libraries bring along (the win32 preset links with -s).
if [ "$objdump" = i686-w64-mingw32-objdump ]; then
  debug=$($objdump -h "$exe" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
  [ -z "$debug" ] || fail "carries debug sections: $debug"
fi
# The same reading of the headers as krt_exported_functions in cmake/krt.cmake:
# the name in front of the first parenthesis of each declaration.
mapfile -t exported < <(grep -rh --include='*.h' '^KRT_EXPORT ' "$root/foundation" |
                        sed -nE 's/^[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *\(.*/\1/p' | sort -u)
[ "${#exported[@]}" -gt 0 ] || fail "no KRT_EXPORT declaration found under foundation/"
for f in "${exported[@]}"; do
  grep -qE "\] $f\$" <<<"$headers" || fail "does not export $f"
done

resources=$(sed -n '/The .rsrc Resource Directory section/,$p' <<<"$headers")
expect_id() {  # type id, name id
  grep -qiE "Entry: ID: 0x0*$1," <<<"$resources" || fail "no resource of type $1"
  grep -qiE "Entry: ID: 0x0*$2," <<<"$resources" || fail "no resource id $2 (type $1)"
}
expect_id 5 64    # dialog 100
expect_id 5 66    # dialog 102
expect_id e 80    # group icon 128
expect_id 10 1    # version
expect_id 18 1    # manifest
if [ "${EXPECT_ARCHIVE:-1}" = 1 ]; then
  grep -q 'name: \[.*\]RT_RCDATA\|name: RT_RCDATA\|RT_RCDATA' <<<"$resources" || fail "no resource type named RT_RCDATA"
  grep -q 'IDR_ARCHIVE' <<<"$resources" || fail "no resource named IDR_ARCHIVE"
fi
[ "$failures" = 0 ] && echo "product checks passed: $exe"
exit $((failures > 0))
