"""Latency of the served session over a real WebSocket: from a page's drag
message to the whole paint it causes, as a page receives it, over 1000 drag
events on a 1024 x 512 box with 24 sections, and the bytes of a paint. The
page's own replay of the paint is not in it (the browser benchmark measures
pointer to frame). A page that takes its events one a message and one that
asks for them in batches run side by side, and the ratio is printed.

    python3 bench/serve_latency.py build-bench/run/tavlin-run
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "serve"))
from wsclient import Page, Served  # noqa: E402

SCRIPT = ":attr nfilters 24\n:size 1024 512\n"
EVENTS = 1000


def paint_then_reply(page, started):
    """Reads frames up to the request's reply; returns when its paint came
    (None if the drag changed nothing) and the paint's size."""
    at, size = None, 0
    while True:
        op, payload = page.frame()
        if op != 1:
            continue
        if payload.startswith(b'{"type":"paint"'):
            at, size = (time.perf_counter() - started) * 1000, len(payload)
        elif payload.startswith(b'{"type":"reply"') or payload.startswith(b'{"type":"error"'):
            return at, size


def server_cpu(served):
    """The seconds of processor time the served runner has used so far."""
    with open("/proc/%d/stat" % served.proc.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(runner, batch):
    """p50, p95 and max in ms, the paints' sizes and the server's processor
    time a drag, for a page that asks for events in batches or not."""
    with tempfile.TemporaryDirectory() as cwd:
        script = os.path.join(cwd, "box.txt")
        with open(script, "x") as f:
            f.write(SCRIPT)
        served = Served(runner, [script], cwd=cwd, stdout=subprocess.DEVNULL)
        try:
            page = Page(served)
            page.request({"type": "hello", "batch": batch})
            # The first column where the pointer gets the hand is a handle.
            x0 = None
            for x in range(0, 400):
                got = page.request({"type": "mouse", "box": 1, "event": "move", "x": x, "y": 256})
                if any(m.get("type") == "cursor" and m["cursor"] == 10 for m in got):
                    x0 = x
                    break
            if x0 is None:
                sys.exit("no section handle found")
            page.request({"type": "mouse", "box": 1, "event": "down", "x": x0, "y": 256})
            times, sizes = [], []
            cpu_before = server_cpu(served)
            for i in range(EVENTS):
                step = 1 + i % 400
                start = time.perf_counter()
                page.send({"type": "mouse", "box": 1, "event": "drag", "x": x0 + step, "y": 256 - step / 4,
                           "id": i})
                at, size = paint_then_reply(page, start)
                if at is not None:
                    times.append(at)
                    sizes.append(size)
            cpu = (server_cpu(served) - cpu_before) / EVENTS * 1000
            page.request({"type": "mouse", "box": 1, "event": "up", "x": x0, "y": 256})
            page.close()
        finally:
            served.stop()
    times.sort()
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))]
    return p(0.5), p(0.95), times[-1], sizes, cpu


def main():
    runner = os.path.abspath(sys.argv[1])
    print("served drag to its paint over a WebSocket, %d events at 1024x512 with 24 sections:" % EVENTS)
    results = {}
    for batch in (False, True):
        p50, p95, most, sizes, cpu = results[batch] = measure(runner, batch)
        print("  events %s: p50 %.3f ms, p95 %.3f ms, max %.3f ms; server %.3f ms a drag; %d paints of %.0f bytes"
              % ("in batches" if batch else "one a message", p50, p95, most, cpu, len(sizes), statistics.mean(sizes)))
    print("  batches against one a message: p95 %.2fx, server time %.2fx"
          % (results[True][1] / results[False][1], results[True][4] / results[False][4]))


if __name__ == "__main__":
    main()
