// The filter engine: limits, clamp and derive, coefficient design, the
// update step that every change goes through, and response evaluation.
#include <cfloat>
#include <cmath>

#include "tavlin.h"

static const double PI_SQUARED = 9.869604401089358;
static const float LIMIT_FLOOR = 0.0001f;
static const float GAIN_CEILING = 10000.f;

int32_t tavlin_clampindex(t_atom_long n)
{
    if (n < 0)
        return 0;
    if (n > TAVLIN_SECTIONS - 1)
        return TAVLIN_SECTIONS - 1;
    return (int32_t)n;
}

float tavlin_narrow(double v)
{
    // A finite double beyond the float range has no float value; saturate
    // to the infinity it would round to.
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -INFINITY;
    return (float)v;
}

// ---- limits ----------------------------------------------------------------

static float limit_value(const t_atom *a)
{
    if (a->type == ATOM_NOTHING)
        return 0.f;
    if (a->type == ATOM_SYM && (a->w.w_sym == tavlin_sym.none || a->w.w_sym == tavlin_sym.empty))
        return 0.f;
    return tavlin_narrow(atom_getfloat(a));
}

// A minimum above the ceiling would clamp the section beyond it: a
// frequency above half the rate, where the analog-matched designs have no
// finite coefficients, or infinity for an infinite minimum (also a huge one
// narrowed to float32). It stops at the ceiling instead.
static float lower_limit(float v, float ceiling)
{
    if (v > ceiling)
        return ceiling;
    return v > 0 ? (v > LIMIT_FLOOR ? v : LIMIT_FLOOR) : LIMIT_FLOOR;
}

static float upper_limit(float v, float ceiling) { return v > 0 ? (v < ceiling ? v : ceiling) : ceiling; }

// Half the rate less 0.0001, narrowed to float32, can round up to half the
// rate itself, where the analog-matched designs put a pole at z = 1; the
// ceiling is then the largest float32 below it.
static float frequency_ceiling(double samplerate)
{
    double half = samplerate * 0.5;
    float nyq = tavlin_narrow(half - 0.0001);
    while (nyq > 0 && (double)nyq >= half)
        nyq = nextafterf(nyq, 0.f);
    return nyq;
}

// A pair given maximum first still bounds the values between its two
// numbers; 0 (no limit) at either end is not a number to order by.
static void ordered_pair(const t_atom pair[2], float *low, float *high)
{
    *low = limit_value(&pair[0]);
    *high = limit_value(&pair[1]);
    if (*low > 0 && *high > 0 && *low > *high) {
        float t = *low;
        *low = *high;
        *high = t;
    }
}

void tavlin_derive_section_limits(t_tavlin *x, t_filtersection *s)
{
    float nyq = frequency_ceiling(x->samplerate);
    float low, high;
    ordered_pair(s->aconstrain, &low, &high);
    s->amplow = lower_limit(low, GAIN_CEILING);
    s->amphigh = (high > 0 && high < GAIN_CEILING) ? high : GAIN_CEILING;
    ordered_pair(s->fconstrain, &low, &high);
    s->freqlow = lower_limit(low, nyq);
    s->freqhigh = upper_limit(high, nyq);
    ordered_pair(s->qconstrain, &low, &high);
    s->qlow = lower_limit(low, nyq);
    // The Q ceiling is the frequency bound, not the gain's.
    s->qhigh = upper_limit(high, nyq);
}

// "All" is the whole bank, not only the sections in use: a section brought
// into use later must not keep the limits of an older rate.
void tavlin_derive_limits(t_tavlin *x, long index)
{
    if (index >= 0 && index < x->nfilters) {
        tavlin_derive_section_limits(x, &x->bank[index]);
        return;
    }
    for (long i = 0; i < TAVLIN_SECTIONS; ++i)
        tavlin_derive_section_limits(x, &x->bank[i]);
}

// A value at or below its minimum becomes the minimum, so NaN does too.
static double clamp_to(double v, float low, float high) { return v > low ? fmin(v, (double)high) : (double)low; }

