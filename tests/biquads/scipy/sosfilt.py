"""biquads~ against scipy.signal.sosfilt: a tavlin~ box's 24 sections,
designed at 48 kHz and sent along a cord, filter 10 s of stereo noise.

    python3 sosfilt.py RUNNER RENDER_DOUBLE SOURCE_DIR WORK_DIR

Through :render and a 32-bit float WAV file, every sample equals sosfilt's
(on the same float32 input, in double) rounded to float32, to within that
rounding. Through the host's double render, they agree to 1e-12 of the
signal's peak. The coefficients are the list the tavlin~ box sent.
"""
import json
import os
import subprocess
import sys

import numpy as np
import scipy.signal

runner, render_double, source, work = sys.argv[1:5]
sys.path.insert(0, os.path.join(source, "tools", "sound"))
import measure  # noqa: E402

os.makedirs(work, exist_ok=True)
cascade = os.path.join(source, "tests", "biquads", "scipy", "cascade24.txt")
rate, seconds, channels = 48000, 10, 2
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def sos_of(coefficients):
    """Our sections are a0 a1 a2 b1 b2 with the denominator's leading 1;
    a row of sos is b0 b1 b2 a0 a1 a2."""
    k = np.array(coefficients, dtype=float).reshape(-1, 5)
    return np.column_stack([k[:, 0:3], np.ones(len(k)), k[:, 3:5]])


x = measure.write_noise(os.path.join(work, "noise.wav"), rate, seconds, channels, seed=15).astype(np.float64)

# Through the runner and a float WAV file.
events = measure.run(runner, [cascade],
                     [":new biquads~ 2", ":connect 1 0 2 0", ":render noise.wav sosfilt_out.wav"], work)
lists = [e["values"] for e in events if e["event"] == "out" and e.get("box") == 1 and e["outlet"] == 0]
check(lists and len(lists[-1]) == 120, f"the tavlin~ box sent {len(lists[-1]) if lists else 0} numbers, not 120")
sos = sos_of(lists[-1])
want = scipy.signal.sosfilt(sos, x, axis=0)
out_rate, y = measure.read_sound(os.path.join(work, "sosfilt_out.wav"))
check(out_rate == rate and y.shape == x.shape, f"output {out_rate} Hz, shape {y.shape}, input {x.shape}")
if y.shape == x.shape:
    # Rounding to the nearest float32 moves a value by at most 2^-24 of it.
    allowed = np.abs(want) * 2.0 ** -24 + 1e-45
    worst = np.max(np.abs(y - want) / allowed)
    rounded = np.mean(y == want.astype(np.float32))
    print(f"float WAV: largest difference {worst:.3f} of the float32 rounding allowed; "
          f"{rounded * 100:.4f}% of samples equal sosfilt's rounded to float32")
    check(worst <= 1.0, f"float WAV: a sample differs from sosfilt's by {worst:.3f} times float32 rounding")

# Through the host's double render.
np.asarray(x.T, dtype="<f8").tofile(os.path.join(work, "sosfilt_in.raw"))
done = subprocess.run([render_double, cascade, "sosfilt_in.raw", "sosfilt_out.raw", str(rate), str(channels)],
                      capture_output=True, text=True, cwd=work)
check(done.returncode == 0, f"{render_double} failed: {done.stderr}")
if done.returncode == 0:
    coefficients = json.loads(done.stdout)
    check(coefficients == lists[-1], "the double render played another cascade than the runner's")
    want = scipy.signal.sosfilt(sos_of(coefficients), x, axis=0)
    y = np.fromfile(os.path.join(work, "sosfilt_out.raw"), dtype="<f8").reshape(channels, -1).T
    check(y.shape == x.shape, f"double render: shape {y.shape}, input {x.shape}")
    if y.shape == x.shape:
        relative = np.max(np.abs(y - want)) / np.max(np.abs(want))
        identical = np.mean(y == want)
        print(f"double: largest difference {relative:.3g} of the peak; {identical * 100:.4f}% of samples identical")
        check(relative <= 1e-12, f"double render: differs from sosfilt by {relative:.3g} of the peak")
        # A cascade that did nothing would pass the above only by accident:
        # the sections must change the noise.
        check(np.max(np.abs(want - x)) > 0.1, "the cascade leaves the noise as it is")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
