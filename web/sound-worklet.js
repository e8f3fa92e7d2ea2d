// The audio worklet that filters the page's sound: what host/biquads/box.cpp
// is to the host, this is to the page. It checks the coefficient lists the
// box sends as biquads~ does, runs cascade.js's filter in vectors of 64
// samples, and hands out two outputs:
//   0  the sound: the filter's output times the `volume` parameter, through
//      limiter.js, which no sample leaves above -0.3 dBFS;
//   1  the filter's own output, its doubles rounded to float32, for the
//      analyser (and for the tests that hold it to biquads~).
// It keeps a level meter of output 0.
import { COEFFICIENTS, Filter, TAVLIN_SECTIONS } from './cascade.js';
import { Limiter } from './limiter.js';

const METER_FRAMES = 2048;  // about 43 ms at 48 kHz between meter readings
// The largest float32: a finite double beyond it would become infinity in
// the output, so it is clamped to this and the page is told once.
export const FLT_MAX = 3.4028234663852886e38;
// Samples a call to process is taken in, at most (the render quantum).
const PART = 128;
const NO_INPUT = [];  // what a worklet with nothing connected hears
const UNITY = new Float32Array([1]);  // the volume where no parameters come

// Why biquads~ would refuse a list as a cascade (box.cpp's biquads_list),
// or null when it takes it.
export function listRefusal(list) {
    if (!Array.isArray(list) && !ArrayBuffer.isView(list)) return 'a cascade is a list of numbers';
    if (list.length % COEFFICIENTS !== 0)
        return `a cascade takes five numbers a section (a0 a1 a2 b1 b2), not ${list.length}`;
    if (list.length > COEFFICIENTS * TAVLIN_SECTIONS)
        return `a cascade has at most ${TAVLIN_SECTIONS} sections (${COEFFICIENTS * TAVLIN_SECTIONS} numbers), not ${list.length / COEFFICIENTS}`;
    for (let i = 0; i < list.length; ++i) {
        if (typeof list[i] !== 'number') return `number ${i + 1} of the cascade is not a number`;
        if (!Number.isFinite(list[i])) return `number ${i + 1} of the cascade is not finite`;
    }
    return null;
}

export class CascadeProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
        return [{ name: 'volume', defaultValue: 1, minValue: 0, maxValue: 1, automationRate: 'a-rate' }];
    }

    constructor(options) {
        super();
        const o = options?.processorOptions ?? {};
        this.channels = options?.outputChannelCount?.[0] ?? 2;
        this.vector = Math.min(Math.max(Math.trunc(o.vector ?? 64) || 64, 1), PART);
        this.filter = new Filter(this.channels, sampleRate, this.vector);
        this.channels = this.filter.channels;
        // The filter's input and output in doubles, a part at a time.
        this.ins = Array.from({ length: this.channels }, () => new Float64Array(PART));
        this.outs = Array.from({ length: this.channels }, () => new Float64Array(PART));
        // The filter's output times the volume: what the limiter takes.
        this.sound = Array.from({ length: this.channels }, () => new Float64Array(PART));
        this.limiter = new Limiter(this.channels, sampleRate);
        this.clamped = false;
        this.peak = new Float64Array(this.channels);
        this.power = new Float64Array(this.channels);
        this.rms = new Float64Array(this.channels);
        this.frames = 0;
        this.port.onmessage = (e) => this.hear(e.data);
        if (o.list) this.hear({ type: 'list', list: o.list });
    }

    hear(m) {
        if (!m || typeof m !== 'object') return;
        if (m.type === 'list') {
            const why = listRefusal(m.list);
            if (why) this.port.postMessage({ type: 'refused', text: why });
            else this.filter.setCascade(m.list, m.list.length / COEFFICIENTS);
        } else if (m.type === 'bypass') {
            this.filter.setBypass(m.on);
        } else if (m.type === 'clear') {
            this.filter.clear();
        }
    }

    process(inputs, outputs, parameters) {
        const input = inputs[0] ?? NO_INPUT, output = outputs[0], filtered = outputs[1];
        const volume = parameters?.volume ?? UNITY;
        const frames = output[0].length;
        let beyond = false;
        for (let from = 0; from < frames; from += PART) {
            const n = Math.min(PART, frames - from);
            for (let ch = 0; ch < this.channels; ++ch) {
                const x = input[ch], d = this.ins[ch];
                if (x) for (let t = 0; t < n; ++t) d[t] = x[from + t];
                else d.fill(0, 0, n);
            }
            for (let at = 0; at < n; at += this.vector) {
                const blown = this.filter.process(this.ins, this.outs, at, Math.min(this.vector, n - at));
                for (let i = 0; i < blown.count; ++i)
                    this.port.postMessage({
                        type: 'report',
                        text: `the filter's state overflowed on channel ${blown.channel[i]} and was reset`,
                    });
            }
            for (let ch = 0; ch < this.channels; ++ch) {
                const y = this.outs[ch], o = filtered?.[ch], s = this.sound[ch];
                for (let t = 0; t < n; ++t) {
                    let v = y[t];
                    if (v > FLT_MAX) { v = FLT_MAX; beyond = true; }
                    else if (v < -FLT_MAX) { v = -FLT_MAX; beyond = true; }
                    if (o) o[from + t] = v;
                    s[t] = v * (volume.length > 1 ? volume[from + t] : volume[0]);
                }
            }
            this.limiter.process(this.sound, output, from, n);
        }
        if (beyond && !this.clamped) {
            this.clamped = true;
            this.port.postMessage({
                type: 'report',
                text: 'the filtered sound went beyond the range of 32-bit floats and was clamped to ±3.4028234663852886e38',
            });
        }
        this.meter(output, frames);
        return true;
    }

    meter(output, frames) {
        for (let ch = 0; ch < output.length && ch < this.channels; ++ch) {
            const y = output[ch];
            let peak = this.peak[ch], power = this.power[ch];
            for (let t = 0; t < frames; ++t) {
                const v = y[t];
                const a = v < 0 ? -v : v;
                if (a > peak) peak = a;
                power += v * v;
            }
            this.peak[ch] = peak;
            this.power[ch] = power;
        }
        this.frames += frames;
        if (this.frames >= METER_FRAMES) {
            for (let ch = 0; ch < this.channels; ++ch) this.rms[ch] = Math.sqrt(this.power[ch] / this.frames);
            // Copied as the message is sent. `limited` is the limiter's
            // smallest gain over the reading: 1 when it did nothing.
            this.port.postMessage({ type: 'meter', peak: this.peak, rms: this.rms, limited: this.limiter.deepest });
            this.limiter.deepest = 1;
            this.peak.fill(0);
            this.power.fill(0);
            this.frames = 0;
        }
    }
}

registerProcessor('tavlin-cascade', CascadeProcessor);
