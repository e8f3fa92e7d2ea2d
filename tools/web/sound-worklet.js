// The audio worklet that filters the page's sound: the cascade of
// cascade.js in vectors of 64 samples, fed with the coefficient lists the
// box sends, and a level meter of what comes out.
import { CascadeFilter } from './cascade.js';

const METER_FRAMES = 2048;  // about 43 ms at 48 kHz between meter readings

class CascadeProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const o = options.processorOptions ?? {};
        this.channels = options.outputChannelCount?.[0] ?? 2;
        this.filter = new CascadeFilter({
            channels: this.channels,
            vector: o.vector ?? 64,
            rate: sampleRate,
            list: o.list ?? [],
            report: (text) => this.port.postMessage({ type: 'report', text }),
        });
        this.peak = new Float64Array(this.channels);
        this.power = new Float64Array(this.channels);
        this.frames = 0;
        this.port.onmessage = (e) => this.hear(e.data);
    }

    hear(m) {
        if (!m || typeof m !== 'object') return;
        if (m.type === 'list') {
            const why = this.filter.setList(m.list);
            if (why) this.port.postMessage({ type: 'refused', text: why });
        } else if (m.type === 'bypass') {
            this.filter.setBypass(m.on);
        } else if (m.type === 'clear') {
            this.filter.clear();
        }
    }

    process(inputs, outputs) {
        const output = outputs[0];
        const frames = output[0].length;
        this.filter.process(inputs[0] ?? [], output, frames);
        for (let ch = 0; ch < this.channels; ++ch) {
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
            const rms = Array.from(this.power, (p) => Math.sqrt(p / this.frames));
            this.port.postMessage({ type: 'meter', peak: Array.from(this.peak), rms });
            this.peak.fill(0);
            this.power.fill(0);
            this.frames = 0;
        }
        return true;
    }
}

registerProcessor('tavlin-cascade', CascadeProcessor);
