// The attribute table: display settings bound to fields of the record, the
// per-section inspector attributes that act on `editindex`, and the colours.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "tavlin.h"

enum { SAVED = 1, PAINTS = 2, BASIC = 4 };

// ---- helpers -------------------------------------------------------------------

static t_filtersection *edited_section(t_tavlin *x) { return &x->bank[tavlin_clampindex(x->editindex)]; }

static t_result one_long(long *ac, t_atom **av, t_atom_long v)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    atom_setlong(*av, v);
    return RESULT_OK;
}

static t_result one_float(long *ac, t_atom **av, double v)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    atom_setfloat(*av, v);
    return RESULT_OK;
}

void tavlin_enable_rule(t_tavlin *x, long index)
{
    int32_t m = x->bank[tavlin_clampindex(index)].mode;
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_gainmode, !(m >= MODE_LOWPASS && m <= MODE_BANDSTOP));
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_analog, !(m == MODE_BANDPASS || m == MODE_PEAKNOTCH));
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_displaydot, m != MODE_DISPLAY);
}

// ---- display attributes ----------------------------------------------------------

// Two values as a (low, high) pair; equal values keep the stored pair, and
// so does a value that is not a number, which has no place in an order.
static void read_pair(long ac, t_atom *av, float stored[2], float *low, float *high)
{
    float a = tavlin_narrow(atom_getfloat(&av[0])), b = tavlin_narrow(atom_getfloat(&av[1]));
    *low = stored[0];
    *high = stored[1];
    (void)ac;
    if (a != b && !std::isnan(a) && !std::isnan(b)) {
        *low = a < b ? a : b;
        *high = a < b ? b : a;
    }
}

static t_result set_domain(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return RESULT_OK;
    float low, high, top = tavlin_narrow(x->samplerate);
    read_pair(ac, av, x->domain, &low, &high);
    x->domain[0] = low > 0 ? (low < top ? low : top) : 0;
    x->domain[1] = high > 0 ? (high < top ? high : top) : 0;
    return RESULT_OK;
}

static t_result set_range(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return RESULT_OK;
    float low, high;
    read_pair(ac, av, x->range, &low, &high);
    x->range[0] = low >= 0 ? low : 0;
    x->range[1] = high >= 0 ? high : 0;
    return RESULT_OK;
}

static t_result set_logfreq(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    x->logfreq = atom_getfloat(av) != 0;
    object_attr_setdisabled(&x->box.ob, tavlin_sym.linmarkers, x->logfreq == 1);
    object_attr_setdisabled(&x->box.ob, tavlin_sym.logmarkers, x->logfreq == 0);
    return RESULT_OK;
}

static t_result set_phasespect(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    x->phasespect = atom_getfloat(av) != 0;
    object_attr_setdisabled(&x->box.ob, tavlin_sym.logamp, x->phasespect);
    object_attr_setdisabled(&x->box.ob, tavlin_sym.numdisplay, x->phasespect);
    return RESULT_OK;
}

// ---- section count and the edited section -------------------------------------------

static void rebuild_filter_choices(t_tavlin *x)
{
    char text[TAVLIN_SECTIONS * 4 + 1];
    int used = 0;
    for (long i = 0; i < x->nfilters; ++i)
        used += snprintf_zero(text + used, sizeof text - used, " %ld", i);
    object_attr_setparse(object_attr_get(&x->box.ob, tavlin_sym.edit_filter), "enumvals", text);
}

void tavlin_bank_resized(t_tavlin *x)
{
    rebuild_filter_choices(x);
    if (x->editindex >= x->nfilters)
        object_attr_setlong(&x->box.ob, tavlin_sym.edit_filter, x->nfilters - 1);
    if (x->focus && x->focus - x->bank >= x->nfilters)
        x->focus = nullptr;
    if (x->selected >= x->nfilters)
        x->selected = 0;
}

static t_result set_nfilters(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    tavlin_set_nfilters(x, atom_getlong(av), 1);
    tavlin_bank_resized(x);
    return RESULT_OK;
}

