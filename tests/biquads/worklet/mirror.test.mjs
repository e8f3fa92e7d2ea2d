// The page's filter (web/cascade.js) against biquads~'s
// (host/biquads/filter.cpp), bit for bit: each scenario of changes (lists,
// fades, a list waiting during a fade, bypass, clear, audio starting
// again, overflow, input that is not finite, vectors of odd lengths,
// subnormal states) is played by biquads_play_script through the C++
// filter on its fastest path and here through cascade.js, on the same
// input, and every output sample and every overflow report must be the
// same.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Filter, runScalar } from '../../../web/cascade.js';

const DRIVER = process.env.BIQUADS_PLAY_SCRIPT;
const WORK = process.env.TAVLIN_WORK ?? mkdtempSync(join(tmpdir(), 'worklet-'));
mkdirSync(WORK, { recursive: true });

// The cascades of tests/biquads/filter.cpp: a lowpass and a peak; three
// sections of other shapes; a gain; one more.
const A = [0.0675, 0.135, 0.0675, -1.1430, 0.4128, 1.05, -1.8, 0.8, -1.8, 0.85];
const B = [0.8, -1.5, 0.72, -1.5, 0.72, 0.3, 0.2, 0.1, -0.4, 0.2, 1.2, -0.3, 0.05, -0.2, 0.03];
const C = [0.5, 0, 0, 0, 0];
const D = [0.9, -1.2, 0.5, -0.9, 0.3];
// Double poles at 1.25, at 4 (overflowing after some 500 samples) and at
// 1e10 (within a vector).
const UNSTABLE = [1, 0, 0, -2.5, 1.5625];
const QUICK = [1, 0, 0, -8, 16];
const FAST = [1, 0, 0, -2e10, 1e20];
// 24 stable sections, poles at radius 0.5 to 0.97 spread over the band.
const FULL = Array.from({ length: 24 }, (_, i) => {
    const r = 0.5 + 0.02 * i, w = 0.1 + 0.12 * i;
    return [1 - 0.01 * i, 0.3 * Math.sin(i), 0.2 - 0.01 * i, -2 * r * Math.cos(w), r * r];
}).flat();
// A resonance at radius 0.999: after a loud part its states reach the
// subnormal numbers in some 700,000 samples of silence.
const SLOW = [0.001, 0, -0.001, -2 * 0.999 * Math.cos(0.01), 0.999 * 0.999];

function noise(n, seed, scale = 0.8) {
    let s = seed >>> 0;
    const out = new Float64Array(n);
    for (let i = 0; i < n; ++i) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        out[i] = (s / 4294967296 - 0.5) * scale;
    }
    return out;
}

const plays = (count, n = 64) => Array.from({ length: count }, () => ['play', n]);

// Each: the filter's channels, rate and vector size, its steps, and what to
// do to the noise it hears (given each channel and its number).
const SCENARIOS = [
    { what: 'the latest list before the first vector plays at once', filter: [1, 48000, 64],
      steps: [['list', C], ['list', A], ...plays(4)] },
    { what: 'a list fades in; one that waits during the fade is replaced; the latest follows', filter: [2, 48000, 64],
      steps: [['list', A], ...plays(2), ['list', B], ...plays(1), ['list', C], ...plays(2), ['list', D], ...plays(15)] },
    { what: 'bypass fades both ways, and one taken back before a vector waits for nothing', filter: [1, 44100, 64],
      steps: [['list', A], ...plays(2), ['bypass', 1], ['bypass', 0], ...plays(2), ['bypass', 1], ...plays(12),
          ['bypass', 0], ...plays(4), ['list', B], ['bypass', 1], ...plays(12)] },
    { what: 'clear, also during a fade', filter: [2, 48000, 64],
      steps: [['list', B], ...plays(3), ['clear'], ...plays(2), ['list', A], ...plays(1), ['clear'], ...plays(10)] },
    { what: 'audio starting again, also during a fade and with longer vectors', filter: [2, 48000, 64],
      steps: [['list', A], ...plays(3), ['list', B], ['start', 48000, 64], ...plays(3), ['list', D], ...plays(2),
          ['start', 96000, 64], ...plays(2), ['list', A], ['bypass', 1], ...plays(2), ['start', 44100, 128],
          ...plays(3, 128), ['bypass', 0], ...plays(6, 128)] },
    { what: 'an unstable cascade is reset when it overflows and reported once, until another list',
      filter: [2, 48000, 64], silence: [1],
      check: ({ reports }) => {
          const [first, second] = reports.map((r) => r.split(' ').map(Number));
          assert.equal(reports.length, 2, reports.join('; '));
          assert.ok(first[1] < 300 && second[1] >= 300 && first[2] === 0 && second[2] === 0, reports.join('; '));
      },
      steps: [['list', UNSTABLE], ...plays(300), ['list', UNSTABLE], ...plays(300)] },
    { what: 'the old cascade overflowing during the fade, and the new one', filter: [3, 48000, 64],
      // The first overflows during the fade (vectors 4 to 11), the second at once.
      check: ({ reports }) => assert.deepEqual(reports.map((r) => r.split(' ')[1] >= 4 && r.split(' ')[1] < 12),
          [true, false], reports.join('; ')),
      steps: [['list', QUICK], ...plays(4), ['list', A], ...plays(10), ['list', FAST], ...plays(2), ['bypass', 1],
          ...plays(10)] },
    { what: 'input that is not finite, filtered and bypassed', filter: [2, 48000, 64],
      poke: [[0, 70, NaN], [1, 300, Infinity], [0, 900, -Infinity], [1, 1000, NaN]],
      steps: [['list', A], ...plays(10), ['bypass', 1], ...plays(10)] },
    { what: 'vectors of odd lengths, in parts longer than the vector, a fade ending inside a part',
      filter: [5, 22050, 64],
      steps: [['list', B], ['play', 1], ['play', 37], ['list', A], ['play', 100], ['play', 3], ['bypass', 1],
          ['play', 500], ['list', D], ['play', 64], ['play', 0], ['play', 129], ['bypass', 0],
          ...plays(30, 7), ['list', FULL], ['play', 1000], ['play', 63]] },
    { what: 'no sections, all 24, and back', filter: [2, 48000, 64],
      steps: [['list', []], ...plays(2), ['list', FULL], ...plays(10), ['list', B], ...plays(10), ['list', []],
          ...plays(10), ['bypass', 1], ...plays(10), ['list', FULL], ...plays(10)] },
    { what: 'states that decay into the subnormal numbers become 0, also in a fade', filter: [2, 48000, 64],
      quietAfter: 640,
      check: ({ out }, input) => {
          // Without the rule the states would still be subnormal here.
          const state = new Float64Array(2), y = new Float64Array(64 * 12010);
          runScalar(SLOW, 1, state, 0, input[0], 0, y, 0, y.length);
          assert.ok(state.some((v) => v !== 0 && Math.abs(v) < 2.2250738585072014e-308), `states ${state}`);
          for (const o of out) assert.ok(o.subarray(-64).every((v) => Object.is(v, 0)), 'the end is exactly 0');
      },
      steps: [['list', SLOW], ...plays(10), ...plays(12000), ['list', [...SLOW, ...D]], ...plays(10), ['bypass', 1],
          ...plays(20)] },
    { what: 'input in the subnormal numbers', filter: [1, 48000, 64], scale: 1e-310,
      steps: [['list', FULL], ...plays(20), ['list', SLOW], ...plays(20)] },
];

