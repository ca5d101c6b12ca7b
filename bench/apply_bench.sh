#!/usr/bin/env bash
# Applying a patch, side by side with rsync -a and cp -r of the same tree.
#
#   1. A patch of 10 000 files and 1 GiB (mixed sizes, raw entries) applied by
#      the native patch program onto a game directory that has the
#      directories but none of the files, against `rsync -a` (which also
#      writes each file beside its target and renames it) and `cp -r` of the
#      same tree onto the same kind of target. The patch is a transaction:
#      every file is staged, flushed and renamed; it also runs with its
#      flushes taken out (a preloaded library that makes syncfs and
#      sync_file_range return at once) to tell their cost apart. Rounds
#      rotate the order; the medians and their ratios.
#   2. A patch of 5 000 small files applied with an "uninst.log" of 50 000
#      and of 500 000 "file" elements in the install directory, against the
#      same patch without a log: seconds and peak resident memory of each
#      run (the duplicate check must not be quadratic, the memory a small
#      multiple of the log), beside the peak memory of `xmllint --noout` on
#      the same log when xmllint is installed.
#
#   bench/apply_bench.sh [build-dir] [runs]      (default build/release, 5)
#
# Environment: KRT_BENCH_DIR (default /tmp/krt-apply-bench) holds the trees,
# about 4 GiB; it is removed at the end unless KRT_BENCH_KEEP=1. ONLY=log
# runs part 2 alone; LOG_ELEMENTS (default "50000 500000") the log sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
program=$build/app/vermore-patch
pack=$build/tools/vermore-pack
[ -x "$program" ] && [ -x "$pack" ] || { echo "build vermore-patch and vermore-pack first (preset release)"; exit 1; }
work=${KRT_BENCH_DIR:-/tmp/krt-apply-bench}
[ "${KRT_BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT INT TERM
rm -rf "$work"
mkdir -p "$work"
export VERMORE_REGISTRY=$work/registry.txt
winpath() { printf '%s' "$1" | tr / '\\'; }
record() {
  {
    echo '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ヴェルモア]'
    echo '"DisplayVersion"=sz:1.00'
    echo "\"InstallLocation\"=sz:$(winpath "$1")"
  } > "$VERMORE_REGISTRY"
}
now() { date +%s.%N; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# The program's directories without its files: the patch's target.
skeleton() { rm -rf "$2"; mkdir -p "$2"; (cd "$1" && find . -mindepth 1 -type d -exec mkdir -p "$2/{}" \;); }
# A copy of the program carrying <archive> at <path>.
carrying() { "$pack" attach "$program" "$1" -o "$2" >/dev/null; chmod +x "$2"; }
# Seconds of one patch run onto <game>; its peak resident memory (KiB) goes
# to $work/peak, its processor seconds (user + system) to $work/cpu.
apply_once() {
  record "$2"
  local start end
  start=$(now)
  printf '\n\n' | /usr/bin/time -f '%M %U %S' -o "$work/measured" "$1" >"$work/out"
  read -r peak user system < "$work/measured"
  echo "$peak" > "$work/peak"
  echo "$user + $system" | bc -l > "$work/cpu"
  end=$(now)
  grep -q 'パッチを適用しました。' "$work/out" || { echo "the patch failed: $(cat "$work/out")" >&2; exit 1; }
  echo "$end - $start" | bc -l
}
# Seconds of one run of a command.
timed() {
  local start end
  start=$(now)
  "$@"
  end=$(now)
  echo "$end - $start" | bc -l
}
cp_once() { timed cp -r "$1/." "$2"; }
rsync_once() { timed rsync -a "$1/" "$2/"; }

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time) for the peak memory"; exit 1; }

if [ "${ONLY:-}" != log ]; then
# ---------------------------------------------------------------------------
echo "### building the 10 000-file, 1 GiB tree"
python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(12)
files, total = 10000, 1 << 30
# Mixed sizes: most files small, a few large, scaled to exactly 1 GiB.
weights = [rng.choice([1] * 60 + [8] * 25 + [64] * 12 + [1024] * 3) * rng.uniform(0.5, 1.5) for _ in range(files)]
scale = total / sum(weights)
sizes = [max(0, int(w * scale)) for w in weights]
sizes[-1] += total - sum(sizes)
block = os.urandom(1 << 20)
for i, size in enumerate(sizes):
    directory = os.path.join(root, "d%02d" % (i % 40), "s%d" % (i % 7))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "f%05d.bin" % i), "wb") as f:
        offset = (i * 7919) % (1 << 20)
        while size:
            n = min(size, (1 << 20) - offset)
            f.write(block[offset:offset + n])
            size -= n
            offset = 0