void tavlin_clamp_and_derive(t_tavlin *x, t_filtersection *s, double f)
{
    s->gain = clamp_to(s->gain, s->amplow, s->amphigh);
    s->freq = clamp_to(f, s->freqlow, s->freqhigh);
    s->q = clamp_to(s->q, s->qlow, s->qhigh);
    s->bandwidth = s->freq / s->q;
    s->omega = s->freq * x->omegascale;
    s->alpha = sin(s->omega) / (s->q + s->q);
    s->cosw = cos(s->omega);
}

// ---- design ------------------------------------------------------------------

// The denominator shared by the cookbook designs.
static void common_denominator(t_filtersection *s)
{
    double al = s->alpha, c = s->cosw;
    s->b1 = -2 * c / (1 + al);
    s->b2 = (1 - al) / (1 + al);
}

static double gain_factor(const t_filtersection *s) { return 1 / (s->alpha / s->gain + 1 / s->gain); }

static void design_lowpass(t_filtersection *s)
{
    double k = s->gainmode ? gain_factor(s) : 1 / (1 + s->alpha);
    s->a0 = (1 - s->cosw) / 2 * k;
    s->a1 = (1 - s->cosw) * k;
    s->a2 = s->a0;
    common_denominator(s);
}

static void design_highpass(t_filtersection *s)
{
    double k = s->gainmode ? gain_factor(s) : 1 / (1 + s->alpha);
    s->a0 = (1 + s->cosw) / 2 * k;
    s->a1 = -(1 + s->cosw) * k;
    s->a2 = s->a0;
    common_denominator(s);
}

static void design_bandpass(t_filtersection *s)
{
    double g = s->gainmode ? s->gain : 1;
    s->a0 = g * s->alpha / (1 + s->alpha);
    s->a1 = 0;
    s->a2 = -s->a0;
    common_denominator(s);
}

static void design_bandstop(t_filtersection *s)
{
    double k = s->gainmode ? gain_factor(s) : 1 / (1 + s->alpha);
    s->a0 = k;
    s->a1 = -2 * s->cosw * k;
    s->a2 = s->a0;
    common_denominator(s);
}

static void design_resonant(t_filtersection *s)
{
    double g = s->gainmode ? s->gain : 1;
    s->a0 = g * s->alpha * s->q / (1 + s->alpha);
    s->a1 = 0;
    s->a2 = -s->a0;
    common_denominator(s);
}

static void design_allpass(t_filtersection *s)
{
    double al = s->alpha;
    if (s->gainmode) {
        double k = gain_factor(s);
        s->a0 = (1 - al) * k;
        s->a1 = -2 * s->cosw * k;
        s->a2 = s->gain;
    } else {
        s->a0 = (1 - al) / (1 + al);
        s->a1 = -2 * s->cosw / (1 + al);
        s->a2 = 1;
    }
    common_denominator(s);
}

static void design_peaknotch(t_filtersection *s)
{
    double a = sqrt(s->gain), al = s->alpha;
    double d = 1 / (1 + al / a);
    s->a0 = (1 + a * al) * d;
    s->a1 = -2 * s->cosw * d;
    s->a2 = (1 - a * al) * d;
    s->b1 = s->a1;
    s->b2 = (1 - al / a) * d;
}

// The shelves' damping term is sin(w) sqrt(t), t = (A^2 + 1)/S - (A - 1)^2,
// and t is A / Q^2 of the analog prototype: at t = 0 the poles sit on the
// unit circle. The design holds the slope where t is at least SHELF_DAMPING_FLOOR,
// which keeps the prototype's Q at most 100 sqrt(A): a tall but finite
// resonance, and a pole radius below 1 in doubles wherever cos w is not
// rounded to 1 (at the frequency floor of 0.0001 Hz it is, for every cookbook design).
static const double SHELF_DAMPING_FLOOR = 0.0001;

