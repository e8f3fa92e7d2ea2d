// The attribute table: display settings bound to fields of the record, the
// per-section inspector attributes that act on `editindex`, and the colours.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "tavlin.h"

// Builds the class's attributes from two tables and supplies the getters and setters that need
// more than a plain field. tavlin_define_attributes walks the tables at registration, grouping
// rows into inspector categories. At run time the `edit_` attributes reach whichever section
// `editindex` names: a setter stores the value, lets linked sections follow where that applies,
// and calls tavlin_update. Changing the section count or the edited section refreshes the
// dependent choices and disabled states. Two read-only attributes report the last paint's mapping
// and the marked sections.
enum { SAVED = 1, PAINTS = 2, BASIC = 4, HIDDEN = 8 };

// ---- helpers -------------------------------------------------------------------

static t_filtersection *edited_section(t_tavlin *x) { return &x->bank[tavlin_clampindex(x->editindex)]; }

// atom_alloc uses the caller's array when there is one, else makes a block that the caller must
// free. The getters for whole-number settings end here.
static t_result one_long(long *ac, t_atom **av, t_atom_long v)
{
    // atom_alloc reports here whether it made a new block. The getters have no use for the answer,
    // since the caller can tell from the pointer it passed in.
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    atom_setlong(*av, v);
    return RESULT_OK;
}

// The floating-point twin of one_long, with the same ownership of the atoms.
static t_result one_float(long *ac, t_atom **av, double v)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != RESULT_OK)
        return RESULT_OUT_OF_MEMORY;
    atom_setfloat(*av, v);
    return RESULT_OK;
}

// Greys out the inspector entries that have no meaning for the section's type. It must run again
// whenever the mode or the edited section changes, as set_edit_mode and set_edit_filter both do.
void tavlin_enable_rule(t_tavlin *x, long index)
{
    // An index outside the bank is clamped, so any caller's index reads a real section.
    int32_t m = x->bank[tavlin_clampindex(index)].mode;
    // The call takes `disabled`, so each test is the negation of when the entry applies. For a
    // bandpass section gainmode and analog stay enabled and displaydot is greyed; for a display
    // section only displaydot stays enabled. This range test also relies on the mode constants
    // from lowpass to bandstop being consecutive.
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_gainmode, !(m >= MODE_LOWPASS && m <= MODE_BANDSTOP));
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_analog, !(m == MODE_BANDPASS || m == MODE_PEAKNOTCH));
    object_attr_setdisabled(&x->box.ob, tavlin_sym.edit_displaydot, m != MODE_DISPLAY);
}

// ---- display attributes ----------------------------------------------------------

// Two values as a (low, high) pair; equal values keep the stored pair, and
// so does a value that is not a number, which has no place in an order.
static void read_pair(long ac, t_atom *av, float stored[2], float *low, float *high)
{
    // Narrowed before they are compared, so two doubles that round to the same float32 count as
    // equal and keep the stored pair. The callers have already checked that two atoms are present.
    float a = tavlin_narrow(atom_getfloat(&av[0])), b = tavlin_narrow(atom_getfloat(&av[1]));
    *low = stored[0];
    *high = stored[1];
    (void)ac;
    // The pair may come in either order: 16 then 0.5 gives low 0.5 and high 16.
    if (a != b && !std::isnan(a) && !std::isnan(b)) {
        *low = a < b ? a : b;
        *high = a < b ? b : a;
    }
}

// Fewer than two values leave the domain as it was and still report success.
static t_result set_domain(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return RESULT_OK;
    // The upper bound is the whole sample rate, not half of it.
    float low, high, top = tavlin_narrow(x->samplerate);
    read_pair(ac, av, x->domain, &low, &high);
    // At a rate of 44100, the values 60000 and 20 are first ordered to 20 and 60000 and then
    // stored as 20 and 44100. A negative end becomes 0.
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
    // Gains are linear, so negative ends become 0, while the upper end has no limit: 4 and -1 are
    // stored as 0 and 4.
    x->range[0] = low >= 0 ? low : 0;
    x->range[1] = high >= 0 ? high : 0;
    return RESULT_OK;
}