PY
"$pack" build "$work/tree" "$work/big.orv" >/dev/null
carrying "$work/big.orv" "$work/vermore-patch"
rm -f "$work/big.orv"

# Benchmark only: the patch without its flushes.
cat > "$work/noflush.c" <<'C'
int syncfs(int fd) { (void)fd; return 0; }
int sync_file_range(int fd, long long offset, long long count, unsigned flags) {
    (void)fd; (void)offset; (void)count; (void)flags; return 0;
}
C
cc -shared -fPIC -O2 -o "$work/noflush.so" "$work/noflush.c"
noflush_once() { LD_PRELOAD=$work/noflush.so apply_once "$@"; }

echo "### $runs rounds: patch, patch without flushes, rsync -a, cp -r (seconds)"
patch_times=()
noflush_times=()
rsync_times=()
cp_times=()
for run in $(seq 1 "$runs"); do
  order=(patch noflush rsync cp)
  shift_by=$(( (run - 1) % 4 ))
  order=("${order[@]:$shift_by}" "${order[@]:0:$shift_by}")
  for what in "${order[@]}"; do
    skeleton "$work/tree" "$work/target"
    sync
    case $what in
      patch) p=$(apply_once "$work/vermore-patch" "$work/target")
             diff -rq "$work/tree" "$work/target" >/dev/null || { echo "the patched tree differs" >&2; exit 1; } ;;
      noflush) n=$(noflush_once "$work/vermore-patch" "$work/target") ;;
      rsync) r=$(rsync_once "$work/tree" "$work/target") ;;
      cp) c=$(cp_once "$work/tree" "$work/target") ;;
    esac
    sync
  done
  printf '  run %d: patch %.3f  without flushes %.3f  rsync -a %.3f  cp -r %.3f\n' "$run" "$p" "$n" "$r" "$c"
  patch_times+=("$p")
  noflush_times+=("$n")
  rsync_times+=("$r")
  cp_times+=("$c")
done
pm=$(printf '%s\n' "${patch_times[@]}" | median)
nm=$(printf '%s\n' "${noflush_times[@]}" | median)
rm_=$(printf '%s\n' "${rsync_times[@]}" | median)
cm=$(printf '%s\n' "${cp_times[@]}" | median)
printf 'median: patch %.3f s (flushes %.3f s of it), rsync -a %.3f s, cp -r %.3f s\n' "$pm" "$(echo "$pm - $nm" | bc -l)" "$rm_" "$cm"
printf 'ratio: patch / rsync -a %.2f (goal <= 1.0), patch / cp -r %.2f (goal <= 1.3)\n' \
  "$(echo "$pm / $rm_" | bc -l)" "$(echo "$pm / $cm" | bc -l)"
rm -rf "$work/target" "$work/vermore-patch"
fi

# ---------------------------------------------------------------------------
python3 - "$work/small" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
for i in range(5000):
    with open(os.path.join(root, "patch%05d.dat" % i), "wb") as f:
        f.write(b"x" * (100 + i % 900))
PY
"$pack" build "$work/small" "$work/small.orv" >/dev/null
carrying "$work/small.orv" "$work/small-patch"
game=$work/loggame
mkdir -p "$game"
# An installer's log of <elements> "file" elements in the install directory.
make_log() {
  python3 - "$1" "$(winpath "$game")" "$2" <<'PY'
import sys
path, directory, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "w", encoding="utf-8", newline="\r\n") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<setup>\n\t<directory path="%s">\n' % directory)
    for i in range(count):
        f.write('\t\t<file path="installed%07d.dat"/>\n' % i)
    f.write("\t</directory>\n</setup>\n")
