// The page's sound worklet (web/sound-worklet.js) in node, with the
// little of the audio worklet scope it uses stood in: its filtered output
// (output 1) is cascade.js's filter in vectors of 64 rounded to float32, a
// double beyond the float32 range comes out as the largest float32 of its
// sign (and the page hears of it once), and it refuses the lists biquads~
// refuses, with biquads~'s reasons. Its sound (output 0) is that times the
// volume, 2 ms later, and never beyond -0.3 dBFS however loud the cascade.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Filter } from '../../../web/cascade.js';
import { Limiter } from '../../../web/limiter.js';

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

// Plays quanta of 128 frames through the worklet, with the volume given as
// the browser gives a parameter (one value, or one a frame); channels
// missing from the input are left out of it, as a browser does with
// nothing connected. The filtered output, and the sound in `.sound`.
function render(worklet, input, frames, channels = 2, volume = new Float32Array([1])) {
    const filtered = Array.from({ length: channels }, () => new Float32Array(frames));
    const sound = Array.from({ length: channels }, () => new Float32Array(frames));
    for (let at = 0; at < frames; at += 128) {
        const outputs = [0, 1].map(() => Array.from({ length: channels }, () => new Float32Array(128)));
        worklet.process([input.map((x) => x.subarray(at, at + 128))], outputs, { volume });
        outputs[0].forEach((q, c) => sound[c].set(q, at));
        outputs[1].forEach((q, c) => filtered[c].set(q, at));
    }
    filtered.sound = sound;
    return filtered;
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

// -0.3 dBFS, and the look-ahead of 2 ms at 48 kHz.
const CEILING = 10 ** (-0.3 / 20);
const DELAY = 0.002 * 48000;

// Uniform noise over the whole of [-1, 1).
function fullScale(n, seed) {
    return noise(n, seed).map((v) => v / 0.4);
}

// A +40 dB peak at 1 kHz, Q 1, at 48 kHz (the cookbook's peaking
// equaliser), as a0 a1 a2 b1 b2 over the denominator's leading term.
function peak40() {
    const A = 10 ** (40 / 40), w = 2 * Math.PI * 1000 / 48000, alpha = Math.sin(w) / 2;
    const d = 1 + alpha / A;
    return [(1 + alpha * A) / d, -2 * Math.cos(w) / d, (1 - alpha * A) / d, -2 * Math.cos(w) / d, (1 - alpha / A) / d];
}

test('the sound never goes beyond -0.3 dBFS, and reaches it when the cascade is loud', (t) => {
    const frames = 48000 - 48000 % 128;
    const square = new Float32Array(frames).map((_, i) => (i % 200 < 100 ? 1 : -1));
    const broken = fullScale(frames, 9).map((v, i) => (i % 97 === 0 ? NaN : i % 89 === 0 ? -Infinity : i % 83 === 0 ? Infinity : v));
    const cases = [
        { what: '+40 dB of gain on full-scale noise', list: [100, 0, 0, 0, 0], input: [fullScale(frames, 5), fullScale(frames, 6)] },
        { what: 'a +40 dB peak at 1 kHz on full-scale noise', list: peak40(), input: [fullScale(frames, 7), fullScale(frames, 8)] },
        { what: 'a full-scale square wave', list: [1, 0, 0, 0, 0], input: [square, square] },
        { what: 'a gain of 1e300', list: [1e300, 0, 0, 0, 0], input: [fullScale(frames, 3), fullScale(frames, 4)] },
        { what: 'noise with NaN and infinities in it, +40 dB', list: [100, 0, 0, 0, 0], input: [broken, fullScale(frames, 10)] },
    ];
    for (const c of cases) {
        const { sound } = render(makeWorklet(c.list), c.input, frames);
        let largest = 0;
        for (const y of sound)
            for (const v of y) {
                if (!Number.isFinite(v)) assert.fail(`${c.what}: ${v} in the sound`);
                largest = Math.max(largest, Math.abs(v));
            }
        t.diagnostic(`${c.what}: largest |sample| ${largest}`);
        assert.ok(largest <= CEILING, `${c.what}: ${largest}`);
        assert.ok(largest > 0.99 * CEILING, `${c.what}: the limiter held it down to ${largest}`);
    }
});

test('a full-scale click comes out 2 ms later at the ceiling, the gain ramping down before it and up slowly after', () => {
    // The click on a floor of 0.01, which shows the gain on every sample.
    const frames = 128 * 20, at = 600, floor = new Float32Array(frames).fill(0.01);
    floor[at] = 1;
    const filtered = render(makeWorklet([1, 0, 0, 0, 0]), [floor, floor], frames);
    const y = filtered.sound[0];
    assert.ok(y[at + DELAY] <= CEILING && y[at + DELAY] > CEILING - 1e-7, `the click came out as ${y[at + DELAY]}`);
    const gain = (k) => y[at + k + DELAY] / filtered[0][at + k];
    // float32 rounding of the output leaves the gain good to about 1e-7.
    const near = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-6, `${what}: ${got}, not ${want}`);
    const limit = Math.fround(CEILING);
    for (let k = -300; k < -DELAY; ++k) near(gain(k), 1, `gain ${k} samples before`);
    // Over the look-ahead a straight ramp from 1 down to what the click
    // needs, reached the sample before it.
    for (let k = -DELAY; k < 0; ++k) near(gain(k), 1 - (1 - limit) * (k + DELAY + 1) / DELAY, `gain ${k} samples before`);
    for (let k = 1; k < 1200; ++k) {
        assert.ok(gain(k) >= gain(k - 1) - 1e-6, `the gain falls again ${k} samples after`);
        assert.ok(gain(k) < 1, `${k} samples after the gain is back at 1`);
    }
    // 10 ms after, it has come less than half the way back.
    assert.ok(gain(480) < 1 - (1 - limit) / 2, `10 ms after, the gain is ${gain(480)}`);
    assert.ok(y.every((v) => v <= CEILING));
});