static t_result set_edit_filter(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    t_atom_long v = atom_getlong(av);
    x->editindex = v < 1 ? 0 : (int32_t)(v < x->nfilters - 1 ? v : x->nfilters - 1);
    const t_filtersection *s = edited_section(x);
    // Setting these through their setters makes an open inspector show the section.
    t_atom a;
    atom_setlong(&a, s->mode);
    object_attr_setvalueof(&x->box.ob, tavlin_sym.edit_mode, 1, &a);
    atom_setlong(&a, s->gainmode);
    object_attr_setvalueof(&x->box.ob, tavlin_sym.edit_gainmode, 1, &a);
    tavlin_enable_rule(x, x->editindex);
    return RESULT_OK;
}

// ---- per-section attributes ---------------------------------------------------------

static t_result get_edit_mode(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_long(ac, av, edited_section(x)->mode); }
static t_result get_edit_gainmode(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_long(ac, av, edited_section(x)->gainmode); }
static t_result get_edit_analog(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_long(ac, av, edited_section(x)->analog); }
static t_result get_edit_displaydot(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_long(ac, av, edited_section(x)->displaydot); }
static t_result get_edit_freq(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_float(ac, av, edited_section(x)->freq); }
static t_result get_edit_amp(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_float(ac, av, edited_section(x)->gain); }
static t_result get_edit_Q(t_tavlin *x, t_object *, long *ac, t_atom **av) { return one_float(ac, av, edited_section(x)->q); }

static t_result set_edit_mode(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    x->bank[k].mode = tavlin_long32(av);
    tavlin_update(x, k, 1, 1);
    tavlin_enable_rule(x, k);
    return RESULT_OK;
}

// The three flags differ only in the field and whether the update sends.
static t_result store_flag(t_tavlin *x, long ac, t_atom *av, int32_t t_filtersection::*field, long output)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    x->bank[k].*field = tavlin_long32(av);
    tavlin_update(x, k, output, 1);
    return RESULT_OK;
}

static t_result set_edit_gainmode(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::gainmode, 1); }
static t_result set_edit_analog(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::analog, 0); }
static t_result set_edit_displaydot(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::displaydot, 0); }

static t_result set_edit_freq(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    tavlin_clamp_and_derive(x, &x->bank[k], atom_getfloat(av));
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::freq, &t_filtersection::freqratio);
    tavlin_update(x, k, 0, 1);
    return RESULT_OK;
}

static t_result set_edit_amp(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    x->bank[k].gain = atom_getfloat(av);
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::gain, &t_filtersection::gainratio);
    tavlin_update(x, k, 0, 1);
    return RESULT_OK;
}

static t_result set_edit_Q(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    t_filtersection *s = &x->bank[k];
    tavlin_clamp_and_derive(x, s, s->freq);
    double f = s->freq;
    s->q = atom_getfloat(av);
    tavlin_clamp_and_derive(x, s, f);
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::q, &t_filtersection::qratio);
    tavlin_update(x, k, 0, 1);
    return RESULT_OK;
}

// ---- constraint attributes ------------------------------------------------------------

// The six constraint atoms of a section, in attribute order.
static t_atom *constraint_atom(t_tavlin *x, int which)
{
    t_filtersection *s = edited_section(x);
    t_atom *pairs[3] = {s->fconstrain, s->aconstrain, s->qconstrain};
    return &pairs[which / 2][which % 2];
}

template <int WHICH>
static t_result get_constraint(t_tavlin *x, t_object *, long *ac, t_atom **av)
{
    const t_atom *stored = constraint_atom(x, WHICH);
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    if ((stored->type == ATOM_LONG || stored->type == ATOM_FLOAT) && atom_getfloat(stored) > 0)
        **av = *stored;
    else
        atom_setsym(*av, tavlin_sym.none);
    return RESULT_OK;
}

static int is_unconstrained(const t_atom *a)
{
    return a->type == ATOM_SYM && (a->w.w_sym == tavlin_sym.none || a->w.w_sym == tavlin_sym.empty);
}