static t_result set_logfreq(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    // Any value other than 0 counts as on, so the field holds just 0 or 1, which are also the
    // positions of the two words in LINLOG.
    x->logfreq = atom_getfloat(av) != 0;
    // Only the marker list that the chosen scale uses stays enabled: `logmarkers` when
    // logarithmic, `linmarkers` when linear.
    object_attr_setdisabled(&x->box.ob, tavlin_sym.linmarkers, x->logfreq == 1);
    object_attr_setdisabled(&x->box.ob, tavlin_sym.logmarkers, x->logfreq == 0);
    return RESULT_OK;
}

static t_result set_phasespect(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    x->phasespect = atom_getfloat(av) != 0;
    // Amplitude scale and numerical display are greyed while the phase spectrum is shown, and come
    // back when it is turned off.
    object_attr_setdisabled(&x->box.ob, tavlin_sym.logamp, x->phasespect);
    object_attr_setdisabled(&x->box.ob, tavlin_sym.numdisplay, x->phasespect);
    return RESULT_OK;
}

// ---- section count and the edited section -------------------------------------------

static void rebuild_filter_choices(t_tavlin *x)
{
    // Leaves room for four characters per section, a space and up to three digits, plus the
    // closing zero.
    char text[TAVLIN_SECTIONS * 4 + 1];
    int used = 0;
    // Each pass appends after the text written so far; three filters give ` 0 1 2`.
    for (long i = 0; i < x->nfilters; ++i)
        used += snprintf_zero(text + used, sizeof text - used, " %ld", i);
    // Replaces the choices on this instance's attribute, so two boxes with different counts can
    // offer different lists.
    object_attr_setparse(object_attr_get(&x->box.ob, tavlin_sym.edit_filter), "enumvals", text);
}

// Brings everything that names a section back inside the active count. It must run after
// `nfilters` has changed, since each test reads the new value.
void tavlin_bank_resized(t_tavlin *x)
{
    rebuild_filter_choices(x);
    // Going from 5 filters to 2 with section 4 being edited moves the edit to section 1. It goes
    // through the attribute, so set_edit_filter also refreshes the entries shown for that section.
    if (x->editindex >= x->nfilters)
        object_attr_setlong(&x->box.ob, tavlin_sym.edit_filter, x->nfilters - 1);
    // The focus is a pointer into the bank, so subtracting the start of the bank gives its section
    // index.
    if (x->focus && x->focus - x->bank >= x->nfilters)
        x->focus = nullptr;
    if (x->selected >= x->nfilters)
        x->selected = 0;
}

static t_result set_nfilters(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    // The count is changed first and the dependent state corrected second; in the reverse order
    // tavlin_bank_resized would test against the old count.
    tavlin_set_nfilters(x, atom_getlong(av), NOTIFY_HOST);
    tavlin_bank_resized(x);
    return RESULT_OK;
}

static t_result set_edit_filter(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    t_atom_long v = atom_getlong(av);
    // Compared at full width and narrowed only once in range, so a huge number cannot wrap round.
    // With 3 filters, 7 becomes 2 and -2 becomes 0.
    x->editindex = v < 1 ? 0 : (int32_t)(v < x->nfilters - 1 ? v : x->nfilters - 1);
    const t_filtersection *s = edited_section(x);
    // Setting these through their setters makes an open inspector show the section.
    t_atom a;
    // Writing back the section's own values does not change them, but the setters still run in
    // full, so choosing a section also makes tavlin_update send output and notify the host.
    atom_setlong(&a, s->mode);
    object_attr_setvalueof(&x->box.ob, tavlin_sym.edit_mode, 1, &a);
    atom_setlong(&a, s->gainmode);
    object_attr_setvalueof(&x->box.ob, tavlin_sym.edit_gainmode, 1, &a);
    // Follows the write of gainmode so that the disabled states match the section now being
    // edited.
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

// Stores the new type, then updates with output, then refreshes the greyed entries, which depend
// on the mode just stored.
static t_result set_edit_mode(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    // Taken once, so that the store, the update and the enable rule all address the same section.
    long k = tavlin_clampindex(x->editindex);
    x->bank[k].mode = tavlin_long32(av);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
    tavlin_enable_rule(x, k);
    return RESULT_OK;
}

// The three flags differ only in the field and whether the update sends.
static t_result store_flag(t_tavlin *x, long ac, t_atom *av, int32_t t_filtersection::*field, long output)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    // The member pointer picks the field, so one body serves the three setters below. The value is
    // stored as a 32-bit integer and is not reduced to 0 or 1.
    x->bank[k].*field = tavlin_long32(av);
    tavlin_update(x, k, output, NOTIFY_HOST);
    return RESULT_OK;
}

