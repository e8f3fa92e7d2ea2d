// Persistence: the sections saved with the patcher and replayed at
// creation, the legacy creation arguments, presets, the stored-value vector
// and the import of filter-design dictionaries.
#include <cstring>

#include "tavlin.h"

enum { COEFF_ATOMS = 6 };

// Beside the section records every saved form carries, when there is any,
// what the records cannot: the coefficients of sections that are never
// designed (display sections, and codes beyond the types), the high-order
// display data, and the link groups (a preset always states the last two).
// A form without them opens as before.
static int keeps_coefficients(const t_filtersection *s) { return s->mode < MODE_LOWPASS || s->mode > MODE_ALLPASS; }

static long kept_coefficients(const t_tavlin *x)
{
    long n = 0;
    for (long i = 0; i < x->nfilters; ++i)
        n += keeps_coefficients(&x->bank[i]);
    return n;
}

static int has_highorder(const t_tavlin *x) { return x->hoactive || x->hocount > 0; }

static int has_links(const t_tavlin *x)
{
    for (long i = 0; i < x->nfilters; ++i)
        if (tavlin_group_leader(x, i) != i)
            return 1;
    return 0;
}

static void fill_coefficients(const t_filtersection *s, long index, t_atom *r)
{
    atom_setlong(&r[0], index);
    const double c[5] = {s->a0, s->a1, s->a2, s->b1, s->b2};
    for (int j = 0; j < 5; ++j)
        atom_setfloat(&r[1 + j], c[j]);
}

// The high-order values held: two polynomials of hocount coefficients.
static long highorder_values(const t_tavlin *x) { return 2L * x->hocount; }

// Every section in use joins the group of its leader, after all of them
// have left the groups they were in (a box made afresh has none).
static void apply_leaders(t_tavlin *x, const long *leader, int unlink_first)
{
    for (long i = 0; unlink_first && i < x->nfilters; ++i)
        tavlin_leave_group(x, i);
    for (long i = 0; i < x->nfilters; ++i)
        if (leader[i] >= 0 && leader[i] < i)
            tavlin_join_group(x, leader[i], i);
    tavlin_recompute_ratios(x, x->current);
}

static long leader_atom(const t_atom *a)
{
    return a->type == ATOM_LONG && a->w.w_long >= 0 && a->w.w_long < TAVLIN_SECTIONS ? (long)a->w.w_long : -1;
}

// ---- the section record ------------------------------------------------------

// The constraint pairs in the order the record holds them.
static t_atom (t_filtersection::*const record_pairs[3])[2] = {
    &t_filtersection::fconstrain, &t_filtersection::aconstrain, &t_filtersection::qconstrain};

// A constraint as saved: its number narrowed to float32, and 0 for no
// limit, which the limit parsing reads back as no limit.
static double saved_limit(const t_atom *a)
{
    if (a->type != ATOM_LONG && a->type != ATOM_FLOAT)
        return 0.0;
    return tavlin_narrow(atom_getfloat(a));
}

void tavlin_record_write(const t_filtersection *s, long index, t_atom *r, long count)
{
    atom_setlong(&r[0], index);
    atom_setlong(&r[1], s->mode);
    atom_setlong(&r[2], s->gainmode);
    atom_setlong(&r[3], s->analog);
    atom_setlong(&r[4], s->displaydot);
    atom_setfloat(&r[5], tavlin_narrow(s->freq));
    atom_setfloat(&r[6], tavlin_narrow(s->gain));
    atom_setfloat(&r[7], tavlin_narrow(s->q));
    for (long i = 0; count == TAVLIN_RECORD_ATOMS && i < 6; ++i)
        atom_setfloat(&r[TAVLIN_VALUE_ATOMS + i], saved_limit(&(s->*record_pairs[i / 2])[i % 2]));
}

