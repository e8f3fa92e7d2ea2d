// The filter that the page's sound runs through: host/biquads/filter.cpp,
// with the plain loop of host/biquads/biquads.cpp, in JavaScript. The same
// functions by the same names (in this language's case), in the same
// order, making the same checks, so that both give the same samples bit
// for bit; docs/sound.md says what they do. Plain JavaScript with no DOM,
// so that the audio worklet and node's tests can both load it. JavaScript
// rounds every operation to double on its own, which is what the box's
// code is built to do.
//
// Where C++ hands out pointers, this hands out an array and an offset into
// it. Everything is allocated when a filter is made and when audio starts
// (start); a message or a vector allocates nothing.

export const TAVLIN_SECTIONS = 24;
export const MAX_CHANNELS = 64;
// Two states a section, s1 then s2, for each section of a channel.
export const STATES = 2 * TAVLIN_SECTIONS;
// a0 a1 a2 b1 b2 of a section, one after the other.
export const COEFFICIENTS = 5;

const DEFAULT_RATE = 44100;
const LONGEST_FADE = 100000000;
const LONGEST_VECTOR = 8192;
const PI = 3.141592653589793;
// (-1)^m / (2m + 1)!, for the sine's Taylor series up to x^19.
const C3 = -0.16666666666666666, C5 = 0.008333333333333333, C7 = -0.0001984126984126984;
const C9 = 2.7557319223985893e-06, C11 = -2.505210838544172e-08, C13 = 1.6059043836821613e-10;
const C15 = -7.647163731819816e-13, C17 = 2.8114572543455206e-15, C19 = -8.22063524662433e-18;
// The smallest normal double.
const SMALLEST_NORMAL = 2.2250738585072014e-308;

function clamp(v, low, high) {
    return v < low ? low : v > high ? high : v;
}

function finiteRow(s, at, n) {
    for (let i = 0; i < n; ++i)
        if (!Number.isFinite(s[at + i])) return false;
    return true;
}

// A state that has decayed below the smallest normal double becomes 0: in
// silence rounding would hold it there for ever, and arithmetic on
// subnormal numbers is slow. Zero is left as it is, sign and all.
function flushSubnormal(s, at, n) {
    for (let i = 0; i < n; ++i) {
        const v = s[at + i];
        if (v !== 0 && Math.abs(v) < SMALLEST_NORMAL) s[at + i] = 0;
    }
}

function pointRows(block, channels, stride) {
    return Array.from({ length: channels }, (_, c) => block.subarray(c * stride, (c + 1) * stride));
}

// Sends what is not finite out as 0: v - v is 0 exactly when v is finite.
// (filter.cpp keeps this one just before run_part, its only caller.)
function finiteOnly(o, at, n) {
    for (let i = at; i < at + n; ++i) o[i] = o[i] - o[i] === 0 ? o[i] : 0;
}

// biquads.cpp's run_scalar: n samples of input from inAt on through the
// sections, into out from outAt on; state holds 2 * sections values from
// at on. Section by section over the samples rather than sample by sample
// through the sections: each section does the same operations on the same
// values in the same order either way, and its states stay in locals.
// input and out may be the same array at the same offset.
export function runScalar(k, sections, state, at, input, inAt, out, outAt, n) {
    let from = input, fromAt = inAt;
    for (let j = 0; j < sections; ++j) {
        const a0 = k[5 * j], a1 = k[5 * j + 1], a2 = k[5 * j + 2], b1 = k[5 * j + 3], b2 = k[5 * j + 4];
        let s1 = state[at + 2 * j], s2 = state[at + 2 * j + 1];
        for (let i = 0; i < n; ++i) {
            const x = from[fromAt + i];
            const y = a0 * x + s1;
            s1 = a1 * x - b1 * y + s2;
            s2 = a2 * x - b2 * y;
            out[outAt + i] = y;
        }
        state[at + 2 * j] = s1;
        state[at + 2 * j + 1] = s2;
        from = out;
        fromAt = outAt;
    }
    if (sections === 0 && (out !== input || outAt !== inAt))
        for (let i = 0; i < n; ++i) out[outAt + i] = input[inAt + i];
}

// biquads.cpp's run on the plain path: channel c reads n samples of
// input[c] from inAt[c] on and writes out[c] from outAt[c] on, with its
// states in state[c].
function run(k, sections, state, input, inAt, out, outAt, channels, n) {
    for (let c = 0; c < channels; ++c) runScalar(k, sections, state[c], 0, input[c], inAt[c], out[c], outAt[c], n);
}