static t_result set_edit_gainmode(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::gainmode, SEND_OUTPUT); }
// Unlike gainmode, analog and displaydot update without sending output; the host is notified in
// all three cases.
static t_result set_edit_analog(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::analog, NO_OUTPUT); }
static t_result set_edit_displaydot(t_tavlin *x, t_object *, long ac, t_atom *av) { return store_flag(x, ac, av, &t_filtersection::displaydot, NO_OUTPUT); }

// Frequency is the one value here that is not stored directly: it is passed to
// tavlin_clamp_and_derive together with the section.
static t_result set_edit_freq(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    tavlin_clamp_and_derive(x, &x->bank[k], atom_getfloat(av));
    // Comes after the section has its final frequency, because the rest of the group follows that
    // value through the sections' freqratio fields.
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::freq, &t_filtersection::freqratio);
    tavlin_update(x, k, NO_OUTPUT, NOTIFY_HOST);
    return RESULT_OK;
}

// The gain is stored as given, without the call to tavlin_clamp_and_derive that the frequency and
// Q setters make. Linked sections follow through gainratio.
static t_result set_edit_amp(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    x->bank[k].gain = atom_getfloat(av);
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::gain, &t_filtersection::gainratio);
    tavlin_update(x, k, NO_OUTPUT, NOTIFY_HOST);
    return RESULT_OK;
}

static t_result set_edit_Q(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    long k = tavlin_clampindex(x->editindex);
    t_filtersection *s = &x->bank[k];
    // A first pass with the section's present frequency and its old Q settles the frequency before
    // it is copied into f.
    tavlin_clamp_and_derive(x, s, s->freq);
    double f = s->freq;
    s->q = atom_getfloat(av);
    // The second pass runs with the new Q in place and gets the frequency the first pass left, so
    // a change of Q starts from a settled frequency.
    tavlin_clamp_and_derive(x, s, f);
    // Runs after the second pass, so the group follows the Q that pass left behind, not the raw
    // number from the caller.
    tavlin_follow(x, &x->bank[k], x->bank[k].group, &t_filtersection::q, &t_filtersection::qratio);
    tavlin_update(x, k, NO_OUTPUT, NOTIFY_HOST);
    return RESULT_OK;
}

// ---- constraint attributes ------------------------------------------------------------

// The six constraint atoms of a section, in attribute order.
static t_atom *constraint_atom(t_tavlin *x, int which)
{
    t_filtersection *s = edited_section(x);
    t_atom *pairs[3] = {s->fconstrain, s->aconstrain, s->qconstrain};
    // The quotient picks the pair and the remainder its low or high end: 3 gives 3 / 2 = 1 and 3 %
    // 2 = 1, the maximum amplitude. The callers pass 0 to 5.
    return &pairs[which / 2][which % 2];
}

// The host calls a getter without saying which attribute it wants, so each of the six gets its own
// instance of this template.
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
    // Symbols are unique per text, so comparing pointers is enough. This relies on intern_symbols
    // having run.
    return a->type == ATOM_SYM && (a->w.w_sym == tavlin_sym.none || a->w.w_sym == tavlin_sym.empty);
}

// Accepts a number or a symbol. A number is kept with its type, without a range check;
// get_constraint decides what counts as a limit when it is read.
template <int WHICH>
static t_result set_constraint(t_tavlin *x, t_object *, long ac, t_atom *av)
{
    t_atom *stored = constraint_atom(x, WHICH);
    // A call with no value clears the constraint too, unlike the other setters, where an empty
    // call changes nothing.
    if (ac < 1 || !av || is_unconstrained(av))
        stored->type = ATOM_NOTHING;
    else if (av->type == ATOM_LONG || av->type == ATOM_FLOAT)
        *stored = *av;
    else
        return RESULT_OK;  // any other symbol leaves the constraint as it was
    // The limits in use are derived from the constraint atoms, so both setting and clearing must
    // derive them again. The early return above skips this because nothing changed.
    tavlin_derive_section_limits(x, edited_section(x));
    return RESULT_OK;
}

// ---- the mapping of the last paint --------------------------------------------------------

