// The band table's values as people type them and as the table writes
// them: frequencies, gains and Qs.

const NUMBER = String.raw`[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?`;

// A frequency in Hz: `2000`, `2k`, `2 kHz`, `1.5khz`, `800 Hz`.
export function parseFrequency(text) {
    const m = new RegExp(`^\\s*(${NUMBER})\\s*(k|khz|hz)?\\s*$`, 'i').exec(String(text));
    if (!m) return { error: `"${text}" is not a frequency: give Hz, as 800, 2k or 2 kHz` };
    const unit = (m[2] ?? '').toLowerCase();
    const v = Number(m[1]) * (unit === 'k' || unit === 'khz' ? 1000 : 1);
    if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
    if (v <= 0) return { error: `${text}: a frequency must be above 0 Hz` };
    return { value: v };
}

// A gain as the linear factor the box takes: `-3`, `-3 dB` and `-3db` are
// decibels (the column's unit); `x0.5` or `0.5x` a linear factor.
export function parseGain(text) {
    const s = String(text);
    let m = new RegExp(`^\\s*(${NUMBER})\\s*(db)?\\s*$`, 'i').exec(s);
    if (m) {
        const v = 10 ** (Number(m[1]) / 20);
        if (!Number.isFinite(v) || v <= 0) return { error: `${text}: beyond the gains a number holds` };
        return { value: v };
    }
    m = new RegExp(`^\\s*(?:x\\s*(${NUMBER})|(${NUMBER})\\s*x)\\s*$`, 'i').exec(s);
    if (m) {
        const v = Number(m[1] ?? m[2]);
        if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
        if (v <= 0) return { error: `${text}: a linear gain must be above 0` };
        return { value: v };
    }
    return { error: `"${text}" is not a gain: give dB, as -3 or -3 dB, or a factor, as x0.5` };
}

// A Q, or a shelf's slope: a plain number above 0.
export function parseQ(text) {
    const m = new RegExp(`^\\s*(${NUMBER})\\s*$`, 'i').exec(String(text));
    if (!m) return { error: `"${text}" is not a number` };
    const v = Number(m[1]);
    if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
    if (v <= 0) return { error: `${text}: must be above 0` };
    return { value: v };
}

// How the table writes them: enough digits to tell values apart, none that
// only restate rounding.
export const showFrequency = (f) => String(Number(f.toPrecision(6)));
export const showGain = (g) => (g > 0 ? (20 * Math.log10(g)).toFixed(2) : '-inf');
export const showQ = (q) => String(Number(q.toPrecision(4)));
