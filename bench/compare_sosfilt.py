#!/usr/bin/python3
"""Times biquads~'s filter against scipy.signal.sosfilt.

    compare_sosfilt.py BIQUADS_COMPARE [RUNS]

For 1, 2 and 8 channels of 10 s of noise at 48 kHz, runs BIQUADS_COMPARE
(bench/compare_sosfilt.cpp built), which filters them through the box's
filter over the benchmark's 24 sections, in vectors of 64 samples (the
host's default) and again of 4096 (the pipelines fill and drain at every
vector, which a long one pays less often), and reports
the sections and its best times on each path; then times sosfilt over the
same sections and samples, best of the same number of runs, and prints
samples per second of both (all channels together) and their ratio, and
whether one channel reaches TARGET times sosfilt's speed in vectors of 64. It also holds the
box's output to sosfilt's, to 1e-12 of the peak. Exits 1 if the outputs
differ or if, in vectors of 64, eight channels are not faster per channel
than one; 2 on bad usage or when the program fails.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy
import scipy.signal

RATE = 48000
SECONDS = 10
CHANNELS = (1, 2, 8)
VECTORS = (64, 4096)
TARGET = 10.0
MAX_DIFFERENCE = 1e-12


def best_time(sos, x, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        scipy.signal.sosfilt(sos, x, axis=-1)
        best = min(best, time.perf_counter() - start)
    return best


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and not argv[2].isdigit()):
        print("usage: compare_sosfilt.py BIQUADS_COMPARE [RUNS]", file=sys.stderr)
        return 2
    runs = int(argv[2]) if len(argv) == 3 else 7
    rng = np.random.default_rng(48000)
    failures = []
    ratios = {}
    print(f"24 sections, {SECONDS} s at {RATE} Hz; samples per second of all channels together, best of {runs}")
    with tempfile.TemporaryDirectory() as work:
        for channels in CHANNELS:
            x = 0.25 * rng.standard_normal((channels, RATE * SECONDS))
            inside, outside = os.path.join(work, f"in-{channels}.raw"), os.path.join(work, "out.raw")
            with open(inside, "xb") as f:
                x.astype("<f8").tofile(f)
            theirs = None
            for vector in VECTORS:
                try:
                    done = subprocess.run([argv[1], inside, outside, str(channels), str(vector), str(runs)],
                                          stdout=subprocess.PIPE, check=True)
                    ours = json.loads(done.stdout)
                except (OSError, subprocess.CalledProcessError, ValueError) as e:
                    print(f"compare_sosfilt: {argv[1]}: {e}", file=sys.stderr)
                    return 2
                k = np.array(ours["sections"], dtype=float)
                sos = np.column_stack([k[:, 0:3], np.ones(len(k)), k[:, 3:5]])
                if theirs is None:
                    theirs = best_time(sos, x, runs)
                    want = scipy.signal.sosfilt(sos, x, axis=-1)
                y = np.fromfile(outside, dtype="<f8").reshape(channels, -1)
                difference = float(np.max(np.abs(y - want)) / np.max(np.abs(want)))

                samples = channels * x.shape[1]
                ratios[channels, vector] = theirs / ours["seconds"][ours["fastest"]]
                paths = ", ".join(f"{name} {samples / s / 1e6:6.1f} M" for name, s in ours["seconds"].items())
                print(f"{channels} channel{'s' if channels > 1 else ' '}, vectors of {vector:4}: biquads~ {paths}; "
                      f"scipy {scipy.__version__} sosfilt {samples / theirs / 1e6:5.1f} M; "
                      f"ratio {ratios[channels, vector]:5.1f}x; difference {difference:.3g}")
                if not difference <= MAX_DIFFERENCE:
                    failures.append(f"{channels} channels: the outputs differ by {difference:.3g} of the peak")
    # In the host's vectors, where the single channel's pipeline fills and
    # drains most often.
    vector = VECTORS[0]
    if not ratios[8, vector] > ratios[1, vector]:
        failures.append(f"in vectors of {vector} eight channels ({ratios[8, vector]:.1f}x) are not faster "
                        f"per channel than one ({ratios[1, vector]:.1f}x)")
    one = ratios[1, VECTORS[0]]
    print(f"one channel in vectors of {VECTORS[0]}: {one:.1f} times sosfilt, target {TARGET:g}: "
          f"{'met' if one >= TARGET else 'not met'}")
    for f in failures:
        print(f"compare_sosfilt: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
