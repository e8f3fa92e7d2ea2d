"""The sound a render writes, measured against what the box says it does,
and the ways a render can fail.

    python3 transfer.py RUNNER SOURCE_DIR WORK_DIR [EMULATOR]

EMULATOR, a program and its options separated by ';' (as CMake lists
them), runs the runner: valgrind, say.
"""
import glob
import os
import struct
import subprocess
import sys

import numpy as np
from scipy.signal import lfilter

source, work = sys.argv[2:4]
emulator = [word for word in (sys.argv[4] if len(sys.argv) > 4 else "").split(";") if word]
runner = [*emulator, sys.argv[1]]
sys.path.insert(0, os.path.join(source, "tools", "sound"))
import measure  # noqa: E402

os.makedirs(work, exist_ok=True)
eq4 = os.path.join(source, "examples", "eq4.txt")
sound = os.path.join(source, "examples", "eq4_sound.txt")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


# The eq4 example through biquads~ 2 on 10 s of stereo noise at 48 kHz: the
# measured transfer function of each channel agrees with the tavlin~ box's
# own `query` at 100 frequencies within 0.05 dB where the noise has energy.
rate = 48000
x = measure.write_noise(os.path.join(work, "noise.wav"), rate, 10, 2)
frequencies = np.geomspace(20, 20000, 100)
events = measure.run(runner, [eq4, sound], [":box 1", *measure.query_lines(frequencies)], work)
expected = measure.db(measure.queries(events, 1, frequencies))
renders = [e for e in events if e["event"] == "render"]
check(renders and renders[0]["frames"] == len(x) and renders[0]["channels"] == 2 and renders[0]["rate"] == rate,
      f"render line: {renders}")
out_rate, y = measure.read_sound(os.path.join(work, "eq4_out.wav"))
check(out_rate == rate and y.shape == x.shape, f"output {out_rate} Hz, shape {y.shape}, input {x.shape}")
# The example's equaliser is not flat: a measurement that ignored the box
# would be off by several dB.
check(np.ptp(expected) > 6, f"the box's curve spans only {np.ptp(expected):.2f} dB")
for ch in range(2):
    f, h, pxx = measure.transfer(x[:, ch].astype(np.float64), y[:, ch], rate)
    energy = pxx > 1e-3 * np.median(pxx)
    measured = np.interp(frequencies, f[energy], measure.db(h[energy]))
    worst = np.max(np.abs(measured - expected))
    check(worst < 0.05, f"channel {ch}: measured and queried response differ by {worst:.4f} dB")
check(not glob.glob(os.path.join(work, "*.part")), "a temporary file was left")


# Failures name the file and leave nothing at OUT.
mono = os.path.join(work, "mono.wav")
measure.write_noise(mono, 44100, 0.01, 1)
cases = [
    ("nosuch.wav", "out1.wav", "nosuch.wav: cannot read"),
    ("mono.wav", "out2.wav", "mono.wav: 1 channel, but the box (biquads~) has 2 signal inlets"),
    ("noise.wav", "no/such/dir/out3.wav", "no/such/dir/out3.wav: cannot write"),
    ("noise.wav", "out4.mp3", "out4.mp3: the name must end in .wav, .flac, .aif or .aiff"),
]
for src, dst, error in cases:
    done = subprocess.run([*runner, "-"], input=f":new biquads~ 2\n:render {src} {dst}\n", capture_output=True,
                          text=True, cwd=work)
    check(done.returncode == 1 and f"<stdin>:2: {error}" in done.stderr, f"{src} -> {dst}: {done.stderr!r}")
    check(not os.path.exists(os.path.join(work, dst)) and not glob.glob(os.path.join(work, dst + "*.part")),
          f"{dst} was left behind")

# The other formats keep the rate, the channels and the samples to within
# their resolution (FLAC holds 24-bit integers): read back through an empty
# cascade, which passes its input through, into a float WAV file.
# Quiet enough that nothing clips in the integer format.
z = measure.write_noise(os.path.join(work, "short.wav"), 22050, 0.5, 2, seed=2, level=0.1)
for name, tolerance in [("s.flac", 2.0 ** -23), ("s.aiff", 0), ("s.AIF", 0), ("s.wav", 0)]:
    measure.run(runner, [], [":new biquads~ 2", f":render short.wav {name}", f":render {name} back.wav"], work)
    back_rate, back = measure.read_sound(os.path.join(work, "back.wav"))
    worst = np.max(np.abs(back - z))
    check(back_rate == 22050 and back.shape == z.shape and worst <= tolerance,
          f"{name}: {back_rate} Hz, shape {back.shape}, off by {worst}")

# Noise through a section with a pole at 1.01 grows past the float32 range
# a few thousand samples in. What goes beyond it is written as the largest
# float of its sign, never as an infinity, and the render says how many
# once; the cascade itself loads with a warning. The count is scipy's, from
# the same difference equation y[n] = x[n] + 1.01 y[n - 1] in doubles.
x = measure.write_noise(os.path.join(work, "loud.wav"), 48000, 1, 1, seed=3)
events = measure.run(runner, [], [":new tavlin~", ":new biquads~", ":connect 1 0 2 0", ":box 1",
                                  "cascade 1 0 0 -1.01 0", ":box 2", ":render loud.wav unstable.wav"], work)
y = lfilter([1], [1, -1.01], x[:, 0].astype(np.float64))
beyond = np.abs(y) > np.finfo(np.float32).max
warnings = [e["text"] for e in events if e["event"] == "warning"]
check(2000 < beyond.sum() < 48000, f"the case does not test the limit: {beyond.sum()} samples beyond it")
check(warnings == ["cascade: section 0 is unstable: poles on or outside the unit circle (loaded as given)",
                   f"unstable.wav: {beyond.sum()} samples beyond the range of 32-bit floats written as the largest "
                   "float of their sign (3.4028235e38)"], f"warnings: {warnings}")
