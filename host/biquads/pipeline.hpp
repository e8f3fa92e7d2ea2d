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

// Four channels, one in each lane. At step t section k takes sample t - k,
// for the k whose sample lies in 0..n-1, from the highest down, so that each
// still reads the output its predecessor made at the step before.
static inline void section_step(const v4d *a0, const v4d *a1, const v4d *a2, const v4d *b1,
                                const v4d *b2, v4d *s1, v4d *s2, v4d *y, int k, v4d x)
{
    v4d v = a0[k] * x + s1[k];
    s1[k] = a1[k] * x - b1[k] * v + s2[k];
    s2[k] = a2[k] * x - b2[k] * v;
    y[k] = v;
}

static void run_channels4(const biquads::Coefficients *kc, int sections, double *const *state,
                          const double *const *in, double *const *out, long n)
{
    v4d a0[biquads::MAX_SECTIONS], a1[biquads::MAX_SECTIONS], a2[biquads::MAX_SECTIONS];
    v4d b1[biquads::MAX_SECTIONS], b2[biquads::MAX_SECTIONS];
    v4d s1[biquads::MAX_SECTIONS], s2[biquads::MAX_SECTIONS], y[biquads::MAX_SECTIONS];
    for (int k = 0; k < sections; ++k) {
        a0[k] = splat(kc[k].a0);
        a1[k] = splat(kc[k].a1);
        a2[k] = splat(kc[k].a2);
        b1[k] = splat(kc[k].b1);
        b2[k] = splat(kc[k].b2);
        for (int c = 0; c < 4; ++c) {
            s1[k][c] = state[c][2 * k];
            s2[k][c] = state[c][2 * k + 1];
        }
        y[k] = splat(0.0);
    }
    const int last = sections - 1;
    const long steps = n + last;
    for (long t = 0; t < steps; ++t) {
        int high = t < last ? (int)t : last;
        int low = t - n + 1 > 0 ? (int)(t - n + 1) : 0;
        for (int k = high; k >= low && k > 0; --k)
            section_step(a0, a1, a2, b1, b2, s1, s2, y, k, y[k - 1]);
        if (low == 0)
            section_step(a0, a1, a2, b1, b2, s1, s2, y, 0, v4d{in[0][t], in[1][t], in[2][t], in[3][t]});
        if (t >= last)
            for (int c = 0; c < 4; ++c)
                out[c][t - last] = y[last][c];
    }
    for (int k = 0; k < sections; ++k)
        for (int c = 0; c < 4; ++c) {
            state[c][2 * k] = s1[k][c];
            state[c][2 * k + 1] = s2[k][c];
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
