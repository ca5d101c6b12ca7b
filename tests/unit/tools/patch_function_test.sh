#!/usr/bin/env bash
# The CMake function vermore_add_patch_program in a project of its own, with
# the tool and the patch program of this build: FROM builds the manifest and
# the program carries it (its versions, checks and removals) with a changed
# big file as a delta, NO_DELTA stores it whole, a patch without
# FROM and VERSION stays a plain archive with no manifest, and the arguments
# that cannot work stop the configuration with a message.
#
#   patch_function_test.sh <cmake> <source-dir> <vermore-pack> <vermore-patch> <work-dir>
set -uo pipefail
cmake=$1
source_dir=$2
pack=$3
program=$4
work=$5
. "$source_dir/tests/e2e/lib.sh"
rm -rf "$work"
mkdir -p "$work/project"
failures=0

old=$work/リリース1.01
new=$work/リリース1.02
mkdir -p "$old/data/古い" "$new/data/新しい"
printf 'version 1.01' > "$old/game.exe"
printf 'version 1.02' > "$new/game.exe"
printf 'player=1' > "$old/config.ini"
printf 'player=1\nvoice=on' > "$new/config.ini"
printf 'gone' > "$old/data/古い/消える.dat"
printf 'new' > "$new/data/新しい/追加.dat"
head -c 50000 /dev/urandom > "$old/data/movie.bin"
{ cat "$old/data/movie.bin"; printf 'one more scene'; } > "$new/data/movie.bin"

# The project: this build's tool and program stand in as imported programs.
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(patch_function_fixture LANGUAGES NONE)
set(VERMORE_PATCH_VERSION 1.02)
add_executable(vermore-pack IMPORTED)
set_target_properties(vermore-pack PROPERTIES IMPORTED_LOCATION "$pack")
add_executable(vermore-patch IMPORTED)
set_target_properties(vermore-patch PROPERTIES IMPORTED_LOCATION "$program")
include("$source_dir/cmake/vermore_patch.cmake")
vermore_add_patch_program(update SOURCE_DIR "$new" FROM "$old" APPLIES_TO 1.01 1.01a UNCHECKED config.ini
                          MTIME @1700000000)
vermore_add_patch_program(plain SOURCE_DIR "$new" MTIME @1700000000)
vermore_add_patch_program(whole SOURCE_DIR "$new" FROM "$old" NO_DELTA MTIME @1700000000)
if(CASE STREQUAL "other-version")
  vermore_add_patch_program(wrong SOURCE_DIR "$new" FROM "$old" VERSION 1.03)
elseif(CASE STREQUAL "applies-without-manifest")
  vermore_add_patch_program(wrong SOURCE_DIR "$new" APPLIES_TO 1.01)
elseif(CASE STREQUAL "no-delta-without-from")
  vermore_add_patch_program(wrong SOURCE_DIR "$new" NO_DELTA)
elseif(CASE STREQUAL "bad-check")
  vermore_add_patch_program(wrong SOURCE_DIR "$new" FROM "$old" CHECK names)
endif()
CMAKE

case="FROM: the program carries the manifest"
"$cmake" -S "$work/project" -B "$work/build" > "$work/configure.out" 2>&1 || fail "configure: $(cat "$work/configure.out")"
"$cmake" --build "$work/build" > "$work/build.out" 2>&1 || fail "build: $(cat "$work/build.out")"
output=$("$pack" list --json "$work/build/patches/update")
has '"makes": "1.02"'
has '"applies_to": ["1.01", "1.01a"]'
has '"check": "hashes"'
has '{"path": "data/古い/消える.dat", "directory": false'
has '{"path": "data/古い", "directory": true}'
has '"created_directories": ["data/新しい"]'
has '"sha256": "'
manifest=$(cat "$work/build/update.orv.manifest")
grep -qF '<file checked="no"' <<<"$manifest" || fail "config.ini is checked: $manifest"
grep -F '"path": "data/movie.bin"' <<<"$output" | grep -qF '"delta": true' || fail "movie.bin is not a delta: $output"
"$pack" test --from "$old" "$work/build/patches/update" > /dev/null || fail "the delta does not rebuild the new file"

case="NO_DELTA: the changed file whole"
output=$("$pack" list --json "$work/build/patches/whole")
has '"path": "data/movie.bin", "type": "raw", "size": 50014, "stored": 50014,'
hasnt '"delta": true'

case="no FROM, no VERSION: a plain archive, no manifest"
output=$("$pack" list "$work/build/patches/plain")
hasnt 'manifest:'
[ ! -e "$work/build/plain.orv.manifest" ] || fail "a manifest was written"
"$pack" attach "$program" "$work/build/plain.orv" -o "$work/plain-by-hand" > /dev/null || fail "attach failed"
same "$work/build/patches/plain" "$work/plain-by-hand" "the plain patch program is not the archive attached alone"

case="arguments that cannot work"
expect_refused() {  # case, text
  "$cmake" -S "$work/project" -B "$work/build-$1" -DCASE="$1" > "$work/refused.out" 2>&1 && fail "$1: configured"
  grep -qF -- "$2" <(tr -s ' \n' ' ' < "$work/refused.out") || fail "$1: $(cat "$work/refused.out")"
}
expect_refused other-version "VERSION 1.03, but the program vermore-patch stamps 1.02"
expect_refused applies-without-manifest "which is built with FROM or VERSION"
expect_refused bad-check "CHECK is hashes or version, not names"
expect_refused no-delta-without-from "NO_DELTA goes with FROM"

[ $failures = 0 ] || exit 1
echo "patch function: all cases passed"