// Read only: the box publishes what it drew with, and nothing a caller
// sets could make that true.
static t_result get_plotmapping(t_tavlin *x, t_object *, long *ac, t_atom **av)
{
    // Both pointers are written through below, so neither may be null; the array that *av points
    // to may be, and then one is made.
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    // Into the caller's array when it gives one, which must be large enough;
    // else into a new block that the caller frees.
    if (*av && *ac < TAVLIN_MAPPING_ATOMS)
        return RESULT_BAD_ARGUMENT;
    if (!*av) {
        *av = static_cast<t_atom *>(sysmem_newptr((long)(TAVLIN_MAPPING_ATOMS * sizeof(t_atom))));
        // *ac has not been touched at this point, so after a failure the caller sees no count for
        // a block it never got.
        if (!*av)
            return RESULT_OUT_OF_MEMORY;
    }
    *ac = tavlin_mapping_atoms(x, *av, TAVLIN_MAPPING_ATOMS);
    // The count handed back is the one tavlin_mapping_atoms returned, not the capacity the caller
    // offered.
    return RESULT_OK;
}

// Needed although it does nothing: with a null setter the host would use its own and write at the
// row's default offset 0, over the start of the record.
static t_result set_plotmapping(t_tavlin *, t_object *, long, t_atom *) { return RESULT_OK; }

// ---- which sections the box marks ----------------------------------------------------

// Read only, like the mapping: `current C selected S focus F`, F -1 while
// no handle has the focus. A page lists the sections beside the box and
// marks the ones the box marks, without reading them out of the drawing.
constexpr long HANDLESTATE_ATOMS = 6;

// Works like get_plotmapping: the answer goes into the caller's array or into a new block that the
// caller frees.
static t_result get_handlestate(t_tavlin *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    // An array that is too small is refused before anything is written, so the caller never gets
    // part of an answer.
    if (*av && *ac < HANDLESTATE_ATOMS)
        return RESULT_BAD_ARGUMENT;
    if (!*av) {
        *av = static_cast<t_atom *>(sysmem_newptr((long)(HANDLESTATE_ATOMS * sizeof(t_atom))));
        if (!*av)
            return RESULT_OUT_OF_MEMORY;
    }
    t_symbol *names[3] = {gensym("current"), gensym("selected"), gensym("focus")};
    // Must stay in the order of the names above. The focus is kept as a pointer and is turned into
    // an index here.
    const long values[3] = {x->current, x->selected, x->focus ? (long)(x->focus - x->bank) : -1};
    for (int i = 0; i < 3; ++i) {
        // Name i goes to atom 2 * i and its value to the next one: `current` fills atoms 0 and 1,
        // `selected` 2 and 3, `focus` 4 and 5.
        atom_setsym(*av + 2 * i, names[i]);
        atom_setlong(*av + 2 * i + 1, values[i]);
    }
    *ac = HANDLESTATE_ATOMS;
    return RESULT_OK;
}

// Accepts and drops whatever is written, for the same reason as set_plotmapping.
static t_result set_handlestate(t_tavlin *, t_object *, long, t_atom *) { return RESULT_OK; }

// ---- the table ----------------------------------------------------------------------

// A row names only what differs from the defaults below.
struct t_attrrow {
    const char *name;
    const char *type;
    // Also decides in add_attribute whether the attribute is made as an array.
    long size = 0;         // 0 for one value
    // Since 0 means no count, a count field could not be the first thing in the record.
    long countoffset = 0;  // a counted array's count field, else 0
    long offset = 0;
    method get = nullptr, set = nullptr;  // null: the host's own
    // Written as text and parsed with the row's own type; null leaves the attribute without a
    // default.
    const char *deflt = nullptr;
    const char *label = nullptr;
    const char *style = nullptr;
    const char *enumvals = nullptr;  // translated names for "enumindex", values for "enum"
    const char *order = nullptr;
    // A combination of the SAVED, PAINTS, BASIC and HIDDEN bits.
    int flags = 0;
    // Neighbouring rows with the same text form one run, so a row placed among others should carry
    // their category.
    const char *category = nullptr;  // applied to runs with the sticky mechanism
};

// Cast to long because that is the type of the offset fields in the tables.
#define FIELD(f) ((long)offsetof(t_tavlin, f))
// Points at the first section only. The rows that use it bring their own getter and setter, which
// go to the edited section instead.
#define SECTION_FIELD(f) ((long)offsetof(t_tavlin, bank[0].f))

