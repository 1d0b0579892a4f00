#!/usr/bin/env python3
"""Runs a build tree's tests with ctest and prints one line per test program, the output of
failed tests only, and a summary. A test that fails is run once more on its own, with the
machine otherwise idle: one that passes then is reported as timing-sensitive (it failed
only under the load of the parallel run) and does not fail the run. Exit status 0 when
every test passed.

usage: run-tests.py BUILD_DIR JOBS [ctest arguments...]
"""
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

MAX_FAILURE_LINES = 80


def program_of(test):
    """The test's program: the file name of its command, or the test's own name."""
    command = test.get("command") or []
    return os.path.basename(command[0]) if command else test["name"]


def skip_reason(output):
    """GoogleTest's reason for a skipped test: the line after its "Skipped" mark."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("[  SKIPPED ]") and i > 0:
            return lines[i - 1].strip()
    return ""


def main():
    build, jobs, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    listing = subprocess.run(["ctest", "--show-only=json-v1", *extra], cwd=build,
                             capture_output=True, text=True, check=True)
    programs = {t["name"]: program_of(t) for t in json.loads(listing.stdout)["tests"]}
    junit = os.path.abspath(os.path.join(build, "Testing", "results.xml"))
    if os.path.exists(junit):
        os.remove(junit)
    start = time.monotonic()
    run = subprocess.run(["ctest", "-Q", "-j", jobs, "--output-junit", junit, *extra], cwd=build)
    elapsed = time.monotonic() - start
    if not os.path.exists(junit):
        print("run-tests: ctest wrote no results", file=sys.stderr)
        return run.returncode or 1

    by_program = {}
    failures, skips = [], []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status", "run")
        output = "".join(e.text or "" for e in case if e.tag in ("system-out", "failure"))
        entry = by_program.setdefault(programs.get(name, name), [0, 0, 0, 0.0])
        entry[3] += float(case.get("time") or 0)
        if case.find("failure") is not None or status == "fail":
            entry[1] += 1
            failures.append((name, output))
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            entry[2] += 1
            skips.append((name, skip_reason(output)))
        else:
            entry[0] += 1

    # Failures run again one at a time: what passes alone failed only under load.
    flaky = []
    if failures:
        names = [name for name, _ in failures]
        rerun_junit = os.path.abspath(os.path.join(build, "Testing", "rerun.xml"))
        if os.path.exists(rerun_junit):
            os.remove(rerun_junit)
        pattern = "^(" + "|".join(re.escape(n) for n in names) + ")$"
        subprocess.run(["ctest", "-Q", "-j", "1", "--output-junit", rerun_junit, "-R", pattern,
                        *extra], cwd=build)
        passed_again = set()
        if os.path.exists(rerun_junit):
            for case in ET.parse(rerun_junit).getroot().iter("testcase"):
                if case.find("failure") is None and case.get("status", "run") not in (
                        "fail", "notrun", "disabled") and case.find("skipped") is None:
                    passed_again.add(case.get("name"))
        flaky = [(n, o) for n, o in failures if n in passed_again]
        failures = [(n, o) for n, o in failures if n not in passed_again]
        for name, _ in flaky:
            entry = by_program[programs.get(name, name)]
            entry[1] -= 1
            entry[0] += 1

    for program in sorted(by_program):
        passed, failed, skipped, seconds = by_program[program]
        mark = "FAIL" if failed else "ok  "
        extra_counts = (f", {failed} failed" if failed else "") + \
            (f", {skipped} skipped" if skipped else "")
        print(f"{mark} {program:<40} {passed:4d} passed{extra_counts}  {seconds:6.1f} s")
    for name, reason in skips:
        print(f"skipped: {name}" + (f" ({reason})" if reason else ""))
    for name, _ in flaky:
        print(f"timing-sensitive: {name} (failed in the parallel run, passed alone)")
    for name, output in failures:
        lines = output.rstrip().splitlines()
        print(f"\n---- {name} ({programs.get(name, name)})")
        if len(lines) > MAX_FAILURE_LINES:
            print(f"[... {len(lines) - MAX_FAILURE_LINES} earlier lines]")
        print("\n".join(lines[-MAX_FAILURE_LINES:]))
    total = sum(e[0] + e[1] + e[2] for e in by_program.values())
    print(f"\ntests: {total} in {len(by_program)} programs, {len(failures)} failed, "
          f"{len(flaky)} passed only alone, {len(skips)} skipped, {elapsed:.0f} s")
    return 1 if failures or (run.returncode and not flaky) else 0


if __name__ == "__main__":
    sys.exit(main())
