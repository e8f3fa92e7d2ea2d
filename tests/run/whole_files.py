"""Every file the runner writes is written whole through a fresh temporary:
nothing that is there already, under the temporary's old name or any
other, is opened for writing, and a write that fails half way leaves the
old file and no temporary.

    python3 whole_files.py RUNNER SOURCE_DIR WORK_DIR [EMULATOR]

EMULATOR, a program and its options separated by ';' (as CMake lists
them), runs the runner: valgrind, say.
"""
import glob
import os
import resource
import shutil
import signal
import subprocess
import sys

import numpy as np

source, work = sys.argv[2:4]
emulator = [word for word in (sys.argv[4] if len(sys.argv) > 4 else "").split(";") if word]
runner = [*emulator, sys.argv[1]]
sys.path.insert(0, os.path.join(source, "tools", "sound"))
import measure  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def fresh(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run(cwd, lines, limit=None):
    def limited():
        # Past the limit write() fails with EFBIG, the signal ignored.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    return subprocess.run([*runner, "-"], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=cwd,
                          preexec_fn=limited if limit else None)


def read(path):
    """The file's bytes, or None when there is no such file."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def temporaries(directory):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.??????.part")))


# Each writer, with OUT.part already a hard link or a symbolic link to a
# file elsewhere: that file keeps its bytes, OUT is written and OUT.part is
# left as it was.
writers = [
    ("p.json", [":new tavlin~", ":save p.json"], b'"boxes"'),
    ("e.txt", [":new tavlin~", ":export e.txt"], b"Filter 1:"),
    ("i.png", [":new tavlin~", ":paint i.png"], b"\x89PNG"),
    ("i.svg", [":new tavlin~", ":paint i.svg"], b"<svg"),
    ("r.wav", [":new biquads~", ":render in.wav r.wav"], b"RIFF"),
]
for kind, make in [("hard link", os.link), ("symbolic link", os.symlink)]:
    for out, lines, holds in writers:
        d = fresh("links")
        elsewhere = fresh("elsewhere")
        victim = os.path.join(elsewhere, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        measure.write_noise(os.path.join(d, "in.wav"), 8000, 0.1, 1)
        make(victim, os.path.join(d, out + ".part"))
        done = run(d, lines)
        what = f"{' '.join(lines)} with {out}.part a {kind}"
        check(done.returncode == 0, f"{what}: exit {done.returncode}, {done.stderr!r}")
        check(read(victim) == b"keep me", f"{what}: the file it leads to was written")
        check(holds in (read(os.path.join(d, out)) or b""), f"{what}: no {out}")
        part = os.path.join(d, out + ".part")
        check(os.path.exists(part) and os.path.samefile(part, victim), f"{what}: {out}.part was replaced")
        check(temporaries(d) == [], f"{what}: left {temporaries(d)}")

# An input named as the old temporary of its output is read, not truncated:
# the empty cascade passes it through, sample for sample.
d = fresh("input")
x = measure.write_noise(os.path.join(d, "x.wav.part"), 8000, 0.5, 1)
before = read(os.path.join(d, "x.wav.part"))
done = run(d, [":new biquads~", ":render x.wav.part x.wav"])
check(done.returncode == 0 and "render x.wav 8000 1 4000" in done.stdout, f"render x.wav.part x.wav: {done}")
check(read(os.path.join(d, "x.wav.part")) == before, "the input x.wav.part was changed")
_, y = measure.read_sound(os.path.join(d, "x.wav"))
check(y.shape == (4000, 1) and np.array_equal(y[:, 0], x[:, 0].astype(np.float64)),
      "x.wav does not hold the input's samples")

# A render that fails half way (the file-size limit stops its writes)
# leaves the OUT that was there and no temporary; so does a save.
d = fresh("halfway")
measure.write_noise(os.path.join(d, "in.wav"), 48000, 1, 1)
for out, lines in [("out.wav", [":new biquads~", ":render in.wav out.wav"]),
                   ("out.flac", [":new biquads~", ":render in.wav out.flac"])]:
    with open(os.path.join(d, out), "wb") as f:
        f.write(b"the old sound")
    done = run(d, lines, limit=64 * 1024)
    check(done.returncode == 1 and f"<stdin>:2: {out}: cannot write" in done.stderr,
          f"{out} past the limit: exit {done.returncode}, {done.stderr!r}")
    check(read(os.path.join(d, out)) == b"the old sound", f"{out} was changed by a render that failed")
    check(temporaries(d) == [], f"{out}: left {temporaries(d)}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
