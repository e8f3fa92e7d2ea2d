// The last stage of the page's sound: a look-ahead limiter that lets no
// sample past -0.3 dB of full scale, whatever the cascade and the volume
// do. Each sample waits in a delay line for LOOKAHEAD_SECONDS; meanwhile
// the gain it will need (the ceiling over the loudest channel's magnitude,
// the channels linked so that the image stays put) is held as a minimum
// over the whole wait and averaged over it, so that the gain has ramped
// down to what the peak needs by the time the peak comes out, and rises
// again slowly (RELEASE_SECONDS) once it has passed. Below the ceiling the
// gain is exactly 1 and a sample comes out as it went in, only later.
//
// Plain JavaScript with no DOM, for the worklet and for node's tests.
// Everything is allocated when a limiter is made; process allocates
// nothing.

// -0.3 dBFS, 10^(-0.3 / 20).
export const CEILING = 0.9660508789898133;
// The float32 nearest the ceiling, which lies below it: the browser's
// output is float32, and a sample clamped to the ceiling in double could
// round up past it.
export const LIMIT = Math.fround(CEILING);
export const LOOKAHEAD_SECONDS = 0.002;
export const RELEASE_SECONDS = 0.05;
// Within this of its goal the released gain takes the goal itself: an
// exponential approach alone would stop one rounding short of 1 and
// never again be transparent.
const CLOSE_ENOUGH = 1e-6;

export class Limiter {
    // `channels` channels at `rate` samples a second (a rate that is not a
    // positive finite number counts as 48000).
    constructor(channels, rate) {
        if (!(rate > 0) || !Number.isFinite(rate)) rate = 48000;
        const delay = Math.max(1, Math.round(LOOKAHEAD_SECONDS * rate));
        this.channels = channels;
        this.delay = delay;  // the latency, in samples
        this.lines = Array.from({ length: channels }, () => new Float64Array(delay));
        this.at = 0;
        // The gains wanted over the last delay + 1 samples, as a queue whose
        // values rise from front to back: its front is their minimum.
        this.wanted = new Float64Array(delay + 1);
        this.when = new Float64Array(delay + 1);
        this.front = 0;
        this.size = 0;
        this.time = 0;
        // The last `delay` minima, and their sum.
        this.held = new Float64Array(delay).fill(1);
        this.heldAt = 0;
        this.sum = delay;
        this.gain = 1;
        this.release = 1 - Math.exp(-1 / (RELEASE_SECONDS * rate));
        // The smallest gain applied since `deepest` was last set to 1.
        this.deepest = 1;
    }

    // Takes n samples of each channel of `ins` (arrays from index 0) and
    // writes n samples, `delay` samples older and limited, into each
    // channel of `outs` there is (arrays from index `outAt`). A sample that
    // is not finite goes in as 0.
    process(ins, outs, outAt, n) {
        const channels = this.channels, delay = this.delay, span = delay + 1, release = this.release;
        const lines = this.lines, wanted = this.wanted, when = this.when, held = this.held;
        // The state in locals for the loop, written back after it.
        let front = this.front, size = this.size, time = this.time, heldAt = this.heldAt;
        let sum = this.sum, g = this.gain, deepest = this.deepest, at = this.at;
        for (let t = 0; t < n; ++t) {
            let peak = 0;
            for (let ch = 0; ch < channels; ++ch) {
                const x = ins[ch][t];
                const a = x < 0 ? -x : x;
                // NaN fails the comparison; infinity goes in as 0 below.
                if (a > peak && a !== Infinity) peak = a;
            }
            const want = peak > LIMIT ? LIMIT / peak : 1;

            if (size > 0 && when[front] < time - delay) {
                if (++front === span) front = 0;
                --size;
            }
            let back = front + size - 1;
            if (back >= span) back -= span;
            while (size > 0 && wanted[back] >= want) {
                --size;
                if (--back < 0) back = span - 1;
            }
            if (++back === span) back = 0;
            wanted[back] = want;
            when[back] = time;
            ++size;
            ++time;
            const least = wanted[front];

            sum += least - held[heldAt];
            held[heldAt] = least;
            if (++heldAt === delay) {
                // Summed afresh once a turn, so that rounding does not pile up.
                heldAt = 0;
                sum = 0;
                for (let i = 0; i < delay; ++i) sum += held[i];
            }
            const goal = sum / delay;

            if (goal <= g) g = goal;
            else {
                g += (goal - g) * release;
                if (goal - g < CLOSE_ENOUGH) g = goal;
            }
            if (g < deepest) deepest = g;

            for (let ch = 0; ch < channels; ++ch) {
                const line = lines[ch];
                let y = line[at] * g;
                const x = ins[ch][t];
                line[at] = x - x === 0 ? x : 0;
                // The gain reaches the peak's need; this catches rounding.
                if (y > LIMIT) y = LIMIT;
                else if (y < -LIMIT) y = -LIMIT;
                const out = outs[ch];
                if (out) out[outAt + t] = y;
            }
            if (++at === delay) at = 0;
        }
        this.front = front;
        this.size = size;
        this.time = time;
        this.heldAt = heldAt;
        this.sum = sum;
        this.gain = g;
        this.deepest = deepest;
        this.at = at;
    }
}
