#!/bin/sh
# The codecs side by side on one machine: ORVAS decoding (decoders A and B)
# against `xz -d` and `gzip -d` decompressing the same corpus, CRC-32 against
# zlib's crc32, and BSHF deciphering. Medians of 5 runs; prints a table with
# ratios. Usage: scripts/bench_codecs.sh [build-dir]   (preset release)
set -eu
build=${1:-build/release}
bench=$build/bench/codec_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build --preset release --target codec_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The corpus: the system's C and C++ headers, sorted, up to 32 MiB (text
# with long repeats, the kind of data an archive of a game's scripts holds).
find /usr/include -type f -name '*.h' 2>/dev/null | LC_ALL=C sort | xargs cat 2>/dev/null | head -c 33554432 >"$work/corpus"
size=$(wc -c <"$work/corpus")
xz -k -6 -T1 "$work/corpus"
gzip -k -6 "$work/corpus"

# Median seconds of 5 runs of a command.
median() {
    for i in 1 2 3 4 5; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        echo "$end - $start" | bc -l
    done | sort -n | sed -n 3p
}
xz_s=$(median xz -d -c -T1 "$work/corpus.xz")
gz_s=$(median gzip -d -c "$work/corpus.gz")

json=$work/bench.json
KRT_BENCH_CORPUS="$work/corpus" "$bench" --benchmark_filter='CRC32|Bshf|OrvasDecode|OrvasEncode' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json >"$json"

python3 - "$json" "$size" "$xz_s" "$gz_s" "$work" <<'PY'
import json, os, sys
data = json.load(open(sys.argv[1]))
size = int(sys.argv[2]); xz_s = float(sys.argv[3]); gz_s = float(sys.argv[4]); work = sys.argv[5]
med = {b['run_name']: b for b in data['benchmarks'] if b.get('aggregate_name') == 'median'}
def mbs(name): return med[name]['bytes_per_second'] / 1e6
def secs(name): return med[name]['real_time'] / 1e3  # milliseconds -> seconds
print(f"corpus: {size} bytes of /usr/include headers; stored sizes: "
      f"orvas {med['BM_OrvasDecodeA']['ratio']*size:.0f}, xz -6 {os.path.getsize(work+'/corpus.xz')}, "
      f"gzip -6 {os.path.getsize(work+'/corpus.gz')}")
print(f"{'decoding the corpus':28} {'seconds':>8} {'MB/s':>8} {'time / xz -d':>13}")
for label, s in [("ORVAS decoder A", secs('BM_OrvasDecodeA')), ("ORVAS decoder B", secs('BM_OrvasDecodeB')),
                 ("xz -d", xz_s), ("gzip -d", gz_s)]:
    print(f"{label:28} {s:8.3f} {size/s/1e6:8.1f} {s/xz_s:13.2f}")
print(f"ORVAS encoding (greedy)      {secs('BM_OrvasEncodeGreedy'):8.3f} {mbs('BM_OrvasEncodeGreedy'):8.1f}")
print()
crc, crc8, z = mbs('BM_CRC32_Library'), mbs('BM_CRC32_LibraryEightTables'), mbs('BM_CRC32_Zlib')
print(f"CRC-32 (64 MiB)              MB/s: library {crc:.0f}, eight tables {crc8:.0f}, zlib crc32 {z:.0f}; "
      f"library / zlib = {crc/z:.2f}")
print(f"BSHF deciphering (16 MiB)    MB/s: {mbs('BM_BshfDecipher'):.0f} (goal 200)")
PY
