"""Sound through the runner, measured: generated noise, a render through a
patch, the box's own response from its `query` answers, and the transfer
function estimated from what went in and what came out."""
import json
import subprocess
import warnings

import numpy as np
from scipy.io import wavfile
from scipy.signal import csd, welch


def write_noise(path, rate, seconds, channels, seed=1, level=0.25):
    """White noise, `level` its RMS against full scale, as a 32-bit float
    WAV file."""
    rng = np.random.default_rng(seed)
    samples = level * rng.standard_normal((int(rate * seconds), channels))
    wavfile.write(path, rate, samples.astype(np.float32))
    return samples.astype(np.float32)


def read_sound(path):
    with warnings.catch_warnings():
        # libsndfile adds a chunk of its own that scipy passes over.
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, samples = wavfile.read(path)
    return rate, samples.reshape(len(samples), -1).astype(np.float64)


def run(runner, scripts, lines, cwd):
    """Runs the runner (a path, or a command as a list) over script files and
    then the given lines (from standard input), with --json; returns the
    parsed events."""
    command = runner if isinstance(runner, list) else [runner]
    done = subprocess.run([*command, "--json", *scripts, "-"], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, cwd=cwd)
    if done.returncode != 0:
        raise RuntimeError(f"tavlin-run failed ({done.returncode}): {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def queries(events, box, frequencies):
    """Magnitudes the box answered to `query`, in the order asked."""
    answers = [e["values"][0] for e in events
               if e["event"] == "out" and e.get("box") == box and e["outlet"] == 5]
    if len(answers) < len(frequencies):
        raise RuntimeError(f"{len(answers)} query answers for {len(frequencies)} queries")
    return np.array(answers[-len(frequencies):])


def query_lines(frequencies):
    return [f"query {float(f)!r}" for f in frequencies]


def transfer(x, y, rate, skip_seconds=0.1, nperseg=16384):
    """H1 estimate Pxy / Pxx of one channel, leaving out the start, where
    the filter's states fill from zero and the output does not yet answer
    the input before it; also Pxx, to tell where the input has energy."""
    skip = int(skip_seconds * rate)
    f, pxy = csd(x[skip:], y[skip:], fs=rate, nperseg=nperseg)
    _, pxx = welch(x[skip:], fs=rate, nperseg=nperseg)
    return f, pxy / pxx, pxx


def db(v):
    return 20 * np.log10(np.abs(v))
