#!/usr/bin/env python3
"""Puts each fault of a mutation list into a scratch copy of the tree, one at
a time, builds it, runs the tests and reports the faults that no test caught.

  python3 tools/mutate.py [--rev REV] [--list FILE] [--scratch DIR] [--keep]
                          [--check] [-j JOBS] [--soak-steps N] [NAME...]

  --rev REV       copy the tree as committed at REV (default: the working tree
                  as it stands, uncommitted changes included)
  --list FILE     the mutations (default tools/mutations.txt, read from this
                  tree, so that an older REV is measured with today's list)
  --scratch DIR   where the copy and its builds go (default a new directory
                  under /tmp, removed at the end unless --keep)
  --check         only say which mutations apply (their text exactly once in
                  their file), building nothing
  -j JOBS         build and test jobs (default 6)
  --soak-steps N  steps of the soak run under the sanitizers (default 300000)
  NAME            only these mutations

For every mutation: the plain build's ctest; where the mutation says
"soak: sanitize", also the soak test in a build with AddressSanitizer and
UndefinedBehaviorSanitizer. A mutation is caught when a test fails or the
tree no longer builds, and survives otherwise. Exits 0 when every mutation
was caught, 1 when some survived, 2 on bad usage or a tree whose own tests
fail before any mutation.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = ("name", "why", "file", "find", "replace", "soak")


def parse(path):
    """The list's blocks as dictionaries; exits 2 on a malformed block."""
    mutations, block, where = [], {}, 0

    def close():
        if not block:
            return
        missing = [k for k in ("name", "why", "file", "find", "replace") if k not in block]
        if missing:
            sys.exit(f"{path}:{where}: block lacks {', '.join(missing)}")
        if block.get("soak", "sanitize") != "sanitize":
            sys.exit(f"{path}:{where}: soak must be \"sanitize\"")
        mutations.append(dict(block))
        block.clear()

    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                close()
                continue
            key, sep, value = line.partition(": ")
            if not sep or key not in KEYS:
                sys.exit(f"{path}:{number}: expected one of {', '.join(KEYS)}, then \": \"")
            if key in block:
                sys.exit(f"{path}:{number}: {key} given twice in one block")
            if not block:
                where = number
            block[key] = value.replace("\\n", "\n") if key in ("find", "replace") else value
    close()
    names = [m["name"] for m in mutations]
    for n in names:
        if names.count(n) > 1:
            sys.exit(f"{path}: two mutations named {n}")
    return mutations


def run(cmd, cwd, env=None, log=None, timeout=None):
    """Runs cmd; returns True on exit status 0. Output goes to log."""
    try:
        r = subprocess.run(cmd, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode == 0
    except subprocess.TimeoutExpired:
        if log:
            log.write(f"\n*** timed out after {timeout} s: {' '.join(cmd)}\n".encode())
        return False


def copy_tree(rev, into):
    """The tree, as committed at rev or as it stands, copied into a new directory."""
    if rev:
        archive = subprocess.run(["git", "archive", rev], cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout
        subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)
        return
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):
            continue  # deleted in the working tree
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


