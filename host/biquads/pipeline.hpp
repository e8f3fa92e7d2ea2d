// The pipelined cascade, written once with the compiler's vector types and
// built twice: for any x86-64 or other processor (pipeline_generic.cpp) and
// for AVX2 (pipeline_avx2.cpp). SECTION_LANES says whether a channel left
// over from the groups of four runs with its sections in the lanes (which
// moves values between lanes at every step, and pays only where that is
// cheap) or through the plain loop. Included by those two files only, each
// inside its own namespace, so that the two builds never meet.
//
// Every lane does exactly run_scalar's operations in run_scalar's order:
// the vector operations here are lane by lane, nothing is fused or
// reassociated, and a lane whose section has no sample at a step keeps its
// states as they were.
typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));

static inline v4d splat(double v) { return v4d{v, v, v, v}; }

static inline v4d select(v4l mask, v4d yes, v4d no)
{
    return mask ? yes : no;
}

// ---- four channels side by side ---------------------------------------------

// Four channels, one in each lane. The sections run in groups of up to four
// (GROUP; more do not fit the registers) whose states stay in registers: a
// group takes a whole chunk of samples from one buffer to another before
// the next group starts on it. Within a group the sections are a pipeline: at step t
// section j takes sample t - j (for the j whose sample lies in the chunk),
// from the highest down, so that each still reads the output its
// predecessor made at the step before.
struct Sections4 {
    v4d a0[biquads::TAVLIN_SECTIONS], a1[biquads::TAVLIN_SECTIONS], a2[biquads::TAVLIN_SECTIONS];
    v4d b1[biquads::TAVLIN_SECTIONS], b2[biquads::TAVLIN_SECTIONS];
    v4d s1[biquads::TAVLIN_SECTIONS], s2[biquads::TAVLIN_SECTIONS];
};

constexpr long CHUNK = 64;
constexpr int GROUP = 4;

template <int G>
static void run_group(Sections4 &p, int first, const v4d *x, v4d *out, long n)
{
    const v4d *a0 = p.a0 + first, *a1 = p.a1 + first, *a2 = p.a2 + first;
    const v4d *b1 = p.b1 + first, *b2 = p.b2 + first;
    v4d s1[G], s2[G], y[G];
    for (int j = 0; j < G; ++j) {
        s1[j] = p.s1[first + j];
        s2[j] = p.s2[first + j];
        y[j] = splat(0.0);
    }
    auto step = [&](int j, v4d in) {
        v4d v = a0[j] * in + s1[j];
        s1[j] = a1[j] * in - b1[j] * v + s2[j];
        s2[j] = a2[j] * in - b2[j] * v;
        y[j] = v;
    };
    const long steps = n + G - 1;
    for (long t = 0; t < steps; ++t) {
        long high = t < G - 1 ? t : G - 1;
        long low = t - n + 1 > 0 ? t - n + 1 : 0;
        if (low == 0 && high == G - 1) {
#pragma GCC unroll 4
            for (int j = G - 1; j > 0; --j)
                step(j, y[j - 1]);
            step(0, x[t]);
        } else {
#pragma GCC unroll 4
            for (int j = G - 1; j >= 0; --j)
                if (j >= low && j <= high)
                    step(j, j == 0 ? x[t] : y[j - 1]);
        }
        if (t >= G - 1)
            out[t - (G - 1)] = y[G - 1];
    }
    for (int j = 0; j < G; ++j) {
        p.s1[first + j] = s1[j];
        p.s2[first + j] = s2[j];
    }
}

