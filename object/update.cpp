// The update step that every change goes through, with what it reads and
// sends: the limits derived from the constraint atoms, the link groups'
// ratios, the outlets, the section count and the bank a box starts with.
#include <cmath>

#include "tavlin.h"

static const float LIMIT_FLOOR = 0.0001f;
static const float GAIN_CEILING = 10000.f;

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

    if (output == SEND_OUTPUT) {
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
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, notify);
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
        tavlin_update(x, i, NO_OUTPUT, NOTIFY_HOST);
    }
    x->nfilters = 1;
}