// The section keeps the slope it was given (it is saved as given, and
// comes back into use when the gain allows it); only the design holds it.
static double shelf_term(const t_filtersection *s, double a)
{
    double steepest = (a * a + 1) / ((a - 1) * (a - 1) + SHELF_DAMPING_FLOOR);
    double slope = s->q <= steepest ? s->q : steepest;
    double t = (a * a + 1) / slope - (a - 1) * (a - 1);
    double e = t >= 0 ? sqrt(t) : 0;
    return sin(s->omega) * e;
}

static void design_lowshelf(t_filtersection *s)
{
    double a = sqrt(s->gain), c = s->cosw;
    double be = shelf_term(s, a);
    s->bandwidth = s->freq / s->q;
    double m = 1 / ((a + 1) + (a - 1) * c + be);
    s->a0 = a * ((a + 1) - (a - 1) * c + be) * m;
    s->a1 = 2 * a * ((a - 1) - (a + 1) * c) * m;
    s->a2 = a * ((a + 1) - (a - 1) * c - be) * m;
    s->b1 = -2 * ((a - 1) + (a + 1) * c) * m;
    s->b2 = ((a + 1) + (a - 1) * c - be) * m;
}

static void design_highshelf(t_filtersection *s)
{
    double a = sqrt(s->gain), c = s->cosw;
    double be = shelf_term(s, a);
    s->bandwidth = s->freq / s->q;
    double m = 1 / ((a + 1) - (a - 1) * c + be);
    s->a0 = a * ((a + 1) + (a - 1) * c + be) * m;
    s->a1 = -2 * a * ((a - 1) + (a + 1) * c) * m;
    s->a2 = a * ((a + 1) + (a - 1) * c - be) * m;
    s->b1 = 2 * ((a - 1) - (a + 1) * c) * m;
    s->b2 = ((a + 1) - (a - 1) * c - be) * m;
}

// A second-order peak whose gain at the Nyquist frequency matches the
// analog prototype's: reference gain g0, peak gain G, band-edge gain
// squared gb2, bandwidth w / Q in radians per sample.
static void design_prescribed_nyquist(t_filtersection *s, double g0, double gb2)
{
    double w = s->omega, g = s->gain;
    double dw = w / s->q;
    double g2 = g * g, g02 = g0 * g0;
    double f = fabs(g2 - gb2);
    double g00 = fabs(g2 - g02);
    double f00 = fabs(gb2 - g02);
    double xx = PI_SQUARED * dw * dw * f00 / f;
    double yy = (w * w - PI_SQUARED) * (w * w - PI_SQUARED);
    double g1 = sqrt((g2 * xx + g02 * yy) / (xx + yy));
    double g11 = fabs(g2 - g1 * g1);
    double f11 = fabs(gb2 - g1 * g1);
    double g01 = fabs(g2 - g0 * g1);
    double f01 = fabs(gb2 - g0 * g1);
    double th = tan(w / 2);
    double w2 = sqrt(g11 / g00) * th * th;
    double bigdw = (1 + sqrt(f00 / f11) * w2) * tan(dw / 2);
    double c = f11 * bigdw * bigdw - 2 * w2 * (f01 - sqrt(f00 * f11));
    double d = 2 * w2 * (g01 - sqrt(g00 * g11));
    double a = sqrt((c + d) / f);
    double b = sqrt((g2 * c + gb2 * d) / f);
    double n = 1 + w2 + a;
    s->a0 = (g1 + g0 * w2 + b) / n;
    s->a1 = -2 * (g1 - g0 * w2) / n;
    s->a2 = (g1 + g0 * w2 - b) / n;
    s->b1 = -2 * (1 - w2) / n;
    s->b2 = (1 + w2 - a) / n;
}

static void design_analog_peaknotch(t_filtersection *s)
{
    if (s->gain == 1.0) {
        // Unity gain is flat; the general steps would divide by zero.
        double t = tan(s->omega / s->q / 2);
        s->a0 = 1;
        s->a1 = s->b1 = -2 * s->cosw / (1 + t);
        s->a2 = s->b2 = (1 - t) / (1 + t);
        return;
    }
    design_prescribed_nyquist(s, 1, s->gain);
}