long tavlin_record_read(t_tavlin *x, const t_atom *r, long count)
{
    long k = tavlin_clampindex(atom_getlong(&r[0]));
    t_filtersection *s = &x->bank[k];
    s->mode = tavlin_long32(&r[1]);
    s->gainmode = tavlin_long32(&r[2]);
    s->analog = tavlin_long32(&r[3]);
    s->displaydot = tavlin_long32(&r[4]);
    s->freq = atom_getfloat(&r[5]);
    s->gain = atom_getfloat(&r[6]);
    s->q = atom_getfloat(&r[7]);
    for (long i = 0; count == TAVLIN_RECORD_ATOMS && i < 6; ++i)
        atom_setfloat(&(s->*record_pairs[i / 2])[i % 2], tavlin_narrow(atom_getfloat(&r[TAVLIN_VALUE_ATOMS + i])));
    return k;
}

// ---- saving in the patcher -------------------------------------------------

// setcoeffs: 6 atoms per kept section, highest first as the records are;
// sethighorder: the flag, the count, offset 0, then the values; linked: each
// section's leader (tavlin_group_leader).
static void save_extras(t_tavlin *x, t_dictionary *d)
{
    t_atom r[TAVLIN_HOCOEFS + 3];
    if (long kept = kept_coefficients(x)) {
        t_atom *c = (t_atom *)sysmem_newptr(kept * COEFF_ATOMS * (long)sizeof(t_atom));
        if (c) {
            t_atom *next = c;
            for (long n = x->nfilters - 1; n >= 0; --n)
                if (keeps_coefficients(&x->bank[n])) {
                    fill_coefficients(&x->bank[n], n, next);
                    next += COEFF_ATOMS;
                }
            dictionary_appendatoms(d, tavlin_sym.setcoeffs, kept * COEFF_ATOMS, c);
            sysmem_freeptr(c);
        }
    }
    if (has_highorder(x)) {
        atom_setlong(&r[0], x->hoactive);
        atom_setlong(&r[1], x->hocount);
        atom_setlong(&r[2], 0);
        for (long i = 0; i < highorder_values(x); ++i)
            atom_setfloat(&r[3 + i], x->hocoefs[i]);
        dictionary_appendatoms(d, tavlin_sym.sethighorder, 3 + highorder_values(x), r);
    }
    if (has_links(x)) {
        for (long i = 0; i < x->nfilters; ++i)
            atom_setlong(&r[i], tavlin_group_leader(x, i));
        dictionary_appendatoms(d, tavlin_sym.linked, x->nfilters, r);
    }
}

void tavlin_jsave(t_tavlin *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    dictionary_appendlong(d, gensym("nfilters"), x->nfilters);
    long count = TAVLIN_RECORD_ATOMS * x->nfilters;
    t_atom *records = (t_atom *)sysmem_newptr(count * (long)sizeof(t_atom));
    if (!records)
        return;
    // Highest section first, the order saved patchers hold them in.
    t_atom *r = records;
    for (long n = x->nfilters - 1; n >= 0; --n, r += TAVLIN_RECORD_ATOMS)
        tavlin_record_write(&x->bank[n], n, r, TAVLIN_RECORD_ATOMS);
    dictionary_appendatoms(d, tavlin_sym.setfilter, count, records);
    sysmem_freeptr(records);
    save_extras(x, d);
}

void tavlin_replay_saved_sections(t_tavlin *x, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, tavlin_sym.setfilter, &ac, &av) == RESULT_OK && av)
        for (long i = 0; i + TAVLIN_RECORD_ATOMS <= ac; i += TAVLIN_RECORD_ATOMS)
            tavlin_setfilter(x, tavlin_sym.setfilter, TAVLIN_RECORD_ATOMS, av + i);
    // What the records cannot hold comes after them, so that it is not
    // overwritten: coefficients, the high-order data, then the groups.
    if (dictionary_getatoms(d, tavlin_sym.setcoeffs, &ac, &av) == RESULT_OK && av)
        for (long i = 0; i + COEFF_ATOMS <= ac; i += COEFF_ATOMS)
            tavlin_setcoeffs(x, tavlin_sym.setcoeffs, COEFF_ATOMS, av + i);
    if (dictionary_getatoms(d, tavlin_sym.sethighorder, &ac, &av) == RESULT_OK && av)
        tavlin_sethighorder(x, tavlin_sym.sethighorder, ac, av);
    if (dictionary_getatoms(d, tavlin_sym.linked, &ac, &av) == RESULT_OK && av) {
        long leader[TAVLIN_SECTIONS];
        for (long i = 0; i < TAVLIN_SECTIONS; ++i)
            leader[i] = i < ac ? leader_atom(&av[i]) : -1;
        apply_leaders(x, leader, 0);
    }
}

