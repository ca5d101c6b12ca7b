#!/bin/sh
# Side by side: the ORVAS coder at the given levels (bench/tools/orvas_file of a
# release build) beside gzip -6, gzip -9, xz -9 and zstd -19 on every file of the
# corpus (bench/make_corpus.sh). For each file and compressor: compressed
# size, encode and decode seconds (median of RUNS runs, processor seconds:
# user + system), then the totals and the ORVAS size relative to gzip -9.
# Every decoder writes to /dev/null while timed; every ORVAS stream is then
# decoded once more and compared with its file. Prints a Markdown table.
# Usage: bench/compare_compressors.sh [CORPUS-DIR] [BUILD-DIR]
# Environment: LEVELS (default "1 6 9"), RUNS (default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpus=${1:-$root/build/corpus}
build=${2:-$root/build/release}
levels=${LEVELS:-1 6 9}
runs=${RUNS:-3}
tool=$build/bench/tools/orvas_file
[ -x "$tool" ] || { echo "build $tool first: cmake --preset release && cmake --build --preset release --target orvas_file" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no corpus in $corpus: run bench/make_corpus.sh first" >&2; exit 1; }
for c in gzip xz zstd bc /usr/bin/time; do command -v $c >/dev/null || { echo "$c is not installed" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Median processor seconds (user + system) of RUNS runs of a command line.
median() {
    i=0
    : >"$work/times"
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f '%U %S' -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
        awk '{ print $1 + $2 }' "$work/time" >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'
}

names="gzip -9|gzip -6|xz -9|zstd -19"
for l in $levels; do names="$names|orvas $l"; done

echo "| file | bytes | compressor | compressed | ratio | vs gzip -9 | encode s | decode s |"
echo "|---|---:|---|---:|---:|---:|---:|---:|"
: >"$work/totals"
for f in "$corpus"/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    size=$(wc -c <"$f")
    gz=0
    echo "$names" | tr '|' '\n' | while read -r comp; do
        case $comp in
            "gzip -6") enc="gzip -6 -c '$f' >'$work/out'"; dec="gzip -d -c '$work/out'" ;;
            "gzip -9") enc="gzip -9 -c '$f' >'$work/out'"; dec="gzip -d -c '$work/out'" ;;
            "xz -9") enc="xz -9 -c '$f' >'$work/out'"; dec="xz -d -c '$work/out'" ;;
            "zstd -19") enc="zstd -q -19 -c '$f' >'$work/out'"; dec="zstd -q -d -c '$work/out'" ;;
            # Decoded to /dev/null like the others; checked once below.
            orvas*) enc="'$tool' c ${comp#orvas } '$f' '$work/out'"; dec="'$tool' d '$work/out' /dev/null" ;;
        esac
        te=$(median "$enc")
        out=$(wc -c <"$work/out")
        td=$(median "$dec")
        case $comp in orvas*)
            "$tool" d "$work/out" "$work/back"
            cmp -s "$f" "$work/back" || { echo "orvas stream of $name does not decode to the file" >&2; exit 1; } ;;
        esac
        [ "$comp" = "gzip -9" ] && echo "$out" >"$work/gz"
        gz=$(cat "$work/gz")
        printf '| %s | %d | %s | %d | %.3f | %+.1f%% | %s | %s |\n' "$name" "$size" "$comp" "$out" \
            "$(echo "$out / $size" | bc -l)" "$(echo "($out - $gz) * 100 / $gz" | bc -l)" "$te" "$td"
        echo "$comp|$size|$out|$te|$td" >>"$work/totals"
    done
done
echo
echo "| compressor | corpus bytes | compressed | vs gzip -9 | encode s | decode s |"
echo "|---|---:|---:|---:|---:|---:|"
echo "$names" | tr '|' '\n' | while read -r comp; do
    awk -F'|' -v c="$comp" '$1 == c { s += $2; o += $3; e += $4; d += $5 } END { printf "%s|%d|%d|%.3f|%.3f\n", c, s, o, e, d }' "$work/totals"
done >"$work/sum"
gzt=$(awk -F'|' '$1 == "gzip -9" { print $3 }' "$work/sum")
while IFS='|' read -r comp s o e d; do
    printf '| %s | %d | %d | %+.1f%% | %s | %s |\n' "$comp" "$s" "$o" "$(echo "($o - $gzt) * 100 / $gzt" | bc -l)" "$e" "$d"
done <"$work/sum"
