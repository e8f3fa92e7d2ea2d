"""The served runner over real connections: what it refuses (and that the
session goes on after it), the file rules, and the session as pages see it
against what tavlin-run prints for the same script.

    python3 test_server.py RUNNER [EMULATOR]

EMULATOR, a ';'-separated command line, runs the served runner under it
(valgrind's memcheck, say); a memory error shows as its exit status.
"""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wsclient import Page, Refused, Served  # noqa: E402

RUNNER = None

# Two sections at 1000 Hz, one over the other: at 256 x 128 their handles
# share column 143 (X(1000) = 346 N(0.05) - 90 = 143.5), so a double-click
# there reaches the one behind and the drag that follows moves it instead.
OVERLAP = ":attr nfilters 2\nparams 0 1000. 1. 1.\nparams 1 1000. 2. 1.\n"
PRESS = [("move", 143, 60), ("down", 143, 60), ("up", 143, 60)]
AGAIN = [("down", 143, 60), ("drag", 143, 60), ("drag", 160, 60), ("up", 160, 60)]


def script_of(gestures):
    return "".join(":mouse%s %g %g\n" % g for g in gestures)


def run_script(cwd, text):
    with open(os.path.join(cwd, "script.txt"), "w") as f:
        f.write(text)
    out = subprocess.run([*Served.emulator, RUNNER, "script.txt"], cwd=cwd, capture_output=True, text=True,
                         check=True)
    return out.stdout.splitlines()


def events(messages):
    """The runner's lines of the events among messages, batches included."""
    out = []
    for m in messages:
        if isinstance(m, dict) and m.get("type") == "event":
            out.append(m["text"])
        elif isinstance(m, dict) and m.get("type") == "events":
            out += [e["text"] for e in m["events"]]
    return out


class Case(unittest.TestCase):
    scripts = ()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name
        paths = []
        for i, text in enumerate(self.scripts):
            path = os.path.join(self.cwd, "setup%d.txt" % i)
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
        self.served = Served(RUNNER, paths, cwd=self.cwd)
        self.pages = []

    def tearDown(self):
        for p in self.pages:
            p.close()
        if self.served.alive():
            code, _, err = self.served.stop()
            self.assertEqual(code, 0, err)
        self.dir.cleanup()

    def page(self, **kw):
        p = Page(self.served, **kw)
        self.pages.append(p)
        return p

    def assert_session_goes_on(self):
        self.assertTrue(self.served.alive())
        p = self.page()
        state = p.request({"type": "hello"})[0]
        self.assertEqual(state["type"], "state")
        reply = p.request({"type": "line", "text": ":attr nfilters"})[-1]
        self.assertEqual(reply["type"], "reply")


