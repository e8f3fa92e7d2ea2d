#!/usr/bin/env python3
"""Paints a new box with the Windows runner and checks the files it writes.

    check_picture.py --runner RUNNER.exe [--emulator PROGRAM] --dir DIR

The PNG is read back here, by a reader of its own, and must show the
same pixels as on Linux: the background above the curve, the filled area
below it (black at a quarter over 0.94 grey), the outline on the unity
row and two marker lines. The SVG must be well-formed XML of the box's
size, and hold the paint's texts, in the order the recording has them.
"""

import argparse
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

SCRIPT = """:paint picture.png
:paint picture.svg
:drawing
"""


def read_png(path):
    """Width, height and rows of (red, green, blue, alpha) bytes of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    at, idat, header = 8, b"", None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) + ((line[x * channels + 3],) if channels == 4 else (255,))
                     for x in range(width)])
        previous = line
    return width, height, rows


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--runner", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--dir", required=True)
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    for name in ("picture.png", "picture.svg"):
        if os.path.exists(os.path.join(a.dir, name)):
            os.remove(os.path.join(a.dir, name))
    with open(os.path.join(a.dir, "picture.txt"), "w") as f:
        f.write(SCRIPT)
    # The runner runs in DIR: the paths that name programs must not depend on it.
    emulator = [os.path.abspath(a.emulator)] if a.emulator else []
    run = subprocess.run([*emulator, os.path.abspath(a.runner), "picture.txt"], cwd=a.dir, capture_output=True, text=True, timeout=120)
    problems = []
    if run.returncode != 0 or run.stderr:
        problems.append(f"the runner exited {run.returncode}: {run.stderr}")
    lines = run.stdout.splitlines()
    for name in ("picture.png", "picture.svg"):
        if f"paint {name} 256 128" not in lines:
            problems.append(f"the runner did not say it wrote {name} at 256 by 128")
        if os.path.exists(os.path.join(a.dir, name + ".part")):
            problems.append(f"{name}.part was left behind")
    if problems:
        print("FAIL:", "\nFAIL: ".join(problems))
        return 1

    width, height, rows = read_png(os.path.join(a.dir, "picture.png"))
    if (width, height) != (256, 128):
        problems.append(f"the PNG is {width} by {height}, not 256 by 128")
    else:
        cases = [
            (100, 30, 0.94, "background"),
            (100, 100, 0.94 * 0.75, "the cascade's fill"),
            (100, 64, 0.0, "its outline"),
            (143, 30, 0.627, "the 1000 Hz marker"),
            (143, 100, 0.627 * 0.75, "the marker under the fill"),
            (57, 20, 0.627, "the 100 Hz marker"),
        ]
        for x, y, grey, what in cases:
            pixel = rows[y][x]
            want = (grey * 255,) * 3 + (255,)
            if any(abs(have - w) > 1.5 for have, w in zip(pixel, want)):
                problems.append(f"pixel {x},{y} ({what}) is {pixel}, not {tuple(round(w, 1) for w in want)}")
            else:
                print(f"pixel {x},{y} ({what}): {pixel}")

    ns = "{http://www.w3.org/2000/svg}"
    try:
        svg = ET.parse(os.path.join(a.dir, "picture.svg")).getroot()
    except ET.ParseError as e:
        problems.append(f"the SVG is not well-formed: {e}")
        svg = None
    if svg is not None:
        if svg.tag != ns + "svg" or svg.get("viewBox") != "0 0 256 128":
            problems.append(f"the SVG's root is {svg.tag} with viewBox {svg.get('viewBox')!r}")
        texts = [t.text for t in svg.iter(ns + "text")]
        drawn = [line.split('"', 1)[1][:-1] for line in lines if line.startswith("draw text ")]
        if texts != drawn:
            problems.append(f"the SVG's texts are {texts}, the paint's {drawn}")
        else:
            print(f"the SVG holds the paint's {len(texts)} texts in order")
        first = next(iter(svg), None)
        if first is None or first.tag != ns + "rect" or first.get("fill") != "rgb(240,240,240)":
            problems.append("the SVG does not start with the 0.94 grey background")
    if problems:
        print("FAIL:", "\nFAIL: ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