// The position of a word is the stored value: 0 for linear, 1 for logarithmic.
static const char *const LINLOG = "Linear Logarithmic";
// The position of a word is the mode number that `edit_mode` stores, so this order must match the
// mode constants; moving a word would make the inspector set a different type.
static const char *const TYPE_NAMES = "display lowpass highpass bandpass bandstop peaknotch lowshelf highshelf resonant allpass";

// A table laid out by hand.
// clang-format off
static const t_attrrow attr_table[] = {
    {.name = "domain", .type = "float32", .size = 2, .offset = FIELD(domain), .set = TAVLIN_METHOD(set_domain),
     .deflt = "20. 20000.", .label = "Frequency Display Range", .order = "1", .flags = SAVED | PAINTS,
     .category = "Value"},
    {.name = "logfreq", .type = "long", .offset = FIELD(logfreq), .set = TAVLIN_METHOD(set_logfreq),
     .deflt = "1", .label = "Frequency Display", .style = "enumindex", .enumvals = LINLOG, .order = "2",
     .flags = SAVED | PAINTS, .category = "Value"},
    {.name = "linmarkers", .type = "float64", .size = TAVLIN_MARKERS, .countoffset = FIELD(linmarkercount),
     .offset = FIELD(linmarkers), .deflt = "5512.5 11025. 16537.5",
     .label = "Markers When Displaying on a Linear Scale", .order = "3", .flags = SAVED | PAINTS,
     .category = "Value"},
    {.name = "logmarkers", .type = "float64", .size = TAVLIN_MARKERS, .countoffset = FIELD(logmarkercount),
     .offset = FIELD(logmarkers), .deflt = "10. 100. 1000. 10000.",
     .label = "Markers When Displaying on a Log Scale", .order = "4", .flags = SAVED | PAINTS,
     .category = "Value"},
    {.name = "range", .type = "float32", .size = 2, .offset = FIELD(range), .set = TAVLIN_METHOD(set_range),
     .deflt = "0.0625 16.", .label = "Gain Range (linear)", .order = "5", .flags = SAVED | PAINTS,
     .category = "Value"},
    {.name = "logamp", .type = "long", .offset = FIELD(logamp), .deflt = "1", .label = "Amplitude Display",
     .style = "enumindex", .enumvals = LINLOG, .order = "6", .flags = SAVED | PAINTS, .category = "Value"},
    {.name = "phasespect", .type = "long", .offset = FIELD(phasespect), .set = TAVLIN_METHOD(set_phasespect),
     .deflt = "0", .label = "Display Phase Spectrum", .style = "onoff", .order = "7", .flags = SAVED | PAINTS,
     .category = "Value"},
    {.name = "fullspect", .type = "long", .offset = FIELD(fullspect), .deflt = "0",
     .label = "Full-Spectrum Display", .style = "onoff", .flags = SAVED | PAINTS, .category = "Value"},
    {.name = "numdisplay", .type = "long", .offset = FIELD(numdisplay), .deflt = "1",
     .label = "Numerical Display", .style = "onoff", .flags = SAVED | PAINTS, .category = "Value"},
    {.name = "dbdisplay", .type = "long", .offset = FIELD(dbdisplay), .deflt = "1", .label = "DeciBel Display",
     .style = "onoff", .flags = SAVED | PAINTS, .category = "Value"},
    {.name = "autoout", .type = "long", .offset = FIELD(autoout), .deflt = "0",
     .label = "Output Coefficients on Load", .style = "onoff", .order = "-1", .flags = SAVED,
     .category = "Value"},
    {.name = "nfilters", .type = "long", .offset = FIELD(nfilters), .set = TAVLIN_METHOD(set_nfilters),
     .deflt = "1", .label = "Active Filter(s)", .order = "1", .flags = SAVED | PAINTS | BASIC,
     .category = "Filter"},
    {.name = "edit_filter", .type = "long", .offset = FIELD(editindex), .set = TAVLIN_METHOD(set_edit_filter),
     .deflt = "0", .label = "Currently Selected Filter", .style = "enum", .enumvals = "0 1 2 3 4 5 6 7 8 9",
     .order = "2", .category = "Filter"},
    {.name = "edit_mode", .type = "long", .offset = SECTION_FIELD(mode), .get = TAVLIN_METHOD(get_edit_mode),
     .set = TAVLIN_METHOD(set_edit_mode), .label = "Filter Type", .style = "enumindex", .enumvals = TYPE_NAMES,
     .order = "3", .flags = PAINTS | BASIC, .category = "Filter"},
    {.name = "edit_gainmode", .type = "long", .offset = SECTION_FIELD(gainmode),
     .get = TAVLIN_METHOD(get_edit_gainmode), .set = TAVLIN_METHOD(set_edit_gainmode), .label = "Gain-Enabled",
     .style = "onoff", .order = "4", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_analog", .type = "long", .offset = SECTION_FIELD(analog),
     .get = TAVLIN_METHOD(get_edit_analog), .set = TAVLIN_METHOD(set_edit_analog),
     .label = "Imitation Analog Flavor", .style = "onoff", .order = "5", .flags = PAINTS,
     .category = "Filter"},
    {.name = "edit_displaydot", .type = "long", .offset = SECTION_FIELD(displaydot),
     .get = TAVLIN_METHOD(get_edit_displaydot), .set = TAVLIN_METHOD(set_edit_displaydot),
     .label = "Interactive User Filter", .style = "onoff", .order = "6", .flags = PAINTS,
     .category = "Filter"},
    {.name = "edit_freq", .type = "float64", .offset = SECTION_FIELD(freq),
     .get = TAVLIN_METHOD(get_edit_freq), .set = TAVLIN_METHOD(set_edit_freq), .label = "Frequency",
     .order = "7", .flags = PAINTS | BASIC, .category = "Filter"},
    {.name = "edit_amp", .type = "float64", .offset = SECTION_FIELD(gain), .get = TAVLIN_METHOD(get_edit_amp),
     .set = TAVLIN_METHOD(set_edit_amp), .label = "Amplitude", .order = "8", .flags = PAINTS,
     .category = "Filter"},
    {.name = "edit_Q", .type = "float64", .offset = SECTION_FIELD(q), .get = TAVLIN_METHOD(get_edit_Q),
     .set = TAVLIN_METHOD(set_edit_Q), .label = "Q or S", .order = "9", .flags = PAINTS | BASIC,
     .category = "Filter"},
    {.name = "edit_minfreq", .type = "atom", .offset = SECTION_FIELD(fconstrain),
     .get = TAVLIN_METHOD(get_constraint<0>), .set = TAVLIN_METHOD(set_constraint<0>),
     .label = "Constrains Minimum Frequency", .order = "20", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_maxfreq", .type = "atom", .offset = SECTION_FIELD(fconstrain),
     .get = TAVLIN_METHOD(get_constraint<1>), .set = TAVLIN_METHOD(set_constraint<1>),
     .label = "Constrains Maximum Frequency", .order = "21", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_minamp", .type = "atom", .offset = SECTION_FIELD(aconstrain),
     .get = TAVLIN_METHOD(get_constraint<2>), .set = TAVLIN_METHOD(set_constraint<2>),
     .label = "Constrains Minimum Amplitude", .order = "22", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_maxamp", .type = "atom", .offset = SECTION_FIELD(aconstrain),
     .get = TAVLIN_METHOD(get_constraint<3>), .set = TAVLIN_METHOD(set_constraint<3>),
     .label = "Constrains Maximum Amplitude", .order = "23", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_minQ", .type = "atom", .offset = SECTION_FIELD(qconstrain),
     .get = TAVLIN_METHOD(get_constraint<4>), .set = TAVLIN_METHOD(set_constraint<4>),
     .label = "Constrains Minimum Q", .order = "24", .flags = PAINTS, .category = "Filter"},
    {.name = "edit_maxQ", .type = "atom", .offset = SECTION_FIELD(qconstrain),
     .get = TAVLIN_METHOD(get_constraint<5>), .set = TAVLIN_METHOD(set_constraint<5>),
     .label = "Constrains Maximum Q", .order = "25", .flags = PAINTS, .category = "Filter"},
    {.name = "display_flat", .type = "long", .offset = FIELD(display_flat), .deflt = "1",
     .label = "Display Flat Sign", .style = "onoff", .flags = SAVED | PAINTS},
    {.name = "plotmapping", .type = "atom", .size = TAVLIN_MAPPING_ATOMS, .get = TAVLIN_METHOD(get_plotmapping),
     .set = TAVLIN_METHOD(set_plotmapping), .label = "Plot Mapping of the Last Paint", .flags = HIDDEN},
    {.name = "handlestate", .type = "atom", .size = HANDLESTATE_ATOMS, .get = TAVLIN_METHOD(get_handlestate),
     .set = TAVLIN_METHOD(set_handlestate), .label = "Current, Selected and Focused Sections", .flags = HIDDEN},
};
// clang-format on

