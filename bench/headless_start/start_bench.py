#!/usr/bin/env python3
"""`zevrindb --help` as a whole process against `/bin/true`, in one run.

goal: help_ms <= 30

Each round starts the two programs in turn, ABAB, RUNS times each, and takes
each one's median wall time from spawn to reaped; the figures are the medians
of ROUNDS rounds. The ratio vs_true says what the program's start costs over
the cheapest process start. Peak memory is the kernel's accounting of the
reaped child. The program is build/release/bin/zevrindb, or ZEVRINDB_PROGRAM.
Prints Google Benchmark-shaped JSON on standard output.
"""
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("ZEVRINDB_PROGRAM", os.path.join(ROOT, "build", "release", "bin", "zevrindb"))
ROUNDS = 3
RUNS = 21


def once(argv):
    """Wall milliseconds and peak resident KiB of one run, its output thrown away."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")},
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        took = (time.perf_counter() - started) * 1000.0
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return took, usage.ru_maxrss


def main():
    if not os.access(PROGRAM, os.X_OK):
        sys.exit("no program at %s: build it with scripts/build release zevrindb" % PROGRAM)
    help_cmd, true_cmd = [PROGRAM, "--help"], ["/bin/true"]
    once(help_cmd), once(true_cmd)  # warm the page cache
    rounds = []
    for _ in range(ROUNDS):
        ours, theirs, memory = [], [], []
        for _ in range(RUNS):
            ms, kib = once(help_cmd)
            ours.append(ms)
            memory.append(kib)
            theirs.append(once(true_cmd)[0])
        rounds.append((statistics.median(ours), statistics.median(theirs), statistics.median(memory)))
    help_ms = statistics.median(r[0] for r in rounds)
    true_ms = statistics.median(r[1] for r in rounds)
    peak_mib = statistics.median(r[2] for r in rounds) / 1024.0
    row = {"name": "BM_HelpStart_median", "run_name": "BM_HelpStart", "run_type": "aggregate",
           "aggregate_name": "median", "repetitions": ROUNDS, "iterations": RUNS, "real_time": help_ms,
           "time_unit": "ms", "help_ms": help_ms, "true_ms": true_ms, "vs_true": help_ms / true_ms,
           "peak_mib": peak_mib}
    json.dump({"context": {"program": PROGRAM}, "benchmarks": [row]}, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()
