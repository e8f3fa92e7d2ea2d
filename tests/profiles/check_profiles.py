#!/usr/bin/python3
"""Equaliser profiles through tavlin-run's :import and :export.

    check_profiles.py RUNNER SCHEMA TEST [WORKDIR]

TEST is one of: response, roundtrip, csv, json, rate, warnings, thousands. Each profile below is written
with the filters it stands for, worked out by hand; the expected responses
come from the cookbook formulas evaluated here with numpy, not from the box.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000.0
FREQS = np.geomspace(20.0, 23000.0, 200)


# ---- the cookbook, from its formulas ------------------------------------------

def cookbook(kind, fc, rate, gain_db=0.0, q=None, bw=None, slope=None):
    """(b, a) of one cookbook biquad; slope is S for the shelves."""
    a_ = 10.0 ** (gain_db / 40.0)
    w0 = 2 * math.pi * fc / rate
    cw, sw = math.cos(w0), math.sin(w0)
    if bw is not None:
        alpha = sw * math.sinh(math.log(2) / 2 * bw * w0 / sw)
    elif q is not None:
        alpha = sw / (2 * q)
    else:
        alpha = sw / 2 * math.sqrt((a_ + 1 / a_) * (1 / slope - 1) + 2)
    if kind == "PK":
        b = [1 + alpha * a_, -2 * cw, 1 - alpha * a_]
        a = [1 + alpha / a_, -2 * cw, 1 - alpha / a_]
    elif kind == "LP":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "HP":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "BP":
        b = [alpha, 0, -alpha]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "NO":
        b = [1, -2 * cw, 1]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "AP":
        b = [1 - alpha, -2 * cw, 1 + alpha]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "LS":
        r = 2 * math.sqrt(a_) * alpha
        b = [a_ * ((a_ + 1) - (a_ - 1) * cw + r), 2 * a_ * ((a_ - 1) - (a_ + 1) * cw),
             a_ * ((a_ + 1) - (a_ - 1) * cw - r)]
        a = [(a_ + 1) + (a_ - 1) * cw + r, -2 * ((a_ - 1) + (a_ + 1) * cw), (a_ + 1) + (a_ - 1) * cw - r]
    elif kind == "HS":
        r = 2 * math.sqrt(a_) * alpha
        b = [a_ * ((a_ + 1) + (a_ - 1) * cw + r), -2 * a_ * ((a_ - 1) + (a_ + 1) * cw),
             a_ * ((a_ + 1) + (a_ - 1) * cw - r)]
        a = [(a_ + 1) - (a_ - 1) * cw + r, 2 * ((a_ - 1) - (a_ + 1) * cw), (a_ + 1) - (a_ - 1) * cw - r]
    else:
        raise ValueError(kind)
    return b, a


def corner(kind, fc, gain_db, slope=None, q=None):
    """The midpoint of a shelf whose Fc is its corner: above it for LS,
    below it for HS, by 10^(|G|/(80 S)), S being the slope or the one a Q
    stands for."""
    if q is not None:
        a_ = 10.0 ** (gain_db / 40.0)
        slope = 1 / ((1 / q ** 2 - 2) / (a_ + 1 / a_) + 1)
    shift = 10.0 ** (abs(gain_db) / (80.0 * slope))
    return fc * shift if kind == "LS" else fc / shift


def response(sections, rate, freqs):
    z1 = np.exp(-1j * 2 * np.pi * freqs / rate)
    h = np.ones_like(z1)
    for b, a in sections:
        b = list(b) + [0] * (3 - len(b))
        a = list(a) + [0] * (3 - len(a))
        h *= (b[0] + b[1] * z1 + b[2] * z1 ** 2) / (a[0] + a[1] * z1 + a[2] * z1 ** 2)
    return h


def gain(db):
    return ([10.0 ** (db / 20.0)], [1.0])


# ---- the profiles -----------------------------------------------------------------

INV_SQRT2 = 1 / math.sqrt(2)

CASES = {
    # What a room-measurement program writes: headers, padding, decimal
    # commas, unused slots.
    "measured": ("""Filter Settings file

Measurement V5.20
Dated: Mar 1, 2020 10:00:00 AM

Notes:

