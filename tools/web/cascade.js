// The cascade filter that the page's sound runs through: the same
// transposed direct form II sections, the same settings, fades and
// blow-up rule as the host's biquads~ box (docs/sound.md says it exactly),
// line for line, so that both give the same samples. Plain JavaScript with
// no DOM, so that the audio worklet and node's tests can both load it.
// JavaScript rounds every operation to double on its own, which is what
// the box's code is built to do.

export const MAX_SECTIONS = 24;

// The raised cosine's sine, as a polynomial every language computes alike.
const C3 = -0.16666666666666666, C5 = 0.008333333333333333, C7 = -0.0001984126984126984;
const C9 = 2.7557319223985893e-06, C11 = -2.505210838544172e-08, C13 = 1.6059043836821613e-10;
const C15 = -7.647163731819816e-13, C17 = 2.8114572543455206e-15, C19 = -8.22063524662433e-18;

// The gain of the new setting at the j-th sample of a fade of length L.
export function fadeGain(j, L) {
    const u = (2 * j + 1 - L) / (2 * L);
    const x = 3.141592653589793 * u;
    const x2 = x * x;
    let p = C19;
    p = p * x2 + C17;
    p = p * x2 + C15;
    p = p * x2 + C13;
    p = p * x2 + C11;
    p = p * x2 + C9;
    p = p * x2 + C7;
    p = p * x2 + C5;
    p = p * x2 + C3;
    const s = x + x * (x2 * p);
    return 0.5 + 0.5 * s;
}

export function fadeLength(rate) {
    return Math.max(1, Math.floor(rate / 100 + 0.5));
}

// Why a coefficient list cannot be a cascade, or null when it can.
export function refusal(list) {
    if (!Array.isArray(list) && !ArrayBuffer.isView(list)) return 'a cascade is a list of numbers';
    if (list.length % 5 !== 0) return 'a cascade takes five numbers per section';
    if (list.length > 5 * MAX_SECTIONS) return `a cascade has at most ${MAX_SECTIONS} sections`;
    for (const v of list)
        if (typeof v !== 'number' || !Number.isFinite(v)) return 'a cascade takes finite numbers only';
    return null;
}

function makeCascade(list, channels) {
    const n = list.length / 5;
    return {
        n,
        coefs: Float64Array.from(list),
        states: Array.from({ length: channels }, () => new Float64Array(2 * n)),
        reported: false,
        ran: false,
    };
}

// One channel's first `count` samples through a cascade, in place: x
// holds the input and receives the output.
function runCascade(c, ch, x, count) {
    const k = c.coefs, s = c.states[ch];
    for (let i = 0; i < c.n; ++i) {
        const a0 = k[5 * i], a1 = k[5 * i + 1], a2 = k[5 * i + 2], b1 = k[5 * i + 3], b2 = k[5 * i + 4];
        let s1 = s[2 * i], s2 = s[2 * i + 1];
        for (let t = 0; t < count; ++t) {
            const v = x[t];
            const y = a0 * v + s1;
            s1 = (a1 * v - b1 * y) + s2;
            s2 = a2 * v - b2 * y;
            x[t] = y;
        }
        s[2 * i] = s1;
        s[2 * i + 1] = s2;
    }
    c.ran = true;
}

// A filter of `channels` channels that processes vectors of `vector`
// samples at `rate`. `report(text)` hears what the box would print on its
// console.
export class CascadeFilter {
    constructor({ channels = 1, vector = 64, rate = 44100, list = [], report = () => {} } = {}) {
        this.channels = channels;
        this.vector = vector;
        this.report = report;
        this.length = fadeLength(rate);
        this.current = { cascade: makeCascade([], channels), bypass: false };
        this.old = null;       // the setting faded from, while a fade runs
        this.position = 0;     // samples of the fade done
        this.waiting = null;   // the latest accepted list not yet playing
        this.wanted = false;   // the bypass flag asked for
        this.clearAsked = false;
        this.started = true;   // audio has just started: a waiting change applies at once
        this.scratch = Array.from({ length: channels }, () => new Float64Array(vector));
        this.scratchOld = Array.from({ length: channels }, () => new Float64Array(vector));
        if (list.length) this.setList(list);
    }