// The crossfade's weight of the new setting at sample j (0 <= j < length)
// of a fade of length samples: a raised cosine, (1 - cos(pi (j + 1/2) /
// length)) / 2, computed from a polynomial so that every language that
// rounds each operation gets the same double.
export function fadeWeight(j, length) {
    const u = (2 * j + 1 - length) / (2 * length);
    const x = PI * u;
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

// The fade's length at a sample rate: 10 ms, at least one sample. A rate
// that is not a positive finite number counts as 44100.
export function fadeLength(rate) {
    if (!(rate > 0) || !Number.isFinite(rate)) rate = DEFAULT_RATE;
    const samples = Math.floor(rate / 100 + 0.5);
    if (samples < 1) return 1;
    return samples > LONGEST_FADE ? LONGEST_FADE : samples;
}

function makeCascade(channels) {
    const states = new Float64Array(channels * STATES);
    return {
        sections: 0,
        k: new Float64Array(COEFFICIENTS * TAVLIN_SECTIONS),
        reported: false,
        states,
        rows: pointRows(states, channels, STATES),  // each channel's states
    };
}

// What biquads~ plays: a setting (a cascade with its states, and the bypass
// flag), the change that waits for the next vector, the crossfade from one
// setting to the next, clear, the reset of a state that overflows and of
// one that has decayed below the normal doubles.
export class Filter {
    // Allocates all that the filter will use for vectors of up to
    // vectorsize samples; longer vectors are processed in parts.
    constructor(channels, rate, vectorsize = 64) {
        this.channels = clamp(Math.trunc(channels) || 1, 1, MAX_CHANNELS);
        this.fadeSamples = fadeLength(rate);
        this.capacity = 0;
        this.slots = [makeCascade(this.channels), makeCascade(this.channels)];
        this.current = 0;
        this.old = -1;  // the old setting's cascade during a fade, or -1
        this.fading = false;
        this.fadePosition = 0;
        this.bypass = false;
        this.oldBypass = false;
        this.listWaits = false;
        this.waitingSections = 0;
        this.waiting = new Float64Array(COEFFICIENTS * TAVLIN_SECTIONS);
        this.wantedBypass = false;
        this.clearWaits = false;
        this.started = false;  // a vector has run since start()
        // Channels that overflowed during a vector and are to be reported
        // (the first time for their cascade): what process returns.
        this.blowups = { count: 0, channel: [0, 0] };
        // One part of a vector: where each channel's input and output are.
        this.inRows = new Array(this.channels).fill(null);
        this.inAt = new Int32Array(this.channels);
        this.outRows = new Array(this.channels).fill(null);
        this.outAt = new Int32Array(this.channels);
        this.zeroAt = new Int32Array(this.channels);  // the scratch rows start at 0
        this.start(rate, vectorsize);
    }

    // Messages. None of them allocates. A cascade waits for the next
    // vector; list holds a0 a1 a2 b1 b2 of each of sections sections (0 to
    // TAVLIN_SECTIONS), finite numbers (the box has checked them).
    setCascade(list, sections) {
        this.waitingSections = clamp(sections, 0, TAVLIN_SECTIONS);
        for (let i = 0; i < COEFFICIENTS * this.waitingSections; ++i) this.waiting[i] = list[i];
        this.listWaits = true;
    }

    setBypass(on) {
        this.wantedBypass = Boolean(on);
    }

    clear() {
        this.clearWaits = true;
    }

    // Audio starts at a rate with vectors of up to vectorsize samples:
    // every state is zero and the next vector applies a waiting change
    // without a fade. May allocate.
    start(rate, vectorsize) {
        this.fadeSamples = fadeLength(rate);
        const wanted = clamp(Math.trunc(vectorsize) || 1, 1, LONGEST_VECTOR);
        if (wanted > this.capacity) {
            this.capacity = wanted;
            const size = this.channels * this.capacity;
            this.dry = new Float64Array(size);
            this.wet = new Float64Array(size);
            this.oldWet = new Float64Array(size);
            this.weights = new Float64Array(this.capacity);
            this.dryRows = pointRows(this.dry, this.channels, this.capacity);
            this.wetRows = pointRows(this.wet, this.channels, this.capacity);
            this.oldWetRows = pointRows(this.oldWet, this.channels, this.capacity);
        }
        for (const c of this.slots) c.states.fill(0);
        this.fading = false;
        this.old = -1;
        this.started = false;
    }

    // The waiting change becomes the setting that plays; with a fade, the
    // one that played stays as the old setting until the fade ends.
    applyWaiting() {
        const from = this.slots[this.current];
        let next = this.current;
        if (this.listWaits) {
            next = 1 - this.current;
            const to = this.slots[next];
            to.sections = this.waitingSections;
            for (let i = 0; i < COEFFICIENTS * to.sections; ++i) to.k[i] = this.waiting[i];
            to.reported = false;
            const kept = Math.min(from.sections, to.sections);
            for (let c = 0; c < this.channels; ++c) {
                const d = to.rows[c];
                d.fill(0);
                if (this.started) for (let i = 0; i < 2 * kept; ++i) d[i] = from.rows[c][i];
            }
            this.listWaits = false;
        }
        if (this.started) {
            this.fading = true;
            this.fadePosition = 0;
            this.old = this.current;
            this.oldBypass = this.bypass;
        }
        this.current = next;
        this.bypass = this.wantedBypass;
    }

    beginVector() {
        if (this.clearWaits) {
            for (let i = 0; i < this.slots.length; ++i) this.slots[i].states.fill(0);
            this.clearWaits = false;
        }
        const waits = this.listWaits || this.wantedBypass !== this.bypass;
        if (!this.started) {
            if (waits) this.applyWaiting();
            this.started = true;
        } else if (!this.fading && waits) {
            this.applyWaiting();
        }
    }

    runPart(input, output, offset, n, direct) {
        const fading = this.fading && this.fadePosition < this.fadeSamples;
        // The input is copied only when the dry signal is heard: the
        // cascades have read all of it before any output is written.
        const dryHeard = this.bypass || (fading && this.oldBypass);
        for (let c = 0; c < this.channels; ++c) {
            this.inRows[c] = input[c];
            this.inAt[c] = offset;
            this.outRows[c] = output[c];
            this.outAt[c] = offset;
            if (dryHeard) {
                const d = this.dryRows[c], x = input[c];
                for (let i = 0; i < n; ++i) d[i] = x[offset + i];
                this.inRows[c] = d;
                this.inAt[c] = 0;
            }
        }
        // With nothing to mix and no output array over another channel's
        // input, the cascade writes straight into the outputs.
        direct = direct && !fading && !this.bypass;
        const now = this.slots[this.current];
        const zeros = this.zeroAt;
        const wet = direct ? this.outRows : this.wetRows, wetAt = direct ? this.outAt : zeros;
        run(now.k, now.sections, now.rows, this.inRows, this.inAt, wet, wetAt, this.channels, n);
        if (direct) {
            for (let c = 0; c < this.channels; ++c) finiteOnly(this.outRows[c], offset, n);
            return;
        }
        let oldWet = wet;
        if (fading && this.old !== this.current) {
            const before = this.slots[this.old];
            run(before.k, before.sections, before.rows, this.inRows, this.inAt, this.oldWetRows, zeros,
                this.channels, n);
            oldWet = this.oldWetRows;
        }
        let faded = 0;
        if (fading) {
            faded = Math.min(n, this.fadeSamples - this.fadePosition);
            for (let i = 0; i < faded; ++i) this.weights[i] = fadeWeight(this.fadePosition + i, this.fadeSamples);
        }
        // Every array here starts at the part's first sample but the
        // outputs, which start at offset.
        for (let c = 0; c < this.channels; ++c) {
            const dry = this.inRows[c], dryAt = this.inAt[c];
            const nowSide = this.bypass ? dry : wet[c], nowAt = this.bypass ? dryAt : 0;
            const oldSide = this.oldBypass ? dry : oldWet[c], oldAt = this.oldBypass ? dryAt : 0;
            const o = output[c];
            for (let i = 0; i < faded; ++i) {
                let d = nowSide[nowAt + i] - oldSide[oldAt + i];
                d = this.weights[i] * d;
                o[offset + i] = oldSide[oldAt + i] + d;
            }
            for (let i = faded; i < n; ++i) o[offset + i] = nowSide[nowAt + i];
            finiteOnly(o, offset, n);
        }
        if (fading) this.fadePosition += faded;
    }

    // The end of a vector for one cascade that ran: a channel whose states
    // are not all finite starts again from zero (the first such channel of
    // a cascade that has not reported one before is returned, else -1);
    // otherwise its subnormal states become zero.
    checkStates(c) {
        let channel = -1;
        for (let ch = 0; ch < this.channels; ++ch) {
            const s = c.rows[ch];
            if (finiteRow(s, 0, 2 * c.sections)) {
                flushSubnormal(s, 0, 2 * c.sections);
                continue;
            }
            s.fill(0);
            if (!c.reported && channel < 0) channel = ch;
        }
        if (channel >= 0) c.reported = true;
        return channel;
    }

    // One vector of n samples per channel: input[c] from offset on into the
    // same samples of output[c] (Float64Arrays, as long as that). An output
    // array may be its own channel's input array. Returns the channels to
    // report, in an object that the next call reuses. Allocates nothing.
    process(input, output, offset, n) {
        const blown = this.blowups;
        blown.count = 0;
        if (n <= 0) return blown;
        this.beginVector();
        // Whether an output array may lie over another channel's input: here,
        // whether it shares its memory.
        let crossed = false;
        for (let j = 0; j < this.channels && !crossed; ++j)
            for (let i = 0; i < this.channels && !crossed; ++i)
                crossed = i !== j && output[j].buffer === input[i].buffer;
        for (let part = 0; part < n; part += this.capacity)
            this.runPart(input, output, offset + part, Math.min(this.capacity, n - part), !crossed);

        let channel = this.checkStates(this.slots[this.current]);
        if (channel >= 0) blown.channel[blown.count++] = channel;
        if (this.fading && this.old !== this.current) {
            channel = this.checkStates(this.slots[this.old]);
            if (channel >= 0) blown.channel[blown.count++] = channel;
        }
        if (this.fading && this.fadePosition >= this.fadeSamples) {
            this.fading = false;
            this.old = -1;
        }
        return blown;
    }
}
