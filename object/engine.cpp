// The filter engine's mathematics: clamping a section to its limits and
// deriving its angular values, the coefficient design of every type, and
// the response of a section, a cascade and the high-order pair. It knows
// nothing of the host: every function here reads and writes the record
// alone, so it can be tested, timed and reused without a box.
#include <cfloat>
#include <cmath>
#include <numbers>

#include "tavlin.h"

static constexpr double PI_SQUARED = std::numbers::pi * std::numbers::pi;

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

// ---- clamp and derive ------------------------------------------------------------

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

int tavlin_has_handle(const t_filtersection *s) { return s->mode != MODE_DISPLAY || s->displaydot != 0; }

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
    // f01 - sqrt(f00 f11) and g01 - sqrt(g00 g11) are differences of
    // nearly equal numbers when the Nyquist gain g1 is close to g0 (a
    // narrow band, a large gain): taken directly they lose every digit,
    // and a peak of 10000 misses its gain by parts in a million. Where the
    // two factors under the root have one sign, (x - y z)^2 - (x - y^2)
    // (x - z^2) is x (y - z)^2, which gives the difference without the
    // subtraction. g1^2 lies between g0^2 and G^2, so the second always
    // has that form; the first need not for the bandpass.
    double sf = sqrt(f00 * f11), sg = sqrt(g00 * g11), dg = g1 - g0;
    double fdiff = (gb2 - g02) * (gb2 - g1 * g1) >= 0 ? gb2 * dg * dg / (f01 + sf) : f01 - sf;
    double gdiff = (g2 - g02) * (g2 - g1 * g1) >= 0 ? g2 * dg * dg / (g01 + sg) : g01 - sg;
    double c = f11 * bigdw * bigdw - 2 * w2 * fdiff;
    double d = 2 * w2 * gdiff;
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
int tavlin_forces_unity_gain(const t_filtersection *s)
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
    if (tavlin_forces_unity_gain(s))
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

void tavlin_flat_section(t_filtersection *s)
{
    if (s->mode == MODE_LOWPASS || s->mode == MODE_HIGHPASS || s->mode == MODE_RESONANT)
        s->q = 0.7071067811865476;
    if (s->mode != MODE_BANDPASS && s->mode != MODE_BANDSTOP)
        s->gain = 1.0;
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
