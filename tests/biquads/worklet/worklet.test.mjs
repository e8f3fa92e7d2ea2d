// The page's sound worklet (web/sound-worklet.js) in node, with the
// little of the audio worklet scope it uses stood in: what it hands the
// browser is cascade.js's filter in vectors of 64 rounded to float32, a
// double beyond the float32 range comes out as the largest float32 of its
// sign (and the page hears of it once), and it refuses the lists biquads~
// refuses, with biquads~'s reasons.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Filter } from '../../../web/cascade.js';

let registered = null;
globalThis.sampleRate = 48000;
globalThis.AudioWorkletProcessor = class {
    constructor() {
        this.port = { messages: [], postMessage(m) { this.messages.push(m); } };
    }
};
globalThis.registerProcessor = (name, processor) => { registered = { name, processor }; };
const { FLT_MAX } = await import('../../../web/sound-worklet.js');

function makeWorklet(list, channels = 2) {
    assert.equal(registered?.name, 'tavlin-cascade');
    return new registered.processor({ outputChannelCount: [channels], processorOptions: { list, vector: 64 } });
}

function noise(n, seed) {
    let s = seed >>> 0;
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        out[i] = (s / 4294967296 - 0.5) * 0.8;
    }
    return out;
}

// Plays quanta of 128 frames through the worklet; channels missing from
// the input are left out of it, as a browser does with nothing connected.
function render(worklet, input, frames, channels = 2) {
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    for (let at = 0; at < frames; at += 128) {
        const quantum = Array.from({ length: channels }, () => new Float32Array(128));
        worklet.process([input.map((x) => x.subarray(at, at + 128))], [quantum]);
        quantum.forEach((q, c) => out[c].set(q, at));
    }
    return out;
}

const reports = (w) => w.port.messages.filter((m) => m.type === 'report').map((m) => m.text);

test('the worklet hands out cascade.js\'s doubles rounded to float32, in vectors of 64', () => {
    const list = [0.0675, 0.135, 0.0675, -1.1430, 0.4128, 1.05, -1.8, 0.8, -1.8, 0.85];
    const frames = 128 * 40, input = [noise(frames, 1), noise(frames, 2)];
    const got = render(makeWorklet(list), input, frames);
    const f = new Filter(2, 48000, 64);
    f.setCascade(list, 2);
    const x = input.map((c) => Float64Array.from(c)), y = x.map((c) => new Float64Array(c.length));
    for (let at = 0; at < frames; at += 64) f.process(x, y, at, 64);
    for (let c = 0; c < 2; ++c)
        for (let i = 0; i < frames; ++i)
            if (got[c][i] !== Math.fround(y[c][i])) assert.fail(`channel ${c}, sample ${i}: ${got[c][i]}, not ${Math.fround(y[c][i])}`);
    assert.ok(got[0].some((v) => v !== 0));
});

test('beyond the float32 range the worklet clamps to the largest float32 and says so once', () => {
    assert.equal(Math.fround(FLT_MAX), FLT_MAX);
    assert.equal(Math.fround(FLT_MAX * (1 + 2 ** -23)), Infinity, 'just beyond it a float32 is infinite');
    // A gain of 1e300 on noise, and noise through poles at radius 1.1, whose
    // states pass every finite double before they overflow.
    const cases = [
        { what: 'a gain of 1e300', list: [1e300, 0, 0, 0, 0], overflows: 0 },
        { what: 'poles outside the unit circle', list: [1, 0, 0, -2.2 * Math.cos(1), 1.21], overflows: 1 },
    ];
    for (const c of cases) {
        const frames = 48000 - 48000 % 128, w = makeWorklet(c.list);
        const out = render(w, [noise(frames, 3), noise(frames, 4)], frames);
        let top = 0, bottom = 0, infinite = 0;
        for (const y of out)
            for (const v of y) {
                if (v === FLT_MAX) ++top;
                if (v === -FLT_MAX) ++bottom;
                if (!Number.isFinite(v)) ++infinite;
            }
        assert.equal(infinite, 0, c.what);
        assert.ok(top > 100 && bottom > 100, `${c.what}: ${top} at the top, ${bottom} at the bottom`);
        const said = reports(w);
        assert.equal(said.filter((t) => t.includes('32-bit floats')).length, 1, `${c.what}: ${said.join('; ')}`);
        assert.equal(said.filter((t) => t.includes('overflowed on channel 0')).length, c.overflows, c.what);
    }
    // Within the range nothing is said.
    const w = makeWorklet([3e38, 0, 0, 0, 0]);
    render(w, [new Float32Array(1280).fill(1), new Float32Array(1280).fill(-1)], 1280);
    assert.deepEqual(reports(w), []);
});

test('the worklet refuses what biquads~ refuses, and the cascade plays on', () => {
    const cases = [
        { list: [1, 2, 3], why: 'a cascade takes five numbers a section (a0 a1 a2 b1 b2), not 3' },
        { list: new Array(125).fill(0), why: 'a cascade has at most 24 sections (120 numbers), not 25' },
        { list: [1, 0, 'x', 0, 0], why: 'number 3 of the cascade is not a number' },
        { list: [1, 0, 0, 0, Infinity], why: 'number 5 of the cascade is not finite' },
        { list: [NaN, 0, 0, 0, 0], why: 'number 1 of the cascade is not finite' },
        { list: 'gain', why: 'a cascade is a list of numbers' },
    ];
    const w = makeWorklet([0.5, 0, 0, 0, 0]);
    for (const c of cases) w.hear({ type: 'list', list: c.list });
    assert.deepEqual(w.port.messages.map((m) => m.text), cases.map((c) => c.why));
    // One channel connected of two: the other hears silence.
    const out = render(w, [new Float32Array(256).fill(1)], 256);
    assert.ok(out[0].every((v) => v === 0.5) && out[1].every((v) => v === 0));
});
