// The analyser's plot mapping (web/analyser.js), built from what the
// box publishes with its paint, against where the box itself draws: for
// every pixel column the frequencies the page puts a hundredth of a pixel
// either side of the column's left edge fall, in the box's own drawing, on
// either side of that edge too, and likewise for every row and gain. The
// box truncates its lines to whole pixels, so a page mapping off by more
// than a hundredth of a pixel anywhere lands some probe on the wrong pixel.
// Runs the runner alone, in node; no browser.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { frequencyAt, plotMapping } from '../../web/analyser.js';
import { runner } from './session.mjs';

const DELTA = 0.01;
const MARKER = [0.627, 0.627, 0.627, 1];  // markercolor's default
const SELECTION = [1, 0.086, 0.086, 1];   // hcurvecolor's default
const BATCH = 64;                         // the most markers a list holds

const same = (a, b) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) < 1e-9);

// The runner's JSON events for a script; each `:drawing` is followed by
// `:attr plotmapping`, which ends that drawing's events and carries the
// mapping of the paint it shows.
function paints(script) {
    const r = spawnSync(runner, ['--json', '-'], { input: script, encoding: 'utf8', maxBuffer: 1 << 28 });
    assert.equal(r.status, 0, r.stderr);
    const out = [];
    let calls = [];
    for (const line of r.stdout.split('\n')) {
        if (!line) continue;
        const e = JSON.parse(line);
        if (e.event === 'draw') {
            calls.push(e);
        } else if (e.event === 'attr' && e.name === 'plotmapping') {
            const mapping = {};
            for (let i = 0; i + 1 < e.values.length; i += 2) mapping[e.values[i]] = e.values[i + 1];
            out.push({ calls, mapping });
            calls = [];
        }
    }
    return out;
}

const drawing = ':drawing\n:attr plotmapping\n';

// A number as the runner reads a float, to the last bit.
const text = (v) => v.toPrecision(17);

// The value of a monotonic fn at which it reaches target, between lo and hi
// (both > 0), by bisection of the logarithm.
function solve(fn, target, lo, hi) {
    const rising = fn(hi) > fn(lo);
    for (let i = 0; i < 200; ++i) {
        const mid = Math.sqrt(lo * hi);
        if ((fn(mid) < target) === rising) lo = mid;
        else hi = mid;
    }
    return Math.sqrt(lo * hi);
}

// Settings, on a box made as the runner makes it. In full-spectrum mode
// the box places a marker at w/2 + trunc(w/2 N(f)), a whole pixel from the
// middle, which is trunc(x) only when w is even: those boxes are even.
const cases = [
    { name: 'the creation defaults: logarithmic both ways, 256 x 128', size: [256, 128], set: '' },
    { name: 'both axes linear, domain from 0, odd sizes', size: [301, 151],
        set: 'logfreq 0\nlogamp 0\ndomain 0 22050\nrange 0 4\n' },
    { name: 'logarithmic frequency, linear gain, ends off whole numbers', size: [517, 203],
        set: 'logamp 0\ndomain 35.5 17000.25\nrange 0.1 10\n' },
    { name: 'linear frequency, logarithmic gain, a small box', size: [64, 40],
        set: 'logfreq 0\ndomain 100 5000\nrange 0.01 50\n' },
    { name: 'full spectrum, logarithmic, at 48 kHz', size: [400, 150], set: ':samplerate 48000\nfullspect 1\n' },
    { name: 'full spectrum, linear', size: [222, 99], set: 'fullspect 1\nlogfreq 0\nlogamp 0\n' },
    { name: 'a range whose top is 0 is drawn as 0..1', size: [200, 120], set: 'logamp 0\nrange -1 0\n' },
    { name: 'a domain whose top is 0 is drawn up to half the rate', size: [180, 90],
        set: 'domain -5 0\nlogfreq 0\n' },
];

function prelude(c) {
    return `:new tavlin~\n:size ${c.size[0]} ${c.size[1]}\n${c.set}nfilters 1\n`;
}