template <int WHICH>
static t_result set_constraint(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    t_atom *stored = constraint_atom(x, WHICH);
    if (ac < 1 || !av || is_unconstrained(av))
        stored->type = ATOM_NOTHING;
    else if (av->type == ATOM_LONG || av->type == ATOM_FLOAT)
        *stored = *av;
    else
        return RESULT_OK;  // any other symbol leaves the constraint as it was
    tavlin_derive_section_limits(x, edited_section(x));
    return RESULT_OK;
}

// ---- the table ----------------------------------------------------------------------

struct t_attrrow {
    const char *name;
    const char *type;
    long size;         // 0 for one value
    long countoffset;  // a counted array's count field, else 0
    long offset;
    method get, set;   // null: the host's own
    const char *deflt;
    const char *label;
    const char *style;
    const char *enumvals;  // translated names for "enumindex", values for "enum"
    const char *order;
    int flags;
    const char *category;  // applied to runs with the sticky mechanism
};

#define FIELD(f) ((long)offsetof(t_tavlin, f))
#define SECTION_FIELD(f) ((long)offsetof(t_tavlin, bank[0].f))

static const char *const LINLOG = "Linear Logarithmic";
static const char *const TYPE_NAMES = "display lowpass highpass bandpass bandstop peaknotch lowshelf highshelf resonant allpass";

