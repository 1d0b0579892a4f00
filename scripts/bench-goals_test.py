#!/usr/bin/env python3
"""bench-goals.py on small result files: held, missed and absent goals, ratios of two
benchmarks, names with a benchmark's suffixes, runs that failed, malformed goal lines."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench-goals.py")


def run(goals_text, results):
    with tempfile.TemporaryDirectory() as d:
        goals = os.path.join(d, "goals.txt")
        with open(goals, "w", encoding="utf-8") as f:
            f.write(goals_text)
        for program, benchmarks in results.items():
            with open(os.path.join(d, program + ".json"), "w", encoding="utf-8") as f:
                json.dump({"context": {}, "benchmarks": benchmarks}, f)
        p = subprocess.run(
            [sys.executable, SCRIPT, goals, d], capture_output=True, text=True, timeout=30
        )
        return p.returncode, p.stdout, p.stderr


class BenchGoals(unittest.TestCase):
    RESULTS = {
        "bench_a": [
            {"name": "BM_Reader/manual_time", "run_type": "iteration", "ratio": 1.5},
            {"name": "BM_Walk/iterations:5", "run_type": "iteration", "real_time": 10.0},
            {"name": "BM_Read/iterations:5", "run_type": "iteration", "real_time": 45.0},
            {"name": "BM_Proc/10000/iterations:5", "run_type": "iteration", "cpu/x": 2.5},
            {"name": "BM_Proc/5000/iterations:5", "run_type": "iteration", "cpu/x": 1.0},
            {"name": "BM_Broken", "run_type": "iteration", "error_occurred": True, "ratio": 0.1},
            {"name": "BM_Reader_mean", "run_type": "aggregate", "ratio": 9.0},
            {"name": "BM_Server/64/real_time", "run_type": "iteration", "ratio": 0.9},
        ]
    }

    def test_each_goal_says_held_missed_or_why_it_has_no_figure(self):
        goals = "\n".join(
            [
                "# a comment, then a blank line",
                "",
                "bench_a BM_Reader ratio <=2 reader against decode",
                "bench_a BM_Read:BM_Walk real_time <=3 readers against the walk",
                "bench_a BM_Proc/10000 cpu/x <=2 process against its query",
                "bench_a BM_Server/64 ratio >=0.8 server against the reference",
                "bench_a BM_Broken ratio <=2 a run that failed",
                "bench_a BM_Reader p99 <=2 a counter not reported",
                "bench_b BM_X ratio <=2 a program not run",
            ]
        )
        rc, out, err = run(goals + "\n", self.RESULTS)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertIn("  held  reader against decode: 1.50 (goal <= 2)", lines)
        self.assertIn("  MISS  readers against the walk: 4.50 (goal <= 3)", lines)
        self.assertIn("  MISS  process against its query: 2.50 (goal <= 2)", lines)
        self.assertIn("  held  server against the reference: 0.90 (goal >= 0.8)", lines)
        self.assertIn("  --    a run that failed: no result for BM_Broken (goal <= 2)", lines)
        self.assertIn("  --    a counter not reported: BM_Reader reports no p99 (goal <= 2)", lines)
        self.assertIn("  --    a program not run: no results of bench_b (goal <= 2)", lines)
        self.assertEqual(lines[-1], "== 2 goals held, 2 missed, 3 without a result")

    def test_a_name_matches_whole_components_only(self):
        # BM_Read must not take BM_Reader's result.
        rc, out, _ = run("bench_a BM_Read real_time <=50 the read\n", self.RESULTS)
        self.assertEqual(rc, 0)
        self.assertIn("  held  the read: 45.00 (goal <= 50)", out.splitlines())

    def test_the_trees_goals_file_reads(self):
        tree_goals = os.path.join(os.path.dirname(SCRIPT), "..", "bench", "goals.txt")
        with open(tree_goals, encoding="utf-8") as f:
            rc, out, err = run(f.read(), {})
        self.assertEqual(rc, 0, err)
        self.assertRegex(out.splitlines()[-1], r"^== 0 goals held, 0 missed, [1-9][0-9]* without")

    def test_a_malformed_goal_line_is_an_error_naming_its_line(self):
        for line in ["bench_a BM_Reader ratio 2 no bound sign", "bench_a BM_Reader ratio",
                     "bench_a BM_Reader ratio <=x a bound not a number"]:
            with self.subTest(line=line):
                rc, out, err = run("# goals\n" + line + "\n", self.RESULTS)
                self.assertEqual(rc, 2)
                self.assertIn("goals.txt:2:", err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