Equaliser: Generic
Average 1
Preamp: -6,2 dB
Filter  1: ON  PK       Fc   105,0 Hz  Gain   5,60 dB  Q  0,700
Filter  2: ON  PK       Fc    1234,5 Hz  Gain  -3,25 dB  Q  2,000
Filter  3: OFF PK       Fc    400 Hz  Gain  -9 dB  Q  1
Filter  4: ON  None
Filter  5: OFF None
\r
""", [gain(-6.2),
      cookbook("PK", 105, RATE, 5.6, q=0.7),
      cookbook("PK", 1234.5, RATE, -3.25, q=2)]),

    # Every type and field form of the reader.
    "types": ("""# every type
Filter 1: ON PK Fc 50 Hz Gain 4 dB Q 1.41
Filter 2: ON PEQ Fc 300 Hz Gain -2.5 dB BW Oct 1.5
Filter 3: ON Modal Fc 85.5 Hz Gain -7 dB Q 8
Filter4: ON LP Fc 18000 Hz
Filter: ON LPQ Fc 12000Hz Q 1.2
Filter 6: ON HP Fc 25 Hz
Filter 7: ON HPQ Fc 40 Hz Q 0.5
Filter 8: ON BP Fc 2000 Hz
Filter 9: ON BP Fc 700 Hz Q 4
Filter 10: ON NO Fc 250 Hz
Filter 11: ON NO Fc 3000 Hz BW Oct 0.3
Filter 12: ON AP Fc 500 Hz Q 0.9
filter 13: on pk fc 6000 hz gain 1.5 db q 3
Filter 14: ON LSC Fc 120 Hz Gain 3 dB
Filter 15: ON HSC 9 dB Fc 5000 Hz Gain -4 dB
Filter 16: ON HSC Fc 9000 Hz Gain 2 dB Q 0.6
Filter 17: ON LSC Fc 200 Hz Gain -5 dB Q 1.1
Filter 18: ON AP Fc 8000 Hz BW Oct 2
Filter 19: ON PK Fc 15000 Hz Gain +6 dB Q 2.5
Filter 20: ON PK Fc 1e3 Hz Gain 0 dB Q 1
""", [cookbook("PK", 50, RATE, 4, q=1.41),
      cookbook("PK", 300, RATE, -2.5, bw=1.5),
      cookbook("PK", 85.5, RATE, -7, q=8),
      cookbook("LP", 18000, RATE, q=INV_SQRT2),
      cookbook("LP", 12000, RATE, q=1.2),
      cookbook("HP", 25, RATE, q=INV_SQRT2),
      cookbook("HP", 40, RATE, q=0.5),
      cookbook("BP", 2000, RATE, q=INV_SQRT2),
      cookbook("BP", 700, RATE, q=4),
      cookbook("NO", 250, RATE, q=30),
      cookbook("NO", 3000, RATE, bw=0.3),
      cookbook("AP", 500, RATE, q=0.9),
      cookbook("PK", 6000, RATE, 1.5, q=3),
      cookbook("LS", 120, RATE, 3, slope=0.9),
      cookbook("HS", 5000, RATE, -4, slope=0.75),
      cookbook("HS", 9000, RATE, 2, q=0.6),
      cookbook("LS", 200, RATE, -5, q=1.1),
      cookbook("AP", 8000, RATE, bw=2),
      cookbook("PK", 15000, RATE, 6, q=2.5),
      cookbook("PK", 1000, RATE, 0, q=1)]),

    # Corner shelves with a slope or a Q move their midpoint, LS up and HS
    # down; without either, and in the C forms, Fc is the midpoint.
    "shelves": ("""Filter 1: ON LS Fc 100 Hz Gain 6 dB
