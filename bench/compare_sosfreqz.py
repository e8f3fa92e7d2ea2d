#!/usr/bin/python3
"""Times the batch response of tavlin~ against scipy.signal.sosfreqz.

    compare_sosfreqz.py TAVLIN_COMPARE [RUNS]

Runs TAVLIN_COMPARE (bench/compare_sosfreqz.cpp built), which evaluates a
24-section cascade at 8192 frequencies and reports its sections, the
frequencies, its magnitudes and phases and its best time; then times
sosfreqz with abs and angle over the same sections and frequencies, best of
the same number of runs, and prints both times, their ratio and the largest
relative difference of the magnitudes wherever both exceed 1e-6. Exits 1 if
the batch is less than 20 times faster or the difference exceeds 1e-9, 2 on
bad usage or when the program fails.
"""
import json
import subprocess
import sys
import time

import numpy as np
import scipy
import scipy.signal

MIN_RATIO = 20.0
MAX_DIFFERENCE = 1e-9
FLOOR = 1e-6


def peer(sos, w):
    _, h = scipy.signal.sosfreqz(sos, worN=w)
    return np.abs(h), np.angle(h)


def best_time(sos, w, runs):
    """The best of runs timed runs of one evaluation, each at least 0.1 s long."""
    repeats = 1
    while True:
        start = time.perf_counter()
        for _ in range(repeats):
            peer(sos, w)
        if time.perf_counter() - start >= 0.1:
            break
        repeats *= 2
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        for _ in range(repeats):
            peer(sos, w)
        best = min(best, (time.perf_counter() - start) / repeats)
    return best


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and not argv[2].isdigit()):
        print("usage: compare_sosfreqz.py TAVLIN_COMPARE [RUNS]", file=sys.stderr)
        return 2
    command = [argv[1]] + argv[2:]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, check=True)
        ours = json.loads(done.stdout)
    except (OSError, subprocess.CalledProcessError, ValueError) as e:
        print(f"compare_sosfreqz: {argv[1]}: {e}", file=sys.stderr)
        return 2

    # Our sections are (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2);
    # a row of sos is b0 b1 b2 a0 a1 a2 with the denominator's a0 = 1.
    sections = np.array(ours["sections"], dtype=float)
    sos = np.column_stack([sections[:, 0:3], np.ones(len(sections)), sections[:, 3:5]])
    w = np.array(ours["w"], dtype=float)
    magnitude = np.array(ours["magnitude"], dtype=float)
    phase = np.array(ours["phase"], dtype=float)

    seconds = best_time(sos, w, ours["runs"])
    their_magnitude, their_phase = peer(sos, w)

    both = (magnitude > FLOOR) & (their_magnitude > FLOOR)
    relative = np.abs(magnitude[both] - their_magnitude[both]) / their_magnitude[both]
    difference = float(relative.max()) if relative.size else float("nan")
    # Our phase is the unwrapped sum; the peer's is the principal angle.
    turned = np.remainder(phase - their_phase + np.pi, 2 * np.pi) - np.pi
    phase_difference = float(np.abs(turned[both]).max()) if relative.size else float("nan")
    ratio = seconds / ours["seconds"]

    print(f"cascade: {len(sections)} sections, {len(w)} frequencies over 0..pi")
    print(f"tavlin batch response:   {ours['seconds'] * 1e3:9.3f} ms  (best of {ours['runs']})")
    print(f"scipy {scipy.__version__} sosfreqz:   {seconds * 1e3:9.3f} ms  (with abs and angle, best of {ours['runs']})")
    print(f"ratio:                   {ratio:9.1f}x  (at least {MIN_RATIO:g}x)")
    print(f"largest relative difference of the magnitudes above {FLOOR:g}: {difference:.3g} "
          f"(at most {MAX_DIFFERENCE:g}, over {int(both.sum())} frequencies)")
    print(f"largest difference of the phases there, modulo 2 pi: {phase_difference:.3g} rad")

    failed = False
    if not ratio >= MIN_RATIO:
        print(f"compare_sosfreqz: the batch is only {ratio:.1f} times faster", file=sys.stderr)
        failed = True
    if not difference <= MAX_DIFFERENCE:
        print(f"compare_sosfreqz: the magnitudes differ by {difference:.3g}", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
