#!/usr/bin/env python3
"""The speed goals of bench/goals.txt against the results `make bench` wrote.

Usage: bench-goals.py GOALS RESULTS_DIR

RESULTS_DIR holds one Google Benchmark JSON file a program (<program>.json). Prints a
line a goal: the figure, the bound, and whether it held; a goal whose program or benchmark
has no result (not built here, skipped) says so. Wall-time figures move with the machine's
load, so the table informs; it never fails the run. Exits 2 only when the goals file itself
cannot be read or has a malformed line.
"""

import json
import operator
import os
import sys

BOUNDS = {"<=": operator.le, ">=": operator.ge}


def parse_goals(path):
    goals = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            fields = text.split(None, 4)
            if len(fields) < 5 or fields[3][:2] not in BOUNDS:
                raise ValueError(f"{path}:{number}: a goal is: program benchmark measure bound text")
            try:
                limit = float(fields[3][2:])
            except ValueError:
                raise ValueError(f"{path}:{number}: bound {fields[3]!r} is not <=N or >=N") from None
            goals.append(
                {
                    "program": fields[0],
                    "benchmark": fields[1],
                    "measure": fields[2],
                    "op": fields[3][:2],
                    "limit": limit,
                    "text": fields[4],
                }
            )
    return goals


def load_results(results_dir, program, cache):
    if program not in cache:
        path = os.path.join(results_dir, program + ".json")
        try:
            with open(path, encoding="utf-8") as f:
                cache[program] = json.load(f).get("benchmarks", [])
        except (OSError, ValueError):
            cache[program] = None
    return cache[program]


def find_run(runs, name):
    """The first plain run whose name is name or starts with name + "/"."""
    for run in runs:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        full = run.get("name", "")
        if full == name or full.startswith(name + "/"):
            return run
    return None


def figure(runs, goal):
    """The goal's figure, or a text saying why there is none."""
    names = goal["benchmark"].split(":")
    found = [find_run(runs, name) for name in names]
    for name, run in zip(names, found):
        if run is None:
            return None, f"no result for {name}"
    values = []
    for name, run in zip(names, found):
        value = run.get(goal["measure"])
        if not isinstance(value, (int, float)):
            return None, f"{name} reports no {goal['measure']}"
        values.append(float(value))
    if len(values) == 1:
        return values[0], None
    if len(values) != 2 or values[1] <= 0:
        return None, "a ratio needs two benchmarks and a non-zero reference"
    return values[0] / values[1], None


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        goals = parse_goals(argv[1])
    except (OSError, ValueError) as e:
        print(f"bench-goals: {e}", file=sys.stderr)
        return 2
    cache = {}
    held = missed = absent = 0
    print("== speed goals (wall figures move with the machine's load)")
    for goal in goals:
        runs = load_results(argv[2], goal["program"], cache)
        bound = f"{goal['op']} {goal['limit']:g}"
        if runs is None:
            value, why = None, f"no results of {goal['program']}"
        else:
            value, why = figure(runs, goal)
        if value is None:
            absent += 1
            print(f"  --    {goal['text']}: {why} (goal {bound})")
            continue
        ok = BOUNDS[goal["op"]](value, goal["limit"])
        held += ok
        missed += not ok
        print(f"  {'held' if ok else 'MISS'}  {goal['text']}: {value:.2f} (goal {bound})")
    print(f"== {held} goals held, {missed} missed, {absent} without a result")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