struct t_colourrow {
    const char *name;
    // Where the colour's four doubles start in the record.
    long offset;
    // Four numbers as text, parsed as float64 by add_colour.
    const char *legacydefault;
    const char *stylemap;  // the style entry it follows, or null
    const char *label;
    const char *preview;
    // Takes three values where the attribute itself takes four; add_colour gives it a setter of
    // its own.
    const char *alias;     // a three-value alias, or null
};

// The background follows no style entry and the text colour has no alias, hence their null fields.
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
    // For "enum" the text holds the values themselves, so it is parsed as whole numbers and not
    // translated.
    if (row.style && std::string_view(row.style) == "enum") {
        class_attr_addattr_parse(c, row.name, "enumvals", tavlin_common->sym_long, 0, row.enumvals);
        return;
    }
    // Holds at most TAVLIN_SECTIONS names. The loop below stops there, so a longer list would need
    // a larger array.
    t_atom names[TAVLIN_SECTIONS];
    long n = 0;
    char word[32];
    // Splits the text at spaces: "Linear Logarithmic" gives two symbols. Each pass skips the
    // leading spaces and then copies one word of at most 31 characters, leaving room for the
    // closing zero.
    for (const char *p = row.enumvals; *p && n < TAVLIN_SECTIONS;) {
        int len = 0;
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ' && len < (int)sizeof word - 1)
            word[len++] = *p++;
        word[len] = 0;
        // Trailing spaces produce a word of length 0, which is not added. The name is translated
        // one word at a time, so a name with a space in it could not be written in this text.
        if (len)
            atom_setsym(&names[n++], gensym_tr(word));
    }
    class_attr_addattr_atoms(c, row.name, "enumvals", symtype, 0, n, names);
}

