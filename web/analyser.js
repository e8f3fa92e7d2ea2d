// The analyser: the measured spectrum of the sound drawn over a box, on
// the frequency and gain axes the box draws (through the mapping its last
// paint published with the paint message, docs/protocol.md), in a canvas
// of the page's own laid over the box's, so that the box's picture stays
// exactly what the box painted.
//
// Measurement: a Web Audio analyser node, FFT of 8192 samples with its
// Blackman window, levels in dB of full scale, read 30 times a second
// (sound.js) with its own time smoothing 0.5625 (each bin's magnitude
// mixed with 0.4375 of the new reading): the node smooths once a reading,
// and this is 0.75 a frame at 60 frames a second, squared, so that the
// spectrum settles as fast as it did when it was read every frame. For
// drawing, each column shows the power in the sixth of an octave around
// its frequency (a twelfth either side), as analysers in equaliser
// plug-ins smooth, so that pink noise draws flat. A level of L dB is drawn
// at the gain 10^((L - reference) / 20): with the default reference of
// -55 dB a band of -55 dB lies on the box's unity-gain line.

export const FFT_SIZE = 8192;
export const TIME_SMOOTHING = 0.75 ** 2;
export const OCTAVE_FRACTION = 6;
export const DEFAULT_REFERENCE = -55;

// The box's plot mapping from what its paint published (the paint
// message's `mapping`): x of a frequency, y of a gain (kept within the
// box, as the box keeps its curves) and the frequencies the axis spans.
// Null when there is none, nothing was painted yet, or the plot shows the
// phase; the analyser then draws nothing.
export function plotMapping(m) {
    if (!m || m.phasespect || !(m.width > 0) || !(m.height > 0) || !(m.freqtop > 0) || !(m.gaintop > 0)) return null;
    // The box's log map, written as it computes it: a multiply and an add.
    const logMap = (v) => Math.log(v + m.logfloor) * (1 / m.logslope) + m.logshift / m.logslope;
    const freqNorm = m.freqlog ? logMap : (v) => v, gainNorm = m.gainlog ? logMap : (v) => v;
    const x = (f) => m.freqoffset + m.freqscale * freqNorm(f / m.freqtop);
    const y = (g) => Math.min(m.height, Math.max(0, m.gainoffset + m.gainscale * gainNorm(g / m.gaintop)));
    return { x, y, low: m.freqlow, high: m.freqhigh };
}

// The strongest bin of a spectrum (dB per bin), its frequency refined by a
// parabola through it and its neighbours.
export function spectrumPeak(db, rate) {
    let best = 1;
    for (let i = 2; i < db.length - 1; ++i) if (db[i] > db[best]) best = i;
    const a = db[best - 1], b = db[best], c = db[best + 1];
    const denom = a - 2 * b + c;
    const shift = denom < 0 ? 0.5 * (a - c) / denom : 0;
    const binHz = rate / (2 * db.length);
    return { hz: (best + shift) * binHz, db: b - 0.25 * (a - c) * shift };
}

export function createAnalyser(ctx) {
    const node = new AnalyserNode(ctx, {
        fftSize: FFT_SIZE, smoothingTimeConstant: TIME_SMOOTHING, minDecibels: -160, maxDecibels: 0,
    });
    const db = new Float32Array(node.frequencyBinCount);
    return {
        node,
        db,
        read() {
            node.getFloatFrequencyData(db);
            return db;
        },
    };
}

// The level (dB) of the sixth of an octave around frequency f, from a
// spectrum of dB per bin: the bins' mean power times the band's width in
// bins, so that a band narrower than a bin reads as its share of that bin
// and pink noise, whose power per band is the same everywhere, draws flat.
function bandLevel(db, binHz, f) {
    const spread = 2 ** (1 / (2 * OCTAVE_FRACTION));
    const lowHz = f / spread, highHz = f * spread;
    let lo = Math.max(1, Math.round(lowHz / binHz)), hi = Math.min(db.length - 1, Math.round(highHz / binHz));
    if (hi < lo) hi = lo;
    let power = 0;
    for (let i = lo; i <= hi; ++i) power += 10 ** (db[i] / 10);
    return 10 * Math.log10(power / (hi - lo + 1) * ((highHz - lowHz) / binHz));
}

// Draws the spectra (each { db, style }) over a box whose mapping is
// given, at the canvas's scale of pixels per box pixel.
export function drawSpectra(ctx2d, spectra, mapping, { width, height, scale, rate, reference }) {
    ctx2d.setTransform(1, 0, 0, 1, 0, 0);
    ctx2d.clearRect(0, 0, ctx2d.canvas.width, ctx2d.canvas.height);
    if (!mapping) return;
    ctx2d.setTransform(scale, 0, 0, scale, 0, 0);
    for (const { db, fill, stroke } of spectra) {
        const binHz = rate / (2 * db.length);
        ctx2d.beginPath();
        let started = false, lastX = 0, firstX = 0;
        // One point a column, from each column's frequency.
        mapping.columns ??= Float64Array.from({ length: width + 1 }, (_, px) => frequencyAt(mapping, px, width));
        for (let px = 0; px <= width; ++px) {
            const f = mapping.columns[px];
            if (!(f > binHz) || f > rate / 2) continue;
            const level = bandLevel(db, binHz, f);
            const y = mapping.y(10 ** ((level - reference) / 20));
            const x = mapping.x(f);
            if (!started) {
                ctx2d.moveTo(x, height);
                firstX = x;
                started = true;
            }
            ctx2d.lineTo(x, y);
            lastX = x;
        }
        if (!started) continue;
        if (stroke) {
            ctx2d.strokeStyle = stroke;
            ctx2d.lineWidth = 1;
            ctx2d.stroke();
        }
        if (fill) {
            ctx2d.lineTo(lastX, height);
            ctx2d.lineTo(firstX, height);
            ctx2d.closePath();
            ctx2d.fillStyle = fill;
            ctx2d.fill();
        }
    }
}

// The frequency the mapping puts at column px, found by bisection (the
// mapping rises with frequency), so that the page inverts exactly the
// function it draws with.
export function frequencyAt(mapping, px, width) {
    let lo = mapping.low > 0 ? mapping.low : 1e-3, hi = mapping.high;
    if (mapping.x(lo) > px || mapping.x(hi) < px) return NaN;
    for (let i = 0; i < 48; ++i) {
        const mid = Math.sqrt(lo * hi);
        if (mapping.x(mid) < px) lo = mid;
        else hi = mid;
    }
    return Math.sqrt(lo * hi);
}