static void run_channels4(const biquads::Coefficients *kc, int sections, double *const *state,
                          const double *const *in, double *const *out, long n)
{
    Sections4 p;
    for (int k = 0; k < sections; ++k) {
        p.a0[k] = splat(kc[k].a0);
        p.a1[k] = splat(kc[k].a1);
        p.a2[k] = splat(kc[k].a2);
        p.b1[k] = splat(kc[k].b1);
        p.b2[k] = splat(kc[k].b2);
        p.s1[k] = v4d{state[0][2 * k], state[1][2 * k], state[2][2 * k], state[3][2 * k]};
        p.s2[k] = v4d{state[0][2 * k + 1], state[1][2 * k + 1], state[2][2 * k + 1], state[3][2 * k + 1]};
    }
    v4d one[CHUNK], other[CHUNK];
    for (long from = 0; from < n; from += CHUNK) {
        long m = n - from < CHUNK ? n - from : CHUNK;
        for (long t = 0; t < m; ++t)
            one[t] = v4d{in[0][from + t], in[1][from + t], in[2][from + t], in[3][from + t]};
        v4d *x = one, *y = other;
        for (int first = 0; first < sections; first += GROUP) {
            switch (sections - first < GROUP ? sections - first : GROUP) {
            case 1: run_group<1>(p, first, x, y, m); break;
            case 2: run_group<2>(p, first, x, y, m); break;
            case 3: run_group<3>(p, first, x, y, m); break;
            default: run_group<GROUP>(p, first, x, y, m); break;
            }
            v4d *swap = x;
            x = y;
            y = swap;
        }
        for (long t = 0; t < m; ++t)
            for (int c = 0; c < 4; ++c)
                out[c][from + t] = x[t][c];
    }
    for (int k = 0; k < sections; ++k)
        for (int c = 0; c < 4; ++c) {
            state[c][2 * k] = p.s1[k][c];
            state[c][2 * k + 1] = p.s2[k][c];
        }
}

// ---- one channel, sections spread over the lanes ------------------------------

// With R registers, lane i of register r holds section r + R i. The
// registers run in groups of G, one after the other (G = 1: each register
// on its own). At step t the lane of section k takes sample t - k / G
// (rounded down), so its input is the output that section k - 1 made: for
// the first register of a group at step t - 1, in the same lane of register
// r - 1, or for register 0 in the lane below in register R - 1, or the
// input sample for section 0; for the others of a group at step t, in the
// same lane of register r - 1. Only register 0 moves values between lanes.
// A larger G carries fewer outputs from one step to the next and fills the
// pipeline in fewer steps, but makes a longer chain of operations that
// wait for each other within a step. Lanes past the last section compute
// what they like and are never read. The section count is known when the
// code is built, so that every vector is named by a constant and may stay
// in a register.
template <int R, int LAST, int G>
static void run_lanes(const biquads::Coefficients *kc, double *state, const double *in, double *out, long n)
{
    static_assert(R % G == 0, "the registers come in whole groups");
    // Section k takes sample t - k / G at step t; the last section's output
    // comes DELAY steps after its input.
    constexpr int sections = LAST + 1, TOP = LAST % R, LANE = LAST / R, DELAY = LAST / G;
    v4d a0[R], a1[R], a2[R], b1[R], b2[R], s1[R], s2[R], y[R];
    v4l index[R];  // each lane's delay
    // The registers in the order a step runs them: the groups from the
    // highest down, within a group from the lowest up, so that the first of
    // a group reads what the group below it made at the step before, the
    // others what the one before them has just made.
    auto order = [](int i) { return (i / G) * G + (G - 1 - i % G); };
    // Each vector is made whole from its four values: filled lane by lane in
    // memory and then read as a vector, it would wait on four stores.
    for (int r = 0; r < R; ++r) {
        auto value = [&](int i, double biquads::Coefficients::*field) {
            int k = r + R * i;
            return k < sections ? kc[k].*field : 0.0;
        };
        auto held = [&](int i, int which) {
            int k = r + R * i;
            return k < sections ? state[2 * k + which] : 0.0;
        };
        using C = biquads::Coefficients;
        a0[r] = v4d{value(0, &C::a0), value(1, &C::a0), value(2, &C::a0), value(3, &C::a0)};
        a1[r] = v4d{value(0, &C::a1), value(1, &C::a1), value(2, &C::a1), value(3, &C::a1)};
        a2[r] = v4d{value(0, &C::a2), value(1, &C::a2), value(2, &C::a2), value(3, &C::a2)};
        b1[r] = v4d{value(0, &C::b1), value(1, &C::b1), value(2, &C::b1), value(3, &C::b1)};
        b2[r] = v4d{value(0, &C::b2), value(1, &C::b2), value(2, &C::b2), value(3, &C::b2)};
        s1[r] = v4d{held(0, 0), held(1, 0), held(2, 0), held(3, 0)};
        s2[r] = v4d{held(0, 1), held(1, 1), held(2, 1), held(3, 1)};
        index[r] = v4l{r / G, (r + R) / G, (r + 2 * R) / G, (r + 3 * R) / G};
        y[r] = splat(0.0);
    }
    auto step_all = [&](double sample) {
        v4d x0 = __builtin_shufflevector(y[R - 1], splat(sample), 4, 0, 1, 2);
#pragma GCC unroll 8
        for (int i = R - 1; i >= 0; --i) {
            int r = order(i);
            v4d x = r == 0 ? x0 : y[r - 1];
            v4d v = a0[r] * x + s1[r];
            s1[r] = a1[r] * x - b1[r] * v + s2[r];
            s2[r] = a2[r] * x - b2[r] * v;
            y[r] = v;
        }
    };
    // A step at the start or end of the block, when some sections have no
    // sample: only those with one (section k with first <= k <= now, that
    // is 0 <= t - k < n) change their states.
    auto step_some = [&](double sample, long now, long first) {
        v4d x0 = __builtin_shufflevector(y[R - 1], splat(sample), 4, 0, 1, 2);
        // index <= now and index >= first, as two comparisons "greater than".
        v4l after = {now + 1, now + 1, now + 1, now + 1}, before = {first - 1, first - 1, first - 1, first - 1};
#pragma GCC unroll 8
        for (int i = R - 1; i >= 0; --i) {
            int r = order(i);
            v4d x = r == 0 ? x0 : y[r - 1];
            v4d v = a0[r] * x + s1[r];
            v4d n1 = a1[r] * x - b1[r] * v + s2[r];
            v4d n2 = a2[r] * x - b2[r] * v;
            v4l live = (after > index[r]) & (index[r] > before);
            s1[r] = select(live, n1, s1[r]);
            s2[r] = select(live, n2, s2[r]);
            y[r] = v;
        }
    };
    // Steps DELAY..n-1 have a sample for every section; before them some
    // sections have not started, after them some have finished.
    long t = 0;
    for (; t < DELAY; ++t)
        step_some(t < n ? in[t] : 0.0, t, t - n + 1);
    for (; t < n; ++t) {
        step_all(in[t]);
        out[t - DELAY] = y[TOP][LANE];
    }
    for (; t < n + DELAY; ++t) {
        step_some(0.0, t, t - n + 1);
        out[t - DELAY] = y[TOP][LANE];
    }
    for (int k = 0; k < sections; ++k) {
        state[2 * k] = s1[k % R][k / R];
        state[2 * k + 1] = s2[k % R][k / R];
    }
}