static void design_analog_bandpass(t_filtersection *s)
{
    design_prescribed_nyquist(s, 0, s->gain * s->gain * 0.5);
}

// Types whose gain-off design forces the stored gain to 1.
static int forces_unity_gain(const t_filtersection *s)
{
    switch (s->mode) {
    case MODE_LOWPASS: case MODE_HIGHPASS: case MODE_BANDPASS:
    case MODE_BANDSTOP: case MODE_RESONANT: case MODE_ALLPASS:
        return !s->gainmode;
    default:
        return 0;
    }
}

void tavlin_design(t_filtersection *s)
{
    if (forces_unity_gain(s))
        s->gain = 1.0;
    switch (s->mode) {
    case MODE_LOWPASS: design_lowpass(s); break;
    case MODE_HIGHPASS: design_highpass(s); break;
    case MODE_BANDPASS:
        if (s->analog)
            design_analog_bandpass(s);
        else
            design_bandpass(s);
        break;
    case MODE_BANDSTOP: design_bandstop(s); break;
    case MODE_PEAKNOTCH:
        if (s->analog)
            design_analog_peaknotch(s);
        else
            design_peaknotch(s);
        break;
    case MODE_LOWSHELF: design_lowshelf(s); break;
    case MODE_HIGHSHELF: design_highshelf(s); break;
    case MODE_RESONANT: design_resonant(s); break;
    case MODE_ALLPASS: design_allpass(s); break;
    default: break;  // display and unknown codes keep their coefficients
    }
}

// ---- link groups -------------------------------------------------------------

// The ratios belong to the reference's own group, which becomes the one
// that moves with it: a group the reference is not in has no business
// following it.
void tavlin_recompute_ratios(t_tavlin *x, long reference)
{
    const t_filtersection *r = &x->bank[tavlin_clampindex(reference)];
    x->activegroup = r->group;
    for (long i = 0; i < x->nfilters; ++i) {
        t_filtersection *s = &x->bank[i];
        if (s->group != x->activegroup)
            continue;
        s->freqratio = s->freq / r->freq;
        s->qratio = s->q / r->q;
        s->gainratio = s->gain / r->gain;
    }
}

// A ratio that is not finite (the reference's value was 0 when the ratios
// were taken, which only an unclamped display section allows) says nothing
// about where a follower belongs, so that follower stays; so does a
// display section, which the update step never clamps, where the product
// is not finite.
void tavlin_follow(t_tavlin *x, const t_filtersection *lead, int32_t group, double t_filtersection::*param,
                   double t_filtersection::*ratio)
{
    double value = lead->*param;
    for (long i = 0; i < x->nfilters; ++i) {
        t_filtersection *s = &x->bank[i];
        if (s == lead || s->group != group || !std::isfinite(s->*ratio))
            continue;
        double moved = value * s->*ratio;
        if (std::isfinite(moved) || s->mode != MODE_DISPLAY)
            s->*param = moved;
    }
}

// ---- update and output -------------------------------------------------------

int tavlin_has_handle(const t_filtersection *s) { return s->mode != MODE_DISPLAY || s->displaydot != 0; }

void tavlin_send_section(t_tavlin *x, long i)
{
    const t_filtersection *s = &x->bank[i];
    outlet_int(x->outlets[OUTLET_INDEX], i);
    outlet_float(x->outlets[OUTLET_BANDWIDTH], s->bandwidth);
    outlet_float(x->outlets[OUTLET_Q], s->q);
    outlet_float(x->outlets[OUTLET_GAIN], s->gain);
    outlet_float(x->outlets[OUTLET_FREQ], s->freq);
}

void tavlin_send_coefflist(t_tavlin *x)
{
    outlet_list(x->outlets[OUTLET_COEFFS], tavlin_common->sym_list, (short)(x->nfilters * 5), x->coefflist);
}

static void copy_coefficients(t_tavlin *x, long i)
{
    const t_filtersection *s = &x->bank[i];
    t_atom *c = &x->coefflist[5 * i];
    atom_setfloat(c + 0, s->a0);
    atom_setfloat(c + 1, s->a1);
    atom_setfloat(c + 2, s->a2);
    atom_setfloat(c + 3, s->b1);
    atom_setfloat(c + 4, s->b2);
}

