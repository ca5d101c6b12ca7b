#!/usr/bin/env bash
# Applying and extracting a patch with every processor against one, beside
# the common archivers, on the $TREE_MB MiB tree of bench/pack_compare.sh
# (the same generator and seed; default 256) stored as "orvas_code" at
# level $LEVEL (default 6); medians of $RUNS runs (default 5).
#
#   1. `vermore-pack extract -j 1` and `-j N` (N = $JOBS, default nproc);
#   2. the patch program (`vermore-patch --yes`, the archive attached) with
#      VERMORE_JOBS=1 and N, into an empty game folder: plan, stage with
#      every file made durable, commit, logs;
#   3. `tar -xJf`, `7z x` and `tar --zstd -xf` of the same tree (made with
#      their default levels, kept in $WORK between runs);
#   4. a model of the time on more processors: each entry's decoding time on
#      one thread (bench/tools/entry_times), scheduled as the workers take
#      them (size classes, largest first) on P workers, plus the part of the
#      one-worker apply that is not decoding (walk, file system, durability),
#      which the model keeps as it is.
#
#   bench/parallel_apply.sh [build-dir]     (default build/release, configured
#                                            with -DKRT_BENCH=ON for entry_times)
# Not run by the tests. Other work on the machine distorts the figures: the
# script prints the load average before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
pack=$build/tools/vermore-pack
patcher=$build/app/vermore-patch
entry_times=$build/bench/tools/entry_times
work=${WORK:-/tmp/vermore-parallel-bench}
runs=${RUNS:-5}
tree_mb=${TREE_MB:-256}
level=${LEVEL:-6}
jobs=${JOBS:-$(nproc)}
for tool in "$pack" "$patcher"; do [ -x "$tool" ] || { echo "build $tool first"; exit 1; }; done
for tool in xz zstd 7z python3 bc; do command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }; done
export SOURCE_DATE_EPOCH=1700000000
mkdir -p "$work"

