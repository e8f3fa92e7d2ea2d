"""Plays the equaliser of eq4.txt through biquads~ 2 and draws what it did.

    python3 examples/eq4_sound.py [RUNNER] [PICTURE]

Makes 10 s of stereo noise at 48 kHz (noise.wav, in a scratch directory),
runs eq4.txt and eq4_sound.txt in one session of the runner (default:
build/run/tavlin-run), asks the tavlin~ box for its response with `query`,
and draws the measured spectrum before and after beside the box's own curve
into PICTURE (default: docs/eq4_sound.png). Needs matplotlib
(bash tools/setup.sh bench)."""
import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.signal import welch  # noqa: E402

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tools", "sound"))
import measure  # noqa: E402

runner = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "run", "tavlin-run"))
picture = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "eq4_sound.png"))
rate = 48000

with tempfile.TemporaryDirectory() as work:
    x = measure.write_noise(os.path.join(work, "noise.wav"), rate, 10, 2).astype(np.float64)
    frequencies = np.geomspace(20, 20000, 300)
    events = measure.run(runner, [os.path.join(root, "examples", "eq4.txt"),
                                  os.path.join(root, "examples", "eq4_sound.txt")],
                         [":box 1", *measure.query_lines(frequencies)], work)
    curve = measure.db(measure.queries(events, 1, frequencies))
    _, y = measure.read_sound(os.path.join(work, "eq4_out.wav"))

skip = int(0.1 * rate)
f, before = welch(x[skip:, 0], fs=rate, nperseg=8192)
_, after = welch(y[skip:, 0], fs=rate, nperseg=8192)
fh, h, _ = measure.transfer(x[:, 0], y[:, 0], rate)
shown = (f >= 20) & (f <= 20000)

fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True)
top.semilogx(f[shown], 10 * np.log10(before[shown]), color="0.6", lw=0.8, label="noise in")
top.semilogx(f[shown], 10 * np.log10(after[shown]), color="C0", lw=0.8, label="biquads~ out")
top.set_ylabel("power density (dB/Hz)")
top.set_title("eq4.txt through biquads~ 2: left channel, 10 s of noise at 48 kHz")
top.legend(loc="lower left")
top.grid(True, which="both", alpha=0.3)
inside = (fh >= 20) & (fh <= 20000)
bottom.semilogx(fh[inside], measure.db(h[inside]), color="C0", lw=2.5, alpha=0.5, label="measured (out / in)")
bottom.semilogx(frequencies, curve, color="k", lw=1, ls="--", label="tavlin~ query")
bottom.set_xlabel("frequency (Hz)")
bottom.set_ylabel("gain (dB)")
bottom.legend(loc="lower left")
bottom.grid(True, which="both", alpha=0.3)
fig.tight_layout()
fig.savefig(picture + ".part.png", dpi=90)
os.replace(picture + ".part.png", picture)
print(picture)