    // Returns the reason when the list is refused (the cascade plays on).
    setList(list) {
        const why = refusal(list);
        if (why) return why;
        this.waiting = Array.from(list);
        return null;
    }

    setBypass(on) {
        this.wanted = Boolean(on);
    }

    clear() {
        this.clearAsked = true;
    }

    get fading() {
        return this.old !== null;
    }

    changeWaits() {
        return this.waiting !== null || this.wanted !== this.current.bypass;
    }

    startVector() {
        if (this.clearAsked) {
            this.clearAsked = false;
            for (const s of this.current.cascade.states) s.fill(0);
            if (this.old) for (const s of this.old.cascade.states) s.fill(0);
        }
        if (this.started) {
            this.started = false;
            if (this.changeWaits()) {
                const cascade = this.waiting ? makeCascade(this.waiting, this.channels) : this.current.cascade;
                for (const s of cascade.states) s.fill(0);
                this.current = { cascade, bypass: this.wanted };
                this.waiting = null;
            }
        } else if (!this.old && this.changeWaits()) {
            let cascade = this.current.cascade;
            if (this.waiting) {
                cascade = makeCascade(this.waiting, this.channels);
                const from = this.current.cascade;
                for (let ch = 0; ch < this.channels; ++ch)
                    cascade.states[ch].set(from.states[ch].subarray(0, 2 * Math.min(from.n, cascade.n)));
            }
            this.old = this.current;
            this.current = { cascade, bypass: this.wanted };
            this.position = 0;
            this.waiting = null;
        }
    }

    // Processes one vector: samples offset .. offset + count - 1 of
    // inputs[ch] into the same samples of outputs[ch] (count at most the
    // vector size); a missing input channel is silence.
    processVector(inputs, outputs, offset, count) {
        this.startVector();
        const cur = this.current, old = this.old;
        const shared = old !== null && old.cascade === cur.cascade;
        // Samples of this vector that lie within the fade.
        const fadeEnd = old ? Math.min(count, this.length - this.position) : 0;
        for (let ch = 0; ch < this.channels; ++ch) {
            const input = inputs[ch];
            const out = this.scratch[ch], o = this.scratchOld[ch];
            for (let t = 0; t < count; ++t) out[t] = input ? input[offset + t] : 0;
            if (old && !shared) {
                for (let t = 0; t < fadeEnd; ++t) o[t] = out[t];
                runCascade(old.cascade, ch, o, fadeEnd);
                if (old.bypass) for (let t = 0; t < fadeEnd; ++t) o[t] = input ? input[offset + t] : 0;
            }
            runCascade(cur.cascade, ch, out, count);
            const result = outputs[ch];
            for (let t = 0; t < count; ++t) {
                const x = input ? input[offset + t] : 0;
                let n = cur.bypass ? x : out[t];
                if (t < fadeEnd) {
                    const before = shared ? (old.bypass ? x : out[t]) : o[t];
                    let d = n - before;
                    d = fadeGain(this.position + t, this.length) * d;
                    n = before + d;
                }
                result[offset + t] = Number.isFinite(n) ? n : 0;
            }
        }
        this.endVector(fadeEnd);
    }

    endVector(fadeDone) {
        this.checkStates(this.current.cascade);
        if (this.old && this.old.cascade !== this.current.cascade) this.checkStates(this.old.cascade);
        if (this.old) {
            this.position += fadeDone;
            if (this.position >= this.length) this.old = null;
        }
    }

    // A channel whose state is no longer finite starts again from zero;
    // each cascade says so once.
    checkStates(c) {
        if (!c.ran) return;
        c.ran = false;
        for (let ch = 0; ch < this.channels; ++ch) {
            const s = c.states[ch];
            if (s.every(Number.isFinite)) continue;
            s.fill(0);
            if (!c.reported) {
                c.reported = true;
                this.report(`the filter's state overflowed on channel ${ch} and was reset`);
            }
        }
    }

    // Processes any number of samples in vectors of the filter's size.
    process(inputs, outputs, frames) {
        for (let start = 0; start < frames; start += this.vector)
            this.processVector(inputs, outputs, start, Math.min(this.vector, frames - start));
    }
}