Filter 2: ON LSC Fc 100 Hz Gain 6 dB
Filter 3: ON LS 6dB Fc 300 Hz Gain -8 dB
Filter 4: ON LS 12dB Fc 80 Hz Gain 10 dB
Filter 5: ON HS Fc 6000 Hz Gain -6 dB
Filter 6: ON HS 6dB Fc 4000 Hz Gain 5 dB
Filter 7: ON HS 12 dB Fc 10000 Hz Gain -3 dB
Filter 8: ON HSC 12dB Fc 10000 Hz Gain -3 dB
Filter 9: ON HS Fc 10000 Hz Gain -9.6 dB Q 0.70
Filter 10: ON LS Fc 60 Hz Gain 7 dB Q 1.2
""", [cookbook("LS", 100, RATE, 6, slope=0.9),
      cookbook("LS", 100, RATE, 6, slope=0.9),
      cookbook("LS", corner("LS", 300, -8, slope=0.5), RATE, -8, slope=0.5),
      cookbook("LS", corner("LS", 80, 10, slope=1.0), RATE, 10, slope=1.0),
      cookbook("HS", 6000, RATE, -6, slope=0.9),
      cookbook("HS", corner("HS", 4000, 5, slope=0.5), RATE, 5, slope=0.5),
      cookbook("HS", corner("HS", 10000, -3, slope=1.0), RATE, -3, slope=1.0),
      cookbook("HS", 10000, RATE, -3, slope=1.0),
      cookbook("HS", corner("HS", 10000, -9.6, q=0.7), RATE, -9.6, q=0.7),
      cookbook("LS", corner("LS", 60, 7, q=1.2), RATE, 7, q=1.2)]),

    # Each of the reader's rules by its smallest line: thousands separators
    # in Fc (a point or comma three from the end, a non-breaking space),
    # "H z", the letters of a type ("HP1", "LS Q"), a slope outweighing a
    # Q, a BW ignored on a shelf and outweighing a Q elsewhere, BW on every
    # type that takes a Q.
    "rules": ("""Filter 1: ON PK Fc 1.000 Hz Gain 3 dB Q 1
Filter 2: ON PK Fc 12,500 Hz Gain -2 dB Q 2
Filter 3: ON PK Fc 2\u00a0500,5 Hz Gain 2 dB Q 1.5
Filter 4: ON PK Fc 100 H z Gain 2 dB Q 1
Filter 5: ON HP1 Fc 50 Hz
Filter 6: ON LS Q Fc 200 Hz Gain 4 dB Q 0.8
Filter 7: ON LS 6dB Fc 300 Hz Gain 5 dB Q 2
Filter 8: ON HSC Fc 4000 Hz Gain 3 dB BW Oct 2
Filter 9: ON PK Fc 500 Hz Gain 3 dB Q 5 BW Oct 1
Filter 10: ON LP Fc 5000 Hz BW Oct 1.5
Filter 11: ON HP Fc 80 Hz Q 3 BW Oct 2
Filter 12: ON BP Fc 1000 Hz BW Oct 1
Filter 13: ON NO Fc 60 Hz BW Oct 0.2
Filter 14: ON AP Fc 700 Hz BW Oct 1.2
Filter 15: ON PK Fc 1234.5 Hz Gain 1 dB Q 1
""", [cookbook("PK", 1000, RATE, 3, q=1),
      cookbook("PK", 12500, RATE, -2, q=2),
      cookbook("PK", 2500.5, RATE, 2, q=1.5),
      cookbook("PK", 100, RATE, 2, q=1),
      cookbook("HP", 50, RATE, q=INV_SQRT2),
      cookbook("LS", corner("LS", 200, 4, q=0.8), RATE, 4, q=0.8),
      cookbook("LS", corner("LS", 300, 5, slope=0.5), RATE, 5, slope=0.5),
      cookbook("HS", 4000, RATE, 3, slope=0.9),
      cookbook("PK", 500, RATE, 3, bw=1),
      cookbook("LP", 5000, RATE, bw=1.5),
      cookbook("HP", 80, RATE, bw=2),
      cookbook("BP", 1000, RATE, bw=1),
      cookbook("NO", 60, RATE, bw=0.2),
      cookbook("AP", 700, RATE, bw=1.2),
      cookbook("PK", 1234.5, RATE, 1, q=1)]),

    # A whole bank.
    "full": ("".join("Filter %d: ON PK Fc %r Hz Gain %r dB Q %r\n" % (i + 1, 30 * 1.3 ** i, (-1) ** i * (1 + i % 5), 0.5 + i / 8)
                     for i in range(24)),
             [cookbook("PK", 30 * 1.3 ** i, RATE, (-1) ** i * (1 + i % 5), q=0.5 + i / 8) for i in range(24)]),

    "preamp": ("Preamp: 3 dB\nPreamp: -1.5 dB\n", [gain(3), gain(-1.5)]),

    # Filters the box cannot design as given: a gain beyond its 80 dB, a Q
    # beyond its ceiling, a frequency just under half the rate, steep shelves made from a high Q (the last one
    # with too little damping for the box to hold as given), and coefficient
    # lines.
    "beyond": ("""Filter 1: ON PK Fc 1000 Hz Gain 90 dB Q 2