class Refusals(Case):
    def test_http_requests_without_the_right_token_host_origin_or_method(self):
        s = self.served
        other_port = s.port + 1 if s.port < 65535 else s.port - 1
        other = "127.0.0.1:%d" % other_port
        cookie = "a=b; tavlin-token-%d=%s" % (s.port, s.token)
        cases = [
            # path, headers, token given, expected status
            ("/web/font", {}, False, 403),
            ("/web/font?token=" + "0" * 32, {}, False, 403),
            ("/web/font?token=" + s.token[:-1], {}, False, 403),
            ("/web/font", {"Cookie": "tavlin-token-%d=%s" % (s.port, "f" * 32), "Sec-Fetch-Site": "same-origin"},
             False, 403),
            # The cookie counts only on this server's own page or an address
            # typed, and only under this port's name.
            ("/web/font", {"Cookie": cookie}, False, 403),
            ("/web/font", {"Cookie": cookie, "Sec-Fetch-Site": "same-site"}, False, 403),
            ("/web/font", {"Cookie": cookie, "Sec-Fetch-Site": "cross-site"}, False, 403),
            ("/web/font", {"Cookie": "tavlin-token=" + s.token, "Sec-Fetch-Site": "same-origin"}, False, 403),
            ("/web/font", {"Cookie": "tavlin-token-%d=%s" % (other_port, s.token), "Sec-Fetch-Site": "same-origin"},
             False, 403),
            ("/web/font", {"Host": "evil.example:%d" % s.port}, True, 403),
            ("/web/font", {"Host": other}, True, 403),
            ("/web/font", {"Host": None}, True, 403),
            ("/web/font", {"Origin": "http://evil.example:%d" % s.port}, True, 403),
            ("/web/font", {"Origin": "https://" + s.host}, True, 403),
            ("/web/font", {"Origin": "null"}, True, 403),
            ("/nothing", {}, True, 404),
            ("/web/../../etc/passwd", {}, True, 404),
            ("/web/.hidden", {}, True, 404),
            # the same with what is right
            ("/web/font", {}, True, 200),
            ("/web/font", {"Cookie": cookie, "Sec-Fetch-Site": "same-origin"}, False, 200),
            ("/web/font", {"Cookie": cookie, "Sec-Fetch-Site": "none"}, False, 200),
            ("/web/font", {"Cookie": cookie, "Origin": "http://" + s.host}, False, 200),
            ("/web/font", {"Sec-Fetch-Site": "cross-site"}, True, 200),
            ("/web/font", {"Host": "localhost:%d" % s.port, "Origin": "http://localhost:%d" % s.port}, True, 200),
        ]
        for path, headers, token, status in cases:
            with self.subTest(path=path, headers=headers):
                got, fields, body = s.get(path, headers, token=token)
                self.assertEqual(got, status, body[:200])
                if status == 200:
                    self.assertEqual(fields.get("content-type"), "font/ttf")
                    self.assertEqual(body[:4], b"\x00\x01\x00\x00")  # a TrueType file
        # POST is refused even with everything right.
        raw = ("POST /web/font?token=%s HTTP/1.1\r\nHost: %s\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"
               % (s.token, s.host)).encode()
        self.assertEqual(s.get("", raw=raw)[0], 405)
        # The page sets the cookie under this port's name, for this host alone.
        status, fields, _ = s.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(fields.get("set-cookie"),
                         "tavlin-token-%d=%s; HttpOnly; SameSite=Strict; Path=/" % (s.port, s.token))
        self.assert_session_goes_on()

    def test_a_field_that_decides_who_may_ask_comes_once(self):
        s = self.served
        good = {"Host": s.host, "Origin": "http://" + s.host, "Cookie": "tavlin-token-%d=%s" % (s.port, s.token),
                "Sec-Fetch-Site": "same-origin"}
        for name in good:
            with self.subTest(name=name):
                fields = [(k, v) for k, v in good.items()] + [(name, good[name])]
                raw = ("GET /web/font?token=%s HTTP/1.1\r\n" % s.token + "".join("%s: %s\r\n" % kv for kv in fields) +
                       "Connection: close\r\n\r\n").encode()
                self.assertEqual(s.get("", raw=raw)[0], 400)
        raw = ("GET /web/font HTTP/1.1\r\n" + "".join("%s: %s\r\n" % kv for kv in good.items()) +
               "Connection: close\r\n\r\n").encode()
        self.assertEqual(s.get("", raw=raw)[0], 200)
        self.assert_session_goes_on()

    def test_oversized_and_malformed_requests(self):
        s = self.served
        big = "GET /web/font?token=%s HTTP/1.1\r\nHost: %s\r\nX-Filler: %s\r\n\r\n" % (s.token, s.host, "x" * 9000)
        self.assertEqual(s.get("", raw=big.encode())[0], 431)
        self.assertEqual(s.get("", raw=b"NOT HTTP AT ALL\r\n\r\n")[0], 400)
        self.assert_session_goes_on()

    def test_websocket_upgrades_without_the_right_token_host_or_origin(self):
        s = self.served
        cases = [
            {"token": False},
            {"host": "evil.example:%d" % s.port},
            {"origin": "http://evil.example:%d" % s.port},
            {"origin": "http://127.0.0.1:1"},
            {"token": False, "origin": None, "headers": [("Cookie", "tavlin-token-%d=%s" % (s.port, s.token))]},
            {"token": False, "headers": [("Cookie", "tavlin-token-%d=%s" % (s.port, s.token)),
                                         ("Sec-Fetch-Site", "same-site")]},
        ]
        for kw in cases:
            with self.subTest(**kw):
                with self.assertRaises(Refused) as refused:
                    Page(s, **kw)
                self.assertEqual(refused.exception.status, 403)
        # The page's own, with the cookie alone: browsers send its Origin
        # on the handshake, and no Sec-Fetch-Site.
        p = self.page(token=False, headers=[("Cookie", "tavlin-token-%d=%s" % (s.port, s.token))])
        self.assertEqual(p.request({"type": "hello"})[0]["type"], "state")
        self.assert_session_goes_on()

    def test_bad_messages_get_an_error_on_their_connection_only(self):
        a, b = self.page(), self.page()
        a.request({"type": "hello"})
        b.request({"type": "hello"})
        for raw in [b"{not json", b"[]", b'{"type":"fly"}', b'{"type":"mouse","box":1,"event":"down","x":"1"}',
                    b"[" * 100000]:
            with self.subTest(raw=raw[:20]):
                a.send_raw(raw)
                m = a.receive()
                self.assertEqual(m["type"], "error")
                self.assertNotIn("id", m)
        a.send_raw(b'{"type":"hello"}', opcode=2)
        self.assertEqual(a.receive()["type"], "error")
        # The other page heard nothing of it; both go on.
        b.send({"type": "line", "text": "nfilters 2", "id": "x"})
        got = b.until(lambda m: m.get("type") == "reply")
        self.assertFalse([m for m in got if m.get("type") == "error"])
        self.assertEqual(a.request({"type": "line", "text": ":attr nfilters"})[-1]["text"], ["attr nfilters 2"])
        # Text that is not UTF-8 breaks the WebSocket's own rules: that
        # connection is closed (1007), and only that one.
        a.send_raw(b'{"type":"line","text":"\xff\xfe"}')
        self.assertEqual(a.receive(), ("close", 1007))
        self.assert_session_goes_on()

    def test_a_message_over_the_limit_closes_that_connection_alone(self):
        a, b = self.page(), self.page()
        b.request({"type": "hello"})
        try:
            a.send_raw(json.dumps({"type": "line", "text": "x" * (1024 * 1024)}).encode())
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading it: what it said is still to be read
        self.assertEqual(a.receive(), ("close", 1009))
        self.assertEqual(b.request({"type": "line", "text": ":attr nfilters"})[-1]["text"], ["attr nfilters 1"])
        self.assert_session_goes_on()


