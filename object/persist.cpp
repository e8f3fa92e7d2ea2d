// Persistence: the sections saved with the patcher and replayed at
// creation, the legacy creation arguments, presets, the stored-value vector
// and the import of filter-design dictionaries.
#include "tavlin.h"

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
}

void tavlin_replay_saved_sections(t_tavlin *x, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, tavlin_sym.setfilter, &ac, &av) != RESULT_OK || !av)
        return;
    for (long i = 0; i + TAVLIN_RECORD_ATOMS <= ac; i += TAVLIN_RECORD_ATOMS)
        tavlin_setfilter(x, tavlin_sym.setfilter, TAVLIN_RECORD_ATOMS, av + i);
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
    }
}

// No blending: the nearer preset wins, the second one from the midpoint on.
void tavlin_presetinterp(t_tavlin *x, t_dictionary *a, t_dictionary *b, double position)
{
    preset_executedictionary(&x->box.ob, position < 0.5 ? a : b);
}

// ---- the stored-value vector ------------------------------------------------------

t_result tavlin_getvalueof(t_tavlin *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return RESULT_OK;
    if (*ac && *av) {
        object_error(&x->box.ob, "cannot use pre-allocated memory with getvalueof");
        return RESULT_GENERIC;
    }
    long count = 1 + TAVLIN_VALUE_ATOMS * x->nfilters;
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
    return RESULT_OK;
}

t_result tavlin_setvalueof(t_tavlin *x, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return RESULT_OK;
    int32_t before = x->nfilters;
    tavlin_set_nfilters(x, atom_getlong(&av[0]), NO_NOTIFY);
    // Whole records only; constraints are not part of the vector.
    for (long k = 0; k < (ac - 1) / TAVLIN_VALUE_ATOMS; ++k)
        tavlin_record_read(x, av + 1 + TAVLIN_VALUE_ATOMS * k, TAVLIN_VALUE_ATOMS);
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NO_NOTIFY);
    if (x->nfilters != before) {
        x->current = x->selected = 0;
        x->focus = nullptr;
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
