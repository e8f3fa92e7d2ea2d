#!/usr/bin/env python3
"""Runs drawing scripts through two runners and checks that their paints agree.

    compare_drawing.py --linux RUNNER --windows RUNNER.exe [--emulator PROGRAM]
                       [--tolerance 1e-12] -- [OPTIONS...] SCRIPT...

Both runners get the same arguments, those after "--", and print the
recordings of the paints (`:drawing`) among their other events. Every
drawing call must be the same line on both, word for word, except a text
call: its text, colour and place in the order must be the same, but its
box (left, top, right, bottom) follows the text's extent as each
platform's fonts measure it, and so do the boxes of texts placed by
another's width (the gain labels, the readout). Those may differ by up to
a quarter of the Linux box's width (across) and height (down), and one
pixel more. Every other line is compared as compare_events.py does, with
numbers within the relative tolerance. The exit statuses and standard
errors must agree. What differed is printed, text call by text call.
"""

import re
import sys

from compare_events import differences, run_both

TEXT = re.compile(r'^draw text (\S+) (\S+) (\S+) (\S+) (color \S+ \S+ \S+ \S+ ".*")$')


def text_box(line):
    m = TEXT.match(line)
    if not m:
        return None, None
    try:
        box = [float(v) for v in m.groups()[:4]]
    except ValueError:
        return None, None
    return box, m.group(5)


def compare(linux, windows, tolerance):
    """The problems found, the number of calls that agree exactly, and the text calls that moved."""
    problems, moved = [], []
    same = 0
    want, have = linux.splitlines(), windows.splitlines()
    if len(want) != len(have):
        problems.append(f"{len(have)} lines on Windows, {len(want)} on Linux")
    for n, (w, h) in enumerate(zip(want, have), 1):
        if w.startswith("draw text ") or h.startswith("draw text "):
            wbox, wrest = text_box(w)
            hbox, hrest = text_box(h)
            if wbox is None or hbox is None or wrest != hrest:
                problems.append(f"line {n}: the text calls differ in more than their box:\n  {w}\n  {h}")
                continue
            if wbox == hbox:
                same += 1
                continue
            width, height = wbox[2] - wbox[0], wbox[3] - wbox[1]
            slack = [width / 4 + 1, height / 4 + 1] * 2
            gaps = [abs(a - b) for a, b in zip(wbox, hbox)]
            if any(g > s for g, s in zip(gaps, slack)):
                problems.append(f"line {n}: the text's box moved more than its size allows:\n  {w}\n  {h}")
                continue
            moved.append((n, wrest.split('"', 1)[1][:-1], wbox, hbox))
        elif w.startswith("draw ") or h.startswith("draw "):
            if w != h:
                problems.append(f"line {n}: a drawing call differs:\n  {w}\n  {h}")
            else:
                same += 1
        else:
            first, _ = differences(w, h, tolerance)
            if first:
                problems.append(f"line {n}: {first}")
    return problems, same, moved


def number(v):
    return f"{v:.6g}"


def main():
    a, linux, windows, problems = run_both(__doc__.splitlines()[0])
    if not any(line.startswith("draw ") for line in linux.stdout.splitlines()):
        problems.append("the Linux runner drew nothing")
    found, same, moved = compare(linux.stdout, windows.stdout, a.tolerance)
    problems += found

    for n, text, l, w in moved:
        print(f"line {n}: text \"{text}\" at {' '.join(map(number, w))} on Windows, "
              f"{' '.join(map(number, l))} on Linux (width {number(w[2] - w[0])}, not {number(l[2] - l[0])})")
    if problems:
        for problem in problems:
            print("FAIL:", problem)
        return 1
    widths = [abs((w[2] - w[0]) - (l[2] - l[0])) for _, _, l, w in moved]
    places = [max(abs(a - b) for a, b in zip(l, w)) for _, _, l, w in moved]
    print(f"{same} drawing calls agree exactly; {len(moved)} text calls differ only in their box "
          f"(widths by up to {number(max(widths, default=0))} px, edges by up to {number(max(places, default=0))} px)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