// ---- the state undo keeps ------------------------------------------------------

// What the host's undo keeps of the bank, bit for bit: everything the
// sections hold but the handle rectangles that paint writes, the choice of
// current, selected and edited section, the groups, the drawing order, the
// coefficient list and the high-order data. The display settings are
// attributes, which the host keeps and sets again itself; their setters
// would not take back some values the box can hold (ends that met when the
// domain was kept within the rate or the range at 0, a domain above a rate
// that has dropped since, the integer `scale` and `spectrum` store as it
// comes), so those fields are kept here too and written back after the
// setters ran. The focus (the hovered section) and the drag state belong
// to the pointer and are left as they are. `hoactive` goes along with a
// step (undoalong) without making one: the paint that clears it is never a
// change to take back, yet undoing a `highorder` must not leave the next
// paint showing a curve the bank no longer holds. The
// sections' derived values and coefficients are kept rather than designed
// again, so a restored bank is the one that was kept even where a typed
// coefficient or a constraint set afterwards had left it undesigned.
static int32_t t_tavlin::*const state_fields[] = {&t_tavlin::nfilters,    &t_tavlin::current,  &t_tavlin::selected,
                                                  &t_tavlin::activegroup, &t_tavlin::nextgroup, &t_tavlin::editindex,
                                                  &t_tavlin::hocount};
static int32_t t_filtersection::*const state_flags[] = {&t_filtersection::mode, &t_filtersection::gainmode,
                                                        &t_filtersection::analog, &t_filtersection::displaydot,
                                                        &t_filtersection::group};
static double t_filtersection::*const state_values[] = {
    &t_filtersection::freq,  &t_filtersection::freqratio, &t_filtersection::q,     &t_filtersection::qratio,
    &t_filtersection::bandwidth, &t_filtersection::gain, &t_filtersection::gainratio, &t_filtersection::omega,
    &t_filtersection::alpha, &t_filtersection::cosw,      &t_filtersection::a0,    &t_filtersection::a1,
    &t_filtersection::a2,    &t_filtersection::b1,        &t_filtersection::b2};
static float t_filtersection::*const state_limits[] = {&t_filtersection::amplow,  &t_filtersection::amphigh,
                                                       &t_filtersection::freqlow, &t_filtersection::freqhigh,
                                                       &t_filtersection::qlow,    &t_filtersection::qhigh};

constexpr long count_of(const auto &table) { return (long)(sizeof table / sizeof table[0]); }
// domain, range, logfreq and phasespect, as the fields hold them.
constexpr long DISPLAY_ATOMS = 6;
constexpr long STATE_SECTION_ATOMS = count_of(state_flags) + count_of(state_values) + count_of(state_limits) + 6;
constexpr long STATE_ATOMS = count_of(state_fields) + TAVLIN_SECTIONS +
                             TAVLIN_SECTIONS * STATE_SECTION_ATOMS + TAVLIN_COEFFS + TAVLIN_HOCOEFS + 1 +
                             DISPLAY_ATOMS;

static t_symbol *state_key() { return gensym("undostate"); }
static t_symbol *along_key() { return gensym("undoalong"); }

void tavlin_undoalong(t_tavlin *x, t_dictionary *d)
{
    if (x && d)
        dictionary_appendlong(d, along_key(), x->hoactive);
}

void tavlin_undostate(t_tavlin *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    t_atom *v = (t_atom *)sysmem_newptr(STATE_ATOMS * (long)sizeof(t_atom));
    if (!v)
        return;
    t_atom *a = v;
    for (auto f : state_fields)
        atom_setlong(a++, x->*f);
    for (int32_t z : x->zorder)
        atom_setlong(a++, z);
    for (const t_filtersection &s : x->bank) {
        for (auto f : state_flags)
            atom_setlong(a++, s.*f);
        for (auto f : state_values)
            atom_setfloat(a++, s.*f);
        for (auto f : state_limits)
            atom_setfloat(a++, s.*f);
        for (auto pair : record_pairs)
            for (const t_atom &c : s.*pair)
                *a++ = c;
    }
    for (const t_atom &c : x->coefflist)
        *a++ = c;
    for (double h : x->hocoefs)
        atom_setfloat(a++, h);
    atom_setfloat(a++, x->samplerate);
    for (float f : x->domain)
        atom_setfloat(a++, f);
    for (float f : x->range)
        atom_setfloat(a++, f);
    atom_setlong(a++, x->logfreq);
    atom_setlong(a++, x->phasespect);
    dictionary_appendatoms(d, state_key(), STATE_ATOMS, v);
    sysmem_freeptr(v);
}