// Creates the attribute and then adds the properties its row asks for.
static void add_attribute(t_class *c, const t_attrrow &row)
{
    t_symbol *type = gensym(row.type);
    // `domain` with size 2 becomes an array of two float32 values. `linmarkers` also passes a
    // count offset, so its length can vary up to TAVLIN_MARKERS. A size of 0 makes a single value.
    t_object *attr = row.size
        ? attr_offset_array_new(row.name, type, row.size, 0, row.get, row.set, row.countoffset, row.offset)
        : attr_offset_new(row.name, type, 0, row.get, row.set, row.offset);
    // Must precede the calls below, which find the attribute in the class by name.
    class_addattr(c, attr);
    if (row.deflt)
        class_attr_addattr_parse(c, row.name, "default", type, 0, row.deflt);
    // Passed as one ready symbol, because a label holds spaces and parsing it as text would split
    // it into several words.
    class_attr_addattr_format(c, row.name, "label", tavlin_common->sym_symbol, 0, "s", gensym_tr(row.label));
    if (row.style)
        class_attr_addattr_parse(c, row.name, "style", tavlin_common->sym_symbol, 0, row.style);
    add_enumvals(c, row);
    if (row.order)
        class_attr_addattr_parse(c, row.name, "order", tavlin_common->sym_long, 0, row.order);
    // The flags are independent bits; each one that is set adds its own property with the value 1.
    if (row.flags & SAVED)
        class_attr_addattr_parse(c, row.name, "save", tavlin_common->sym_long, 0, "1");
    if (row.flags & PAINTS)
        class_attr_addattr_parse(c, row.name, "paint", tavlin_common->sym_long, 0, "1");
    if (row.flags & BASIC)
        class_attr_addattr_parse(c, row.name, "basic", tavlin_common->sym_long, 0, "1");
    if (row.flags & HIDDEN)
        class_attr_addattr_parse(c, row.name, "invisible", tavlin_common->sym_long, 0, "1");
}