Filter 2: ON PK Fc 2000 Hz Gain -3 dB Q 30000
Filter 4: ON PK Fc 23999.9999 Hz Gain 3 dB Q 1
Filter 5: ON LSC Fc 300 Hz Gain 12 dB Q 20
Filter 6: ON HSC Fc 3000 Hz Gain -12 dB Q 12
Filter 7: ON LSC Fc 5000 Hz Gain 6 dB Q 200
Filter 8: ON IIR Order 2 Coefficients 0.5 0.1 0.2 2 0.3 0.4
Filter 9: ON IIR Order 1 Coefficients 0.25 0.25 1 -0.5
""", [cookbook("PK", 1000, RATE, 90, q=2),
      cookbook("PK", 2000, RATE, -3, q=30000),
      cookbook("PK", 23999.9999, RATE, 3, q=1),
      cookbook("LS", 300, RATE, 12, q=20),
      cookbook("HS", 3000, RATE, -12, q=12),
      cookbook("LS", 5000, RATE, 6, q=200),
      ([0.5, 0.1, 0.2], [2, 0.3, 0.4]),
      ([0.25, 0.25], [1, -0.5])]),
}


# ---- running the box ---------------------------------------------------------------

class Run:
    def __init__(self, runner, workdir):
        self.runner = runner
        self.workdir = workdir

    def __call__(self, script, expect_ok=True):
        path = os.path.join(self.workdir, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        # A comma-separated program to run the runner under (memcheck, say).
        emulator = [w for w in os.environ.get("TAVLIN_EMULATOR", "").split(",") if w]
        p = subprocess.run(emulator + [self.runner, path], cwd=self.workdir, capture_output=True, text=True)
        if p.returncode == 99:
            raise AssertionError("memory errors: %s" % p.stderr)
        if expect_ok and p.returncode != 0:
            raise AssertionError("tavlin-run failed (%d): %s" % (p.returncode, p.stderr))
        return p

    def write(self, name, text):
        with open(os.path.join(self.workdir, name), "w", newline="", encoding="utf-8") as f:
            f.write(text)
        return name

    def write_bytes(self, name, data):
        with open(os.path.join(self.workdir, name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(os.path.join(self.workdir, name)) as f:
            return f.read()


def outlet_lines(stdout, outlet):
    prefix = "out %d " % outlet
    return [line[len(prefix):].split() for line in stdout.splitlines() if line.startswith(prefix)]


def bank_of(run, profile):
    """What a box holding the profile says about itself: its stored value,
    every section's parameters and its coefficient list."""
    p = run(":samplerate %g\n:new tavlin~\n:import %s\n:trace off\n:getvalueof\nparams\nbang\n" % (RATE, profile))
    lines = p.stdout.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("value "))
    return lines[start:]


def coefficients(lines):
    rows = [l for l in lines if l.startswith("out 0 list ")]
    values = [float(v) for v in rows[-1].split()[3:]]
    return np.array(values).reshape(-1, 5)


FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


# The box type each section of a case becomes: the one whose design is the
# filter's, or display (0) where the box limits what the filter needs; None
# where either is right (at the edge of the box's limits).
MODES = {
    "measured": [0, 5, 5],
    "types": [5, 5, 5, 1, 1, 2, 2, 3, 3, 4, 4, 9, 5, 6, 7, 7, 6, 9, 5, 5],
    "shelves": [6, 6, 6, 6, 7, 7, 7, 7, 7, 6],
    "rules": [5, 5, 5, 5, 2, 6, 6, 7, 5, 1, 2, 3, 4, 9, 5],
    "full": [5] * 24,
    "preamp": [0, 0],
    "beyond": [0, 0, None, None, None, None, 0, 0],
}


