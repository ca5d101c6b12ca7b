#!/usr/bin/env python3
"""Side by side runs of heap_bench builds on a noisy machine.

Every round runs, for each benchmark row (one pattern and size), the C
library's benchmark once and the heap's benchmark of each given heap_bench
binary, every run in a process of its own, and prints for every row the
smallest and the median processor time of Krt over the rounds, and the
median and smallest ratio to the Libc run of the same round (the C
library's allocator moves with the machine's load as much as the heap does,
so the ratio within a round is steadier than either time). Processes of
their own: the heap keeps segments, arenas and mappings from one benchmark
to the next, and so does the C library, and each changes the other's
figures when they share a process. Every run is held to one processor
(the last one, or --cpu N; --cpu -1 lets the system choose): on a small
machine a run that the scheduler moves to the other processor loses its
caches. (On a virtual machine the rows that miss the caches still move
with the host's load: compare medians of several rounds.)

    bench/heap_ab.py [--rounds N] [--min-time S] [--rows ROW,...] [--cpu N] BINARY [BINARY ...]

Example, a change against the build before it:

    cp build/release/bench/heap_bench /tmp/heap_bench_before
    # ... change, rebuild ...
    bench/heap_ab.py --rounds 7 /tmp/heap_bench_before build/release/bench/heap_bench
"""
import argparse
import collections
import json
import os
import statistics
import subprocess

# The rows the heap's goals are set on.
GOAL_ROWS = ("SmallObjects/100000", "SmallObjects/1000000", "DirectoryListing/5000", "LogShaped/200000",
             "Churn/100000", "Churn/1000000", "StringGrowth/65536")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds per benchmark and run")
    parser.add_argument("--rows", default=",".join(GOAL_ROWS),
                        help="PATTERN/SIZE,... (default: the goal rows)")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="processor every run is held to (-1: any)")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    pin = None if args.cpu < 0 else (lambda: os.sched_setaffinity(0, {args.cpu}))

    times = collections.defaultdict(list)  # (binary, benchmark) -> processor times
    ratios = collections.defaultdict(list)  # (binary, Krt benchmark) -> Krt / Libc of the same run
    def cpu_time(binary, name):
        run = subprocess.run([binary, f"--benchmark_filter=^{name}$", f"--benchmark_min_time={args.min_time}",
                              "--benchmark_format=json"], capture_output=True, text=True, check=True,
                             preexec_fn=pin)
        return json.loads(run.stdout)["benchmarks"][0]["cpu_time"]

    for _ in range(args.rounds):
        for row in args.rows.split(","):
            pattern, size = row.split("/")
            krt, libc = f"{pattern}<Krt>/{size}", f"{pattern}<Libc>/{size}"
            # The C library's run is the same code in every binary: one per round.
            reference = cpu_time(args.binaries[0], libc)
            for binary in args.binaries:
                t = cpu_time(binary, krt)
                times[(binary, krt)].append(t)
                ratios[(binary, krt)].append(t / reference)

    print(f"{'benchmark':28} {'binary':32} {'min':>12} {'median':>12} {'ratio median':>13} {'ratio min':>10}")
    for (binary, name), values in sorted(times.items(), key=lambda item: (item[0][1], item[0][0])):
        if "<Krt>" not in name:
            continue
        r = ratios[(binary, name)]
        print(f"{name:28} {binary[-32:]:32} {min(values):12.1f} {statistics.median(values):12.1f} "
              f"{statistics.median(r):13.2f} {min(r):10.2f}")


if __name__ == "__main__":
    main()