static const t_attrrow attr_table[] = {
    {"domain", "float32", 2, 0, FIELD(domain), nullptr, TAVLIN_METHOD(set_domain), "20. 20000.", "Frequency Display Range", nullptr, nullptr, "1", SAVED | PAINTS, "Value"},
    {"logfreq", "long", 0, 0, FIELD(logfreq), nullptr, TAVLIN_METHOD(set_logfreq), "1", "Frequency Display", "enumindex", LINLOG, "2", SAVED | PAINTS, "Value"},
    {"linmarkers", "float64", TAVLIN_MARKERS, FIELD(linmarkercount), FIELD(linmarkers), nullptr, nullptr, "5512.5 11025. 16537.5", "Markers When Displaying on a Linear Scale", nullptr, nullptr, "3", SAVED | PAINTS, "Value"},
    {"logmarkers", "float64", TAVLIN_MARKERS, FIELD(logmarkercount), FIELD(logmarkers), nullptr, nullptr, "10. 100. 1000. 10000.", "Markers When Displaying on a Log Scale", nullptr, nullptr, "4", SAVED | PAINTS, "Value"},
    {"range", "float32", 2, 0, FIELD(range), nullptr, TAVLIN_METHOD(set_range), "0.0625 16.", "Gain Range (linear)", nullptr, nullptr, "5", SAVED | PAINTS, "Value"},
    {"logamp", "long", 0, 0, FIELD(logamp), nullptr, nullptr, "1", "Amplitude Display", "enumindex", LINLOG, "6", SAVED | PAINTS, "Value"},
    {"phasespect", "long", 0, 0, FIELD(phasespect), nullptr, TAVLIN_METHOD(set_phasespect), "0", "Display Phase Spectrum", "onoff", nullptr, "7", SAVED | PAINTS, "Value"},
    {"fullspect", "long", 0, 0, FIELD(fullspect), nullptr, nullptr, "0", "Full-Spectrum Display", "onoff", nullptr, nullptr, SAVED | PAINTS, "Value"},
    {"numdisplay", "long", 0, 0, FIELD(numdisplay), nullptr, nullptr, "1", "Numerical Display", "onoff", nullptr, nullptr, SAVED | PAINTS, "Value"},
    {"dbdisplay", "long", 0, 0, FIELD(dbdisplay), nullptr, nullptr, "1", "DeciBel Display", "onoff", nullptr, nullptr, SAVED | PAINTS, "Value"},
    {"autoout", "long", 0, 0, FIELD(autoout), nullptr, nullptr, "0", "Output Coefficients on Load", "onoff", nullptr, "-1", SAVED, "Value"},
    {"nfilters", "long", 0, 0, FIELD(nfilters), nullptr, TAVLIN_METHOD(set_nfilters), "1", "Active Filter(s)", nullptr, nullptr, "1", SAVED | PAINTS | BASIC, "Filter"},
    {"edit_filter", "long", 0, 0, FIELD(editindex), nullptr, TAVLIN_METHOD(set_edit_filter), "0", "Currently Selected Filter", "enum", "0 1 2 3 4 5 6 7 8 9", "2", 0, "Filter"},
    {"edit_mode", "long", 0, 0, SECTION_FIELD(mode), TAVLIN_METHOD(get_edit_mode), TAVLIN_METHOD(set_edit_mode), nullptr, "Filter Type", "enumindex", TYPE_NAMES, "3", PAINTS | BASIC, "Filter"},
    {"edit_gainmode", "long", 0, 0, SECTION_FIELD(gainmode), TAVLIN_METHOD(get_edit_gainmode), TAVLIN_METHOD(set_edit_gainmode), nullptr, "Gain-Enabled", "onoff", nullptr, "4", PAINTS, "Filter"},
    {"edit_analog", "long", 0, 0, SECTION_FIELD(analog), TAVLIN_METHOD(get_edit_analog), TAVLIN_METHOD(set_edit_analog), nullptr, "Imitation Analog Flavor", "onoff", nullptr, "5", PAINTS, "Filter"},
    {"edit_displaydot", "long", 0, 0, SECTION_FIELD(displaydot), TAVLIN_METHOD(get_edit_displaydot), TAVLIN_METHOD(set_edit_displaydot), nullptr, "Interactive User Filter", "onoff", nullptr, "6", PAINTS, "Filter"},
    {"edit_freq", "float64", 0, 0, SECTION_FIELD(freq), TAVLIN_METHOD(get_edit_freq), TAVLIN_METHOD(set_edit_freq), nullptr, "Frequency", nullptr, nullptr, "7", PAINTS | BASIC, "Filter"},
    {"edit_amp", "float64", 0, 0, SECTION_FIELD(gain), TAVLIN_METHOD(get_edit_amp), TAVLIN_METHOD(set_edit_amp), nullptr, "Amplitude", nullptr, nullptr, "8", PAINTS, "Filter"},
    {"edit_Q", "float64", 0, 0, SECTION_FIELD(q), TAVLIN_METHOD(get_edit_Q), TAVLIN_METHOD(set_edit_Q), nullptr, "Q or S", nullptr, nullptr, "9", PAINTS | BASIC, "Filter"},
    {"edit_minfreq", "atom", 0, 0, SECTION_FIELD(fconstrain), TAVLIN_METHOD(get_constraint<0>), TAVLIN_METHOD(set_constraint<0>), nullptr, "Constrains Minimum Frequency", nullptr, nullptr, "20", PAINTS, "Filter"},
    {"edit_maxfreq", "atom", 0, 0, SECTION_FIELD(fconstrain), TAVLIN_METHOD(get_constraint<1>), TAVLIN_METHOD(set_constraint<1>), nullptr, "Constrains Maximum Frequency", nullptr, nullptr, "21", PAINTS, "Filter"},
    {"edit_minamp", "atom", 0, 0, SECTION_FIELD(aconstrain), TAVLIN_METHOD(get_constraint<2>), TAVLIN_METHOD(set_constraint<2>), nullptr, "Constrains Minimum Amplitude", nullptr, nullptr, "22", PAINTS, "Filter"},
    {"edit_maxamp", "atom", 0, 0, SECTION_FIELD(aconstrain), TAVLIN_METHOD(get_constraint<3>), TAVLIN_METHOD(set_constraint<3>), nullptr, "Constrains Maximum Amplitude", nullptr, nullptr, "23", PAINTS, "Filter"},
    {"edit_minQ", "atom", 0, 0, SECTION_FIELD(qconstrain), TAVLIN_METHOD(get_constraint<4>), TAVLIN_METHOD(set_constraint<4>), nullptr, "Constrains Minimum Q", nullptr, nullptr, "24", PAINTS, "Filter"},
    {"edit_maxQ", "atom", 0, 0, SECTION_FIELD(qconstrain), TAVLIN_METHOD(get_constraint<5>), TAVLIN_METHOD(set_constraint<5>), nullptr, "Constrains Maximum Q", nullptr, nullptr, "25", PAINTS, "Filter"},
    {"display_flat", "long", 0, 0, FIELD(display_flat), nullptr, nullptr, "1", "Display Flat Sign", "onoff", nullptr, nullptr, SAVED | PAINTS, nullptr},
};