def test_response(run):
    for name, (text, sections) in CASES.items():
        profile = run.write(name + ".txt", text)
        script = ":samplerate %g\n:new tavlin~\n:import %s\n:getvalueof\n" % (RATE, profile)
        script += "".join("query %r\n" % float(f) for f in FREQS)
        p = run(script)
        value = next(l for l in p.stdout.splitlines() if l.startswith("value ")).split()[1:]
        modes = [int(value[1 + 8 * k + 1]) for k in range(int(value[0]))]
        check(len(modes) == len(MODES[name]) and all(w is None or w == m for m, w in zip(modes, MODES[name])),
              "%s: box types %s, not %s" % (name, modes, MODES[name]))
        answers = outlet_lines(p.stdout, 5)
        check(len(answers) == len(FREQS), "%s: %d answers to %d queries" % (name, len(answers), len(FREQS)))
        got_mag = np.array([float(a[1]) for a in answers])
        got_phase = np.array([float(a[2]) for a in answers])
        want = response(sections, RATE, FREQS)
        err_db = np.max(np.abs(20 * np.log10(got_mag) - 20 * np.log10(np.abs(want))))
        err_phase = np.max(np.abs(np.exp(1j * got_phase) - np.exp(1j * np.angle(want))))
        print("%-9s %2d sections: largest difference %.3g dB, %.3g in phase" % (name, len(sections), err_db, err_phase))
        check(err_db <= 1e-9, "%s: magnitude off by %g dB" % (name, err_db))
        check(err_phase <= 1e-9, "%s: phase off by %g" % (name, err_phase))


# A bank made by messages, with sections the profile form has no words for.
BUILT = """:samplerate %g
:new tavlin~
nfilters 10
setparams 0 700. 3. 5.
setparams 1 2000. 2. 1.5
setparams 2 5000. 2. 0.8
setparams 3 150. 10. 3.
setparams 4 80. 1. 0.707
setparams 5 440. 1. 2.
setparams 6 9000. 0.5 1.
setparams 7 3000. 4. 0.9
setparams 8 1200. 1. 1.
mode 0 8
mode 1 5
analog 1 1
mode 2 1
mode 3 7
mode 4 2
gainmode 4 0
mode 5 3
mode 6 6
mode 7 9
mode 8 0
mode 9 0
whichfilt 8
0: 0.5
1: 0.1
2: 0.2
3: 0.3
4: 0.4
whichfilt 9
0: 0.25
1: 0.
2: 0.
3: 0.
4: 0.
"""


def test_roundtrip(run):
    # A profile read, written and read again gives the same bank, and the
    # second writing is the first.
    for name, (text, _) in CASES.items():
        profile = run.write(name + ".txt", text)
        run(":samplerate %g\n:new tavlin~\n:import %s\n:export %s-out.txt\n" % (RATE, profile, name))
        first = bank_of(run, profile)
        again = bank_of(run, name + "-out.txt")
        check(first == again, "%s: the bank differs after export and import" % name)
        run(":samplerate %g\n:new tavlin~\n:import %s-out.txt\n:export %s-again.txt\n" % (RATE, name, name))
        check(run.read(name + "-out.txt") == run.read(name + "-again.txt"),
              "%s: writing the re-read profile gives another text" % name)

    # A bank with sections of no profile form keeps its coefficients
    # exactly, and its designed sections keep types and parameters.
    p = run(BUILT % RATE + ":export built.txt\n:getvalueof\nparams\nbang\n")
    text = run.read("built.txt")
    # Resonant, analog, gain-enabled lowpass and allpass, a shelf too steep
    # for the cookbook and entered coefficients have no profile words.
    check(text.count(" IIR ") == 6, "built: six sections as IIR lines:\n" + text)
    check("\nPreamp: -12.04" in text, "built: the gain-only section as a preamp:\n" + text)
    lines = p.stdout.splitlines()
    before = lines[next(i for i, l in enumerate(lines) if l.startswith("value ")):]
    after = bank_of(run, "built.txt")
    check(np.array_equal(coefficients(before), coefficients(after)), "built: coefficients differ after export and import")
    value_before = before[0].split()[2:]
    value_after = after[0].split()[2:]
    # The bandpass and the shelf come back as they were; the highpass too,
    # but with its gain mode on, which at gain 1 designs the same filter.
    expected_after = {5: value_before[40:48], 6: value_before[48:56],
                      4: value_before[32:34] + ["1"] + value_before[35:40]}
    for k, want in expected_after.items():
        check(value_after[8 * k:8 * k + 8] == want,
              "built: section %d came back as %s, not %s" % (k, value_after[8 * k:8 * k + 8], want))


