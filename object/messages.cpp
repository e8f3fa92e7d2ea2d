// Control messages: numbers into the inlets, the named parameter and
// display switches, the messages that choose, configure, constrain, reset
// and load sections, the query, and the colour and marker messages.
#include <cmath>
#include <numbers>

#include "tavlin.h"

// A table laid out by hand.
// clang-format off
t_typename tavlin_typenames[] = {
    {"display", MODE_DISPLAY, 0, nullptr},
    {"lowpass", MODE_LOWPASS, 0, nullptr},
    {"highpass", MODE_HIGHPASS, 0, nullptr},
    {"bandpass", MODE_BANDPASS, 0, nullptr},
    {"bandstop", MODE_BANDSTOP, 0, nullptr},
    {"peaknotch", MODE_PEAKNOTCH, 0, nullptr},
    {"lowshelf", MODE_LOWSHELF, 0, nullptr},
    {"highshelf", MODE_HIGHSHELF, 0, nullptr},
    {"resonant", MODE_RESONANT, 0, nullptr},
    {"allpass", MODE_ALLPASS, 0, nullptr},
    {"gainlpass", MODE_LOWPASS, 1, nullptr},
    {"gainhpass", MODE_HIGHPASS, 1, nullptr},
    {"gainbpass", MODE_BANDPASS, 1, nullptr},
    {"gainbstop", MODE_BANDSTOP, 1, nullptr},
    {"gainresonant", MODE_RESONANT, 1, nullptr},
    {"gainapass", MODE_ALLPASS, 1, nullptr},
};
// clang-format on
const int tavlin_typename_count = sizeof tavlin_typenames / sizeof tavlin_typenames[0];

int32_t tavlin_long32(const t_atom *a)
{
    t_atom_long v = atom_getlong(a);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

void tavlin_bang(t_tavlin *x) { tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NO_NOTIFY); }

// One whole section record (tavlin_record_read): changes the section
// without sending anything.
void tavlin_setfilter(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < TAVLIN_RECORD_ATOMS || !av)
        return;
    long k = tavlin_record_read(x, av, TAVLIN_RECORD_ATOMS);
    tavlin_derive_section_limits(x, &x->bank[k]);
    tavlin_update(x, k, NO_OUTPUT, NOTIFY_HOST);
}

static t_filtersection *current_section(t_tavlin *x) { return &x->bank[tavlin_clampindex(x->current)]; }

static int flag_value(const t_atom *a) { return atom_getfloat(a) != 0; }

// ---- numbers into the inlets ------------------------------------------------------

