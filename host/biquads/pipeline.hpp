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

// Four channels, one in each lane. The sections run in groups of up to six
// (GROUP) whose states stay in registers as far as they fit: a group takes a
// whole chunk of samples from one buffer to another before the next group
// starts on it. Within a group the sections are a pipeline: at step t
// section j takes sample t - j (for the j whose sample lies in the chunk),
// from the highest down, so that each still reads the output its
// predecessor made at the step before.
struct Sections4 {
    v4d a0[biquads::MAX_SECTIONS], a1[biquads::MAX_SECTIONS], a2[biquads::MAX_SECTIONS];
    v4d b1[biquads::MAX_SECTIONS], b2[biquads::MAX_SECTIONS];
    v4d s1[biquads::MAX_SECTIONS], s2[biquads::MAX_SECTIONS];
};

constexpr long CHUNK = 64;
constexpr int GROUP = 6;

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
#pragma GCC unroll 8
            for (int j = G - 1; j > 0; --j)
                step(j, y[j - 1]);
            step(0, x[t]);
        } else {
#pragma GCC unroll 8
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
        for (int c = 0; c < 4; ++c) {
            p.s1[k][c] = state[c][2 * k];
            p.s2[k][c] = state[c][2 * k + 1];
        }
    }
    v4d one[CHUNK], other[CHUNK];
    for (long from = 0; from < n; from += CHUNK) {
        long m = n - from < CHUNK ? n - from : CHUNK;
        for (long t = 0; t < m; ++t)
            one[t] = v4d{in[0][from + t], in[1][from + t], in[2][from + t], in[3][from + t]};
        v4d *x = one, *y = other;
        for (int first = 0; first < sections; first += GROUP) {
            switch (sections - first) {
            case 1: run_group<1>(p, first, x, y, m); break;
            case 2: run_group<2>(p, first, x, y, m); break;
            case 3: run_group<3>(p, first, x, y, m); break;
            case 4: run_group<4>(p, first, x, y, m); break;
            case 5: run_group<5>(p, first, x, y, m); break;
            default: run_group<GROUP>(p, first, x, y, m); break;  // six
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

// With R registers, lane i of register r holds section r + R i. At step t
// the lane of section k takes sample t - k, so its input is the output that
// section k - 1 made at step t - 1: for r >= 1 the same lane of register
// r - 1, and for register 0 the lane below in register R - 1, or the input
// sample for section 0. Only register 0 moves values between lanes. Lanes
// past the last section compute what they like and are never read.
template <int R>
struct SectionLanes {
    v4d a0[R], a1[R], a2[R], b1[R], b2[R], s1[R], s2[R], y[R];
    v4l index[R];  // each lane's section

    inline v4d input(int r, double sample) const
    {
        if (r > 0)
            return y[r - 1];
        return __builtin_shuffle(y[R - 1], splat(sample), v4l{4, 0, 1, 2});
    }

    inline void step_all(double sample)
    {
        v4d x0 = input(0, sample);
        for (int r = R - 1; r >= 0; --r) {
            v4d x = r == 0 ? x0 : y[r - 1];
            v4d v = a0[r] * x + s1[r];
            s1[r] = a1[r] * x - b1[r] * v + s2[r];
            s2[r] = a2[r] * x - b2[r] * v;
            y[r] = v;
        }
    }

    // A step at the start or end of the block, when some sections have no
    // sample: only those with one (section k with first <= k <= now, that
    // is 0 <= t - k < n) change their states.
    template <bool START, bool END>
    inline void step_some(double sample, long now, long first)
    {
        v4d x0 = input(0, sample);
        v4l upto = {now, now, now, now}, from = {first, first, first, first};
        for (int r = R - 1; r >= 0; --r) {
            v4d x = r == 0 ? x0 : y[r - 1];
            v4d v = a0[r] * x + s1[r];
            v4d n1 = a1[r] * x - b1[r] * v + s2[r];
            v4d n2 = a2[r] * x - b2[r] * v;
            v4l live;
            if (START && END)
                live = (index[r] <= upto) & (index[r] >= from);
            else if (START)
                live = index[r] <= upto;
            else
                live = index[r] >= from;
            s1[r] = select(live, n1, s1[r]);
            s2[r] = select(live, n2, s2[r]);
            y[r] = v;
        }
    }
};

template <int R>
static void run_lanes(const biquads::Coefficients *kc, int sections, double *state, const double *in,
                      double *out, long n)
{
    SectionLanes<R> p;
    for (int r = 0; r < R; ++r)
        for (int i = 0; i < 4; ++i) {
            int k = r + R * i;
            bool real = k < sections;
            p.index[r][i] = k;
            p.a0[r][i] = real ? kc[k].a0 : 0.0;
            p.a1[r][i] = real ? kc[k].a1 : 0.0;
            p.a2[r][i] = real ? kc[k].a2 : 0.0;
            p.b1[r][i] = real ? kc[k].b1 : 0.0;
            p.b2[r][i] = real ? kc[k].b2 : 0.0;
            p.s1[r][i] = real ? state[2 * k] : 0.0;
            p.s2[r][i] = real ? state[2 * k + 1] : 0.0;
            p.y[r][i] = 0.0;
        }
    const int last = sections - 1;
    const int top = last % R, lane = last / R;
    // Steps last..n-1 have a sample for every section; before them some
    // sections have not started, after them some have finished, and when
    // the block is shorter than the pipeline both at once.
    long t = 0;
    if (n >= last) {
        for (; t < last; ++t)
            p.template step_some<true, false>(in[t], t, t - n + 1);
        for (; t < n; ++t) {
            p.step_all(in[t]);
            out[t - last] = p.y[top][lane];
        }
    } else {
        for (; t < last; ++t) {
            p.template step_some<true, true>(t < n ? in[t] : 0.0, t, t - n + 1);
        }
    }
    for (; t < n + last; ++t) {
        p.template step_some<false, true>(0.0, t, t - n + 1);
        out[t - last] = p.y[top][lane];
    }
    for (int k = 0; k < sections; ++k) {
        state[2 * k] = p.s1[k % R][k / R];
        state[2 * k + 1] = p.s2[k % R][k / R];
    }
}

static void run_one_channel(const biquads::Coefficients *kc, int sections, double *state, const double *in,
                            double *out, long n)
{
    switch ((sections + 3) / 4) {
    case 1: run_lanes<1>(kc, sections, state, in, out, n); break;
    case 2: run_lanes<2>(kc, sections, state, in, out, n); break;
    case 3: run_lanes<3>(kc, sections, state, in, out, n); break;
    case 4: run_lanes<4>(kc, sections, state, in, out, n); break;
    case 5: run_lanes<5>(kc, sections, state, in, out, n); break;
    default: run_lanes<6>(kc, sections, state, in, out, n); break;
    }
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
    for (; c < channels; ++c)
        if (SECTION_LANES)
            run_one_channel(kc, sections, state[c], in[c], out[c], n);
        else
            biquads::run_scalar(kc, sections, state[c], in[c], out[c], n);
}

void run(const biquads::Coefficients *kc, int sections, double *const *state, const double *const *in,
         double *const *out, int channels, long n)
{
    run_pipelines(kc, sections, state, in, out, channels, n);
}