void tavlin_update(t_tavlin *x, long index, long output, long notify)
{
    long first = 0, last = x->nfilters - 1;
    if (index >= 0 && index < x->nfilters)
        first = last = index;

    for (long i = first; i <= last; ++i) {
        t_filtersection *s = &x->bank[i];
        if (s->mode == MODE_DISPLAY)
            continue;
        tavlin_clamp_and_derive(x, s, s->freq);
        tavlin_design(s);
        copy_coefficients(x, i);
    }

    if (output == 1) {
        // Downstream objects may call back into the box while it sends;
        // the range was fixed above and stays inside the bank.
        for (long i = first; i <= last; ++i)
            if (tavlin_has_handle(&x->bank[i]))
                tavlin_send_section(x, i);
        tavlin_send_coefflist(x);
    }
    if (notify)
        object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

void tavlin_set_nfilters(t_tavlin *x, t_atom_long n, long notify)
{
    x->nfilters = n <= 1 ? 1 : (int32_t)(n < TAVLIN_SECTIONS ? n : TAVLIN_SECTIONS);
    x->current = x->current <= 0 ? 0 : (x->current < x->nfilters - 1 ? x->current : x->nfilters - 1);
    for (int32_t i = 0; i < x->nfilters; ++i)
        x->zorder[i] = i;
    tavlin_recompute_ratios(x, x->current);
    tavlin_update(x, -1, 1, notify);
}

void tavlin_flat_section(t_filtersection *s)
{
    if (s->mode == MODE_LOWPASS || s->mode == MODE_HIGHPASS || s->mode == MODE_RESONANT)
        s->q = 0.7071067811865476;
    if (s->mode != MODE_BANDPASS && s->mode != MODE_BANDSTOP)
        s->gain = 1.0;
}

// ---- the initial bank ----------------------------------------------------------

void tavlin_init_bank(t_tavlin *x)
{
    x->nfilters = TAVLIN_SECTIONS;  // so that every index is in range
    for (int32_t i = 0; i < TAVLIN_SECTIONS; ++i) {
        t_filtersection *s = &x->bank[i];
        s->mode = MODE_PEAKNOTCH;
        s->gainmode = 1;
        s->analog = 0;
        s->displaydot = 0;
        s->q = 2.5;
        s->gain = 1.0;
        s->group = i;
        x->zorder[i] = i;
        for (int k = 0; k < 2; ++k) {
            s->fconstrain[k] = tavlin_unconstrained;
            s->aconstrain[k] = tavlin_unconstrained;
            s->qconstrain[k] = tavlin_unconstrained;
        }
        tavlin_derive_limits(x, i);
        s->a0 = s->a1 = s->a2 = s->b1 = s->b2 = 0;
        double f = 40 * pow(1.5, i);
        if (f > 15000)
            f = 15000 + 40 * i;
        tavlin_clamp_and_derive(x, s, f);
        tavlin_update(x, i, 0, 1);
    }
    x->nfilters = 1;
}

// ---- response ------------------------------------------------------------------

t_response tavlin_section_response(const t_filtersection *s, double w)
{
    double c1 = cos(w), s1 = sin(w), c2 = cos(2 * w), s2 = sin(2 * w);
    double nr = s->a0 + s->a1 * c1 + s->a2 * c2, ns = s->a1 * s1 + s->a2 * s2;
    double dr = 1 + s->b1 * c1 + s->b2 * c2, ds = s->b1 * s1 + s->b2 * s2;
    double k = 1 / (dr * dr + ds * ds);
    double re = (nr * dr + ns * ds) * k;
    double p = (dr * ns - ds * nr) * k;  // the negated imaginary part
    return {sqrt(re * re + p * p), -atan2(p, re)};
}

t_response tavlin_cascade_response(const t_tavlin *x, long first, long last, double w)
{
    t_response r = {1, 0};
    for (long i = first; i <= last; ++i) {
        t_response s = tavlin_section_response(&x->bank[i], w);
        r.magnitude *= s.magnitude;
        r.phase += s.phase;
    }
    return r;
}

// What paint evaluates a column at a time. The arithmetic of each section
// is that of tavlin_section_response, term for term, so a curve shows
// exactly what a query reports; the column's cosines and sines are taken
// once for all the sections, and only the half of the result that the
// display shows is worked out.
struct t_angle {
    double c1, s1, c2, s2;
};

static t_angle angle_of(double w) { return {cos(w), sin(w), cos(2 * w), sin(2 * w)}; }

// The real part and the negated imaginary part of a section at an angle.
static inline void section_parts(const t_filtersection *s, const t_angle &a, double *re, double *p)
{
    double nr = s->a0 + s->a1 * a.c1 + s->a2 * a.c2, ns = s->a1 * a.s1 + s->a2 * a.s2;
    double dr = 1 + s->b1 * a.c1 + s->b2 * a.c2, ds = s->b1 * a.s1 + s->b2 * a.s2;
    double k = 1 / (dr * dr + ds * ds);
    *re = (nr * dr + ns * ds) * k;
    *p = (dr * ns - ds * nr) * k;
}

double tavlin_cascade_magnitude(const t_tavlin *x, long first, long last, double w)
{
    t_angle a = angle_of(w);
    double magnitude = 1;
    for (long i = first; i <= last; ++i) {
        double re, p;
        section_parts(&x->bank[i], a, &re, &p);
        magnitude *= sqrt(re * re + p * p);
    }
    return magnitude;
}

double tavlin_cascade_phase(const t_tavlin *x, long first, long last, double w)
{
    t_angle a = angle_of(w);
    double phase = 0;
    for (long i = first; i <= last; ++i) {
        double re, p;
        section_parts(&x->bank[i], a, &re, &p);
        phase += -atan2(p, re);
    }
    return phase;
}

t_response tavlin_highorder_response(const t_tavlin *x, double w)
{
    long n = x->hocount;
    if (n < 0)
        n = 0;
    if (n > TAVLIN_HOCOEFS / 2)
        n = TAVLIN_HOCOEFS / 2;
    const double *num = x->hocoefs, *den = x->hocoefs + n;
    double bc = 0, bs = 0, dc = 0, dsn = 0;
    for (long k = 0; k < n; ++k) {
        double c = cos(k * w), sn = sin(k * w);
        bc += num[k] * c;
        bs += num[k] * sn;
        dc += den[k] * c;
        dsn += den[k] * sn;
    }
    double kk = 1 / (dc * dc + dsn * dsn);
    double re = (bc * dc + bs * dsn) * kk;
    double p = (bs * dc - bc * dsn) * kk;
    return {sqrt(re * re + p * p), -atan2(p, re)};
}

// A value that is subnormal, infinite or not a number is replaced.
static double sound_or(double v, double replacement)
{
    int kind = std::fpclassify(v);
    return kind == FP_SUBNORMAL || kind == FP_INFINITE || kind == FP_NAN ? replacement : v;
}

// The cascade's linear magnitude and phase at a frequency in Hz.
void tavlin_query(t_tavlin *x, double f)
{
    double nyquist = x->samplerate / 2;
    if (!(f > 0))
        f = 0;
    if (f > nyquist)
        f = nyquist;
    t_response r = tavlin_cascade_response(x, 0, x->nfilters - 1, f * x->omegascale);
    // A magnitude too small for a normal double is as good as none; only a
    // pole on the unit circle (infinite or undefined) reads as 1.
    double magnitude = std::fpclassify(r.magnitude) == FP_SUBNORMAL ? 0 : sound_or(r.magnitude, 1);
    t_atom out[2];
    atom_setfloat(&out[0], magnitude);
    atom_setfloat(&out[1], fmod(sound_or(r.phase, 0), 6.283185307179586));
    outlet_list(x->outlets[OUTLET_QUERY], tavlin_common->sym_list, 2, out);
}