_, z = measure.read_sound(os.path.join(work, "unstable.wav"))
z = z[:, 0]
check(np.isfinite(z).all(), f"{np.isinf(z).sum()} infinities and {np.isnan(z).sum()} NaNs written")
check(np.array_equal(z[beyond], np.sign(y[beyond]) * float(np.finfo(np.float32).max)),
      "samples beyond the range are not the largest float of their sign")
check(np.allclose(z[~beyond], y[~beyond], rtol=1e-6, atol=0), "samples within the range were changed")

# A WAV file whose header declares 8000 frames but that holds 1000 of them
# renders those 1000, with a warning that says so.
x = measure.write_noise(os.path.join(work, "whole.wav"), 8000, 1, 1, seed=4)
with open(os.path.join(work, "whole.wav"), "rb") as f:
    data = f.read()
at = data.index(b"data")
check(struct.unpack("<I", data[at + 4:at + 8])[0] == 8000 * 4, "the data chunk is not 8000 float samples")
with open(os.path.join(work, "short_data.wav"), "wb") as f:
    f.write(data[:at + 8 + 1000 * 4])
events = measure.run(runner, [], [":new biquads~", ":render short_data.wav held.wav"], work)
warnings = [e["text"] for e in events if e["event"] == "warning"]
check(warnings == ["short_data.wav: the header declares a sound chunk of 32000 bytes, but the file holds 4000 "
                   "of it; rendering the 1000 frames it holds"], f"warnings: {warnings}")
renders = [e for e in events if e["event"] == "render"]
check(len(renders) == 1 and renders[0]["frames"] == 1000, f"render line: {renders}")
_, z = measure.read_sound(os.path.join(work, "held.wav"))
check(np.array_equal(z[:, 0], x[:1000, 0].astype(np.float64)), "held.wav is not the 1000 frames held")
# A timeline: lines queued with :at run at the first vector boundary at or
# after their time, several at one time in the order queued, and the render
# clears them. biquads~ 1 passes 0.1 s of noise at 48 kHz through a cascade
# of gain 1; at 0.01 s (frame 480, so the boundary of frame 512 with vectors
# of 64) gain 0.5 and then 0.25 are sent, at 0.05 s (frame 2400, boundary
# 2432) gain 1 again, and at 10 s, past the file, gain 0. A new cascade
# takes effect at the boundary with a 10 ms (480-frame) crossfade, so the
# output is the input exactly up to frame 511, a quarter of it from 992 to
# 2431, and the input again from 2912. A second render, with nothing
# queued, passes the input through untouched.
w = measure.write_noise(os.path.join(work, "timeline.wav"), 48000, 0.1, 1, seed=3)[:, 0].astype(np.float64)
measure.run(runner, [], [":new biquads~ 1", "1. 0. 0. 0. 0.", ":at 0.01 0.5 0. 0. 0. 0.",
                         ":at 0.05 1. 0. 0. 0. 0.", ":at 0.01 0.25 0. 0. 0. 0.", ":at 10 0. 0. 0. 0. 0.",
                         ":render timeline.wav timeline1.wav", ":render timeline.wav timeline2.wav"], work)
_, t1 = measure.read_sound(os.path.join(work, "timeline1.wav"))
_, t2 = measure.read_sound(os.path.join(work, "timeline2.wav"))
t1, t2 = t1[:, 0], t2[:, 0]
quarter = (0.25 * w).astype(np.float32)
changed = np.nonzero(t1 != w)[0]
check(len(changed) and changed[0] == 512 and changed[-1] == 2911,
      f"the timeline's changes span frames {changed[:1]} to {changed[-1:]}, not 512 to 2911")
check(np.array_equal(t1[992:2432], quarter[992:2432]), "the last of two lines at one time did not win")
check(np.any(t1[512:992] != quarter[512:992]), "no crossfade after the change")
check(np.array_equal(t2, w), "the second render ran the first one's timeline again")
# A queued line that fails fails the render, naming its time, and leaves
# no file.
done = subprocess.run([*runner, "-"], input=":new biquads~ 1\n:at 0.001 :box 9\n:render timeline.wav t3.wav\n",
                      capture_output=True, text=True, cwd=work)
check(done.returncode == 1 and "<stdin>:3: the line queued for 0.001 s: there is no box 9" in done.stderr,
      f"a failing queued line: {done.stderr!r}")
check(not os.path.exists(os.path.join(work, "t3.wav")), "a failed render left its file")

# A render leaves audio as it found it: a session playing at 48 kHz (a page's
# Play) renders a 44.1 kHz file and plays on at 48 kHz, its box designing for
# that rate again; a session that was not playing is not left playing.
measure.write_noise(os.path.join(work, "cd.wav"), 44100, 0.05, 1, seed=5)
events = measure.run(runner, [], [":new tavlin~", ":new biquads~", ":connect 1 0 2 0", ":box 1", ":dsp 48000",
                                  "bang", ":box 2", ":render cd.wav cd_out.wav", ":box 1", "bang"], work)
lists = [e["values"] for e in events if e["event"] == "out" and e.get("box") == 1 and e["outlet"] == 0]
check(len(lists) >= 3 and lists[-1] == lists[0],
      "after the render the box no longer designs for the 48 kHz the session plays at")
check(any(lst != lists[0] for lst in lists[1:-1]), "the render did not run at the file's 44.1 kHz")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