def test_csv(run):
    import scipy.signal
    rng = np.random.default_rng(16)
    x = rng.standard_normal(4000)
    sources = [("built", BUILT % RATE), ("types", ":samplerate %g\n:new tavlin~\n:import %s\n" % (RATE, run.write("types.txt", CASES["types"][0])))]
    for name, script in sources:
        p = run(script + ":export %s.csv\nbang\n" % name)
        lines = p.stdout.splitlines()
        box = coefficients(lines)
        y_box = x.copy()
        for a0, a1, a2, b1, b2 in box:
            y_box = scipy.signal.lfilter([a0, a1, a2], [1, b1, b2], y_box)
        sos = np.loadtxt(os.path.join(run.workdir, name + ".csv"), delimiter=",")
        y_csv = scipy.signal.sosfilt(sos, x)
        err = np.max(np.abs(y_csv - y_box)) / np.max(np.abs(y_box))
        print("%-9s csv through sosfilt against the box's coefficients: %.3g relative" % (name, err))
        check(sos.shape == (len(box), 6), "%s: csv has shape %s" % (name, sos.shape))
        check(err <= 1e-12, "%s: sosfilt of the csv differs by %g" % (name, err))


def test_json(run, schema_path):
    import jsonschema
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    for name, script in [("built", BUILT % RATE),
                         ("measured", ":samplerate %g\n:new tavlin~\n:import %s\n" % (RATE, run.write("measured.txt", CASES["measured"][0])))]:
        p = run(script + ":export %s.json\nbang\n" % name)
        doc = json.loads(run.read(name + ".json"))
        errors = list(jsonschema.Draft202012Validator(schema).iter_errors(doc))
        check(not errors, "%s: the json does not validate: %s" % (name, [e.message for e in errors]))
        box = coefficients(p.stdout.splitlines())
        check(doc["samplerate"] == RATE, "%s: samplerate %s" % (name, doc["samplerate"]))
        got = np.array([[s["coefficients"][k] for k in ("a0", "a1", "a2", "b1", "b2")] for s in doc["sections"]])
        check(np.array_equal(got, box), "%s: json coefficients are not the box's" % name)
        for s in doc["sections"]:
            if s["gain"] > 0:
                check(abs(s["gain_db"] - 20 * math.log10(s["gain"])) < 1e-12, "%s: gain_db of section %d" % (name, s["index"]))
        # The schema must refuse what is not such a document.
        bad = json.loads(json.dumps(doc))
        bad["sections"][0]["coefficients"].pop("b2")
        check(any(True for _ in jsonschema.Draft202012Validator(schema).iter_errors(bad)),
              "%s: the schema takes a section without b2" % name)


def test_rate(run):
    # A render starts audio at its file's rate, which every box hears: an
    # export afterwards is at that rate, and so is an import, whose display
    # sections must hold the cookbook coefficients of the new rate.
    import scipy.io.wavfile
    scipy.io.wavfile.write(os.path.join(run.workdir, "in.wav"), 44100, np.zeros(64, dtype=np.float32))
    profile = run.write("rate.txt", "Filter 1: ON PK Fc 1000 Hz Gain 90 dB Q 2\nFilter 2: ON PK Fc 3000 Hz Gain 3 dB Q 1\n")
    p = run(":samplerate 48000\n:new tavlin~\n:new biquads~ 1\n:render in.wav out.wav\n:box 1\n"
            ":import %s\n:export rate.json\n:trace off\nbang\n" % profile)
    doc = json.loads(run.read("rate.json"))
    check(doc["samplerate"] == 44100, "rate: exported at %s Hz, not 44100" % doc["samplerate"])
    # Two boxes are alive: box 1's lines carry its number.
    box = coefficients([l[4:] for l in p.stdout.splitlines() if l.startswith("[1] ")])
    for k, (fc, g, q) in enumerate([(1000, 90, 2), (3000, 3, 1)]):
        b, a = cookbook("PK", fc, 44100.0, g, q=q)
        want = np.array(b + a[1:]) / a[0]
        err = np.max(np.abs(box[k] - want))
        check(err <= 1e-12 * np.max(np.abs(want)), "rate: section %d is not the cookbook's at 44100 Hz (%g)" % (k, err))