// A state of another length, or with counts or indices outside the bank,
// is not one this box kept: it changes nothing. Otherwise the box sends
// what it restored, as the update step does, so what it feeds follows. A
// state kept at another sample rate than the box now runs at has its
// coefficients designed again for this one: the parameters come back, and
// the sound is theirs at the rate the audio runs at.
void tavlin_undorestore(t_tavlin *x, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!x || !d || dictionary_getatoms(d, state_key(), &ac, &av) != RESULT_OK || !av || ac != STATE_ATOMS)
        return;
    t_atom_long n = atom_getlong(&av[0]), hocount = atom_getlong(&av[count_of(state_fields) - 1]);
    if (n < 1 || n > TAVLIN_SECTIONS || hocount < 0 || 2 * hocount > TAVLIN_HOCOEFS)
        return;
    for (int i = 1; i <= 5; i += 4)  // current and editindex
        if (atom_getlong(&av[i]) < 0 || atom_getlong(&av[i]) >= n)
            return;
    for (long i = 0; i < TAVLIN_SECTIONS; ++i)
        if (t_atom_long z = atom_getlong(&av[count_of(state_fields) + i]); z < 0 || z >= TAVLIN_SECTIONS)
            return;
    // A domain and a range are each a minimum, then a maximum, neither below 0.
    const t_atom *display = av + STATE_ATOMS - DISPLAY_ATOMS;
    for (int i = 0; i < 4; i += 2)
        if (!(atom_getfloat(&display[i]) >= 0 && atom_getfloat(&display[i]) <= atom_getfloat(&display[i + 1])))
            return;
    double kept_rate = atom_getfloat(&av[STATE_ATOMS - DISPLAY_ATOMS - 1]);
    const t_atom *a = av;
    for (auto f : state_fields)
        x->*f = (int32_t)atom_getlong(a++);
    for (int32_t &z : x->zorder)
        z = (int32_t)atom_getlong(a++);
    for (t_filtersection &s : x->bank) {
        for (auto f : state_flags)
            s.*f = (int32_t)atom_getlong(a++);
        for (auto f : state_values)
            s.*f = atom_getfloat(a++);
        for (auto f : state_limits)
            s.*f = (float)atom_getfloat(a++);
        for (auto pair : record_pairs)
            for (t_atom &c : s.*pair)
                c = *a++;
    }
    for (t_atom &c : x->coefflist)
        c = *a++;
    for (double &h : x->hocoefs)
        h = atom_getfloat(a++);
    ++a;  // the rate, read above
    // Float32 values come back from their doubles exactly.
    for (float &f : x->domain)
        f = (float)atom_getfloat(a++);
    for (float &f : x->range)
        f = (float)atom_getfloat(a++);
    x->logfreq = (int32_t)atom_getlong(a++);
    x->phasespect = (int32_t)atom_getlong(a++);
    if (dictionary_getatoms(d, along_key(), &ac, &av) == RESULT_OK && av && ac == 1)
        x->hoactive = (int32_t)atom_getlong(av);
    tavlin_bank_resized(x);
    if (std::memcmp(&kept_rate, &x->samplerate, sizeof kept_rate) != 0) {
        tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
        return;
    }
    for (long i = 0; i < x->nfilters; ++i)
        if (tavlin_has_handle(&x->bank[i]))
            tavlin_send_section(x, i);
    tavlin_send_coefflist(x);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

// ---- the old text form's creation arguments ----------------------------------------

static void append_long(t_dictionary *d, const char *key, const t_atom *a)
{
    dictionary_appendlong(d, gensym(key), atom_getlong(a));
}