// Up to 20 sections, one register's lanes wait a step for the register
// below. With six registers the values a step carries fit the registers
// least, and they run in pairs instead: the second of a pair takes what the
// first makes at the same step, which halves the outputs carried from step
// to step and the steps the pipeline needs to fill and to drain. (Five
// registers padded to six in pairs measure no faster than five alone.)
template <int LAST>
static void run_lanes_for(const biquads::Coefficients *kc, double *state, const double *in, double *out, long n)
{
    if constexpr (LAST >= 20)
        run_lanes<6, LAST, 2>(kc, state, in, out, n);
    else
        run_lanes<(LAST + 4) / 4, LAST, 1>(kc, state, in, out, n);
}

using LanesRun = void (*)(const biquads::Coefficients *, double *, const double *, double *, long);

template <int... LAST>
static constexpr std::array<LanesRun, sizeof...(LAST)> lanes_table(std::integer_sequence<int, LAST...>)
{
    return {&run_lanes_for<LAST>...};
}

static void run_one_channel(const biquads::Coefficients *kc, int sections, double *state, const double *in,
                            double *out, long n)
{
    static constexpr std::array<LanesRun, biquads::TAVLIN_SECTIONS> table =
        lanes_table(std::make_integer_sequence<int, biquads::TAVLIN_SECTIONS>());
    table[(size_t)(sections - 1)](kc, state, in, out, n);
}

static void run_pipelines(const biquads::Coefficients *kc, int sections, double *const *state,
                          const double *const *in, double *const *out, int channels, long n)
{
    if (n <= 0)
        return;
    if (sections <= 0) {
        for (int c = 0; c < channels; ++c)
            if (out[c] != in[c])
                std::memmove(out[c], in[c], sizeof(double) * (size_t)n);
        return;
    }
    int c = 0;
    for (; c + 4 <= channels; c += 4)
        run_channels4(kc, sections, state + c, in + c, out + c, n);
    // Below some 16 samples filling and draining the one-channel pipeline
    // costs more than the plain loop.
    for (; c < channels; ++c)
        if (SECTION_LANES && n >= 16)
            run_one_channel(kc, sections, state[c], in[c], out[c], n);
        else
            biquads::run_scalar(kc, sections, state[c], in[c], out[c], n);
}

void run(const biquads::Coefficients *kc, int sections, double *const *state, const double *const *in,
         double *const *out, int channels, long n)
{
    run_pipelines(kc, sections, state, in, out, channels, n);
}