def query_response(run, profile):
    """The box's response at FREQS after importing a profile, and what the
    runner printed."""
    script = ":samplerate %g\n:new tavlin~\n:import %s\n" % (RATE, profile)
    script += "".join("query %r\n" % float(f) for f in FREQS)
    p = run(script)
    answers = outlet_lines(p.stdout, 5)
    mag = np.array([float(a[1]) for a in answers])
    phase = np.array([float(a[2]) for a in answers])
    return mag * np.exp(1j * phase), p


def largest_db(got, want):
    return np.max(np.abs(20 * np.log10(np.abs(got)) - 20 * np.log10(np.abs(want))))


# A profile as people publish them, with lines the common reader skips
# among the ones it plays. Line numbers are the file's.
MIXED = """Preamp: -2 dB
Filter 1: ON PA Fc 100 Hz Gain 3 dB Q 1
Filter 2: ON PK Fc 300 Hz Gain 3 dB Q 1
Filter 3: ON Modal Fc 85 Hz Gain -7 dB Q 8 T60 target 300 ms
Filter 4: ON PK Gain 3 dB Q 1
Filter 5: ON PK Fc 400 Hz Q 1
Filter 6: ON PK Fc 500 Gain 3 dB Q 1
Filter 7: ON PK Fc 600 Hz Gain 3 Q 1
Filter 8: ON PK Fc 24000 Hz Gain 3 dB Q 1
Filter 9: ON PK Fc 105.000 Hz Gain 3 dB Q 1
Filter 10: ON LSC 40 dB Fc 100 Hz Gain 20 dB
Filter 11: ON IIR Order 2 Coefficients 1 -0.5 0.25 1 -2.5 1.5
Filter 12: ON HP Fc 30000 Hz
Filter 13: ON LS Fc 100 Hz Gain 6 dB
Filter 14: ON PK Fc 1e400 Hz Gain 3 dB Q 1
Filter 15: ON IIR Order 2 Coefficients 0.5 0 0 1 1.6 0.5
Filter 16: ON IIR Order 2 Coefficients 0.5 0 0 1 1.4 0.5
Filter 17: ON HS 24 dB Fc 20000 Hz Gain 12 dB
"""
MIXED_SECTIONS = [gain(-2), cookbook("PK", 300, RATE, 3, q=1), ([1, -0.5, 0.25], [1, -2.5, 1.5]),
                  cookbook("LS", 100, RATE, 6, slope=0.9), ([0.5, 0, 0], [1, 1.6, 0.5]), ([0.5, 0, 0], [1, 1.4, 0.5]),
                  cookbook("HS", corner("HS", 20000, 12, slope=2.0), RATE, 12, slope=2.0)]
MIXED_SKIPPED = {2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15}
# Lines that load but are not as written: the point of 105.000 taken for a
# thousands separator (and then skipped), and the two IIR lines whose poles
# are not inside the unit circle (z^2 - 2.5z + 1.5 has the root 1.5,
# z^2 + 1.6z + 0.5 the root -1.17; z^2 + 1.4z + 0.5 has |z|^2 = 0.5).
MIXED_NOTED = {10, 12, 16}


def warnings_of(stdout, name):
    """(line, text) of each warning naming the file."""
    out = []
    for l in stdout.splitlines():
        if l.startswith("warning %s:" % name):
            rest = l[len("warning %s:" % name):]
            number, text = rest.split(": ", 1)
            out.append((int(number), text))
    return out