PY
}
declare -A with_median without_median with_cpu_median without_cpu_median
for elements in ${LOG_ELEMENTS:-50000 500000}; do
  echo "### 5 000 files with a log of $elements file elements vs without a log"
  make_log "$work/log.txt" "$elements"
  log_bytes=$(stat -c %s "$work/log.txt")
  with_log=()
  without_log=()
  with_peak=()
  without_peak=()
  with_cpu=()
  without_cpu=()
  for run in $(seq 1 "$runs"); do
    rm -f "$game"/*
    cp "$work/log.txt" "$game/uninst.log"
    w=$(apply_once "$work/small-patch" "$game")
    wp=$(cat "$work/peak")
    wc=$(cat "$work/cpu")
    grep -qF '<file path="patch04999.dat"/>' "$game/uninst.log" || { echo "the log lacks the new files" >&2; exit 1; }
    rm -f "$game"/*
    o=$(apply_once "$work/small-patch" "$game")
    op=$(cat "$work/peak")
    oc=$(cat "$work/cpu")
    printf '  run %d: with log %.3f s (processor %.2f s, %d MiB)  without %.3f s (processor %.2f s, %d MiB)\n' \
      "$run" "$w" "$wc" $((wp / 1024)) "$o" "$oc" $((op / 1024))
    with_log+=("$w")
    without_log+=("$o")
    with_peak+=("$wp")
    without_peak+=("$op")
    with_cpu+=("$wc")
    without_cpu+=("$oc")
  done
  wcm=$(printf '%s\n' "${with_cpu[@]}" | median)
  ocm=$(printf '%s\n' "${without_cpu[@]}" | median)
  wm=$(printf '%s\n' "${with_log[@]}" | median)
  om=$(printf '%s\n' "${without_log[@]}" | median)
  wpm=$(printf '%s\n' "${with_peak[@]}" | median)
  opm=$(printf '%s\n' "${without_peak[@]}" | median)
  with_median[$elements]=$wm
  without_median[$elements]=$om
  with_cpu_median[$elements]=$wcm
  without_cpu_median[$elements]=$ocm
  printf 'median: with the log of %d elements (%d bytes) %.3f s, without %.3f s, ratio %.2f (goal <= 1.5)\n' \
    "$elements" "$log_bytes" "$wm" "$om" "$(echo "$wm / $om" | bc -l)"
  printf 'processor time: with the log %.2f s, without %.2f s, ratio %.2f\n' "$wcm" "$ocm" "$(echo "$wcm / $ocm" | bc -l)"
  printf 'peak memory: with the log %d MiB, without %d MiB; the log'"'"'s share %.1f times its size\n' \
    $((${wpm%.*} / 1024)) $((${opm%.*} / 1024)) "$(echo "(${wpm} - ${opm}) * 1024 / $log_bytes" | bc -l)"
  if command -v xmllint >/dev/null; then
    /usr/bin/time -f %M -o "$work/peak" xmllint --noout "$work/log.txt"
    xp=$(cat "$work/peak")
    printf 'xmllint --noout of the same log: peak %d MiB, %.1f times its size\n' $((xp / 1024)) \
      "$(echo "$xp * 1024 / $log_bytes" | bc -l)"
  fi
done
set -- ${LOG_ELEMENTS:-50000 500000}
if [ $# -ge 2 ]; then
  first=$1
  last=${!#}
  printf 'growth: %d to %d elements (%.0fx): the time with the log %.2fx, the time the log adds %.2fx\n' "$first" "$last" \
    "$(echo "$last / $first" | bc -l)" "$(echo "${with_median[$last]} / ${with_median[$first]}" | bc -l)" \
    "$(echo "(${with_median[$last]} - ${without_median[$last]}) / (${with_median[$first]} - ${without_median[$first]})" | bc -l)"
  printf 'growth in processor time: with the log %.2fx, the time the log adds %.2fx\n' \
    "$(echo "${with_cpu_median[$last]} / ${with_cpu_median[$first]}" | bc -l)" \
    "$(echo "(${with_cpu_median[$last]} - ${without_cpu_median[$last]}) / (${with_cpu_median[$first]} - ${without_cpu_median[$first]})" | bc -l)"
fi