// Every colour is an array of four doubles with the host's getter and the graphics library's
// setter. All of them are saved and cause a repaint, so the rows carry no flags.
static void add_colour(t_class *c, const t_colourrow &row)
{
    t_symbol *longtype = tavlin_common->sym_long, *symtype = tavlin_common->sym_symbol;
    class_addattr(c, attr_offset_array_new(row.name, tavlin_common->sym_float64, 4, 0, nullptr,
                                           reinterpret_cast<method>(&jgraphics_attr_setrgba), 0, row.offset));
    class_attr_setstyle(c, row.name);
    if (row.stylemap)
        class_attr_stylemap(c, row.name, row.stylemap);
    class_attr_addattr_parse(c, row.name, "legacydefault", tavlin_common->sym_float64, 0, row.legacydefault);
    // One table serves the whole class. The first colour finds none and creates it; the later ones
    // add to it.
    t_hashtab *legacy = class_extra_lookup(c, tavlin_common->sym_legacydefaults);
    if (!legacy) {
        legacy = hashtab_new(0);
        class_extra_store(c, tavlin_common->sym_legacydefaults, legacy);
    }
    // The name is stored as both key and value.
    hashtab_store(legacy, gensym(row.name), gensym(row.name));
    class_attr_addattr_format(c, row.name, "label", symtype, 0, "s", gensym_tr(row.label));
    class_attr_addattr_parse(c, row.name, "style", symtype, 0, "rgba");
    class_attr_addattr_parse(c, row.name, "preview", symtype, 0, row.preview);
    class_attr_addattr_parse(c, row.name, "save", longtype, 0, "1");
    class_attr_addattr_parse(c, row.name, "paint", longtype, 0, "1");
    // The alias is hidden from the inspector but still causes a repaint when set. Its null getter
    // keeps the host's own, while its setter takes three values.
    if (row.alias) {
        class_attr_style_alias(c, row.name, row.alias, 0);
        class_attr_addattr_parse(c, row.alias, "invisible", longtype, 0, "1");
        class_attr_addattr_parse(c, row.alias, "paint", longtype, 0, "1");
        class_attr_accessors(c, row.alias, nullptr, reinterpret_cast<method>(&jgraphics_attr_setrgb_alias));
    }
}

// Changes attributes that belong to the box rather than to the tables, so jbox_initclass must
// already have run on the class.
static void adjust_box_attributes(t_class *c)
{
    t_symbol *longtype = tavlin_common->sym_long, *symtype = tavlin_common->sym_symbol;
    // A new box is 256 by 128, well inside the limits that tavlin_oksize applies.
    class_attr_addattr_parse(c, "patching_rect", "default", tavlin_common->sym_float64, 0, "0. 0. 256. 128.");
    class_attr_addattr_parse(c, "fontname", "default", symtype, 0, "Geneva");
    class_attr_addattr_parse(c, "fontsize", "default", tavlin_common->sym_float64, 0, "9.");
    // Names that are still accepted but have no field behind them.
    static const char *const obsolete[] = {"bordercolor", "bwidthcolor", "fgcolor", "hbwidthcolor", "hfgcolor"};
    for (const char *name : obsolete) {
        // A name the class already has is not added twice, but it is still marked obsolete and
        // hidden below. The special getter and setter stand in for the host's own, which would use
        // offset 0 of the record.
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
    // The pointer comparison settles two nulls as equal. The null checks must come before the
    // string_view, which may not be built from a null pointer.
    return a == b || (a && b && std::string_view(a) == b);
}

// Called once per class, after tavlin_common is set and the box's own attributes exist.
void tavlin_define_attributes(t_class *c)
{
    const char *category = nullptr;
    for (const t_attrrow &row : attr_table) {
        // A category is opened only where it differs from the row before. `domain` opens Value,
        // `nfilters` closes it and opens Filter, and `display_flat`, which has none, closes
        // Filter.
        if (!same_text(category, row.category)) {
            if (category)
                class_sticky_end(c, "category");
            category = row.category;
            if (category)
                class_sticky_begin(c, "category", category);
        }
        add_attribute(c, row);
    }
    // Closes the run if the last row has a category; a run left open would also claim the
    // attributes added after it.
    if (category)
        class_sticky_end(c, "category");
    // Set directly because a single row does not need a run of its own.
    class_attr_addattr_parse(c, "display_flat", "category", tavlin_common->sym_symbol, 0, "Appearance");

    // The colour rows have no category field, so one run is opened around all of them.
    class_sticky_begin(c, "category", "Color");
    for (const t_colourrow &row : colour_table)
        add_colour(c, row);
    class_sticky_end(c, "category");

    // Runs outside every run, so none of the obsolete names added there falls into the Color
    // category.
    adjust_box_attributes(c);
}
