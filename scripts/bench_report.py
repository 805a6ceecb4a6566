#!/usr/bin/env python3
"""Runs benchmark folders and prints each figure of their goals.tsv.

goals.tsv, tab-separated, '#' starts a comment:
  run<TAB><command>     (optional first line) a command run from the repository
                        root that prints Google Benchmark JSON on stdout, for
                        folders whose benchmark is a script
  what<TAB>benchmark<TAB>ratio<TAB>goal[<TAB>ours<TAB>reference]
                        benchmark: a run name, or "A / B" for the ratio of two
                        runs; ratio: a counter of that run, or real_time (for
                        "A / B": the counter of both, or "cpu_time/real_time"
                        for A's and B's); goal: "<= X" or ">= X"; ours, reference:
                        counters (or real_time) shown beside the ratio
Each figure is the median over the rounds; with a Google Benchmark program the
rounds are repetitions with random interleaving, so the paired references
run in between.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

TIME_SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def read_goals(path):
    run, figures = None, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split("\t")
            if fields[0] == "run" and len(fields) == 2:
                run = fields[1]
                continue
            if len(fields) not in (4, 6):
                raise ValueError(f"{path}:{number}: expected 4 or 6 tab-separated fields, got {len(fields)}")
            goal = re.fullmatch(r"\s*(<=|>=)\s*([0-9.eE+-]+)\s*", fields[3])
            if not goal:
                raise ValueError(f"{path}:{number}: goal must be '<= X' or '>= X', got {fields[3]!r}")
            figures.append({
                "what": fields[0], "benchmark": fields[1].strip(), "ratio": fields[2].strip(),
                "op": goal.group(1), "goal": float(goal.group(2)),
                "ours": fields[4].strip() if len(fields) == 6 else None,
                "reference": fields[5].strip() if len(fields) == 6 else None,
            })
    return run, figures


def executable_of(folder):
    cmake = os.path.join(folder, "CMakeLists.txt")
    if not os.path.exists(cmake):
        return None
    with open(cmake, encoding="utf-8") as f:
        found = re.search(r"add_executable\(\s*([A-Za-z0-9_.-]+)", f.read())
    return found.group(1) if found else None


def medians(document):
    """Run name -> median entry; a run without aggregates keeps its only entry."""
    by_run = {}
    for entry in document.get("benchmarks", []):
        name = entry.get("run_name", entry.get("name", ""))
        if entry.get("aggregate_name") == "median" or entry.get("run_type") != "aggregate":
            if entry.get("aggregate_name") == "median" or name not in by_run:
                by_run[name] = entry
    return by_run


def value(entry, counter):
    if counter in ("real_time", "cpu_time"):
        return entry[counter] * TIME_SCALE.get(entry.get("time_unit", "ns"), 1e-9)
    return entry.get(counter)


MODIFIER = re.compile(r"^(real_time|manual_time|process_time|(min_time|iterations|repeats|threads|min_warmup_time):.*)$")


def plain_name(run_name):
    """The run name without Google Benchmark's modifiers (real_time, min_time:2.000, ...)."""
    return "/".join(part for part in run_name.split("/") if not MODIFIER.match(part))


def lookup(by_run, name):
    if name in by_run:
        return by_run[name]
    found = [k for k in by_run if plain_name(k) == name]
    return by_run[found[0]] if len(found) == 1 else None


def figure_line(figure, by_run):
    def shown(x):
        if x is None:
            return "-"
        return f"{x:.4g}"

    names = [n.strip() for n in figure["benchmark"].split(" / ")]
    entries = [lookup(by_run, n) for n in names]
    if any(e is None for e in entries):
        return figure["what"], "-", "-", "-", "no result", False
    if len(entries) == 2:
        counters = figure["ratio"].split("/") if "/" in figure["ratio"] else [figure["ratio"]] * 2
        ours, reference = value(entries[0], counters[0].strip()), value(entries[1], counters[1].strip())
        ratio = ours / reference if reference else None
    else:
        ratio = value(entries[0], figure["ratio"])
        ours = value(entries[0], figure["ours"]) if figure["ours"] else None
        reference = value(entries[0], figure["reference"]) if figure["reference"] else None
    if ratio is None:
        return figure["what"], shown(ours), shown(reference), "-", "no result", False
    met = ratio <= figure["goal"] if figure["op"] == "<=" else ratio >= figure["goal"]
    return figure["what"], shown(ours), shown(reference), f"{ratio:.3g}", f"{figure['op']} {figure['goal']:g}", met


def run_folder(root, build, folder, rounds, figures, run):
    if run:
        env = dict(os.environ, ZEVRINDB_BENCH_ROUNDS=str(rounds))
        done = subprocess.run(run, shell=True, cwd=root, env=env, stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"'{run}' exited with {done.returncode}")
        # A script may print other lines first: the JSON starts on a line of its own.
        lines = done.stdout.splitlines()
        for start in reversed([i for i, l in enumerate(lines) if l.startswith("{")]):
            try:
                return json.loads("\n".join(lines[start:]))
            except json.JSONDecodeError:
                continue
        raise RuntimeError(f"'{run}' printed no JSON")
    exe = executable_of(folder)
    binary = os.path.join(build, "bench", os.path.basename(folder), exe or "")
    if not exe or not os.path.exists(binary):
        raise RuntimeError(f"no benchmark program {binary}")
    names = set()
    for figure in figures:
        for name in figure["benchmark"].split(" / "):
            names.add(re.escape(name.strip().split("/")[0]))
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = [binary, f"--benchmark_repetitions={rounds}", "--benchmark_enable_random_interleaving=true",
                f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                "--benchmark_filter=^(" + "|".join(sorted(names)) + ")(/|$)"]
        done = subprocess.run(args, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{exe} exited with {done.returncode}: {done.stderr.strip()[-400:]}")
        with open(out.name, encoding="utf-8") as f:
            return json.load(f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    bench = os.path.join(args.root, "bench")
    folders = args.folders or sorted(d for d in os.listdir(bench) if os.path.isdir(os.path.join(bench, d)) and d != "common")
    rows, missed, failed = [], 0, 0
    for name in folders:
        folder = os.path.join(bench, os.path.basename(name.rstrip("/")))
        goals = os.path.join(folder, "goals.tsv")
        if not os.path.exists(goals):
            print(f"{os.path.basename(folder)}: no goals.tsv", file=sys.stderr)
            failed += 1
            continue
        try:
            run, figures = read_goals(goals)
            print(f"running {os.path.basename(folder)} ...", file=sys.stderr, flush=True)
            by_run = medians(run_folder(args.root, args.build, folder, args.rounds, figures, run))
        except (RuntimeError, ValueError, json.JSONDecodeError) as error:
            print(f"{os.path.basename(folder)}: {error}", file=sys.stderr)
            failed += 1
            continue
        for figure in figures:
            line = figure_line(figure, by_run)
            rows.append((os.path.basename(folder),) + line)
            missed += 0 if line[5] else 1
    header = ("bench", "what", "ZevrinDB", "reference", "ratio", "goal", "met")
    table = [header] + [r[:6] + ("met" if r[6] else "NOT MET",) for r in rows]
    widths = [max(len(str(r[i])) for r in table) for i in range(len(header))]
    for r in table:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"{len(rows) - missed} of {len(rows)} figures meet their goal; {failed} folder(s) did not run")
    return 0 if missed == 0 and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