describe('the page maps frequencies and gains where the box draws them', () => {
    for (const c of cases) {
        test(c.name, (t) => {
            const [w, h] = c.size;
            const [first] = paints(prelude(c) + drawing);
            const mapping = plotMapping(first.mapping);
            assert.ok(mapping, 'a mapping');
            assert.equal(first.mapping.width, w);
            assert.equal(first.mapping.height, h);
            const full = first.mapping.fullspect === 1;

            // Frequencies a hundredth of a pixel either side of each column's edge.
            const probes = [];
            for (let px = 1; px < w; ++px) {
                for (const side of [-1, 1]) {
                    const target = px + side * DELTA, f = frequencyAt(mapping, target, w);
                    if (!(f > 0)) continue;
                    assert.ok(Math.abs(mapping.x(f) - target) < 1e-6, `the probe for ${target} lies at ${mapping.x(f)}`);
                    probes.push({ f, pixel: side > 0 ? px : px - 1 });
                }
            }
            // The columns the axis spans: all of them, or in full-spectrum mode the right half.
            const span = Math.min(w, mapping.x(mapping.high)) - Math.max(0, mapping.x(mapping.low > 0 ? mapping.low : 1e-3));
            assert.ok(probes.length >= 1.8 * (span - 1), `${probes.length} frequency probes over ${span} columns`);
            const list = first.mapping.freqlog ? 'logmarkers' : 'linmarkers';
            let script = prelude(c);
            for (let i = 0; i < probes.length; i += BATCH)
                script += `${list} ${probes.slice(i, i + BATCH).map((p) => text(p.f)).join(' ')}\n${drawing}`;
            const batches = paints(script);
            let wrong = [];
            batches.forEach((b, n) => {
                const verticals = b.calls.filter((d) => d.op === 'line' && d.coords[0] === d.coords[2] &&
                    d.coords[1] === 0 && d.coords[3] === h && same(d.color, MARKER)).map((d) => d.coords[0]);
                // Full spectrum: each marker and then its mirror.
                const drawn = full ? verticals.filter((_, i) => i % 2 === 0) : verticals;
                const mine = probes.slice(n * BATCH, (n + 1) * BATCH);
                assert.equal(drawn.length, mine.length, `batch ${n}: one line a marker`);
                mine.forEach((p, i) => {
                    if (drawn[i] !== p.pixel) wrong.push(`${p.f} Hz: box ${drawn[i]}, page ${mapping.x(p.f)}`);
                });
                assert.deepEqual(b.mapping, first.mapping, 'markers leave the mapping alone');
            });
            assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} of ${probes.length} frequencies on another column`);

            // Gains a hundredth of a pixel either side of each row's edge, on
            // the focused section's gain line.
            const top = first.mapping.gaintop, low = Math.max(1e-4, first.mapping.gainlow);
            const gains = [];
            for (let py = 1; py < h; ++py) {
                for (const side of [-1, 1]) {
                    const target = py + side * DELTA, g = solve(mapping.y, target, low, top);
                    if (!(Math.abs(mapping.y(g) - target) < 1e-6)) continue;  // beyond the section's gain floor
                    gains.push({ g, pixel: side > 0 ? py : py - 1 });
                }
            }
            assert.ok(gains.length >= 1.5 * (h - 1), `${gains.length} gain probes over ${h} rows`);
            script = prelude(c) + 'selectfilt 0\n';
            for (const p of gains) script += `params 0 1000. ${text(p.g)} 1.\n${drawing}`;
            wrong = [];
            paints(script).forEach((b, n) => {
                const lines = b.calls.filter((d) => d.op === 'line' && d.coords[0] === 0 && d.coords[2] === w &&
                    d.coords[1] === d.coords[3] && same(d.color, SELECTION));
                assert.equal(lines.length, 1, `gain ${gains[n].g}: one gain line`);
                if (lines[0].coords[1] !== gains[n].pixel)
                    wrong.push(`gain ${gains[n].g}: box ${lines[0].coords[1]}, page ${mapping.y(gains[n].g)}`);
            });
            assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} of ${gains.length} gains on another row`);
            t.diagnostic(`${probes.length} frequencies and ${gains.length} gains`);
        });
    }

    test('no mapping before the first paint, nor in the phase display', () => {
        const [before, phase] = paints(':new tavlin~\n:attr plotmapping\nphasespect 1\n' + drawing);
        assert.equal(before.mapping.width, 0);
        assert.equal(plotMapping(before.mapping), null);
        assert.equal(phase.mapping.phasespect, 1);
        assert.equal(plotMapping(phase.mapping), null);
        assert.equal(plotMapping(undefined), null);
    });
});