class Drops(Case):
    def test_a_dropped_page_is_one_line_on_standard_error_and_a_closed_one_none(self):
        # The server closes the WebSocket with its status and lets the page
        # go once the page has closed the connection in turn.
        def not_utf8(p):
            p.send_raw(b'{"type":"line","text":"\xff"}')
            self.assertEqual(p.receive(), ("close", 1007))
            p.close()

        def over_the_limit(p):
            try:
                p.send_raw(json.dumps({"type": "line", "text": "x" * (1024 * 1024)}).encode())
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.assertEqual(p.receive(), ("close", 1009))
            p.close()

        def reset(p):
            p.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            p.close()

        cases = [
            # what the page does, what the line says of it
            (lambda p: p.close(), "the page's end closed the connection without closing the WebSocket"),
            (reset, "the connection was reset"),
            (not_utf8, "it sent text that is not UTF-8"),
            (over_the_limit, "it sent a message over the 1 MiB limit"),
        ]
        for act, says in cases:
            with self.subTest(says=says):
                p = self.page()
                p.request({"type": "hello"})
                port = p.sock.getsockname()[1]
                act(p)
                line = self.served.error_line()
                self.assertRegex(line, r"\Atavlin-run: dropped the page at 127\.0\.0\.1:%d: %s[^\n]*\n\Z" %
                                 (port, re.escape(says)))
        # A page that closes its WebSocket as browsers do is no news, and a
        # page the server drops is told of once.
        p = self.page()
        p.request({"type": "hello"})
        p.close_handshake()
        self.assert_session_goes_on()
        code, _, err = self.served.stop()
        self.assertEqual(code, 0)
        self.assertEqual(err, "")


