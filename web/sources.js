// The sounds the page can play through a box: white and pink noise, a slow
// sine sweep, a steady tone and sound files. Each is a node that starts at
// once and plays until stopped; the noises and the sweep are loops made
// once per context.

const LEVEL = 0.25;           // about -12 dBFS peak for the made sounds
const SWEEP_SECONDS = 20;     // 20 Hz to 20 kHz and again
const NOISE_SECONDS = 4;

// Repeatable noise, so that two plays sound the same.
function random(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 4294967296 * 2 - 1;
    };
}

function whiteBuffer(ctx) {
    const n = Math.round(ctx.sampleRate * NOISE_SECONDS);
    const buffer = ctx.createBuffer(2, n, ctx.sampleRate);
    for (let ch = 0; ch < 2; ++ch) {
        const next = random(12345 + ch), data = buffer.getChannelData(ch);
        for (let i = 0; i < n; ++i) data[i] = LEVEL * next();
    }
    return buffer;
}

// White noise through a sum of first-order lowpasses whose slopes add up
// to -3 dB per octave over the audible range.
function pinkBuffer(ctx) {
    const n = Math.round(ctx.sampleRate * NOISE_SECONDS);
    const buffer = ctx.createBuffer(2, n, ctx.sampleRate);
    for (let ch = 0; ch < 2; ++ch) {
        const next = random(54321 + ch), data = buffer.getChannelData(ch);
        let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, peak = 0;
        for (let i = 0; i < n; ++i) {
            const w = next();
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            const v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
            data[i] = v;
            peak = Math.max(peak, Math.abs(v));
        }
        for (let i = 0; i < n; ++i) data[i] *= LEVEL / peak;
    }
    return buffer;
}

// A logarithmic sweep from 20 Hz to 20 kHz, the same in both channels.
function sweepBuffer(ctx) {
    const rate = ctx.sampleRate, n = Math.round(rate * SWEEP_SECONDS);
    const buffer = ctx.createBuffer(2, n, rate);
    const data = buffer.getChannelData(0);
    const top = Math.min(20000, rate * 0.45), k = Math.log(top / 20) / n;
    let phase = 0;
    for (let i = 0; i < n; ++i) {
        data[i] = LEVEL * Math.sin(phase);
        phase += 2 * Math.PI * 20 * Math.exp(k * i) / rate;
        if (phase > 2 * Math.PI) phase -= 2 * Math.PI;
    }
    buffer.copyToChannel(data, 1);
    return buffer;
}

const made = new WeakMap();  // context -> { white, pink, sweep }

function loop(ctx, buffer) {
    const node = new AudioBufferSourceNode(ctx, { buffer, loop: true });
    node.start();
    return node;
}

// The node that plays `kind` ("white", "pink", "sweep", "tone", "file");
// `tone` is the tone's frequency, `file` a decoded AudioBuffer.
export function makeSource(ctx, { kind, tone = 1000, file = null }) {
    if (!made.has(ctx)) made.set(ctx, {});
    const cache = made.get(ctx);
    switch (kind) {
    case 'white':
        return loop(ctx, cache.white ??= whiteBuffer(ctx));
    case 'pink':
        return loop(ctx, cache.pink ??= pinkBuffer(ctx));
    case 'sweep':
        return loop(ctx, cache.sweep ??= sweepBuffer(ctx));
    case 'tone': {
        const osc = new OscillatorNode(ctx, { frequency: tone });
        const gain = new GainNode(ctx, { gain: LEVEL });
        osc.connect(gain);
        osc.start();
        gain.stopSource = () => osc.stop();
        return gain;
    }
    case 'file':
        if (!file) throw new Error('choose a sound file first');
        return loop(ctx, file);
    default:
        throw new Error(`no such source: ${kind}`);
    }
}

export function stopSource(node) {
    if (!node) return;
    if (node.stopSource) node.stopSource();
    else node.stop();
    node.disconnect();
}