// Arguments 4 and 5 of the old form carry nothing this box uses.
t_result tavlin_stdargs(t_dictionary *d, t_symbol *, long ac, t_atom *av)
{
    if (!d || ac < 4 || !av)
        return RESULT_OK;
    t_atom rect[4];
    for (int i = 0; i < 4; ++i)
        atom_setlong(&rect[i], atom_getlong(&av[i]));
    dictionary_appendatoms(d, tavlin_common->sym_patching_rect, 4, rect);
    if (ac >= 8)
        dictionary_appendatoms(d, gensym("domain"), 2, av + 6);
    if (ac >= 10)
        dictionary_appendatoms(d, gensym("range"), 2, av + 8);
    static const char *const flags[] = {"autoout", "logfreq", "logamp", "phasespect",
                                        "fullspect", "numdisplay", "dbdisplay"};
    for (long i = 0; i < 7 && 10 + i < ac; ++i)
        append_long(d, flags[i], &av[10 + i]);
    return RESULT_OK;
}

// ---- presets ---------------------------------------------------------------------

// A preset line has a fixed format; a line of up to eight values carries
// the high-order data, eight at a time. Surplus arguments of a call are
// read by no format letter.
static void preset_highorder(t_tavlin *x, t_object *ob, t_symbol *cls)
{
    enum { PER_LINE = 8 };
    long total = highorder_values(x), offset = 0;
    do {
        long n = total - offset < PER_LINE ? total - offset : (long)PER_LINE;
        char fmt[8 + PER_LINE] = "osslll";
        for (long j = 0; j < n; ++j)
            fmt[6 + j] = 'f';
        fmt[6 + n] = 0;
        double v[PER_LINE] = {0};
        for (long j = 0; j < n; ++j)
            v[j] = x->hocoefs[offset + j];
        preset_store(fmt, ob, cls, tavlin_sym.sethighorder, (t_atom_long)x->hoactive, (t_atom_long)x->hocount,
                     (t_atom_long)offset, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        offset += n;
    } while (offset < total);
}

// A line of n section indices, n at most 24.
static void preset_indices(t_object *ob, t_symbol *cls, t_symbol *msg, const t_atom_long *m, long n)
{
    char fmt[4 + TAVLIN_SECTIONS] = "oss";
    for (long j = 0; j < n; ++j)
        fmt[3 + j] = 'l';
    fmt[3 + n] = 0;
    preset_store(fmt, ob, cls, msg, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                 m[12], m[13], m[14], m[15], m[16], m[17], m[18], m[19], m[20], m[21], m[22], m[23]);
}

// unlink every section in use, then one link line a group.
static void preset_links(t_tavlin *x, t_object *ob, t_symbol *cls)
{
    t_atom_long member[TAVLIN_SECTIONS] = {0};
    for (long i = 0; i < x->nfilters; ++i)
        member[i] = i;
    preset_indices(ob, cls, tavlin_sym.unlink, member, x->nfilters);
    for (long lead = 0; lead < x->nfilters; ++lead) {
        if (tavlin_group_leader(x, lead) != lead)
            continue;
        long n = 0;
        for (long i = lead; i < x->nfilters; ++i)
            if (x->bank[i].group == x->bank[lead].group)
                member[n++] = i;
        if (n > 1)
            preset_indices(ob, cls, tavlin_sym.link, member, n);
    }
}

void tavlin_preset(t_tavlin *x)
{
    if (!tavlin_sym.preset->thing)
        return;
    t_object *ob = &x->box.ob;
    t_symbol *cls = object_classname(ob);
    t_symbol *params = gensym("params");
    // preset_store reads every 'l' as a t_atom_long and every 'f' as a double.
    preset_store("ossl", ob, cls, gensym("nfilters"), (t_atom_long)x->nfilters);
    for (long n = x->nfilters - 1; n >= 0; --n) {
        const t_filtersection *s = &x->bank[n];
        preset_store("osslllll", ob, cls, tavlin_sym.setoptions, (t_atom_long)n, (t_atom_long)s->mode,
                     (t_atom_long)s->gainmode, (t_atom_long)s->analog, (t_atom_long)s->displaydot);
        preset_store("osslfff", ob, cls, params, (t_atom_long)n, (double)tavlin_narrow(s->freq),
                     (double)tavlin_narrow(s->gain), (double)tavlin_narrow(s->q));
        if (keeps_coefficients(s))
            preset_store("osslfffff", ob, cls, tavlin_sym.setcoeffs, (t_atom_long)n, s->a0, s->a1, s->a2, s->b1,
                         s->b2);
    }
    // A preset is the whole state to come back to, so it always says what
    // high-order data and which groups there are: none, when there are none.
    preset_highorder(x, ob, cls);
    preset_links(x, ob, cls);
}

// No blending: the nearer preset wins, the second one from the midpoint on.
void tavlin_presetinterp(t_tavlin *x, t_dictionary *a, t_dictionary *b, double position)
{
    preset_executedictionary(&x->box.ob, position < 0.5 ? a : b);
}

// ---- the stored-value vector ------------------------------------------------------

// The vector's section records may be followed by extra 8-atom chunks, each
// with a section in use at atom 0 and a symbol at atom 1 saying what it
// holds, and then by every section record once more. A reader that knows
// only records takes a chunk for a record, and the records repeated after
// the chunks put back every section it so changed:
//   k setcoeffs a0 a1 a2 b1 b2 0
//   0 sethighorder ACTIVE COUNT OFFSET v v v   (three values a chunk)
//   0 linked OFFSET l l l l l                  (five leaders a chunk, -1 pads)
enum { HIGHORDER_PER_CHUNK = 3, LEADERS_PER_CHUNK = 5 };

static long chunks_for(long n, long per) { return (n + per - 1) / per; }

static long extra_chunks(const t_tavlin *x)
{
    long n = kept_coefficients(x);
    if (has_highorder(x))
        n += highorder_values(x) > 0 ? chunks_for(highorder_values(x), HIGHORDER_PER_CHUNK) : 1;
    if (has_links(x))
        n += chunks_for(x->nfilters, LEADERS_PER_CHUNK);
    return n;
}

static t_atom *fill_extra_chunks(const t_tavlin *x, t_atom *v)
{
    for (long k = 0; k < x->nfilters; ++k)
        if (keeps_coefficients(&x->bank[k])) {
            fill_coefficients(&x->bank[k], k, v + 1);
            atom_setlong(&v[0], k);
            atom_setsym(&v[1], tavlin_sym.setcoeffs);
            atom_setfloat(&v[7], 0);
            v += TAVLIN_VALUE_ATOMS;
        }
    if (has_highorder(x)) {
        long total = highorder_values(x), offset = 0;
        do {
            atom_setlong(&v[0], 0);
            atom_setsym(&v[1], tavlin_sym.sethighorder);
            atom_setlong(&v[2], x->hoactive);
            atom_setlong(&v[3], x->hocount);
            atom_setlong(&v[4], offset);
            for (long j = 0; j < HIGHORDER_PER_CHUNK; ++j)
                atom_setfloat(&v[5 + j], offset + j < total ? x->hocoefs[offset + j] : 0);
            offset += HIGHORDER_PER_CHUNK;
            v += TAVLIN_VALUE_ATOMS;
        } while (offset < total);
    }
    if (has_links(x))
        for (long offset = 0; offset < x->nfilters; offset += LEADERS_PER_CHUNK, v += TAVLIN_VALUE_ATOMS) {
            atom_setlong(&v[0], 0);
            atom_setsym(&v[1], tavlin_sym.linked);
            atom_setlong(&v[2], offset);
            for (long j = 0; j < LEADERS_PER_CHUNK; ++j)
                atom_setlong(&v[3 + j], offset + j < x->nfilters ? tavlin_group_leader(x, offset + j) : -1);
        }
    return v;
}

// One extra chunk into the section, the high-order data or the leaders.
static void read_extra_chunk(t_tavlin *x, const t_atom *r, long *leader, int *linked)
{
    t_symbol *what = r[1].w.w_sym;
    if (what == tavlin_sym.setcoeffs) {
        tavlin_store_coefficients(x, tavlin_clampindex(atom_getlong(&r[0])), r + 2);
    } else if (what == tavlin_sym.sethighorder) {
        t_atom_long count = atom_getlong(&r[3]), offset = atom_getlong(&r[4]);
        long room = (long)(count < 0 ? 0 : (count > TAVLIN_HOCOEFS / 2 ? TAVLIN_HOCOEFS : 2 * count));
        long n = offset >= 0 && offset < room ? (long)(room - offset) : 0;
        tavlin_sethighorder(x, tavlin_sym.sethighorder, 3 + (n < HIGHORDER_PER_CHUNK ? n : (long)HIGHORDER_PER_CHUNK),
                            const_cast<t_atom *>(r + 2));
    } else if (what == tavlin_sym.linked) {
        t_atom_long offset = atom_getlong(&r[2]);
        *linked = 1;
        for (long j = 0; j < LEADERS_PER_CHUNK; ++j)
            if (offset >= 0 && offset + j < TAVLIN_SECTIONS)
                leader[offset + j] = leader_atom(&r[3 + j]);
    }
}

t_result tavlin_getvalueof(t_tavlin *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return RESULT_OK;
    if (*ac && *av) {
        object_error(&x->box.ob, "cannot use pre-allocated memory with getvalueof");
        return RESULT_GENERIC;
    }
    long extra = extra_chunks(x);
    long count = 1 + TAVLIN_VALUE_ATOMS * (x->nfilters + (extra > 0 ? extra + x->nfilters : 0));
    t_atom *v = (t_atom *)sysmem_newptr(count * (long)sizeof(t_atom));
    if (!v) {
        *ac = 0;
        return RESULT_OUT_OF_MEMORY;
    }
    *ac = count;
    *av = v;
    atom_setlong(v++, x->nfilters);
    for (long k = 0; k < x->nfilters; ++k, v += TAVLIN_VALUE_ATOMS)
        tavlin_record_write(&x->bank[k], k, v, TAVLIN_VALUE_ATOMS);
    if (extra > 0) {
        v = fill_extra_chunks(x, v);
        for (long k = 0; k < x->nfilters; ++k, v += TAVLIN_VALUE_ATOMS)
            tavlin_record_write(&x->bank[k], k, v, TAVLIN_VALUE_ATOMS);
    }
    return RESULT_OK;
}

t_result tavlin_setvalueof(t_tavlin *x, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    int32_t before = x->nfilters;
    tavlin_set_nfilters(x, atom_getlong(&av[0]), NO_NOTIFY);
    // Whole records only; constraints are not part of the vector.
    long leader[TAVLIN_SECTIONS];
    int linked = 0;
    for (long i = 0; i < TAVLIN_SECTIONS; ++i)
        leader[i] = -1;
    for (long k = 0; k < (ac - 1) / TAVLIN_VALUE_ATOMS; ++k) {
        const t_atom *r = av + 1 + TAVLIN_VALUE_ATOMS * k;
        if (r[1].type == ATOM_SYM)
            read_extra_chunk(x, r, leader, &linked);
        else
            tavlin_record_read(x, r, TAVLIN_VALUE_ATOMS);
    }
    if (linked)
        apply_leaders(x, leader, 1);
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NO_NOTIFY);
    if (x->nfilters != before) {
        x->current = x->selected = 0;
        x->focus = nullptr;
        tavlin_bank_resized(x);
    }
    return RESULT_OK;
}

// ---- filter-design dictionaries ----------------------------------------------------

// At inlet 0 the design is a cascade of coefficients, at inlet 5 a
// parameter list, as a plain list would be there.
void tavlin_dictionary(t_tavlin *x, t_symbol *name)
{
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d)
        return;
    t_symbol *schema = nullptr;
    if (dictionary_getsym(d, gensym("schema"), &schema) != RESULT_OK || schema != gensym("filterdesign")) {
        dictobj_release(d);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("cascade"), &ac, &av) != RESULT_OK) {
        object_warn(&x->box.ob, "dictionary does not contain cascade coefficients");
        dictobj_release(d);
        return;
    }
    // The list selector makes both paths send what they load.
    long inlet = proxy_getinlet(&x->box.ob);
    if (inlet == 0 && ac > 4)
        tavlin_cascade(x, tavlin_common->sym_list, ac, av);
    else if (inlet == 5)
        tavlin_params(x, tavlin_common->sym_list, ac, av);
    dictobj_release(d);
}