time_of() {  # the median of `runs` timings of a command, in seconds
  local times=() start end
  for _ in $(seq "$runs"); do
    [ -n "${BEFORE:-}" ] && eval "$BEFORE"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

# The tree of bench/pack_compare.sh: text, records and noise, 16 KiB to 4 MiB.
python3 - "$work" "$tree_mb" "$root" <<'PY'
import pathlib, random, shutil, struct, sys
work, tree_mb, root = pathlib.Path(sys.argv[1]), int(sys.argv[2]), pathlib.Path(sys.argv[3])
rng = random.Random(20261215)
text = b"".join(p.read_bytes() for p in sorted(root.rglob("*")) if p.suffix in (".cpp", ".h", ".md") and "build" not in p.parts)
def content(kind, size):
    if kind == 0:
        start = rng.randrange(0, max(1, len(text) - size))
        chunk = text[start:start + size]
        return (chunk * (size // max(1, len(chunk)) + 1))[:size]
    if kind == 1:
        out = bytearray()
        n = 0
        while len(out) < size:
            out += struct.pack("<IIffHH8s", n, rng.randrange(1000), rng.random() * 100, 1.0, n % 7, 0, b"sprite%02d" % (n % 100))
            n += 1
        return bytes(out[:size])
    return rng.randbytes(size)
tree, marker = work / "tree", f".made-{tree_mb}"
if not (tree / marker).exists():
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir(parents=True)
    total, made, i = tree_mb << 20, 0, 0
    while made < total:
        size = min(rng.choice([16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20]), total - made)
        path = tree / f"data{i % 16:02d}" / f"sub{i % 5}" / f"file{i:05d}.bin"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content(i % 3, size))
        made += size
        i += 1
    (tree / marker).write_text("")
PY
tree=$work/tree
stamp=$tree_mb-$level
if [ ! -f "$work/tree-$stamp.orv" ]; then
  rm -f "$work"/tree-*.orv "$work"/tree.tar.* "$work"/tree.7z
  "$pack" build -q -f --type orvas_code --level "$level" "$tree" "$work/tree-$stamp.orv"
fi
archive=$work/tree-$stamp.orv
[ -f "$work/tree.tar.xz" ] || tar -cJf "$work/tree.tar.xz" -C "$tree" --exclude='.made-*' .
[ -f "$work/tree.tar.zst" ] || tar --zstd -cf "$work/tree.tar.zst" -C "$tree" --exclude='.made-*' .
[ -f "$work/tree.7z" ] || 7z a -bd -xr'!.made-*' "$work/tree.7z" "$tree/." >/dev/null
"$pack" attach -q -f "$patcher" "$archive" -o "$work/vermore-patch"

files=$(find "$tree" -type f ! -name '.made-*' | wc -l)
echo "tree: $files files, $tree_mb MiB; archive $(($(stat -c %s "$archive") >> 20)) MiB (orvas_code, level $level);" \
     "$runs runs each, $jobs workers; load average $(cut -d' ' -f1-3 /proc/loadavg)"

out=$work/out
game=$work/game
export VERMORE_REGISTRY=$work/registry.txt
new_game() {  # an empty game folder, version 1.00
  rm -rf "$game" && mkdir -p "$game"
  printf '%s\n' '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]' \
    '"DisplayVersion"=sz:1.00' "\"InstallLocation\"=sz:${game//\//\\}" > "$VERMORE_REGISTRY"
}

BEFORE='rm -rf "$out"'
x1=$(time_of "$pack" extract -q -j 1 "$archive" "$out")
xn=$(time_of "$pack" extract -q -j "$jobs" "$archive" "$out")
diff -r --exclude='.made-*' "$tree" "$out" >/dev/null || { echo "extract: DIFFERENT files"; exit 1; }
BEFORE='new_game'
export VERMORE_JOBS=1
a1=$(time_of "$work/vermore-patch" --yes)
export VERMORE_JOBS=$jobs
an=$(time_of "$work/vermore-patch" --yes)
unset VERMORE_JOBS
diff -r --exclude='.made-*' --exclude=uninst.log "$tree" "$game" >/dev/null || { echo "apply: DIFFERENT files"; exit 1; }
BEFORE='rm -rf "$out"; mkdir -p "$out"'
txz=$(time_of tar -xJf "$work/tree.tar.xz" -C "$out")
tzst=$(time_of tar --zstd -xf "$work/tree.tar.zst" -C "$out")
BEFORE='rm -rf "$out"'
s7z=$(time_of 7z x -bd -o"$out" "$work/tree.7z")
unset BEFORE

ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }
echo
printf '| %-40s | %8s | %12s | %12s |\n' "command" "seconds" "vs 1 worker" "vs tar -xJf"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" "----------" "--------------" "--------------"
row() { printf '| %-40s | %8s | %12s | %12s |\n' "$1" "$2" "$3" "$(ratio "$2" "$txz")x"; }
row "vermore-pack extract -j 1" "$x1" "1x"
row "vermore-pack extract -j $jobs" "$xn" "$(ratio "$xn" "$x1")x"
row "vermore-patch --yes, 1 worker" "$a1" "1x"
row "vermore-patch --yes, $jobs workers" "$an" "$(ratio "$an" "$a1")x"
row "tar -xJf (xz -6)" "$txz" ""
row "7z x (LZMA2, default level)" "$s7z" ""
row "tar --zstd -xf (zstd -3)" "$tzst" ""
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -x "$entry_times" ]; then
  "$entry_times" "$archive" > "$work/entry-times.txt"
  python3 - "$work/entry-times.txt" "$a1" "$x1" <<'PY'
import heapq, sys
rows = [line.split(" ", 3) for line in open(sys.argv[1])]
entries = [(int(size), float(seconds)) for size, seconds, _, _ in rows]
apply1, extract1 = float(sys.argv[2]), float(sys.argv[3])
decode = sum(t for _, t in entries)
# The workers take entries in this order: size classes largest first,
# listing order inside a class.
order = sorted(range(len(entries)), key=lambda i: (-entries[i][0].bit_length(), i))
def makespan(workers):
    free = [0.0] * workers
    for i in order:
        heapq.heappush(free, heapq.heappop(free) + entries[i][1])
    return max(free)
longest = max(t for _, t in entries)
print()
print("model: %d entries, decoding %.2f s on one thread (longest entry %.2f s); not decoding: apply %.2f s, extract %.2f s"
      % (len(entries), decode, longest, apply1 - decode, extract1 - decode))
print("| %10s | %14s | %10s | %12s |" % ("processors", "decoding s", "apply s", "vs 1"))
print("|%s|%s|%s|%s|" % ("-" * 12, "-" * 16, "-" * 12, "-" * 14))
for p in (1, 2, 4, 8, 16, 32):
    span = makespan(p)
    total = apply1 - decode + span
    print("| %10d | %14.2f | %10.2f | %11.2fx |" % (p, span, total, total / apply1))
PY
fi