def small_file(h, served):
    """Asks for small.txt on the open connection h; returns the answer."""
    h.sendall(("GET /files/small.txt?token=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (served.token, served.host)).encode())
    answer = b""
    while not answer.endswith(b"\r\n\r\nsmall"):
        chunk = h.recv(4096)
        if not chunk:
            break
        answer += chunk
    return answer


class Connections(Case):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.cwd, "small.txt"), "w") as f:
            f.write("small")
        self.held = []

    def tearDown(self):
        super().tearDown()
        for h in self.held:
            h.close()

    def connect(self):
        h = socket.create_connection(("127.0.0.1", self.served.port), timeout=60)
        self.held.append(h)
        return h

    def test_connections_beyond_the_limit_are_refused_until_some_go(self):
        s = self.served
        held = []
        for _ in range(64):
            # Answered, and kept open for the next request.
            h = self.connect()
            self.assertTrue(small_file(h, s).startswith(b"HTTP/1.1 200"))
            held.append(h)
        status, _, body = s.get("/web/font")
        self.assertEqual(status, 503, body)
        # Strangers coming and going take none of the pages' slots.
        for _ in range(40):
            self.connect()
        self.assertTrue(small_file(held[0], s).startswith(b"HTTP/1.1 200"))
        for h in held[:8]:
            h.close()
        deadline = time.monotonic() + 10
        while s.get("/web/font")[0] != 200:
            self.assertLess(time.monotonic(), deadline, "the server did not take connections again")
            time.sleep(0.05)
        # Ended with connections still open (an unfinished request, a page),
        # the run ends cleanly: tearDown checks its exit status.
        held[-1].sendall(b"GET /web/font HTTP/1.1\r\n")  # a head that never ends
        self.page().request({"type": "hello"})

    def test_connections_without_the_token_never_keep_a_page_out(self):
        s = self.served
        first = self.page()
        first.request({"type": "hello"})
        for _ in range(64):
            self.connect()
        slow = [self.connect() for _ in range(32)]
        head = ("GET /web/font HTTP/1.1\r\nHost: %s\r\nX-Slow: " % s.host).encode()
        for h in slow:
            h.sendall(head)
        # More strangers than there are slots, one sending a byte now and
        # then, come back as soon as they are let go.
        for _ in range(3):
            for i, h in enumerate(slow):
                try:
                    h.sendall(b"x")
                except OSError:
                    h.close()
                    slow[i] = self.connect()
                    slow[i].sendall(head)
            p = self.page(timeout=10)
            self.assertEqual(p.request({"type": "hello"}, timeout=10)[0]["type"], "state")
            p.close()
        self.assertEqual(first.request({"type": "line", "text": ":attr nfilters"})[-1]["text"], ["attr nfilters 1"])

    def test_a_head_that_comes_too_slowly_is_let_go_within_seconds(self):
        s = self.served
        h = self.connect()
        h.sendall(("GET /web/font?token=%s HTTP/1.1\r\nHost: %s\r\n" % (s.token, s.host)).encode())
        h.settimeout(0.5)
        # A field every half second: the whole head, not each read, has a
        # deadline, and it is well under the 30 s a page's connection waits.
        closed = False
        for _ in range(40):
            try:
                h.sendall(b"X: y\r\n")
                closed = h.recv(4096) == b""
            except socket.timeout:
                continue
            except OSError:
                closed = True
            if closed:
                break
        self.assertTrue(closed, "a head sent for 20 s was still read")