struct t_colourrow {
    const char *name;
    long offset;
    const char *legacydefault;
    const char *stylemap;  // the style entry it follows, or null
    const char *label;
    const char *preview;
    const char *alias;     // a three-value alias, or null
};

static const t_colourrow colour_table[] = {
    {"bgcolor", FIELD(bgcolor), "0.94 0.94 0.94 1.", nullptr, "Background Color", "rect_fill", "brgb"},
    {"curvecolor", FIELD(curvecolor), "0. 0. 0. 1.", "color", "Curve Color", "wave", "rgb2"},
    {"markercolor", FIELD(markercolor), "0.627 0.627 0.627 1.", "elementcolor", "Grid Color", "gridlines", "rgb3"},
    {"textcolor", FIELD(textcolor), "0. 0. 0. 1.", "textcolor_inverse", "Label Color", "text_number", nullptr},
    {"hcurvecolor", FIELD(hcurvecolor), "1. 0.086 0.086 1.", "selectioncolor", "Selection Color", "rect_fill", "rgb7"},
};

static void add_enumvals(t_class *c, const t_attrrow &row)
{
    if (!row.enumvals)
        return;
    t_symbol *symtype = tavlin_common->sym_symbol;
    if (row.style && std::string_view(row.style) == "enum") {
        class_attr_addattr_parse(c, row.name, "enumvals", tavlin_common->sym_long, 0, row.enumvals);
        return;
    }
    t_atom names[TAVLIN_SECTIONS];
    long n = 0;
    char word[32];
    for (const char *p = row.enumvals; *p && n < TAVLIN_SECTIONS;) {
        int len = 0;
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ' && len < (int)sizeof word - 1)
            word[len++] = *p++;
        word[len] = 0;
        if (len)
            atom_setsym(&names[n++], gensym_tr(word));
    }
    class_attr_addattr_atoms(c, row.name, "enumvals", symtype, 0, n, names);
}

static void add_attribute(t_class *c, const t_attrrow &row)
{
    t_symbol *type = gensym(row.type);
    t_object *attr = row.size
        ? attr_offset_array_new(row.name, type, row.size, 0, row.get, row.set, row.countoffset, row.offset)
        : attr_offset_new(row.name, type, 0, row.get, row.set, row.offset);
    class_addattr(c, attr);
    if (row.deflt)
        class_attr_addattr_parse(c, row.name, "default", type, 0, row.deflt);
    class_attr_addattr_format(c, row.name, "label", tavlin_common->sym_symbol, 0, "s", gensym_tr(row.label));
    if (row.style)
        class_attr_addattr_parse(c, row.name, "style", tavlin_common->sym_symbol, 0, row.style);
    add_enumvals(c, row);
    if (row.order)
        class_attr_addattr_parse(c, row.name, "order", tavlin_common->sym_long, 0, row.order);
    if (row.flags & SAVED)
        class_attr_addattr_parse(c, row.name, "save", tavlin_common->sym_long, 0, "1");
    if (row.flags & PAINTS)
        class_attr_addattr_parse(c, row.name, "paint", tavlin_common->sym_long, 0, "1");
    if (row.flags & BASIC)
        class_attr_addattr_parse(c, row.name, "basic", tavlin_common->sym_long, 0, "1");
}

