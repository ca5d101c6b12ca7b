#!/usr/bin/env bash
# Runs every test of the project on this machine, installing what it needs
# first: the native unit and end-to-end tests (debug), the release build with
# a smoke run of every benchmark, the same tests under ASan+UBSan, the
# Windows i686 build with its static checks, the Windows x86_64 build with its
# tests under wine64, and the fuzz targets' build.
#
#   scripts/test.sh            everything
#   scripts/test.sh native     only the native debug build and its tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
what=${1:-all}

step() { printf '\n=== %s\n' "$*"; }

"$root/scripts/setup.sh"

step "native debug build and tests"
cmake --preset debug >/dev/null
# Includes against the layering the build states, before anything compiles.
"$root/scripts/check_layering.py" build/debug/layering.txt
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"
# The example of a publisher's own project, from a copy: against the package
# this build installs, and with the checkout added as a subdirectory.
"$root/tests/e2e/outside_project_e2e.sh" "$root" build/debug build/debug/outside-project
[ "$what" = native ] && exit 0

step "native release build, and every benchmark program once in a smoke run (no timing checked)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
smoke=$root/build/release/bench-smoke
rm -rf "$smoke"
mkdir -p "$smoke"
mapfile -t benchmarks < <(find build/release/bench -maxdepth 1 -type f -executable | sort)
[ "${#benchmarks[@]}" -gt 0 ] || { echo "no benchmark programs in build/release/bench"; exit 1; }
for program in "${benchmarks[@]}"; do
  echo "== $(basename "$program")"
  KRT_BENCH_FILE=$smoke/file.bin KRT_BENCH_FILE_MB=16 KRT_BENCH_ARCHIVE=$smoke/archive.arc KRT_BENCH_ARCHIVE_MB=8 \
    "$program" --benchmark_min_time=0.01 --benchmark_repetitions=1 >"$smoke/output.txt" 2>&1 ||
    { cat "$smoke/output.txt"; echo "-- $(basename "$program") failed"; exit 1; }
  if grep -q 'ERROR OCCURRED' "$smoke/output.txt"; then
    cat "$smoke/output.txt"; echo "-- $(basename "$program") reported an error"; exit 1
  fi
done
rm -rf "$smoke"
# The delta comparison script on a small generated pair (every peer applied,
# the results checked), no downloads.
"$root/bench/delta_compare.sh" --smoke build/release >/dev/null
# The heap's side-by-side script, one short round of one row.
"$root/bench/heap_ab.py" --rounds 1 --min-time 0.01 --rows DirectoryListing/200 build/release/bench/heap_bench >/dev/null

step "native AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "Windows i686 build (the product) and its static checks"
cmake --preset win32 >/dev/null
# The layering again with the directories only these builds make: the
# benchmarks (release) and the Windows-only tests.
"$root/scripts/check_layering.py" build/debug/layering.txt build/release/layering.txt build/win32/layering.txt
cmake --build --preset win32 -j "$jobs"
"$root/tests/win/check_product.sh" build/win32/app/VermorePatch.exe

step "Windows x86_64 build, its unit tests and end-to-end tests under wine64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
# One wine session (display, wineserver) for both test scripts, stopped
# when this script ends.
. "$root/scripts/wine_session.sh"
wine_session_begin
"$root/tests/win/check_product.sh" build/win64/app/VermorePatch.exe
"$root/tests/win/run_unit_tests.sh" build/win64
"$root/tests/unit/tools/pack_wine.sh" build/win64
"$root/tests/win/run_crash_tests.sh" build/win64
"$root/tests/win/run_e2e.sh" build/win64

if compgen -G "$root/fuzz/*_fuzzer.cpp" >/dev/null; then
  step "fuzz targets (clang, libFuzzer)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
fi

step "all tests passed"
