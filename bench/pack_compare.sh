#!/usr/bin/env bash
# vermore-pack side by side with the tools publishers know, on generated
# trees in $WORK (default /tmp/vermore-pack-bench); medians of $RUNS runs.
#
#   1. A patch from two releases: `build --from OLD --to NEW` of two trees of
#      $TREE_MB MiB (default 1024) differing in 5% of their files (half of
#      them changed at the same size, half resized), against rsync -a
#      --compare-dest producing the tree of changed files (its quick check
#      of sizes and times, and -c comparing contents); the two results are
#      checked to hold the same files.
#   2. `build` and `extract` of the compression corpus (text, structured
#      binary and incompressible data, $CORPUS_MB MiB, default 64) and of the
#      $TREE_MB MiB tree, against tar with xz -9, tar with zstd -19, and 7z:
#      time and size; the compressed build also with -j 1 (one thread),
#      checked to give the same archive.
#
#   bench/pack_compare.sh [build-dir]       (default build/release; needs its
#                                            tools/vermore-pack)
# ONLY=patch, ONLY=corpus or ONLY=tree runs one part (xz -9, zstd -19 and 7z
# take minutes per GiB on a small machine).
# Needs rsync, xz-utils, zstd and p7zip-full (apt-get install rsync xz-utils zstd p7zip-full).
# Not run by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
pack=$build/tools/vermore-pack
work=${WORK:-/tmp/vermore-pack-bench}
runs=${RUNS:-3}
tree_mb=${TREE_MB:-1024}
corpus_mb=${CORPUS_MB:-64}
[ -x "$pack" ] || { echo "build $pack first (cmake --build --preset release --target vermore-pack)"; exit 1; }
for tool in rsync xz zstd 7z python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install rsync xz-utils zstd p7zip-full)"; exit 1; }
done
export SOURCE_DATE_EPOCH=1700000000
mkdir -p "$work"

# The median of `runs` timings of a command, in seconds.
time_of() {
  local times=() start end
  for _ in $(seq "$runs"); do
    [ -n "${BEFORE:-}" ] && eval "$BEFORE"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}
mib() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc; }

# Files of a game: text, structured records and incompressible data, from a
# fixed seed, sizes from 16 KiB to 4 MiB.
python3 - "$work" "$tree_mb" "$corpus_mb" "$root" <<'PY'
import pathlib, sys
work, tree_mb, corpus_mb, root = pathlib.Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, str(pathlib.Path(root) / "bench"))
from game_files import GameFiles
files = GameFiles(root)
files.make_tree(work / "old", tree_mb, f".made-{tree_mb}")
corpus = work / "corpus"
if files.fresh(corpus, f".made-{corpus_mb}"):
    third = (corpus_mb << 20) // 3
    (corpus / "text.txt").write_bytes(files.content(0, third))
    (corpus / "records.dat").write_bytes(files.content(1, third))
    (corpus / "noise.bin").write_bytes(files.content(2, third))
    (corpus / f".made-{corpus_mb}").write_text("")
PY

