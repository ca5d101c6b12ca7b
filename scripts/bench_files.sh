#!/bin/sh
# Sequential 1 GiB write and read: ERawFile in 64 KiB steps (bench/file_bench)
# beside dd and cp on the same file in /tmp, with the ratios; then the
# stream buffer against std::vector<char>. Usage: scripts/bench_files.sh [build-dir]
set -eu
build=${1:-build/release}
bench=$build/bench/file_bench
file=${KRT_BENCH_FILE:-/tmp/krt-file-bench.bin}
copy=$file.copy
trap 'rm -f "$file" "$copy"' EXIT INT TERM
[ -x "$bench" ] || { echo "build $bench first (preset release)"; exit 1; }

# Seconds of a command, from the shell's clock with nanoseconds.
seconds() {
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

export KRT_BENCH_FILE="$file" KRT_BENCH_KEEP_FILE=1
json=$(mktemp)
"$bench" --benchmark_filter='RawFile(Write|Read)1GiB' --benchmark_format=json >"$json"
ours_write=$(python3 -c "import json,sys;d=json.load(open('$json'));print([b['real_time']/1000 for b in d['benchmarks'] if b['name'].startswith('BM_RawFileWrite')][0])")
ours_read=$(python3 -c "import json,sys;d=json.load(open('$json'));print([b['real_time']/1000 for b in d['benchmarks'] if b['name'].startswith('BM_RawFileRead')][0])")
rm -f "$json"

dd_write=$(seconds dd if=/dev/zero of="$file" bs=64K count=16384)
dd_read=$(seconds dd if="$file" of=/dev/null bs=64K)
cp_copy=$(seconds cp "$file" "$copy")

printf '%-28s %8.3f s\n' "ERawFile write 1 GiB" "$ours_write" "dd write 1 GiB (bs=64K)" "$dd_write" \
    "ERawFile read 1 GiB" "$ours_read" "dd read 1 GiB (bs=64K)" "$dd_read" "cp 1 GiB (read+write)" "$cp_copy"
printf 'ratio write ERawFile/dd: %.2f\n' "$(echo "$ours_write / $dd_write" | bc -l)"
printf 'ratio read  ERawFile/dd: %.2f\n' "$(echo "$ours_read / $dd_read" | bc -l)"
printf 'ratio (read+write) ERawFile/cp: %.2f\n' "$(echo "($ours_read + $ours_write) / $cp_copy" | bc -l)"

"$bench" --benchmark_filter='SmallReads|FillDrain|AppendDrain'