test('the limiter by itself takes what is not finite as silence', () => {
    const limiter = new Limiter(2, 48000), n = 400;
    const ins = [new Float64Array(n).fill(5), new Float64Array(n).fill(0.5)];
    for (let i = 0; i < n; i += 3) ins[0][i] = [NaN, Infinity, -Infinity][i % 9 / 3];
    const outs = [new Float32Array(n), new Float32Array(n)];
    limiter.process(ins, outs, 0, n);
    const delay = 96;
    for (let i = delay; i < n; ++i) {
        const k = i - delay;
        // 5 needs a gain of the ceiling over 5: infinity does not push it
        // further down, nor does NaN break it.
        const want0 = k % 3 === 0 ? 0 : Math.fround(CEILING), want1 = Math.fround(0.5 * CEILING / 5);
        if (i > 2 * delay && (Math.abs(outs[0][i] - want0) > 1e-6 || Math.abs(outs[1][i] - want1) > 1e-6))
            assert.fail(`sample ${i}: ${outs[0][i]} ${outs[1][i]}, not ${want0} ${want1}`);
        if (!(Math.abs(outs[0][i]) <= CEILING)) assert.fail(`sample ${i}: ${outs[0][i]}`);
    }
});

test('below the ceiling the sound is the filtered output times the volume, 2 ms later', () => {
    // Powers of two, so that the product is exact; one a frame, as an
    // automation hands them.
    const ramp = new Float32Array(128).map((_, i) => 2 ** -(i % 4));
    const cases = [
        { what: 'at full volume', volume: new Float32Array([1]), at: () => 1 },
        { what: 'at half volume', volume: new Float32Array([0.5]), at: () => 0.5 },
        { what: 'with a volume for each frame', volume: ramp, at: (i) => ramp[i % 128] },
    ];
    const list = [0.0675, 0.135, 0.0675, -1.1430, 0.4128, 1.05, -1.8, 0.8, -1.8, 0.85];
    const frames = 128 * 100;
    for (const c of cases) {
        const filtered = render(makeWorklet(list), [noise(frames, 11), noise(frames, 12)], frames, 2, c.volume);
        assert.ok(filtered.every((y) => y.every((v) => Math.abs(v) < CEILING)), 'the test stays below the ceiling');
        assert.ok(filtered[0].some((v) => Math.abs(v) > 0.1), 'and is not silent');
        for (let ch = 0; ch < 2; ++ch)
            for (let i = 0; i < frames; ++i) {
                const want = i < DELAY ? 0 : filtered[ch][i - DELAY] * c.at(i);
                if (filtered.sound[ch][i] !== want) assert.fail(`${c.what}: channel ${ch}, sample ${i}: ${filtered.sound[ch][i]}, not ${want}`);
            }
    }
});

test('after a loud passage the gain comes back slowly, and then all the way', () => {
    // Noise 12 dB above the ceiling for half a second, then 8 dB below it.
    const frames = 3 * 48000 - 3 * 48000 % 128, loud = 48000 / 2;
    const input = [noise(frames, 13), noise(frames, 14)].map((c) => c.map((v, i) => (i < loud ? 4 * v : v)));
    const filtered = render(makeWorklet([1, 0, 0, 0, 0]), input, frames);
    const gain = (from, to) => {
        let got = 0, had = 0;
        for (let i = from; i < to; ++i) {
            got += filtered.sound[0][i + DELAY] ** 2;
            had += filtered[0][i] ** 2;
        }
        return Math.sqrt(got / had);
    };
    // 20 ms after the end of the loud passage the gain is still on its way up.
    assert.ok(gain(loud + 960, loud + 1200) < 0.95, `${gain(loud + 960, loud + 1200)}`);
    for (let ch = 0; ch < 2; ++ch)
        for (let i = 2 * 48000; i < frames - DELAY; ++i)
            if (filtered.sound[ch][i + DELAY] !== filtered[ch][i]) assert.fail(`channel ${ch}, sample ${i}: still limited`);
});
