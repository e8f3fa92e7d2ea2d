"""Whether pages still get in while connections that never show the token
hold the server: N idle TCP connections, N slow senders that send a head
a byte at a time and come back at once when they are closed, or new
connections opened as fast as one thread can, the newest N kept. For each
case a page (with the token) tries ATTEMPTS times, half a second apart,
to open its WebSocket and get the session's state within 3 s; the script
prints how many got in and how long the slowest took.

    python3 bench/serve_lockout.py build/run/tavlin-run [N] [ATTEMPTS]

Loopback only; every loop is bounded and the whole run ends by itself
(about ATTEMPTS seconds a case).
"""

import os
import socket
import sys
import tempfile
import multiprocessing
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "serve"))
from wsclient import Page, Served  # noqa: E402


def attempts(served, count):
    """How many of count page attempts got the state, and the slowest one's seconds."""
    got, slowest = 0, 0.0
    for _ in range(count):
        started = time.monotonic()
        try:
            p = Page(served, timeout=3)
            try:
                if p.request({"type": "hello"}, timeout=3)[0].get("type") == "state":
                    got += 1
                    slowest = max(slowest, time.monotonic() - started)
            finally:
                p.close()
        except (OSError, EOFError, Exception):
            pass
        time.sleep(max(0.0, 0.5 - (time.monotonic() - started)))
    return got, slowest


def idle(served, n, stop):
    held = []
    try:
        for _ in range(n):
            try:
                held.append(socket.create_connection((served.address, served.port), timeout=3))
            except OSError:
                pass
        stop.wait(120)
    finally:
        for s in held:
            s.close()


def slow(served, n, stop):
    """n connections each sending a head's next byte every 0.2 s, reconnecting
    as soon as one is closed; ends when stop is set, or after 120 s."""
    head = ("GET /web/font HTTP/1.1\r\nHost: %s\r\nX-Slow: " % served.host).encode() + b"x" * 4000
    socks = [None] * n
    sent = [0] * n
    deadline = time.monotonic() + 120
    while not stop.is_set() and time.monotonic() < deadline:
        for i in range(n):
            try:
                if socks[i] is None:
                    socks[i] = socket.create_connection((served.address, served.port), timeout=1)
                    socks[i].setblocking(False)
                    sent[i] = 0
                socks[i].send(head[sent[i]:sent[i] + 1])
                sent[i] = (sent[i] + 1) % len(head)
                try:
                    if socks[i].recv(4096) == b"":
                        raise OSError("closed")
                except BlockingIOError:
                    pass
            except OSError:
                if socks[i] is not None:
                    socks[i].close()
                socks[i] = None
        stop.wait(0.2)
    for s in socks:
        if s is not None:
            s.close()


def churn(served, n, stop):
    """New connections as fast as one thread can open them, the newest n
    kept open, each older one closed; ends when stop is set, or after 120 s."""
    held = []
    deadline = time.monotonic() + 120
    while not stop.is_set() and time.monotonic() < deadline:
        try:
            held.append(socket.create_connection((served.address, served.port), timeout=1))
        except OSError:
            time.sleep(0.01)
        while len(held) > n:
            held.pop(0).close()
    for s in held:
        s.close()


def case(runner, attack, n, count):
    with tempfile.TemporaryDirectory() as cwd:
        served = Served(runner, cwd=cwd)
        # In a process of its own, as another user's program would be: a
        # thread would share the pages' interpreter lock and hold back
        # their heads.
        stop = multiprocessing.Event()
        t = multiprocessing.Process(target=attack, args=(served, n, stop))
        try:
            t.start()
            time.sleep(1)
            return attempts(served, count)
        finally:
            stop.set()
            t.join(150)
            served.stop()


def main():
    runner = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    for name, attack in [("idle", idle), ("slow", slow), ("churning", churn)]:
        got, slowest = case(runner, attack, n, count)
        print("%d %s connections: %d of %d page attempts got in, the slowest in %.3f s" %
              (n, name, got, count, slowest))


if __name__ == "__main__":
    main()
