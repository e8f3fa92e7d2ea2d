#!/usr/bin/env python3
"""Runs one script through two runners and checks that their events agree.

    compare_events.py --linux RUNNER --windows RUNNER.exe [--emulator PROGRAM]
                      [--tolerance 1e-12] -- [OPTIONS...] SCRIPT...

Both runners get the same arguments, those after "--". Their standard output must
have the same lines, each with the same words, where a word that is a
number in one output is a number in the other within the relative
tolerance (|a - b| <= tolerance * max(|a|, |b|)), and every other word is
the same text. Their exit statuses and standard errors must agree too.
"""

import argparse
import math
import subprocess
import sys


def number(word):
    try:
        return float(word)
    except ValueError:
        return None


def differences(expected, actual, tolerance):
    """The first difference between two outputs, and the largest relative gap between their numbers."""
    want = expected.splitlines()
    have = actual.splitlines()
    largest = 0.0
    for n, (w, h) in enumerate(zip(want, have), 1):
        ww, hw = w.split(), h.split()
        if len(ww) != len(hw):
            return f"line {n} has {len(hw)} words, not {len(ww)}:\n  {w}\n  {h}", largest
        for a, b in zip(ww, hw):
            x, y = number(a), number(b)
            if x is None or y is None:
                if a != b:
                    return f"line {n}: {b!r} where {a!r} was expected:\n  {w}\n  {h}", largest
                continue
            if math.isnan(x) or math.isnan(y) or math.isinf(x) or math.isinf(y):
                if a != b:
                    return f"line {n}: {b} where {a} was expected", largest
                continue
            scale = max(abs(x), abs(y))
            gap = abs(x - y) / scale if scale else 0.0
            largest = max(largest, gap)
            if gap > tolerance:
                return f"line {n}: {b} differs from {a} by {gap:.3g} relative:\n  {w}\n  {h}", largest
    if len(want) != len(have):
        return f"{len(have)} lines, not {len(want)}", largest
    return None, largest


def run_both(description):
    """Reads the command line, runs the script through both runners, and
    returns the options, both results and the problems of status and errors."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--linux", required=True)
    p.add_argument("--windows", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--tolerance", type=float, default=1e-12)
    p.add_argument("arguments", nargs=argparse.REMAINDER)
    a = p.parse_args()
    args = a.arguments[1:] if a.arguments[:1] == ["--"] else a.arguments
    if not args:
        p.error("no script to run")

    emulator = [a.emulator] if a.emulator else []
    linux = subprocess.run([a.linux, *args], capture_output=True, text=True, timeout=120)
    windows = subprocess.run([*emulator, a.windows, *args], capture_output=True, text=True, timeout=120)
    problems = []
    if linux.returncode != windows.returncode:
        problems.append(f"exit status {windows.returncode} on Windows, {linux.returncode} on Linux")
    if linux.stderr != windows.stderr:
        problems.append(f"standard error differs:\n--- Linux:\n{linux.stderr}--- Windows:\n{windows.stderr}")
    return a, linux, windows, problems


def main():
    a, linux, windows, problems = run_both(__doc__.splitlines()[0])
    if not linux.stdout.strip():
        problems.append("the Linux runner printed nothing")
    first, largest = differences(linux.stdout, windows.stdout, a.tolerance)
    if first:
        problems.append(first)
    if problems:
        for problem in problems:
            print("FAIL:", problem)
        return 1
    lines = len(linux.stdout.splitlines())
    print(f"{lines} lines agree; the largest relative difference is {largest:.3g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
