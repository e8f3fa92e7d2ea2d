"""A small HTTP and WebSocket client on the standard library alone, and a
served runner to talk to, for the server's tests."""

import base64
import json
import os
import queue
import re
import socket
import struct
import subprocess
import threading
import time


class Served:
    """tavlin-run --serve with the given scripts, in a directory of its own."""

    # A program to run the runner under, as a list ("valgrind", "-q", ...).
    emulator = []

    # Standard output is kept for stop() to return; a caller that makes the
    # session print more than a pipe holds gives stdout=subprocess.DEVNULL,
    # or the runner waits for it to be read, as it would for anyone.
    def __init__(self, runner, scripts=(), cwd=None, args=(), stdout=subprocess.PIPE):
        self.cwd = cwd
        self.proc = subprocess.Popen([*self.emulator, runner, *args, "--serve", *scripts], cwd=cwd,
                                     stdout=stdout, stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        m = re.fullmatch(r"tavlin-run: serving the session at http://([0-9.]+):(\d+)/\?token=([0-9a-f]{32})"
                         r"  \(Ctrl-C ends it\)\n", line)
        if not m:
            self.proc.kill()
            raise AssertionError("unexpected first line: %r, then %r" % (line, self.proc.stderr.read()))
        self.address = m.group(1)
        self.port = int(m.group(2))
        self.token = m.group(3)
        self.host = "%s:%d" % (self.address, self.port)
        # From here standard error is read as it comes, by a thread of its
        # own, so that a test can wait for a line and the runner never waits
        # for a reader; communicate() is left standard output alone.
        self._errors = queue.Queue()
        self._reader = threading.Thread(target=self._read_errors, args=(self.proc.stderr,), daemon=True)
        self.proc.stderr = None
        self._reader.start()

    def _read_errors(self, stream):
        for line in stream:
            self._errors.put(line)
        stream.close()

    def error_line(self, timeout=30):
        """The next line written on standard error; queue.Empty when none comes in time."""
        return self._errors.get(timeout=timeout)

    def stop(self):
        """Ends it as Ctrl-C does; returns the exit status, standard output, and what was written on standard
        error after the first line that error_line() has not returned."""
        self.proc.send_signal(2)
        out, _ = self.proc.communicate(timeout=120)
        self._reader.join(timeout=120)
        err = []
        while not self._errors.empty():
            err.append(self._errors.get())
        return self.proc.returncode, out, "".join(err)

    def alive(self):
        return self.proc.poll() is None

    def get(self, path, headers=None, token=True, raw=None):
        """One HTTP request; returns (status, headers, body bytes)."""
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        h = {"Host": self.host}
        h.update(headers or {})
        request = raw if raw is not None else (
            "GET %s HTTP/1.1\r\n" % path + "".join("%s: %s\r\n" % kv for kv in h.items() if kv[1] is not None) +
            "Connection: close\r\n\r\n").encode("latin-1")
        with socket.create_connection((self.address, self.port), timeout=60) as s:
            s.sendall(request)
            data = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                data += chunk
        if not data:
            return None, {}, b""
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {}
        for l in lines[1:]:
            k, _, v = l.partition(":")
            fields[k.strip().lower()] = v.strip()
        return status, fields, body

    def page(self, **kw):
        return Page(self, **kw)


class Refused(Exception):
    def __init__(self, status, body):
        super().__init__("refused with %s: %r" % (status, body))
        self.status = status


class Page:
    """One WebSocket to the session, as a page holds it."""

    def __init__(self, served, token=True, host=None, origin="default", headers=(), timeout=60):
        self.sock = socket.create_connection((served.address, served.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        path = "/ws" + ("?token=" + served.token if token else "")
        head = ["GET %s HTTP/1.1" % path, "Host: " + (host or served.host), "Upgrade: websocket",
                "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin == "default":
            origin = "http://" + served.host
        if origin:
            head.append("Origin: " + origin)
        head += ["%s: %s" % kv for kv in headers]
        self.sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, self.pending = data.partition(b"\r\n\r\n")
        status = int(head.split()[1]) if head else None
        if status != 101:
            self.sock.close()
            raise Refused(status, head)
        self.closed = False

    def send_raw(self, payload, opcode=1):
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if n < 65536 else \
            (int.from_bytes(payload, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")
        self.sock.sendall(header + mask + masked)

    def send(self, message):
        self.send_raw(json.dumps(message).encode())

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def frame(self):
        """The next frame: (opcode, payload)."""
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read(8))[0]
        return b0 & 0x0F, self._read(n)

    def receive(self, timeout=60):
        """The next message, as an object; a close frame gives ("close", code)."""
        self.sock.settimeout(timeout)
        while True:
            op, payload = self.frame()
            if op == 8:
                self.closed = True
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                return ("close", code)
            if op == 9:
                self.send_raw(payload, 10)
                continue
            if op == 1:
                return json.loads(payload)

    def until(self, predicate, timeout=60):
        """Messages up to and including the first that satisfies predicate."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            m = self.receive(max(0.1, deadline - time.monotonic()))
            seen.append(m)
            if predicate(m):
                return seen

    def request(self, message, timeout=60):
        """Sends with an id and returns every message up to its reply or error."""
        self._next = getattr(self, "_next", 0) + 1
        message = dict(message, id=self._next)
        self.send(message)
        return self.until(lambda m: isinstance(m, dict) and m.get("type") in ("reply", "error") and
                          m.get("id") == self._next, timeout)

    def close_handshake(self, code=1000):
        """Closes the WebSocket as a browser does: a close frame, then the server's."""
        self.send_raw(struct.pack("!H", code), opcode=8)
        while True:
            m = self.receive()
            if isinstance(m, tuple) and m[0] == "close":
                break
        self.close()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