class Files(Case):
    def setUp(self):
        super().setUp()
        self.outside = tempfile.TemporaryDirectory()
        with open(os.path.join(self.outside.name, "secret.txt"), "w") as f:
            f.write("outside")
        with open(os.path.join(self.cwd, "inside.txt"), "w") as f:
            f.write("inside")
        os.symlink(os.path.join(self.outside.name, "secret.txt"), os.path.join(self.cwd, "out-link.txt"))
        os.symlink(os.path.join(self.outside.name, "new.json"), os.path.join(self.cwd, "dangling.json"))
        os.symlink("inside.txt", os.path.join(self.cwd, "in-link.txt"))
        os.symlink(self.outside.name, os.path.join(self.cwd, "out-dir"))

    def tearDown(self):
        super().tearDown()
        self.outside.cleanup()

    def test_files_served_only_from_the_starting_directory(self):
        s = self.served
        cases = [
            ("inside.txt", 200, b"inside"),
            ("in-link.txt", 200, b"inside"),
            ("out-link.txt", 403, None),
            ("out-dir%2Fsecret.txt", 403, None),
            ("%2E%2E%2Fsecret.txt", 403, None),
            ("..", 403, None),
            ("%2Fetc%2Fpasswd", 403, None),
            ("missing.txt", 404, None),
            ("being-written.wav.Ab12cd.part", 403, None),
            ("bad%zz", 403, None),
        ]
        for name, status, body in cases:
            with self.subTest(name=name):
                got, _, data = s.get("/files/" + name)
                self.assertEqual(got, status, data)
                if body is not None:
                    self.assertEqual(data, body)

    def test_file_commands_take_only_names_of_the_starting_directory(self):
        p = self.page()
        p.request({"type": "hello"})
        refused = [
            (":save ../escape.json", "path separator"),
            (":save /tmp/escape.json", "path separator"),
            (":save out-dir/escape.json", "path separator"),
            (":save dangling.json", "leads out"),
            (":open out-link.txt", "leads out"),
            (":open ..", "not a file name"),
            (":paint ../escape.png", "path separator"),
            (":paint out-link.png", None),
        ]
        os.symlink(os.path.join(self.outside.name, "x.png"), os.path.join(self.cwd, "out-link.png"))
        for line, says in refused:
            with self.subTest(line=line):
                m = p.request({"type": "line", "text": line})[-1]
                self.assertEqual(m["type"], "error")
                if says:
                    self.assertIn(says, m["message"])
        self.assertEqual(sorted(os.listdir(self.outside.name)), ["secret.txt"])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.cwd), "escape.json")))
        # What is inside works, links inside included.
        for line in [":save patch.json", ":open patch.json", ":paint box.png"]:
            with self.subTest(line=line):
                self.assertEqual(p.request({"type": "line", "text": line})[-1]["type"], "reply")
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "patch.json")))
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "box.png")))

    def test_exists_tells_only_of_names_a_file_request_may_use(self):
        p = self.page()
        p.request({"type": "hello"})
        cases = [
            ("inside.txt", "exists 1"),
            ("in-link.txt", "exists 1"),
            ("missing.txt", "exists 0"),
            ("out-link.txt", "leads out"),
            ("dangling.json", "leads out"),
            ("out-dir", "leads out"),
            ("out-dir/secret.txt", "path separator"),
            ("../" + os.path.basename(self.cwd) + "/inside.txt", "path separator"),
            ("being-written.wav.Ab12cd.part", "ending in .part"),
        ]
        for name, says in cases:
            with self.subTest(name=name):
                m = p.request({"type": "exists", "name": name})[-1]
                if says.startswith("exists"):
                    self.assertEqual((m["type"], m["text"]), ("reply", [says]))
                else:
                    self.assertEqual(m["type"], "error")
                    self.assertIn(says, m["message"])


