#!/usr/bin/env bash
# Deltas side by side: this project's delta codec (bench/tools/delta_file)
# against bsdiff/bspatch, xdelta3 -9 -S djw and zstd -19 --long=27
# --patch-from, on the same pairs of consecutive releases: the size of each
# delta, the time to build and to apply it (wall clock, median of $RUNS
# runs), the peak memory of each (median), and a check that every applied
# file equals the new one.
#
#   bench/delta_compare.sh [build-dir]          (default build/release)
#   bench/delta_compare.sh --smoke [build-dir]  a small generated pair, one
#                                               run, no downloads: the tests'
#                                               smoke run
#
# Then the patch each pair makes with the publisher's tool (build/tools/
# vermore-pack, when built), the pair placed as a game tree of two
# releases: with deltas (the default), with --no-delta (the whole new file,
# orvas_code at level 9), and xz -9 of the changed file, the size a
# publisher would otherwise ship; each delta patch is extracted from the old
# release and compared with the new one.
#
# Pairs (full run): real releases from the npm registry, fetched with `npm
# pack` into bench/.cache/ (kept; git-ignores it): the esbuild binary for
# Linux (ELF, x86-64) and for Windows (PE .exe) of 0.19.0 and 0.19.1, and
# TypeScript's tsc.js and typescript.js (text) of 5.3.2 and 5.3.3; plus a
# generated asset pack (records of structured tables, text and
# incompressible textures; the new one with every 40th record replaced by
# one of another size, which moves every later record, and its directory
# updated). Peers missing from the machine are skipped;
# apt-get install bsdiff xdelta3 zstd.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
if [ "${1:-}" = --smoke ]; then smoke=1; shift; fi
build=${1:-$root/build/release}
tool=$build/bench/tools/delta_file
[ -x "$tool" ] || { echo "build $tool first (cmake --build --preset release --target delta_file)"; exit 1; }
runs=${RUNS:-3}
[ "$smoke" = 1 ] && runs=1
cache=$root/bench/.cache
work=$(mktemp -d "${TMPDIR:-/tmp}/delta-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A generated asset pack: a directory of (name, offset, size) and records of
# $2 KiB on average; the new pack replaces every 40th record with one of
# another size.
make_assets() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, struct, sys
out, kib, which = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
records = []
for i in range(max(8, kib // 24)):
    kind = rng.randrange(3)
    if kind == 0:   # a table of fixed-size rows
        rows = rng.randrange(50, 400)
        body = b"".join(struct.pack("<IHhff", i * 1000 + r, rng.randrange(100), rng.randrange(-50, 50), r * 0.5, rng.random()) for r in range(rows))
    elif kind == 1:  # text: dialogue lines
        body = "".join("NPC_%04d: line %d of the story, %s\n" % (i, r, rng.choice(["yes", "no", "perhaps", "later"])) for r in range(rng.randrange(20, 200))).encode()
    else:            # a texture: incompressible
        body = rng.randbytes(rng.randrange(4096, 65536))
    records.append(body)
if which == "new":
    edit = random.Random(11)
    for i in range(0, len(records), 40):
        records[i] = edit.randbytes(len(records[i]) + edit.randrange(-500, 2000))
with open(out, "wb") as f:
    offset = 8 + 40 * len(records)
    f.write(b"PACK" + struct.pack("<I", len(records)))
    for i, body in enumerate(records):
        f.write(("asset/%05d.bin" % i).encode().ljust(32, b"\0") + struct.pack("<II", offset, len(body)))
        offset += len(body)
    for body in records:
        f.write(body)
PY
}

fetch() {  # fetch PACKAGE@VERSION: unpack it under the cache, print its folder
  local name=$1 folder
  folder=$cache/$(echo "$name" | tr '@/' '__')
  if [ ! -d "$folder/package" ]; then
    mkdir -p "$folder"
    (cd "$folder" && npm pack --silent "$name" >/dev/null && tar xzf ./*.tgz)
  fi
  echo "$folder/package"
}

pairs=()
if [ "$smoke" = 1 ]; then
  make_assets "$work/assets-old.bin" 256 old
  make_assets "$work/assets-new.bin" 256 new
  pairs+=("assets (generated, small)|$work/assets-old.bin|$work/assets-new.bin")
else
  command -v npm >/dev/null || { echo "npm is missing"; exit 1; }
  mkdir -p "$cache"
  a=$(fetch @esbuild/linux-x64@0.19.0); b=$(fetch @esbuild/linux-x64@0.19.1)
  pairs+=("esbuild 0.19.0→0.19.1 linux-x64 (ELF)|$a/bin/esbuild|$b/bin/esbuild")
  a=$(fetch @esbuild/win32-x64@0.19.0); b=$(fetch @esbuild/win32-x64@0.19.1)
  pairs+=("esbuild 0.19.0→0.19.1 win32-x64 (.exe)|$a/esbuild.exe|$b/esbuild.exe")
  a=$(fetch typescript@5.3.2); b=$(fetch typescript@5.3.3)
  pairs+=("typescript 5.3.2→5.3.3 tsc.js (text)|$a/lib/tsc.js|$b/lib/tsc.js")
  pairs+=("typescript 5.3.2→5.3.3 typescript.js (text)|$a/lib/typescript.js|$b/lib/typescript.js")
  make_assets "$work/assets-old.bin" 16384 old
  make_assets "$work/assets-new.bin" 16384 new
  pairs+=("assets (generated)|$work/assets-old.bin|$work/assets-new.bin")
fi

# Runs a command $runs times; prints "wall-seconds cpu-seconds peak-KiB",
# each the median (cpu = user + system, steadier than the wall clock on a
# shared machine).
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {
  local i t u s m times=() cpus=() peaks=()
  for i in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r t u s m < "$work/time"
    times+=("$t"); cpus+=("$(echo "$u + $s" | bc)"); peaks+=("$m")
  done
  echo "$(median "${times[@]}") $(median "${cpus[@]}") $(median "${peaks[@]}")"
}

# name | encode command | apply command (OLD NEW DELTA OUT stand for the files)
# bsdiff first: the others' sizes are given against its.
peers=()
command -v bsdiff >/dev/null && peers+=("bsdiff|bsdiff OLD NEW DELTA|bspatch OLD OUT DELTA")
peers+=("ours|$tool e OLD NEW DELTA|$tool d OLD DELTA OUT")
command -v xdelta3 >/dev/null && peers+=("xdelta3 -9 -S djw|xdelta3 -9 -S djw -f -e -s OLD NEW DELTA|xdelta3 -f -d -s OLD DELTA OUT")
command -v zstd >/dev/null && peers+=("zstd -19 --long=27|zstd -q -f -19 --long=27 --patch-from=OLD NEW -o DELTA|zstd -q -f -d --long=27 --patch-from=OLD DELTA -o OUT")

echo "| pair | tool | delta bytes | vs bsdiff | build s | build cpu s | build MiB | apply s | apply cpu s | apply MiB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
failed=0
for pair in "${pairs[@]}"; do
  IFS='|' read -r label old new <<<"$pair"
  bsdiff_size=
  for peer in "${peers[@]}"; do
    IFS='|' read -r name encode apply <<<"$peer"
    delta=$work/delta out=$work/out
    expand() { local c=${1//OLD/$old}; c=${c//NEW/$new}; c=${c//DELTA/$delta}; echo "${c//OUT/$out}"; }
    read -r -a encode_cmd <<<"$(expand "$encode")"
    read -r -a apply_cmd <<<"$(expand "$apply")"
    rm -f "$delta" "$out"
    read -r build_s build_cpu build_kib <<<"$(measure "${encode_cmd[@]}")"
    size=$(stat -c %s "$delta")
    read -r apply_s apply_cpu apply_kib <<<"$(measure "${apply_cmd[@]}")"
    if ! cmp -s "$out" "$new"; then echo "$name: the applied file differs from the new one ($label)" >&2; failed=1; fi
    [ "$name" = bsdiff ] && bsdiff_size=$size
    ratio=-
    [ -n "$bsdiff_size" ] && ratio=$(awk -v a="$size" -v b="$bsdiff_size" 'BEGIN {printf "%.3f", a / b}')
    printf '| %s | %s | %s | %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f |\n' "$label" "$name" "$size" "$ratio" \
      "$build_s" "$build_cpu" "$(echo "$build_kib / 1024" | bc -l)" "$apply_s" "$apply_cpu" "$(echo "$apply_kib / 1024" | bc -l)"
  done
done
pack=$build/tools/vermore-pack
if [ -x "$pack" ] && command -v xz >/dev/null; then
  echo
  echo "Patch size (archive + manifest bytes; the pair as a release's file beside an unchanged one):"
  echo
  echo "| pair | patch with deltas | patch --no-delta (orvas_code -l 9) | xz -9 of the changed file | deltas vs xz |"
  echo "|---|---:|---:|---:|---:|"
  for pair in "${pairs[@]}"; do
    IFS='|' read -r label old new <<<"$pair"
    rm -rf "$work/game"
    name=$(basename "$new")
    mkdir -p "$work/game/old/bin" "$work/game/new/bin"
    cp "$old" "$work/game/old/bin/$name"
    cp "$new" "$work/game/new/bin/$name"
    printf 'unchanged readme\n' | tee "$work/game/old/readme.txt" > "$work/game/new/readme.txt"
    sizes=()
    for variant in "" --no-delta; do
      archive=$work/game/patch$variant.orv
      # shellcheck disable=SC2086 # the variant is one option or none
      "$pack" build -q -f --mtime @0 --type orvas_code --level 9 $variant \
        --from "$work/game/old" --to "$work/game/new" "$archive"
      sizes+=("$(($(stat -c %s "$archive") + $(stat -c %s "$archive.manifest")))")
    done
    "$pack" extract -q --from "$work/game/old" "$work/game/patch.orv" "$work/game/out"
    if ! cmp -s "$work/game/out/bin/$name" "$new"; then
      echo "vermore-pack: the patch does not rebuild the new file ($label)" >&2; failed=1
    fi
    xz_size=$(xz -9 -c "$new" | wc -c)
    printf '| %s | %s | %s | %s | %.3f |\n' "$label" "${sizes[0]}" "${sizes[1]}" "$xz_size" \
      "$(awk -v a="${sizes[0]}" -v b="$xz_size" 'BEGIN {print a / b}')"
  done
else
  echo
  echo "(no patch size table: $pack or xz is missing)"
fi
exit "$failed"
