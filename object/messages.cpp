// Control messages: numbers into the inlets, the named parameter and
// display switches, and the messages that choose, configure, constrain,
// reset and load sections.
#include <cmath>

#include "tavlin.h"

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

void tavlin_bang(t_tavlin *x) { tavlin_update(x, -1, 1, 0); }

// One whole section record: index, mode, gainmode, analog, displaydot,
// freq, gain, q, then the three constraint pairs in the order given.
void tavlin_setfilter(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 14 || !av)
        return;
    long k = tavlin_clampindex(atom_getlong(&av[0]));
    t_filtersection *s = &x->bank[k];
    s->mode = tavlin_long32(&av[1]);
    s->gainmode = tavlin_long32(&av[2]);
    s->analog = tavlin_long32(&av[3]);
    s->displaydot = tavlin_long32(&av[4]);
    s->freq = atom_getfloat(&av[5]);
    s->gain = atom_getfloat(&av[6]);
    s->q = atom_getfloat(&av[7]);
    t_atom *limits[6] = {&s->fconstrain[0], &s->fconstrain[1], &s->aconstrain[0],
                         &s->aconstrain[1], &s->qconstrain[0], &s->qconstrain[1]};
    for (int i = 0; i < 6; ++i)
        atom_setfloat(limits[i], tavlin_narrow(atom_getfloat(&av[8 + i])));
    tavlin_derive_section_limits(x, s);
    tavlin_update(x, k, 0, 1);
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
    tavlin_update(x, -1, 1, 1);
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
    tavlin_update(x, -1, 1, 1);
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
    tavlin_update(x, tavlin_clampindex(x->current), 1, 1);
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
    tavlin_update(x, k, 1, 1);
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
    tavlin_update(x, k, 1, 1);
}

void tavlin_analog(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    long k;
    const t_atom *v;
    if (!indexed_value(x, ac, av, &k, &v))
        return;
    x->bank[k].analog = flag_value(v);
    tavlin_update(x, k, 1, 1);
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
    tavlin_update(x, -1, 1, 1);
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
    tavlin_update(x, k, 1, 1);
}

void tavlin_selectfilt(t_tavlin *x, t_atom_long n)
{
    long k = chosen_index(x, n);
    x->selected = (int32_t)k;
    x->focus = &x->bank[k];
    tavlin_recompute_ratios(x, k);
    tavlin_update(x, k, 1, 1);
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
    tavlin_update(x, k, s != tavlin_sym.setoptions, 1);
}

static void set_parameters(t_filtersection *f, const t_atom *av)
{
    f->freq = atom_getfloat(&av[0]);
    f->gain = atom_getfloat(&av[1]);
    f->q = atom_getfloat(&av[2]);
}

void tavlin_params(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    long output = s != tavlin_sym.setparams && s != tavlin_sym.set;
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
        tavlin_update(x, k, output, 1);
        return;
    }
    case 4: {
        t_atom_long k = atom_getlong(&av[0]);
        if (k < 0 || k > TAVLIN_SECTIONS - 1)
            return;
        set_parameters(&x->bank[k], av + 1);
        tavlin_update(x, (long)k, output, 1);
        return;
    }
    default: {
        long n = ac / 3 < TAVLIN_SECTIONS ? ac / 3 : TAVLIN_SECTIONS;
        for (long i = 0; i < n; ++i)
            set_parameters(&x->bank[i], av + 3 * i);
        tavlin_update(x, -1, output, 1);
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
    tavlin_update(x, k, s != tavlin_sym.setconstraints, 1);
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
    tavlin_update(x, k, 1, 1);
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

// ---- the catch-all ---------------------------------------------------------------------------

static void set_drag_scales(t_tavlin *x, long ac, t_atom *av)
{
    if (ac >= 1 && av && av[0].type == ATOM_FLOAT)
        x->hscale = tavlin_narrow(av[0].w.w_float);
    if (ac >= 2 && av && av[1].type == ATOM_FLOAT)
        x->vscale = tavlin_narrow(av[1].w.w_float);
}

// Selectors that no method of their own takes, compared in this order.
void tavlin_anything(t_tavlin *x, t_symbol *s, long ac, t_atom *av)
{
    const t_tavlin_symbols &y = tavlin_sym;
    if (const t_typename *t = find_typename(s); t && t->setsgain)
        return tavlin_settype(x, s, ac, av);
    if (s == y.rgbcolor)
        return tavlin_rgb(x, s, ac, av);
    if (s == y.freq)
        return scale_parameter(x, &t_filtersection::freq, ac, av);
    if (s == y.gain)
        return scale_parameter(x, &t_filtersection::gain, ac, av);
    if (s == y.Q)
        return scale_parameter(x, &t_filtersection::q, ac, av);
    if (s == y.fconstrain)
        return constrain_current(x, &t_filtersection::fconstrain, ac, av);
    if (s == y.aconstrain)
        return constrain_current(x, &t_filtersection::aconstrain, ac, av);
    if (s == y.qconstrain)
        return constrain_current(x, &t_filtersection::qconstrain, ac, av);
    if (s == y.lin)
        x->logfreq = 0;
    else if (s == y.log || s == y.log2)
        x->logfreq = 1;
    else if (s == y.amp)
        x->phasespect = 0;
    else if (s == y.phase)
        x->phasespect = 1;
    else if (s == y.spectrum && ac >= 1 && av)
        x->phasespect = tavlin_long32(av);
    else if (s == y.scale && ac >= 1 && av)
        x->logfreq = tavlin_long32(av);
    else if (s == y.mouse || s == y.mousescale)
        set_drag_scales(x, ac, av);
    jbox_redraw(&x->box);
}

void tavlin_mousemode(t_tavlin *, t_symbol *, long, t_atom *) {}

// ---- load time -----------------------------------------------------------------------------------

void tavlin_loadbang(t_tavlin *x)
{
    if (x->autoout)
        tavlin_update(x, -1, 1, 0);
}

void tavlin_done(t_tavlin *x)
{
    if (tavlin_sym.binding->thing == x)
        tavlin_sym.binding->thing = nullptr;
    tavlin_update(x, -1, 1, 1);
}