static void set_coefficient(t_tavlin *x, t_filtersection *s, long which, double v)
{
    double t_filtersection::*fields[5] = {&t_filtersection::a0, &t_filtersection::a1, &t_filtersection::a2,
                                          &t_filtersection::b1, &t_filtersection::b2};
    s->*fields[which] = v;
    atom_setfloat(&x->coefflist[5 * (s - x->bank) + which], v);
    // No design runs: the entered coefficient stays until the section is designed again.
    tavlin_send_coefflist(x);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

void tavlin_float(t_tavlin *x, double v)
{
    long inlet = proxy_getinlet(&x->box.ob);
    t_filtersection *s = current_section(x);
    switch (inlet) {
    case 0: case 1: case 2: case 3: case 4:
        set_coefficient(x, s, inlet, v);
        return;
    case 5:
        tavlin_clamp_and_derive(x, s, v);
        tavlin_follow(x, s, s->group, &t_filtersection::freq, &t_filtersection::freqratio);
        break;
    case 6:
        s->gain = v;  // the update step clamps
        tavlin_follow(x, s, s->group, &t_filtersection::gain, &t_filtersection::gainratio);
        break;
    case 7:
        s->q = v;
        tavlin_clamp_and_derive(x, s, s->freq);
        tavlin_follow(x, s, s->group, &t_filtersection::q, &t_filtersection::qratio);
        break;
    default:
        break;
    }
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}

void tavlin_int(t_tavlin *x, t_atom_long n) { tavlin_float(x, (double)(float)n); }

// ---- the named parameters ------------------------------------------------------------

// freq, gain and Q scale the rest of the group by new / old. An old value
// of 0 gives no usable factor; the followers then stay where they are.
static void scale_parameter(t_tavlin *x, double t_filtersection::*param, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    t_filtersection *s = current_section(x);
    double old = s->*param, now = atom_getfloat(av);
    s->*param = now;
    double factor = now / old;
    if (old != 0 && std::isfinite(factor))
        for (long i = 0; i < x->nfilters; ++i) {
            t_filtersection *f = &x->bank[i];
            if (f != s && f->group == s->group)
                f->*param = factor * f->*param;
        }
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}

// ---- section types -------------------------------------------------------------------

static const t_typename *find_typename(t_symbol *s)
{
    for (int i = 0; i < tavlin_typename_count; ++i)
        if (tavlin_typenames[i].sym == s)
            return &tavlin_typenames[i];
    return nullptr;
}

void tavlin_settype(t_tavlin *x, t_symbol *s, long, t_atom *)
{
    const t_typename *t = find_typename(s);
    if (!t)
        return;
    t_filtersection *f = current_section(x);
    f->mode = t->mode;
    if (t->setsgain)
        f->gainmode = 1;
    object_attr_touch(&x->box.ob, tavlin_sym.edit_mode);
    tavlin_update(x, tavlin_clampindex(x->current), SEND_OUTPUT, NOTIFY_HOST);
}

// [index] value: with one atom the index is the current section's.
static int indexed_value(t_tavlin *x, long ac, t_atom *av, long *index, const t_atom **value)
{
    if (ac < 1 || !av)
        return 0;
    if (ac == 1) {
        *index = tavlin_clampindex(x->current);
        *value = &av[0];
    } else {
        *index = tavlin_clampindex(atom_getlong(&av[0]));
        *value = &av[1];
    }
    return 1;
}

void tavlin_mode(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long k;
    const t_atom *v;
    if (!indexed_value(x, ac, av, &k, &v))
        return;
    t_atom_long mode = atom_getlong(v);
    x->bank[k].mode = (int32_t)(mode < MODE_DISPLAY ? MODE_DISPLAY : (mode > MODE_ALLPASS ? MODE_ALLPASS : mode));
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

void tavlin_gainmode(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long k;
    const t_atom *v;
    if (!indexed_value(x, ac, av, &k, &v))
        return;
    if (!flag_value(v))
        x->bank[k].gain = 1;
    x->bank[k].gainmode = flag_value(v);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

void tavlin_analog(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long k;
    const t_atom *v;
    if (!indexed_value(x, ac, av, &k, &v))
        return;
    x->bank[k].analog = flag_value(v);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

void tavlin_displaydot(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long k;
    const t_atom *v;
    if (!indexed_value(x, ac, av, &k, &v))
        return;
    x->bank[k].displaydot = flag_value(v);
    jbox_redraw(&x->box);
}

void tavlin_flat(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av) {
        for (int i = 0; i < TAVLIN_SECTIONS; ++i)
            tavlin_flat_section(&x->bank[i]);
    } else {
        for (long i = 0; i < ac; ++i) {
            t_atom_long k = atom_getlong(&av[i]);
            if (k >= 0 && k < TAVLIN_SECTIONS)  // skipped, not clamped
                tavlin_flat_section(&x->bank[k]);
        }
    }
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}

// ---- choosing sections ------------------------------------------------------------------

static long chosen_index(t_tavlin *x, t_atom_long n)
{
    return n <= 0 ? 0 : (long)(n < x->nfilters - 1 ? n : x->nfilters - 1);
}

void tavlin_whichfilt(t_tavlin *x, t_atom_long n)
{
    long k = chosen_index(x, n);
    x->current = (int32_t)k;
    tavlin_recompute_ratios(x, k);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

void tavlin_selectfilt(t_tavlin *x, t_atom_long n)
{
    long k = chosen_index(x, n);
    x->selected = (int32_t)k;
    x->focus = &x->bank[k];
    tavlin_recompute_ratios(x, k);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

// ---- link groups ------------------------------------------------------------------------------

// Group 0 means no group yet: a press gives such a section a fresh number
// of its own, which would take it out of a group it shared.
static int32_t fresh_group(t_tavlin *x)
{
    int32_t g = x->nextgroup;
    if (x->nextgroup < INT32_MAX)
        ++x->nextgroup;
    return g;
}

void tavlin_join_group(t_tavlin *x, long lead, long k)
{
    t_filtersection *l = &x->bank[tavlin_clampindex(lead)];
    if (l->group == 0)
        l->group = fresh_group(x);
    x->bank[tavlin_clampindex(k)].group = l->group;
}

void tavlin_leave_group(t_tavlin *x, long k) { x->bank[tavlin_clampindex(k)].group = fresh_group(x); }

long tavlin_group_leader(const t_tavlin *x, long i)
{
    for (long j = 0; j < i; ++j)
        if (x->bank[j].group == x->bank[i].group)
            return j;
    return i;
}

// link A B ...: B ... join A's group, with the ratios taken from A as
// whichfilt A takes them.
void tavlin_link(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    long lead = tavlin_clampindex(atom_getlong(&av[0]));
    for (long i = 1; i < ac; ++i) {
        long k = tavlin_clampindex(atom_getlong(&av[i]));
        if (k != lead)
            tavlin_join_group(x, lead, k);
    }
    tavlin_recompute_ratios(x, lead);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

void tavlin_unlink(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    for (long i = 0; i < ac; ++i)
        tavlin_leave_group(x, tavlin_clampindex(atom_getlong(&av[i])));
    tavlin_recompute_ratios(x, x->current);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

// ---- whole-section messages ----------------------------------------------------------------

void tavlin_options(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 5 || !av)
        return;
    long k = tavlin_clampindex(atom_getlong(&av[0]));
    t_filtersection *f = &x->bank[k];
    f->mode = tavlin_long32(&av[1]);
    f->gainmode = tavlin_long32(&av[2]);
    f->analog = tavlin_long32(&av[3]);
    f->displaydot = tavlin_long32(&av[4]);
    tavlin_update(x, k, s != tavlin_sym.setoptions ? SEND_OUTPUT : NO_OUTPUT, NOTIFY_HOST);
}

static void set_parameters(t_filtersection *f, const t_atom *av)
{
    f->freq = atom_getfloat(&av[0]);
    f->gain = atom_getfloat(&av[1]);
    f->q = atom_getfloat(&av[2]);
}

void tavlin_params(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    long output = s != tavlin_sym.setparams && s != tavlin_sym.set ? SEND_OUTPUT : NO_OUTPUT;
    if (ac < 1 || !av) {
        if (output)
            for (long i = 0; i < x->nfilters; ++i)
                tavlin_send_section(x, i);
        return;
    }
    switch (ac) {
    case 1:
        if (output && av[0].type == ATOM_LONG && av[0].w.w_long >= 0 && av[0].w.w_long < x->nfilters)
            tavlin_send_section(x, (long)av[0].w.w_long);
        return;
    case 2: case 5:
        return;
    case 3: {
        long k = tavlin_clampindex(x->current);
        set_parameters(&x->bank[k], av);
        tavlin_update(x, k, output, NOTIFY_HOST);
        return;
    }
    case 4: {
        t_atom_long k = atom_getlong(&av[0]);
        if (k < 0 || k > TAVLIN_SECTIONS - 1)
            return;
        set_parameters(&x->bank[k], av + 1);
        tavlin_update(x, (long)k, output, NOTIFY_HOST);
        return;
    }
    default: {
        long n = ac / 3 < TAVLIN_SECTIONS ? ac / 3 : TAVLIN_SECTIONS;
        for (long i = 0; i < n; ++i)
            set_parameters(&x->bank[i], av + 3 * i);
        tavlin_update(x, ALL_SECTIONS, output, NOTIFY_HOST);
        return;
    }
    }
}

// A constraint pair, smaller first.
static void store_pair(t_atom pair[2], const t_atom *a, const t_atom *b)
{
    double u = atom_getfloat(a), v = atom_getfloat(b);
    atom_setfloat(&pair[0], u < v ? u : v);
    atom_setfloat(&pair[1], u < v ? v : u);
}

void tavlin_constraints(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 7 || !av)
        return;
    long k = tavlin_clampindex(atom_getlong(&av[0]));
    t_filtersection *f = &x->bank[k];
    store_pair(f->fconstrain, &av[1], &av[2]);
    store_pair(f->aconstrain, &av[3], &av[4]);
    store_pair(f->qconstrain, &av[5], &av[6]);
    tavlin_derive_section_limits(x, f);
    tavlin_update(x, k, s != tavlin_sym.setconstraints ? SEND_OUTPUT : NO_OUTPUT, NOTIFY_HOST);
}

// fconstrain, aconstrain, qconstrain: one pair of the current section.
static void constrain_current(t_tavlin *x, t_atom (t_filtersection::*pair)[2], long ac, t_atom *av)
{
    long k = tavlin_clampindex(x->current);
    t_filtersection *f = &x->bank[k];
    if (ac >= 2 && av) {
        store_pair(f->*pair, &av[0], &av[1]);
    } else {
        atom_setfloat(&(f->*pair)[0], 0);
        atom_setfloat(&(f->*pair)[1], 0);
    }
    tavlin_derive_section_limits(x, f);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

// ---- coefficient lists -------------------------------------------------------------------------

void tavlin_cascade(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    long k = (ac < TAVLIN_COEFFS ? ac : TAVLIN_COEFFS) / 5;
    if (k < 1 || !av)
        return;
    int32_t before = x->nfilters;
    x->nfilters = (int32_t)k;
    for (long i = 0; i < k; ++i) {
        x->zorder[i] = (int32_t)i;
        t_filtersection *f = &x->bank[i];
        f->mode = MODE_DISPLAY;  // loaded coefficients are used as they are, never designed
        double *c[5] = {&f->a0, &f->a1, &f->a2, &f->b1, &f->b2};
        for (int j = 0; j < 5; ++j) {
            *c[j] = atom_getfloat(&av[5 * i + j]);
            atom_setfloat(&x->coefflist[5 * i + j], *c[j]);
        }
    }
    if (x->nfilters != before)
        tavlin_bank_resized(x);
    if (s != tavlin_sym.set)
        tavlin_send_coefflist(x);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

void tavlin_store_coefficients(t_tavlin *x, long k, const t_atom *c)
{
    t_filtersection *f = &x->bank[tavlin_clampindex(k)];
    double *field[5] = {&f->a0, &f->a1, &f->a2, &f->b1, &f->b2};
    for (int j = 0; j < 5; ++j) {
        *field[j] = atom_getfloat(&c[j]);
        atom_setfloat(&x->coefflist[5 * (f - x->bank) + j], *field[j]);
    }
}

// setcoeffs N a0 a1 a2 b1 b2: one section's coefficients, the form in which
// the coefficients of display sections are saved. Nothing is designed or
// sent; a designed section keeps them until it is next designed.
void tavlin_setcoeffs(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 6 || !av)
        return;
    tavlin_store_coefficients(x, tavlin_clampindex(atom_getlong(&av[0])), av + 1);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

// sethighorder ACTIVE COUNT OFFSET V ...: the high-order display data as
// saved, the values stored from coefficient OFFSET on. Unlike highorder it
// leaves the sections' types alone.
void tavlin_sethighorder(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return;
    t_atom_long count = atom_getlong(&av[1]), offset = atom_getlong(&av[2]);
    x->hoactive = flag_value(&av[0]);
    x->hocount = (int32_t)(count < 0 ? 0 : (count > TAVLIN_HOCOEFS / 2 ? TAVLIN_HOCOEFS / 2 : count));
    if (offset >= 0 && offset < TAVLIN_HOCOEFS)
        for (long i = 3, j = (long)offset; i < ac && j < TAVLIN_HOCOEFS; ++i, ++j)
            x->hocoefs[j] = atom_getfloat(&av[i]);
    jbox_redraw(&x->box);
}

void tavlin_list(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    long inlet = proxy_getinlet(&x->box.ob);
    if (inlet == 0 && ac >= 5)
        tavlin_cascade(x, s, ac, av);
    else if (inlet == 5)
        tavlin_params(x, s, ac, av);
}

void tavlin_highorder(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    for (long i = 0; i < x->nfilters; ++i)
        x->bank[i].mode = MODE_DISPLAY;
    long m = ac < TAVLIN_HOCOEFS ? ac : TAVLIN_HOCOEFS;
    if (!av)
        m = 0;
    x->hocount = (int32_t)(m / 2);
    for (long i = 0; i < m; ++i)
        x->hocoefs[i] = av[i].type == ATOM_FLOAT || av[i].type == ATOM_LONG ? atom_getfloat(&av[i]) : 0;
    x->hoactive = 1;
    jbox_redraw(&x->box);
}

// ---- the query ------------------------------------------------------------------------------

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
    atom_setfloat(&out[1], fmod(sound_or(r.phase, 0), 2 * std::numbers::pi));
    outlet_list(x->outlets[OUTLET_QUERY], tavlin_common->sym_list, 2, out);
}

// ---- colours and markers ---------------------------------------------------------------------

// Background, grid, curve and selection colours from one base colour.
static void colour_scheme(t_tavlin *x, double r, double g, double b)
{
    t_object *ob = &x->box.ob;
    const double lift = 0.15625;
    t_rgba c = {r + lift, g + lift, b + lift, 1};
    object_attr_setjrgba(ob, tavlin_common->sym_bgcolor, &c);
    c = t_rgba{r - lift, g - lift, b - lift, 1};
    object_attr_setjrgba(ob, tavlin_sym.markercolor, &c);
    c = t_rgba{0, 0, 0, 1};
    object_attr_setjrgba(ob, tavlin_sym.curvecolor, &c);
    c = t_rgba{1.0, 0.08627, 0.08627, 1};
    object_attr_setjrgba(ob, tavlin_sym.hcurvecolor, &c);
}

void tavlin_color(t_tavlin *x, t_atom_long n)
{
    t_rgba base = {0.87843, 0.87843, 0.87843, 1};
    if (n > 0) {
        if (n > 15)
            n = 15;
        if (n == 5)
            base = t_rgba{1.0, 1.0, 0.43137, 1};
        else
            set_jrgba_from_boxcolor_index((long)n + 1, &base);
    }
    colour_scheme(x, base.red, base.green, base.blue);
    jbox_redraw(&x->box);
}

void tavlin_rgb(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 3 && av)
        colour_scheme(x, atom_getfloat(&av[0]) / 255, atom_getfloat(&av[1]) / 255, atom_getfloat(&av[2]) / 255);
    jbox_redraw(&x->box);
}

void tavlin_rgb4(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac != 3 || !av)
        return;
    t_rgba c = {atom_getfloat(&av[0]) / 255, atom_getfloat(&av[1]) / 255, atom_getfloat(&av[2]) / 255, 1};
    object_attr_setjrgba(&x->box.ob, tavlin_common->sym_textcolor, &c);
    jbox_redraw(&x->box);
}

void tavlin_markers(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long n = av ? (ac < TAVLIN_MARKERS ? ac : TAVLIN_MARKERS) : 0;
    if (n < 0)
        n = 0;
    for (long i = 0; i < n; ++i)
        x->logmarkers[i] = x->linmarkers[i] = atom_getfloat(&av[i]);
    x->logmarkercount = x->linmarkercount = (int32_t)n;
    jbox_redraw(&x->box);
}

// ---- the catch-all ---------------------------------------------------------------------------

static void set_drag_scales(t_tavlin *x, long ac, t_atom *av)
{
    if (ac >= 1 && av && av[0].type == ATOM_FLOAT)
        x->hscale = tavlin_narrow(av[0].w.w_float);
    if (ac >= 2 && av && av[1].type == ATOM_FLOAT)
        x->vscale = tavlin_narrow(av[1].w.w_float);
}

// The display switches write their fields as the messages always did:
// without the greying-out of the marker and amplitude attributes that the
// `logfreq` and `phasespect` setters do, and with `scale` and `spectrum`
// storing the integer as it comes rather than 0 or 1.
static void switch_linear(t_tavlin *x, long, t_atom *) { x->logfreq = 0; }
static void switch_log(t_tavlin *x, long, t_atom *) { x->logfreq = 1; }
static void switch_amplitude(t_tavlin *x, long, t_atom *) { x->phasespect = 0; }
static void switch_phase(t_tavlin *x, long, t_atom *) { x->phasespect = 1; }

static void switch_spectrum(t_tavlin *x, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        x->phasespect = tavlin_long32(av);
}

static void switch_scale(t_tavlin *x, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        x->logfreq = tavlin_long32(av);
}

static void rgbcolor(t_tavlin *x, long ac, t_atom *av) { tavlin_rgb(x, tavlin_sym.rgbcolor, ac, av); }
static void scale_freq(t_tavlin *x, long ac, t_atom *av) { scale_parameter(x, &t_filtersection::freq, ac, av); }
static void scale_gain(t_tavlin *x, long ac, t_atom *av) { scale_parameter(x, &t_filtersection::gain, ac, av); }
static void scale_q(t_tavlin *x, long ac, t_atom *av) { scale_parameter(x, &t_filtersection::q, ac, av); }
static void fconstrain(t_tavlin *x, long ac, t_atom *av) { constrain_current(x, &t_filtersection::fconstrain, ac, av); }
static void aconstrain(t_tavlin *x, long ac, t_atom *av) { constrain_current(x, &t_filtersection::aconstrain, ac, av); }
static void qconstrain(t_tavlin *x, long ac, t_atom *av) { constrain_current(x, &t_filtersection::qconstrain, ac, av); }

// The selectors that no method of their own takes, compared in this order
// after the gain type names. A row whose handler ends in the update step
// or a redraw of its own has `redraws` 0; after the others, and after a
// selector no row takes, the catch-all asks for the redraw.
struct t_anyrow {
    t_symbol *t_tavlin_symbols::*selector;
    void (*handler)(t_tavlin *x, long ac, t_atom *av);
    int redraws;
};

// A table laid out by hand.
// clang-format off
static const t_anyrow anything_table[] = {
    {&t_tavlin_symbols::rgbcolor, rgbcolor, 0},
    {&t_tavlin_symbols::freq, scale_freq, 0},
    {&t_tavlin_symbols::gain, scale_gain, 0},
    {&t_tavlin_symbols::Q, scale_q, 0},
    {&t_tavlin_symbols::fconstrain, fconstrain, 0},
    {&t_tavlin_symbols::aconstrain, aconstrain, 0},
    {&t_tavlin_symbols::qconstrain, qconstrain, 0},
    {&t_tavlin_symbols::lin, switch_linear, 1},
    {&t_tavlin_symbols::log, switch_log, 1},
    {&t_tavlin_symbols::log2, switch_log, 1},
    {&t_tavlin_symbols::amp, switch_amplitude, 1},
    {&t_tavlin_symbols::phase, switch_phase, 1},
    {&t_tavlin_symbols::spectrum, switch_spectrum, 1},
    {&t_tavlin_symbols::scale, switch_scale, 1},
    {&t_tavlin_symbols::mouse, set_drag_scales, 1},
    {&t_tavlin_symbols::mousescale, set_drag_scales, 1},
};
// clang-format on

void tavlin_anything(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    if (const t_typename *t = find_typename(s); t && t->setsgain)
        return tavlin_settype(x, s, ac, av);
    for (const t_anyrow &row : anything_table) {
        if (s != tavlin_sym.*row.selector)
            continue;
        row.handler(x, ac, av);
        if (row.redraws)
            jbox_redraw(&x->box);
        return;
    }
    jbox_redraw(&x->box);
}

// The message is obsolete: old patchers still send it, and it is taken so
// that they find a method, but the drag settings it once chose are the
// `mouse` and `mousescale` messages now, and it does nothing.
void tavlin_mousemode(t_tavlin *, t_symbol *, long, t_atom *) {}

// ---- load time -----------------------------------------------------------------------------------

void tavlin_loadbang(t_tavlin *x)
{
    if (x->autoout)
        tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NO_NOTIFY);
}

void tavlin_done(t_tavlin *x)
{
    if (tavlin_sym.binding->thing == x)
        tavlin_sym.binding->thing = nullptr;
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}
