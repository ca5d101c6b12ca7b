#!/bin/sh
# The codecs side by side on one machine: ORVAS decoding (decoders A and B)
# against `xz -d` and `gzip -d` decompressing the same corpus, CRC-32 against
# zlib's crc32, and BSHF deciphering. Medians of 5 runs; prints a table with
# ratios (processor time, so a busy machine does not skew them). Usage: scripts/bench_codecs.sh [build-dir]   (preset release)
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

# Median processor seconds (user + system) of 5 runs of a command: on a
# shared machine the wall clock measures the neighbours too, so both sides
# are compared by processor time (Google Benchmark's cpu_time).
median() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys
times = []
for _ in range(5):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
print(sorted(times)[2])
PY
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
def secs(name): return med[name]['cpu_time'] / 1e3  # processor milliseconds -> seconds
print(f"corpus: {size} bytes of /usr/include headers; stored sizes: "
      f"orvas {med['BM_OrvasDecodeA']['ratio']*size:.0f}, xz -6 {os.path.getsize(work+'/corpus.xz')}, "
      f"gzip -6 {os.path.getsize(work+'/corpus.gz')}")
print("processor seconds (user + system), medians of 5 runs")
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