class Session(Case):
    scripts = (OVERLAP,)

    def mouse(self, page, gestures):
        got = []
        for event, x, y in gestures:
            got += page.request({"type": "mouse", "box": 1, "event": event, "x": x, "y": y})
        return got

    def test_a_gesture_prints_what_the_same_script_prints(self):
        # Quick presses are a double-click, presses half a second apart are
        # not, on the wall clock as on the script's.
        setup = run_script(self.cwd, OVERLAP)
        quick = run_script(self.cwd, OVERLAP + script_of(PRESS + AGAIN))[len(setup):]
        both = run_script(self.cwd, OVERLAP + script_of(PRESS + AGAIN) + ":wait 500\n" + script_of(PRESS) +
                          ":wait 500\n" + script_of(AGAIN))[len(setup):]
        slow = both[len(quick):]
        self.assertNotEqual(slow, run_script(self.cwd, OVERLAP + script_of(PRESS + AGAIN) + ":wait 500\n" +
                                             script_of(PRESS + AGAIN))[len(setup) + len(quick):])
        p = self.page()
        p.request({"type": "hello"})
        self.assertEqual(events(self.mouse(p, PRESS + AGAIN)), quick)
        time.sleep(0.5)
        got = self.mouse(p, PRESS)
        time.sleep(0.5)
        got += self.mouse(p, AGAIN)
        self.assertEqual(events(got), slow)
        code, out, _ = self.served.stop()
        self.assertEqual(code, 0)
        # Standard output is the runner's usual stream, the pages' too.
        self.assertEqual(out.splitlines(), setup + both)

    def test_a_page_that_asks_gets_the_same_events_in_batches(self):
        setup = run_script(self.cwd, OVERLAP)
        expected = run_script(self.cwd, OVERLAP + script_of(PRESS + AGAIN))[len(setup):]
        p = self.page()
        p.request({"type": "hello", "batch": True})
        got = self.mouse(p, PRESS + AGAIN)
        self.assertTrue(any(m["type"] == "events" for m in got))
        self.assertEqual(events(got), expected)
        # Another page, not asking, gets them one a message.
        q = self.page()
        q.request({"type": "hello"})
        sent = self.mouse(p, [("down", 143, 60), ("drag", 143, 60), ("drag", 150, 60)])
        got = q.until(lambda m: m.get("type") == "paint" and m["seq"] == [x for x in sent if x["type"] == "paint"][-1]["seq"])
        self.assertFalse([m for m in got if m["type"] == "events"])
        self.assertTrue(events(got))

    def test_two_pages_stay_in_step_and_a_new_page_gets_the_state(self):
        a, b = self.page(), self.page()
        a.request({"type": "hello"})
        b.request({"type": "hello"})
        got_a = self.mouse(a, [("move", 143, 60), ("down", 143, 60), ("drag", 150, 50)])
        got_b = b.until(lambda m: m.get("type") == "paint" and m["seq"] == got_a[-2]["seq"])
        paints_a = [m for m in got_a if m["type"] == "paint"]
        self.assertEqual(got_b[-1], paints_a[-1])
        self.assertEqual(events(got_b), events(got_a))
        self.assertEqual([m for m in got_b if m["type"] == "cursor"], [m for m in got_a if m["type"] == "cursor"])
        self.mouse(a, [("up", 150, 50)])
        a.request({"type": "attr", "box": 1, "name": "nfilters", "value": "3"})
        a.close()
        c = self.page()
        state, paint = c.request({"type": "hello"})[:2]
        self.assertEqual(state["type"], "state")
        self.assertEqual(state["current"], 1)
        attrs = {x["name"]: x for x in state["boxes"][0]["attrs"]}
        self.assertEqual(attrs["nfilters"]["value"], "3")
        self.assertEqual(attrs["nfilters"]["type"], "long")
        self.assertEqual(state["boxes"][0]["cursor"], 10)  # the hand, left over the handle
        self.assertEqual(paint["type"], "paint")
        last = b.until(lambda m: m.get("type") == "paint" and m["seq"] == paint["seq"])[-1]
        self.assertEqual(paint, last)
        console = [e["text"] for e in state["console"]]
        self.assertEqual(console[-1].split()[:3], ["out", "0", "list"])


class CommandLine(unittest.TestCase):
    def test_bad_usage_and_script_errors_serve_nothing(self):
        with tempfile.TemporaryDirectory() as cwd:
            with open(os.path.join(cwd, "bad.txt"), "w") as f:
                f.write("nfilters 2\n:nonsense\n")
            cases = [
                (["--serve=http"], 2, "--serve=PORT needs a port number"),
                (["--serve=70000"], 2, "--serve=PORT needs a port number"),
                (["--serve=", "x"], 2, "--serve=PORT needs a port number"),
                (["--bind", "127.0.0.1"], 2, "--bind is for --serve"),
                (["--serve", "--bind"], 2, "--bind needs an address"),
                (["--serve", "--bind", "localhost"], 1, "not an IP address"),
                (["--serve", "bad.txt"], 1, "bad.txt:2: unknown command"),
            ]
            for args, status, says in cases:
                with self.subTest(args=args):
                    r = subprocess.run([*Served.emulator, RUNNER, *args], cwd=cwd, capture_output=True, text=True,
                                       timeout=120,
                                       stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(says, r.stderr)
                    self.assertNotIn("serving", r.stderr)

    def test_another_address_is_bound_and_still_needs_the_token(self):
        # Every 127.x.y.z address is this machine's loopback on Linux.
        served = Served(RUNNER, args=["--bind", "127.0.0.2"])
        try:
            self.assertEqual(served.address, "127.0.0.2")
            self.assertEqual(served.get("/web/font", token=False)[0], 403)
            self.assertEqual(served.get("/web/font")[0], 200)
            with self.assertRaises(Refused):
                Page(served, token=False)
            p = Page(served)
            self.assertEqual(p.request({"type": "hello"})[0]["type"], "state")
            p.close()
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", served.port), timeout=2).close()
        finally:
            code, _, err = served.stop()
        self.assertEqual(code, 0, err)


def main():
    global RUNNER
    RUNNER = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        Served.emulator = [a for a in sys.argv.pop(1).split(";") if a]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