def test_warnings(run):
    # The good lines load and play; each skipped line draws one warning
    # "FILE:LINE: skipped: why", and nothing else is skipped silently.
    name = run.write("mixed.txt", MIXED)
    got, p = query_response(run, name)
    err = largest_db(got, response(MIXED_SECTIONS, RATE, FREQS))
    print("mixed: %d sections, largest difference %.3g dB" % (len(MIXED_SECTIONS), err))
    check(err <= 1e-9, "mixed: off by %g dB" % err)
    warned = warnings_of(p.stdout, name)
    skipped = [n for n, t in warned if t.startswith("skipped: ")]
    check(sorted(skipped) == sorted(MIXED_SKIPPED), "mixed: skipped lines %s, not %s" % (skipped, sorted(MIXED_SKIPPED)))
    noted = {n for n, t in warned if not t.startswith("skipped: ")}
    check(noted == MIXED_NOTED, "mixed: other warnings on lines %s, not %s" % (sorted(noted), sorted(MIXED_NOTED)))
    check(all(n for n, _ in warned), "mixed: a warning without a line")

    # A file in a one-byte encoding writes its non-breaking space as the
    # byte A0: it goes, as U+00A0 goes from a UTF-8 file.
    name = run.write_bytes("latin.txt", b"Filter 1: ON PK Fc 1\xa0234,5 Hz Gain -3 dB Q 2\r\n"
                                        b"Filter 2: ON PK Fc 2\xa0500 Hz Gain 4 dB Q 1 \xb5\r\n")
    got, p = query_response(run, name)
    err = largest_db(got, response([cookbook("PK", 1234.5, RATE, -3, q=2)], RATE, FREQS))
    check(err <= 1e-9, "latin: off by %g dB" % err)
    check([n for n, t in warnings_of(p.stdout, name)] == [2], "latin: warnings %s" % warnings_of(p.stdout, name))
    check(all(ord(c) < 128 for c in p.stdout), "latin: a byte of the file reached the console")

    # What stays a refusal: a 25th section, named, with the box unchanged
    # (it still holds its one creation section at 1000 Hz, not the first of
    # these).
    name = run.write("many.txt", "".join("Filter %d: ON PK Fc %d Hz Gain 1 dB Q 1\n" % (i + 1, 100 + 10 * i) for i in range(25)))
    p = run(":samplerate %g\n:new tavlin~\nnfilters 1\n:import %s\n" % (RATE, name), expect_ok=False)
    check(p.returncode == 1 and "%s:25: more than 24 sections" % name in p.stderr, "many: %d %s" % (p.returncode, p.stderr))


def fc_as_read(text):
    """Fc of a profile line as the common reader reads it: non-breaking
    spaces out, a comma for a point, then a number of five characters or
    more without an exponent whose fourth character from the end is the
    point is thousands."""
    words = text.split()
    number = words[words.index("Fc") + 1].replace("\u00a0", "").replace(",", ".")
    value = float(number)
    if len(number) >= 5 and "e" not in number.lower() and number[-4] == ".":
        value *= 1000
    return value


def test_thousands(run):
    # The export writes every frequency so that the common reader reads it
    # as the box holds it, and ours reads it back as the same.
    freqs = [1234.567, 12.345, 1.234, 123.456, 1.25, 20000.0, 8765.4321]
    script = ":samplerate %g\n:new tavlin~\nnfilters %d\n" % (RATE, len(freqs))
    script += "".join("setparams %d %r 2. 1.5\nmode %d 5\n" % (k, f, k) for k, f in enumerate(freqs))
    run(script + ":export thousands.txt\n")
    lines = [l for l in run.read("thousands.txt").splitlines() if l.startswith("Filter")]
    check(len(lines) == len(freqs), "thousands: %d lines for %d sections" % (len(lines), len(freqs)))
    for line, f in zip(lines, freqs):
        check(" PK " in line and fc_as_read(line) == f, "thousands: %r reads as %r Hz, not %r" % (line, fc_as_read(line), f))
    p = run(":samplerate %g\n:new tavlin~\n:import thousands.txt\n:trace off\nparams\n" % RATE)
    back = [float(v[1]) for v in outlet_lines(p.stdout, 1)]
    check(back[-len(freqs):] == freqs, "thousands: imported again as %s" % back)
    check("warning" not in p.stdout, "thousands: the export draws warnings:\n" + p.stdout)


def main():
    runner, schema, test = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as tmp:
        workdir = sys.argv[4] if len(sys.argv) > 4 else tmp
        os.makedirs(workdir, exist_ok=True)
        run = Run(runner, workdir)
        if test == "response":
            test_response(run)
        elif test == "roundtrip":
            test_roundtrip(run)
        elif test == "csv":
            test_csv(run)
        elif test == "json":
            test_json(run, schema)
        elif test == "rate":
            test_rate(run)
        elif test == "warnings":
            test_warnings(run)
        elif test == "thousands":
            test_thousands(run)
        else:
            sys.exit("unknown test " + test)
    if FAILURES:
        sys.exit("%d failures" % len(FAILURES))


if __name__ == "__main__":
    main()
