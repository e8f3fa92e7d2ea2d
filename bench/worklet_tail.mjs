// The page's filter (web/cascade.js) in node on a -12 dB peak at
// 20 Hz, Q 50, at 48 kHz, in vectors of 64: over a second of loud noise,
// and over the silence after it once twenty minutes of silence have let
// the states decay as far as they go. With the subnormal rule the silent
// tail costs no more than the loud part. Not a test: run it with
//   node bench/worklet_tail.mjs
import { Filter } from '../web/cascade.js';

const RATE = 48000, VECTOR = 64, VECTORS = 100000, ROUNDS = 5;
const w = 2 * Math.PI * 20 / RATE, amp = 10 ** (-12 / 40), alpha = Math.sin(w) / (2 * 50), a0 = 1 + alpha / amp;
const peak = [(1 + alpha * amp) / a0, -2 * Math.cos(w) / a0, (1 - alpha * amp) / a0, -2 * Math.cos(w) / a0,
    (1 - alpha / amp) / a0];

function noise(n) {
    let s = 1;
    const out = new Float64Array(n);
    for (let i = 0; i < n; ++i) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        out[i] = (s / 4294967296 - 0.5) * 0.8;
    }
    return out;
}

// The best time of a vector, in ns, and the last output sample.
function measure(silent) {
    const f = new Filter(1, RATE, VECTOR);
    f.setCascade(peak, 1);
    const second = RATE - RATE % VECTOR, loud = [noise(second)], out = [new Float64Array(second)];
    const quiet = [new Float64Array(VECTOR)], after = [new Float64Array(VECTOR)];
    for (let t = 0; t < second; t += VECTOR) f.process(loud, out, t, VECTOR);
    if (silent) for (let t = 0; t < 20 * 60 * RATE; t += VECTOR) f.process(quiet, after, 0, VECTOR);
    let best = Infinity;
    for (let r = 0; r < ROUNDS; ++r) {
        const t0 = performance.now();
        for (let v = 0; v < VECTORS; ++v)
            if (silent) f.process(quiet, after, 0, VECTOR);
            else f.process(loud, out, (v * VECTOR) % second, VECTOR);
        best = Math.min(best, (performance.now() - t0) / VECTORS * 1e6);
    }
    return { ns: best, last: silent ? after[0][VECTOR - 1] : out[0][VECTOR - 1] };
}

const loud = measure(false), tail = measure(true);
console.log(`cascade.js, one -12 dB peak at 20 Hz, Q 50, vectors of ${VECTOR}, best of ${ROUNDS} x ${VECTORS}:`);
console.log(`  loud noise ${loud.ns.toFixed(0)} ns a vector; the silent tail ${tail.ns.toFixed(0)} ns (last sample ${tail.last})`);