class Builds:
    """The scratch tree's plain build and, when first needed, its sanitizer build."""

    def __init__(self, tree, jobs, soak_steps, log):
        self.tree, self.jobs, self.soak_steps, self.log = tree, jobs, soak_steps, log
        self.plain = os.path.join(tree, "build")
        self.sanitize = os.path.join(tree, "build-sanitize")
        self.sanitize_ready = False

    def configure(self, build, *options):
        return run(["cmake", "-S", self.tree, "-B", build, "-G", "Ninja", "-DTAVLIN_BENCH=OFF", *options],
                   self.tree, log=self.log)

    def build(self, build):
        return run(["cmake", "--build", build, "-j", str(self.jobs)], self.tree, log=self.log)

    def tests(self):
        return run(["ctest", "--test-dir", self.plain, "-j", str(self.jobs), "--output-on-failure", "--timeout",
                    "300"], self.tree, log=self.log)

    def soak(self):
        if not self.sanitize_ready:
            if not self.configure(self.sanitize, "-DCMAKE_BUILD_TYPE=Debug", "-DTAVLIN_SANITIZE=ON"):
                sys.exit("mutate: the sanitizer build does not configure; see the log")
            self.sanitize_ready = True
        if not self.build(self.sanitize):
            return False
        env = dict(os.environ, TAVLIN_SOAK_STEPS=str(self.soak_steps),
                   ASAN_OPTIONS="detect_leaks=0:abort_on_error=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        return run(["ctest", "--test-dir", self.sanitize, "-L", "soak", "--output-on-failure", "--timeout", "900"],
                   self.tree, env=env, log=self.log)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage=argparse.SUPPRESS)
    ap.add_argument("--rev")
    ap.add_argument("--list", default=os.path.join(ROOT, "tools", "mutations.txt"))
    ap.add_argument("--scratch")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("-j", type=int, default=6, dest="jobs")
    ap.add_argument("--soak-steps", type=int, default=300000)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    mutations = parse(args.list)
    if args.names:
        unknown = set(args.names) - {m["name"] for m in mutations}
        if unknown:
            print(f"mutate: no mutation named {', '.join(sorted(unknown))}", file=sys.stderr)
            return 2
        mutations = [m for m in mutations if m["name"] in args.names]

    if args.check:
        return check_only(mutations, args.rev)

    scratch = args.scratch or tempfile.mkdtemp(prefix="tavlin-mutate-")
    tree = os.path.join(scratch, "tree")
    if os.path.exists(tree):
        print(f"mutate: {tree} already exists", file=sys.stderr)
        return 2
    os.makedirs(tree)
    log_path = os.path.join(scratch, "mutate.log")
    print(f"mutate: scratch tree {tree}, log {log_path}")
    try:
        copy_tree(args.rev, tree)
        with open(log_path, "wb") as log:
            builds = Builds(tree, args.jobs, args.soak_steps, log)
            if not (builds.configure(builds.plain, "-DCMAKE_BUILD_TYPE=RelWithDebInfo") and builds.build(builds.plain)
                    and builds.tests()):
                print("mutate: the unchanged tree does not build or pass its tests; see the log", file=sys.stderr)
                return 2
            results = []
            for m in mutations:
                results.append((m, try_one(m, tree, builds, log)))
                print(f"  {results[-1][1]:<10} {m['name']}", flush=True)
    finally:
        if not args.keep and not args.scratch:
            shutil.rmtree(os.path.join(tree), ignore_errors=True)

    survivors = [m for m, outcome in results if outcome == "SURVIVED"]
    stale = [m for m, outcome in results if outcome == "NOT FOUND"]
    print(f"mutate: {len(results)} mutations, {len(results) - len(survivors) - len(stale)} caught, "
          f"{len(survivors)} survived, {len(stale)} not applied")
    for m in survivors:
        print(f"  survived: {m['name']} ({m['file']}): {m['why']}")
    for m in stale:
        print(f"  not applied: {m['name']}: its text is not exactly once in {m['file']}")
    return 1 if survivors or stale else 0


def check_only(mutations, rev):
    """Says of each mutation whether it applies; 0 when all do, 1 otherwise."""
    stale = 0
    for m in mutations:
        if rev:
            shown = subprocess.run(["git", "show", f"{rev}:{m['file']}"], cwd=ROOT, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            text = shown.stdout.decode("utf-8") if shown.returncode == 0 else None
        else:
            try:
                with open(os.path.join(ROOT, m["file"]), encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                text = None
        count = text.count(m["find"]) if text is not None else 0
        if count != 1:
            stale += 1
        where = "no such file" if text is None else f"{count} times"
        print(f"  {'applies' if count == 1 else 'STALE':<8} {m['name']} ({m['file']}{'' if count == 1 else ': ' + where})")
    return 1 if stale else 0


def try_one(m, tree, builds, log):
    """CAUGHT, SURVIVED, or NOT FOUND when the text is not exactly once in the file."""
    path = os.path.join(tree, m["file"])
    try:
        with open(path, encoding="utf-8") as f:
            original = f.read()
    except FileNotFoundError:
        return "NOT FOUND"
    if original.count(m["find"]) != 1:
        return "NOT FOUND"
    log.write(f"\n===== {m['name']}: {m['file']}: {m['find']!r} -> {m['replace']!r}\n".encode())
    log.flush()
    started = time.monotonic()
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(m["find"], m["replace"]))
        caught = not (builds.build(builds.plain) and builds.tests())
        if not caught and m.get("soak"):
            caught = not builds.soak()
    finally:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)
    log.write(f"===== {m['name']}: {'caught' if caught else 'survived'} in {time.monotonic() - started:.0f} s\n"
              .encode())
    return "CAUGHT" if caught else "SURVIVED"


if __name__ == "__main__":
    sys.exit(main())