function framesOf(s) {
    return s.steps.reduce((n, step) => n + (step[0] === 'play' ? step[1] : 0), 0);
}

function inputOf(s, index) {
    const [channels] = s.filter, n = framesOf(s);
    return Array.from({ length: channels }, (_, c) => {
        const x = s.silence?.includes(c) ? new Float64Array(n) : noise(n, 100 * index + c + 1, s.scale ?? 0.8);
        if (s.quietAfter !== undefined) x.fill(0, s.quietAfter);
        for (const [ch, at, v] of s.poke ?? []) if (ch === c) x[at] = v;
        return x;
    });
}

function playC(s, index, input) {
    const name = join(WORK, `mirror${index}`);
    const lines = [`filter ${s.filter.join(' ')}`, ...s.steps.map((step) =>
        step[0] === 'list' ? ['list', ...step[1].map(String)].join(' ') : step.join(' '))];
    writeFileSync(`${name}.txt`, lines.join('\n') + '\n');
    writeFileSync(`${name}.in`, Buffer.concat(input.map((x) => Buffer.from(x.buffer))));
    const printed = execFileSync(DRIVER, [`${name}.txt`, `${name}.in`, `${name}.out`], { encoding: 'utf8' });
    const bytes = readFileSync(`${name}.out`), n = framesOf(s);
    const all = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
    return {
        out: input.map((_, c) => all.subarray(c * n, (c + 1) * n)),
        reports: printed.split('\n').filter(Boolean),
    };
}

// Crossed, each channel's output is written over the next channel's input
// (over its own when there is one channel), as a host may hand the filter.
function playJs(s, input, crossed = false) {
    const [channels, rate, vector] = s.filter, n = framesOf(s);
    const f = new Filter(channels, rate, vector);
    const out = input.map(() => new Float64Array(n).fill(-1));
    const reports = [];
    let at = 0, played = 0;
    for (const [word, a, b] of s.steps) {
        if (word === 'list') f.setCascade(a, a.length / 5);
        else if (word === 'bypass') f.setBypass(a !== 0);
        else if (word === 'clear') f.clear();
        else if (word === 'start') f.start(a, b);
        else if (word === 'play') {
            let blown;
            if (crossed) {
                const ins = input.map((x) => x.slice(at, at + a));
                const outs = ins.map((_, c) => ins[(c + 1) % channels]);
                blown = f.process(ins, outs, 0, a);
                outs.forEach((y, c) => out[c].set(y, at));
            } else {
                blown = f.process(input, out, at, a);
            }
            for (let i = 0; i < blown.count; ++i) reports.push(`overflow ${played} ${blown.channel[i]}`);
            at += a;
            ++played;
        }
    }
    return { out, reports };
}

const bits = (x) => new BigUint64Array(x.buffer, x.byteOffset, x.length);

test('the page\'s filter gives biquads~\'s samples bit for bit, changes included', { skip: !DRIVER && 'BIQUADS_PLAY_SCRIPT names no driver' }, async (t) => {
    for (const [index, s] of SCENARIOS.entries()) {
        await t.test(s.what, () => {
            const input = inputOf(s, index);
            const want = playC(s, index, input);
            let heard = false;
            for (const crossed of [false, true]) {
                const got = playJs(s, input, crossed), how = crossed ? ' (outputs over inputs)' : '';
                assert.deepEqual(got.reports, want.reports, `the overflows reported${how}`);
                for (let c = 0; c < input.length; ++c) {
                    const w = bits(want.out[c]), g = bits(got.out[c]);
                    for (let i = 0; i < w.length; ++i)
                        if (w[i] !== g[i])
                            assert.fail(`channel ${c}, sample ${i}${how}: ${got.out[c][i]}, not ${want.out[c][i]}`);
                    heard ||= want.out[c].some((v) => v !== 0);
                }
            }
            assert.ok(heard, 'something came out');
            s.check?.(want, input);
        });
    }
});