static void add_colour(t_class *c, const t_colourrow &row)
{
    t_symbol *longtype = tavlin_common->sym_long, *symtype = tavlin_common->sym_symbol;
    class_addattr(c, attr_offset_array_new(row.name, tavlin_common->sym_float64, 4, 0, nullptr,
                                           reinterpret_cast<method>(&jgraphics_attr_setrgba), 0, row.offset));
    class_attr_setstyle(c, row.name);
    if (row.stylemap)
        class_attr_stylemap(c, row.name, row.stylemap);
    class_attr_addattr_parse(c, row.name, "legacydefault", tavlin_common->sym_float64, 0, row.legacydefault);
    t_hashtab *legacy = class_extra_lookup(c, tavlin_common->sym_legacydefaults);
    if (!legacy) {
        legacy = hashtab_new(0);
        class_extra_store(c, tavlin_common->sym_legacydefaults, legacy);
    }
    hashtab_store(legacy, gensym(row.name), gensym(row.name));
    class_attr_addattr_format(c, row.name, "label", symtype, 0, "s", gensym_tr(row.label));
    class_attr_addattr_parse(c, row.name, "style", symtype, 0, "rgba");
    class_attr_addattr_parse(c, row.name, "preview", symtype, 0, row.preview);
    class_attr_addattr_parse(c, row.name, "save", longtype, 0, "1");
    class_attr_addattr_parse(c, row.name, "paint", longtype, 0, "1");
    if (row.alias) {
        class_attr_style_alias(c, row.name, row.alias, 0);
        class_attr_addattr_parse(c, row.alias, "invisible", longtype, 0, "1");
        class_attr_addattr_parse(c, row.alias, "paint", longtype, 0, "1");
        class_attr_accessors(c, row.alias, nullptr, reinterpret_cast<method>(&jgraphics_attr_setrgb_alias));
    }
}

static void adjust_box_attributes(t_class *c)
{
    t_symbol *longtype = tavlin_common->sym_long, *symtype = tavlin_common->sym_symbol;
    class_attr_addattr_parse(c, "patching_rect", "default", tavlin_common->sym_float64, 0, "0. 0. 256. 128.");
    class_attr_addattr_parse(c, "fontname", "default", symtype, 0, "Geneva");
    class_attr_addattr_parse(c, "fontsize", "default", tavlin_common->sym_float64, 0, "9.");
    static const char *const obsolete[] = {"bordercolor", "bwidthcolor", "fgcolor", "hbwidthcolor", "hfgcolor"};
    for (const char *name : obsolete) {
        if (!class_attr_get(c, gensym(name)))
            class_addattr(c, attr_offset_new(name, tavlin_common->sym_atom, 0,
                                             reinterpret_cast<method>(&attr_obsolete_getter),
                                             reinterpret_cast<method>(&attr_obsolete_setter), 0));
        class_attr_addattr_parse(c, name, "obsolete", longtype, 0, "1");
        class_attr_addattr_parse(c, name, "invisible", longtype, 0, "1");
    }
    class_attr_addattr_parse(c, "style", "introduced", symtype, 0, "7.0.0");
    class_attr_addattr_parse(c, "valuepopup", "invisible", longtype, 0, "1");
    class_attr_addattr_parse(c, "valuepopuplabel", "invisible", longtype, 0, "1");
}

static bool same_text(const char *a, const char *b)
{
    return a == b || (a && b && std::string_view(a) == b);
}

void tavlin_define_attributes(t_class *c)
{
    const char *category = nullptr;
    for (const t_attrrow &row : attr_table) {
        if (!same_text(category, row.category)) {
            if (category)
                class_sticky_end(c, "category");
            category = row.category;
            if (category)
                class_sticky_begin(c, "category", category);
        }
        add_attribute(c, row);
    }
    if (category)
        class_sticky_end(c, "category");
    class_attr_addattr_parse(c, "display_flat", "category", tavlin_common->sym_symbol, 0, "Appearance");

    class_sticky_begin(c, "category", "Color");
    for (const t_colourrow &row : colour_table)
        add_colour(c, row);
    class_sticky_end(c, "category");

    adjust_box_attributes(c);
}
