#!/usr/bin/env bash
# Applying and extracting a patch with every processor against one, beside
# the common archivers, on the $TREE_MB MiB tree of bench/pack_compare.sh
# (the same generator and seed; default 256) stored as "orvas_code" at
# level $LEVEL (default 6); medians of $RUNS rounds (default 5), each
# round running every command once, in turn.
#
#   1. `vermore-pack extract -j 1` and `-j N` (N = $JOBS, default nproc);
#   2. the patch program (`vermore-patch --yes`, the archive attached) with
#      VERMORE_JOBS=1 and N, into an empty game folder: plan, stage with
#      every file made durable, commit, logs;
#   3. `tar -xJf`, `7z x` and `tar --zstd -xf` of the same tree (made with
#      their default levels, kept in $WORK between runs);
#   4. a model of the time on more processors: each entry's decoding time on
#      one thread (bench/tools/entry_times, processor seconds), scheduled as
#      the workers take them (size classes, largest first) on P workers,
#      plus the processor seconds of the one-worker apply that are not
#      decoding (walk, file system, logs, commit), kept serial.
#
#   bench/parallel_apply.sh [build-dir]     (default build/release, configured
#                                            with -DKRT_BENCH=ON for entry_times)
# Not run by the tests. Other work on the machine distorts the wall times:
# the script prints the load and the processor seconds of each command too.
# Where the kernel shares the processors among login sessions (autogroups),
# a busy machine gives a session the same share with one thread or several;
# `setsid env BOOST=-10 bench/parallel_apply.sh` (as root) raises the share of
# the script's own session, as if the machine were quiet.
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
if [ -n "${BOOST:-}" ]; then echo "$BOOST" > "/proc/$$/autogroup"; fi

# The tree of bench/pack_compare.sh: text, records and noise, 16 KiB to 4 MiB.
python3 - "$work" "$tree_mb" "$root" <<'PY'
import pathlib, sys
work, tree_mb, root = pathlib.Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, str(pathlib.Path(root) / "bench"))
from game_files import GameFiles
GameFiles(root).make_tree(work / "tree", tree_mb, f".made-{tree_mb}")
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

# Each round runs every command once, in turn, so that the load of a shared
# machine falls alike on all of them; the medians of the wall and of the
# processor seconds (user + system) of the rounds.
declare -A wall cpu
measure() {  # name, what to do before, command...
  local name=$1 before=$2 e u s
  shift 2
  eval "$before"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
  read -r e u s < "$work/time.txt"
  wall[$name]+="$e "
  cpu[$name]+="$(echo "$u + $s" | bc -l) "
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "%.2f", (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for _ in $(seq "$runs"); do
  measure x1 'rm -rf "$out"' "$pack" extract -q -j 1 "$archive" "$out"
  measure xn 'rm -rf "$out"' "$pack" extract -q -j "$jobs" "$archive" "$out"
  measure a1 new_game env VERMORE_JOBS=1 "$work/vermore-patch" --yes
  measure an new_game env VERMORE_JOBS="$jobs" "$work/vermore-patch" --yes
  diff -r --exclude='.made-*' --exclude=uninst.log "$tree" "$game" >/dev/null || { echo "apply: DIFFERENT files"; exit 1; }
  measure txz 'rm -rf "$out"; mkdir -p "$out"' tar -xJf "$work/tree.tar.xz" -C "$out"
  measure tzst 'rm -rf "$out"; mkdir -p "$out"' tar --zstd -xf "$work/tree.tar.zst" -C "$out"
  measure s7z 'rm -rf "$out"' 7z x -bd -o"$out" "$work/tree.7z"
done
rm -rf "$out"
"$pack" extract -q -j "$jobs" "$archive" "$out"
diff -r --exclude='.made-*' "$tree" "$out" >/dev/null || { echo "extract: DIFFERENT files"; exit 1; }
for name in "${!wall[@]}"; do
  printf -v "w_$name" '%s' "$(median <<<"${wall[$name]}")"
  printf -v "c_$name" '%s' "$(median <<<"${cpu[$name]}")"
done

ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }
echo
printf '| %-36s | %8s | %9s | %11s | %11s |\n' "command" "seconds" "processor" "vs 1 worker" "vs tar -xJf"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..38})" "----------" "-----------" "-------------" "-------------"
row() { printf '| %-36s | %8s | %9s | %11s | %11s |\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$w_txz")x"; }
row "vermore-pack extract -j 1" "$w_x1" "$c_x1" "1x"
row "vermore-pack extract -j $jobs" "$w_xn" "$c_xn" "$(ratio "$w_xn" "$w_x1")x"
row "vermore-patch --yes, 1 worker" "$w_a1" "$c_a1" "1x"
row "vermore-patch --yes, $jobs workers" "$w_an" "$c_an" "$(ratio "$w_an" "$w_a1")x"
row "tar -xJf (xz -6)" "$w_txz" "$c_txz" ""
row "7z x (LZMA2, default level)" "$w_s7z" "$c_s7z" ""
row "tar --zstd -xf (zstd -3)" "$w_tzst" "$c_tzst" ""
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg); processor pressure: $(head -1 /proc/pressure/cpu 2>/dev/null || echo unknown)"

if [ -x "$entry_times" ]; then
  "$entry_times" "$archive" > "$work/entry-times.txt"
  python3 - "$work/entry-times.txt" "$c_a1" "$w_a1" <<'PY'
import heapq, sys
rows = [line.split(" ", 4) for line in open(sys.argv[1])]
# Processor seconds: on a shared machine the wall time of an entry is
# mostly waiting for a processor.
entries = [(int(size), float(cpu)) for size, _, cpu, _, _ in rows]
apply_cpu, apply_wall = float(sys.argv[2]), float(sys.argv[3])
decode = sum(t for _, t in entries)
# The workers take entries in this order: size classes largest first,
# listing order inside a class.
order = sorted(range(len(entries)), key=lambda i: (-entries[i][0].bit_length(), i))
def makespan(workers):
    free = [0.0] * workers
    for i in order:
        heapq.heappush(free, heapq.heappop(free) + entries[i][1])
    return max(free)
rest = max(0.0, apply_cpu - decode)
print()
print("model: %d entries, %.2f processor seconds of decoding on one thread (the longest entry %.2f s);"
      % (len(entries), decode, max(t for _, t in entries)))
print("the rest of the one-worker apply (walk, files, logs, commit): %.2f processor seconds, kept serial;"
      " waiting for the disk not counted (the one-worker apply took %.2f s wall)" % (rest, apply_wall))
print("| %10s | %11s | %14s | %8s |" % ("processors", "decoding s", "apply s (idle)", "vs 1"))
print("|%s|%s|%s|%s|" % ("-" * 12, "-" * 13, "-" * 16, "-" * 10))
one = rest + makespan(1)
for p in (1, 2, 4, 8, 16, 32):
    span = makespan(p)
    print("| %10d | %11.2f | %14.2f | %7.2fx |" % (p, span, rest + span, (rest + span) / one))
PY
fi
