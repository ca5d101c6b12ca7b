#!/usr/bin/env bash
# The example of a publisher's own project (examples/outside-project), built
# from a copy outside the tree both ways a publisher gets
# vermore_add_patch_program(): from the package that `cmake --install` of a
# finished build puts under a prefix (find_package), and from the checkout
# added with add_subdirectory (which builds the tool and the program itself).
# Each way must give a patch program that carries the example's game, whole
# and intact.
#
#   outside_project_e2e.sh <source root> <a finished native build> <work dir>
#
# scripts/test.sh runs it after the native tests (the add_subdirectory way
# compiles the tool and the program again, which is too slow for ctest).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The example as a publisher would have it: a copy, away from the tree.
cp -r "$root/examples/outside-project" "$work/example"
rm -rf "$work/example/build"
game=$work/example/game
program_name=MyGamePatch-1.01

# <tool> <program>: the program carries every file of the game, and nothing else.
carries_the_game() {
  local tool=$1 program=$2
  [ -x "$program" ] || { fail "no patch program $program"; return; }
  "$tool" test -q "$program" || fail "the archive in $program does not test clean"
  output=$("$tool" list "$program" 2>&1) || fail "list failed: $output"
  has "(appended to the program)"
  has "data/map02.dat"
  has "data/settings.ini"
  has "readme.txt"
  rm -rf "$work/extracted"
  "$tool" extract -q "$program" "$work/extracted" || { fail "extract failed"; return; }
  diff -r "$game" "$work/extracted" >/dev/null || fail "the extracted files differ from the game: $(diff -r "$game" "$work/extracted")"
  output=$("$program" --version 2>&1) || fail "$program --version failed: $output"
}

case="find_package(VermorePatch) after cmake --install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "install failed: $(cat "$work/install.log")"
for installed in bin/vermore-pack bin/vermore-patch lib/cmake/VermorePatch/VermorePatchConfig.cmake \
                 lib/cmake/VermorePatch/vermore_patch.cmake; do
  [ -e "$prefix/$installed" ] || fail "not installed: $installed"
done
if cmake -S "$work/example" -B "$work/package-build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
     >"$work/package-configure.log" 2>&1 &&
   cmake --build "$work/package-build" >"$work/package-build.log" 2>&1; then
  carries_the_game "$prefix/bin/vermore-pack" "$work/package-build/patches/$program_name"
else
  fail "the example does not build against the package: $(tail -n 30 "$work"/package-*.log)"
fi

case="the package refuses a project that builds for another system"
mkdir -p "$work/other-system"
cat >"$work/other-system/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
set(CMAKE_SYSTEM_NAME Windows)
project(OtherSystem LANGUAGES NONE)
find_package(VermorePatch CONFIG REQUIRED)
CMAKE
if output=$(cmake -S "$work/other-system" -B "$work/other-system/build" -DCMAKE_PREFIX_PATH="$prefix" 2>&1); then
  fail "a Linux package was taken for a Windows build"
else
  has "holds a patch program for Linux"
fi

case="add_subdirectory of the checkout"
if cmake -S "$work/example" -B "$work/checkout-build" "${generator[@]}" -DVERMORE_SOURCE_DIR="$root" \
     >"$work/checkout-configure.log" 2>&1 &&
   cmake --build "$work/checkout-build" -j "$(nproc)" >"$work/checkout-build.log" 2>&1; then
  carries_the_game "$work/checkout-build/vermore/tools/vermore-pack" "$work/checkout-build/patches/$program_name"
  # Nothing of the tree beyond what the patch needs: no tests, no demo program.
  [ ! -e "$work/checkout-build/vermore/app/patches" ] || fail "the demo patch program was built too"
  [ ! -e "$work/checkout-build/vermore/tests" ] || fail "the tree's tests were configured"
else
  fail "the example does not build with add_subdirectory: $(tail -n 30 "$work"/checkout-*.log)"
fi

echo "outside project end-to-end: $failures failure(s)"
exit $((failures > 0))