# NEW: OLD with every 20th file changed (times kept on the others, as a
# release copied with its times would have them).
rm -rf "$work/new"
cp -a "$work/old" "$work/new"
mapfile -t files < <(cd "$work/new" && find . -type f -name '*.bin' | sort)
changed=0
for ((i = 0; i < ${#files[@]}; i += 20)); do
  f=$work/new/${files[$i]}
  if ((i % 40 == 0)); then
    printf 'X' | dd of="$f" bs=1 seek=$(($(stat -c %s "$f") / 2)) conv=notrunc status=none
  else
    printf 'appended' >> "$f"
  fi
  changed=$((changed + 1))
done
echo "trees: ${#files[@]} files of $tree_mb MiB, $changed changed; corpus $corpus_mb MiB; $runs runs each"
echo

if [ -z "${ONLY:-}" ] || [ "$ONLY" = patch ]; then
echo "## 1. patch from two releases ($tree_mb MiB, 5% of files changed)"
ours=$(time_of "$pack" build -q -f --from "$work/old" --to "$work/new" "$work/patch.orv")
ours1=$(time_of "$pack" build -q -f -j 1 --from "$work/old" --to "$work/new" "$work/patch.orv")
BEFORE='rm -rf "$work/rsync-out"'
rs=$(time_of rsync -a -m --compare-dest="$work/old/" "$work/new/" "$work/rsync-out/")
rsc=$(time_of rsync -a -m -c --compare-dest="$work/old/" "$work/new/" "$work/rsync-out/")
unset BEFORE
rm -rf "$work/patch-out"
"$pack" extract -q "$work/patch.orv" "$work/patch-out" >/dev/null
find "$work/rsync-out" -type d -empty -delete  # rsync makes every directory of NEW
if diff -r "$work/patch-out" "$work/rsync-out" >/dev/null; then same="same files"; else same="DIFFERENT files"; fi
printf '| %-44s | %8s |\n' "command" "seconds"
printf '| %-44s | %8s |\n' "vermore-pack build --from --to (-j 2)" "$ours" "vermore-pack build --from --to -j 1" "$ours1" \
  "rsync -a --compare-dest (sizes and times)" "$rs" "rsync -a -c --compare-dest (contents)" "$rsc"
echo "results: $same; archive $(mib "$work/patch.orv") MiB"
echo
fi

compare() {  # name, directory
  local name=$1 dir=$2 out=$work/out
  echo "## 2. $name"
  printf '| %-22s | %9s | %9s | %7s | %9s |\n' "tool" "build s" "size MiB" "ratio" "extract s"
  local total
  total=$(du -sb --exclude='.made-*' "$dir" | cut -f1)
  row() {  # label, archive, build s, extract s
    printf '| %-22s | %9s | %9s | %6.1f%% | %9s |\n' "$1" "$3" "$(mib "$2")" \
      "$(echo "100 * $(stat -c %s "$2") / $total" | bc -l)" "$4"
  }
  local b e
  b=$(time_of "$pack" build -q -f "$dir" "$work/a.orv")
  BEFORE='rm -rf "$out"'; e=$(time_of "$pack" extract -q "$work/a.orv" "$out"); unset BEFORE
  row "vermore-pack (raw)" "$work/a.orv" "$b" "$e"
  b=$(time_of "$pack" build -q -f --type orvas_code "$dir" "$work/c.orv")
  BEFORE='rm -rf "$out"'; e=$(time_of "$pack" extract -q "$work/c.orv" "$out"); unset BEFORE
  row "vermore-pack orvas_code" "$work/c.orv" "$b" "$e"
  b=$(time_of "$pack" build -q -f -j 1 --type orvas_code "$dir" "$work/c1.orv")
  cmp -s "$work/c.orv" "$work/c1.orv" || echo "(-j 1 and -j N archives DIFFER)"
  row "  the same, -j 1" "$work/c1.orv" "$b" "$e"
  b=$(time_of sh -c "tar -cf - -C '$dir' . | xz -9 > '$work/a.tar.xz'")
  BEFORE='rm -rf "$out"; mkdir -p "$out"'; e=$(time_of sh -c "xz -dc '$work/a.tar.xz' | tar -xf - -C '$out'"); unset BEFORE
  row "tar + xz -9" "$work/a.tar.xz" "$b" "$e"
  b=$(time_of sh -c "tar -cf - -C '$dir' . | zstd -q -19 -o '$work/a.tar.zst' -f")
  BEFORE='rm -rf "$out"; mkdir -p "$out"'; e=$(time_of sh -c "zstd -dc '$work/a.tar.zst' | tar -xf - -C '$out'"); unset BEFORE
  row "tar + zstd -19" "$work/a.tar.zst" "$b" "$e"
  BEFORE='rm -f "$work/a.7z"'; b=$(time_of 7z a -bd "$work/a.7z" "$dir/."); unset BEFORE
  BEFORE='rm -rf "$out"'; e=$(time_of 7z x -bd -o"$out" "$work/a.7z"); unset BEFORE
  row "7z (default, LZMA2)" "$work/a.7z" "$b" "$e"
  echo
}
if [ -z "${ONLY:-}" ] || [ "$ONLY" = corpus ]; then compare "compression corpus ($corpus_mb MiB)" "$work/corpus"; fi
if [ -z "${ONLY:-}" ] || [ "$ONLY" = tree ]; then compare "tree ($tree_mb MiB)" "$work/old"; fi
