#!/usr/bin/env python3
"""Shows that two builds of the object print exactly the same.

    python3 tools/compare.py [options] OLD NEW

OLD and NEW are each a git revision of this repository (main, HEAD~3, a
commit id), which is exported into a scratch directory and built there,
or a build directory that already holds a build (build/, which is how the
working tree's uncommitted state is compared). Both sides then run the
same inputs, taken from NEW's source tree, and what each printed is
compared byte for byte:

  runner/NAME        every runner test script (tests/runner/*.test and the
                     cases of tests/runner/errors.table), run as
                     its header says (options, environment, standard
                     input, data files); standard output, standard error,
                     the exit status and every file it left behind
  runner-trace/NAME  the same scripts again with --trace added
  example/NAME       each examples/*.txt, plain and with --trace
  scene/NAME         the drawing scenes of tools/compare/scenes/*.txt (hover,
                     selection, phase, full spectrum, linear axes, narrow
                     boxes, colours, drags, ...), with --trace; each prints
                     `:drawing` and writes a PNG and an SVG, compared too
  fuzz/TARGET        the kept inputs of each fuzz target (fuzz/corpus/TARGET
                     and fuzz/regressions/TARGET) replayed through
                     tools/compare/bank_dump.cpp, which prints every outlet
                     call and, as each box is freed, its whole record

The fuzz driver is built from each side's own fuzz target source and
object library, and reads the record through that side's tavlin.h: a
clean-up that renames a field of the record must rename it in
bank_dump.cpp too (and compare against a revision that already has the
new name, or the old name, consistently).

Paths that name the build or source directories of a side are replaced by
<BUILD> and <SOURCE> before comparing, so that two build trees in
different places can print the same.

Prints one line per difference with the first differing lines, then a
summary "compare: N same, M differ"; exits 0 when nothing differs, 1
when something does and 2 on bad usage or a failed build. Revisions are
built once and kept under --scratch (default $TMPDIR/tavlin-compare),
keyed by commit, so comparing against the same revision again is quick.

Options:
  --scratch DIR   where revisions are exported, built and run
  --jobs N        build jobs (default 6)
  --keep          keep both sides' outputs (their directories are printed)
  --only KIND     run only one kind of input: runner, example, scene, fuzz
                  (may be repeated)
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
KINDS = ("runner", "example", "scene", "fuzz")
FUZZ_TARGETS = ("sequences", "readers")


class Side:
    """One build under comparison: its source tree and its build tree."""

    def __init__(self, label, source, build):
        self.label = label
        self.source = Path(source).resolve()
        self.build = Path(build).resolve()

    @property
    def runner(self):
        # Built in run/; revisions from before the programs had folders of
        # their own built it in tools/.
        built = self.build / "run" / "tavlin-run"
        return built if built.is_file() else self.build / "tools" / "tavlin-run"

    def scrub(self, text):
        for path, name in ((self.build, "<BUILD>"), (self.source, "<SOURCE>")):
            text = text.replace(str(path), name)
        return text


def fail(message):
    print(f"compare: {message}", file=sys.stderr)
    sys.exit(2)


def run_quietly(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        fail(f"{' '.join(map(str, args))} failed:\n{done.stdout[-4000:]}")
    return done.stdout


def build_targets(source, build, jobs):
    run_quietly(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DTAVLIN_TESTS=OFF", "-DTAVLIN_BENCH=OFF"])
    run_quietly(["cmake", "--build", build, "-j", str(jobs), "--target", "tavlin-run", "tavlin_object"])


def side_of(spec, label, scratch, jobs):
    path = Path(spec)
    if (path / "CMakeCache.txt").is_file():
        cache = (path / "CMakeCache.txt").read_text()
        found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M)
        if not found:
            fail(f"{spec}: CMakeCache.txt names no source directory")
        side = Side(label, found.group(1), path)
        if not side.runner.is_file():
            fail(f"{spec}: no run/tavlin-run; build it first")
        return side
    done = subprocess.run(["git", "-C", REPO, "rev-parse", "--verify", "--quiet", f"{spec}^{{commit}}"],
                          stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        fail(f"{spec}: neither a build directory nor a revision")
    commit = done.stdout.strip()
    home = scratch / commit
    source, build = home / "src", home / "build"
    if not (home / "built").is_file():
        shutil.rmtree(home, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", commit], stdout=subprocess.PIPE)
        run_quietly(["tar", "-x", "-C", source], stdin=archive.stdout)
        if archive.wait() != 0:
            fail(f"git archive {commit} failed")
        print(f"compare: building {spec} ({commit[:12]}) in {home}", file=sys.stderr)
        build_targets(source, build, jobs)
        (home / "built").write_text(commit + "\n")
    else:
        # Nothing to do when it is up to date, but a half-finished build finishes.
        run_quietly(["cmake", "--build", build, "-j", str(jobs), "--target", "tavlin-run", "tavlin_object"])
    return Side(label, source, build)


# ---- runner scripts ---------------------------------------------------------------

def parse_test(text):
    """A runner test as tests/runner/check.cmake reads it: the script and its headers."""
    at = ("\n" + text).find("\n----\n")
    script = text[:at] if at >= 0 else text
    headers = {"options": [], "env": {}, "stdin": False, "data": []}
    for line in script.splitlines():
        if not line.startswith("#"):
            break
        if not line.startswith("#!"):
            continue
        header = line[2:].strip()
        if header.startswith("-"):
            headers["options"] += header.split()
        elif header == "stdin":
            headers["stdin"] = True
        elif header.startswith("env "):
            name, _, value = header[4:].strip().partition("=")
            headers["env"][name] = value
        elif header.startswith("data "):
            headers["data"] += header[5:].split()
    return script, headers


def run_script(side, workdir, name, script, options, env=None, stdin=False, data=(), data_dir=None):
    """Runs one script in a fresh directory; returns everything it printed and left."""
    if workdir.exists():
        shutil.rmtree(workdir)
    workdir.mkdir(parents=True)
    for d in data:
        shutil.copy(data_dir / d, workdir / d)
    script_file = workdir / f"{name}.txt"
    script_file.write_text(script)
    environment = {k: v for k, v in os.environ.items() if k != "PELLO_PATH"}
    for k, v in (env or {}).items():
        environment[k] = v.replace("@RUNNER_DIR@", str(side.runner.parent)).replace("@SOURCE_DIR@",
                                                                                  str(side.source))
    options = [o.replace("@RUNNER_DIR@", str(side.runner.parent)).replace("@SOURCE_DIR@", str(side.source))
               for o in options]
    args = [str(side.runner), *options]
    if stdin:
        with open(script_file, "rb") as f:
            done = subprocess.run(args, cwd=workdir, stdin=f, capture_output=True, env=environment, timeout=120)
    else:
        done = subprocess.run([*args, script_file.name], cwd=workdir, stdin=subprocess.DEVNULL,
                              capture_output=True, env=environment, timeout=120)
    parts = [f"exit {done.returncode}\n", "--- stdout\n", done.stdout.decode(errors="replace"),
             "--- stderr\n", done.stderr.decode(errors="replace")]
    for left in sorted(workdir.rglob("*")):
        if left.is_file() and left != script_file and left.name not in data:
            content = left.read_bytes()
            shown = content.decode() if left.suffix in (".json", ".txt", ".svg") else content.hex()
            parts += [f"--- file {left.relative_to(workdir)}\n", shown, "\n"]
    return side.scrub("".join(parts))


def table_tests(path):
    """The cases of a table of runner tests (tests/runner/errors.table) as
    tests/runner/table.cmake writes them: (name, text of the .test file)."""
    cases, name, lines = [], None, []

    def close():
        if name is None:
            return
        description = [l for l in lines if l.startswith("#") and not l.startswith("#!")]
        headers = [l for l in lines if l.startswith("#!")]
        script = [l[2:] for l in lines if l.startswith(("  ", "! "))]
        marked = next((i for i, l in enumerate(l for l in lines if l.startswith(("  ", "! "))) if l.startswith("! ")),
                      None)
        error = ""
        for l in lines:
            if l.startswith("error as is: "):
                error = l[len("error as is: "):]
            elif l.startswith("error:"):
                text = l[len("error:"):].strip()
                number = len(description) + 2 + len(headers) + (marked or 0) + 1
                error = f"FILE:{number}:" + (f" {text}" if text else "")
        out = [l[len("out: "):] for l in lines if l.startswith("out: ")]
        text = "".join(f"{l}\n" for l in [*description, "#! exit 1", f"#! stderr {error}", *headers, *script])
        cases.append((f"error_{name}", text + "----\n" + "".join(f"{l}\n" for l in out)))

    for line in path.read_text().splitlines():
        if line.startswith("== "):
            close()
            name, lines = line[3:], []
        elif name is not None and line:
            lines.append(line)
    close()
    return cases


def runner_outputs(side, source, work):
    runner = source / "tests" / "runner"
    tests = [(test.stem, test.read_text()) for test in sorted(runner.glob("*.test"))]
    table = runner / "errors.table"
    if table.is_file():
        tests = sorted(tests + table_tests(table))
    for name, text in tests:
        script, h = parse_test(text)
        data_dir = runner / "data"
        for kind, extra in (("runner", []), ("runner-trace", ["--trace"])):
            yield f"{kind}/{name}", run_script(side, work / "run", name, script, h["options"] + extra,
                                                h["env"], h["stdin"], h["data"], data_dir)


def example_outputs(side, source, work):
    for example in sorted((source / "examples").glob("*.txt")):
        for kind, extra in (("example", []), ("example-trace", ["--trace"])):
            yield f"{kind}/{example.stem}", run_script(side, work / "run", example.stem, example.read_text(), extra)


def scene_outputs(side, source, work):
    scenes = sorted((source / "tools" / "compare" / "scenes").glob("*.txt"))
    scenes += sorted((source / "tests" / "windows" / "drawings").glob("*.txt"))
    for scene in scenes:
        # Every scene ends with a picture of its last state, in both forms.
        script = scene.read_text() + f"\n:paint {scene.stem}.png\n:paint {scene.stem}.svg\n"
        yield f"scene/{scene.parent.name}-{scene.stem}", run_script(side, work / "run", scene.stem, script,
                                                                    ["--trace"])


# ---- the fuzz corpora -----------------------------------------------------------------

def fuzz_outputs(side, source, work):
    cxx = os.environ.get("CXX", "c++")
    driver = source / "tools" / "compare" / "bank_dump.cpp"
    for target in FUZZ_TARGETS:
        target_source = side.source / "fuzz" / f"{target}.cpp"
        if not target_source.is_file():
            continue
        program = work / f"bank-dump-{target}"
        run_quietly([cxx, "-std=c++20", "-O1", "-g0", "-w",
                     "-I", side.source / "object", "-I", side.source / "host" / "include",
                     "-I", side.source / "fuzz" / "harness",
                     driver, target_source, side.build / "object" / "libtavlin_object.a",
                     "-L", side.build / "host", "-lPelloAPI", "-lPelloAudio",
                     f"-Wl,-rpath,{side.build / 'host'}", "-ldl", "-o", program])
        inputs = [d for d in (source / "fuzz" / "corpus" / target, source / "fuzz" / "regressions" / target)
                  if d.is_dir()]
        done = subprocess.run([program, *inputs], capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
        yield f"fuzz/{target}", side.scrub(f"exit {done.returncode}\n--- stdout\n"
                                           + done.stdout.decode(errors="replace")
                                           + "--- stderr\n" + done.stderr.decode(errors="replace"))


# ---- comparing ------------------------------------------------------------------------

def outputs_of(side, source, kinds, work):
    makers = {"runner": runner_outputs, "example": example_outputs, "scene": scene_outputs, "fuzz": fuzz_outputs}
    out = {}
    for kind in KINDS:
        if kind in kinds:
            for name, text in makers[kind](side, source, work):
                out[name] = text
    return out


def main():
    parser = argparse.ArgumentParser(description="Shows that two builds print exactly the same.",
                                     usage="%(prog)s [options] OLD NEW")
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--scratch", type=Path,
                        default=Path(os.environ.get("TMPDIR", "/tmp")) / "tavlin-compare")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--only", action="append", choices=KINDS)
    args = parser.parse_args()
    kinds = set(args.only or KINDS)

    args.scratch.mkdir(parents=True, exist_ok=True)
    old = side_of(args.old, "old", args.scratch, args.jobs)
    new = side_of(args.new, "new", args.scratch, args.jobs)
    results = {}
    work = Path(tempfile.mkdtemp(prefix="run-", dir=args.scratch))
    for side in (old, new):
        results[side.label] = outputs_of(side, new.source, kinds, work / side.label)
        if args.keep:
            keep = work / f"{side.label}-outputs"
            for name, text in results[side.label].items():
                (keep / name).parent.mkdir(parents=True, exist_ok=True)
                (keep / name).write_text(text)
            print(f"compare: {side.label} outputs in {keep}", file=sys.stderr)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)

    same = differ = 0
    for name in sorted(set(results["old"]) | set(results["new"])):
        a, b = results["old"].get(name), results["new"].get(name)
        if a == b:
            same += 1
            continue
        differ += 1
        if a is None or b is None:
            print(f"differ {name}: only {'new' if a is None else 'old'} has it")
            continue
        diff = difflib.unified_diff(a.splitlines(), b.splitlines(), "old", "new", n=1, lineterm="")
        lines = list(diff)
        print(f"differ {name}:")
        for line in lines[2:14]:
            print(f"  {line[:200]}")
    print(f"compare: {same} same, {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
