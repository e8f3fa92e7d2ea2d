// The host frame: class registration, the method table, the attributes and
// the instance's life (construction, sample rate, size, help, destruction).
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <numbers>

#include "tavlin.h"

// Registers the box class with the host and carries each instance from construction to
// destruction. tavlin_ext_main runs first: it fills the shared symbols and class pointer declared
// here, which every later box reads. tavlin_new then builds one box in a fixed order: outlets and
// proxies, sample rate, start values, section bank, and last the saved state from the dictionary.
// When audio starts, both dsp handlers pass the host's rate to new_samplerate, which stores it,
// derives the section limits again and updates the output. Two tables drive the method list and
// the inlet and outlet help.
t_tavlin_symbols tavlin_sym;
// Null until tavlin_ext_main sets it; mark_method and the attribute code read it during
// registration, so it must be set before either runs.
t_common_symbols *tavlin_common;
t_atom tavlin_unconstrained;

// Set once at registration; tavlin_new allocates each instance from it.
static t_class *tavlin_class;

// Stands in for a rate that usable_rate refuses, so a box made before audio has a rate still gets
// finite limits.
static const double DEFAULT_SAMPLERATE = 44100;

// ---- instance life ---------------------------------------------------------------

// The sections' frequency and Q limits end 0.0001 Hz below half the rate,
// as a float32. A rate that leaves no such positive float32 (not a number,
// nothing, too little or far too much) would give sections negative or
// infinite limits, and stands for no rate at all.
static double usable_rate(double rate)
{
    // At 48000 this is 23999.9999 and the rate is kept; at 0 it is -0.0001 and 44100 is returned
    // instead.
    double top = rate * 0.5 - 0.0001;
    // A rate that is not a number fails the first comparison and an infinite one fails the second,
    // so both take the default.
    return top > 0 && top <= FLT_MAX ? rate : DEFAULT_SAMPLERATE;
}

// The rate and its multiplier are written together and must stay in step.
static void set_samplerate(t_tavlin *x, double rate)
{
    // The checked rate is above zero, so the division below cannot give infinity.
    x->samplerate = usable_rate(rate);
    // Turns Hz into radians per sample: at 44100, a frequency of 11025 Hz times this scale is pi /
    // 2.
    x->omegascale = 2 * std::numbers::pi / x->samplerate;
}

static void create_inlets_and_outlets(t_tavlin *x)
{
    // The host puts each new inlet to the left of the ones before it, so the highest number is
    // made first. Inlet n lives in proxies[n - 1], and each proxy writes its number into the
    // shared inletcell when a message arrives through it.
    for (long n = TAVLIN_INLETS - 1; n >= 1; --n)
        x->proxies[n - 1] = proxy_new(&x->box.ob, n, &x->inletcell);
    // Asks for one signal inlet.
    z_jbox_dsp_setup(&x->box, 1);
    // The box's own inlet is inlet 0 and reaches the instance itself.
    x->inletcell = 0;
    // The outlet made last is the leftmost.
    x->outlets[OUTLET_INDEX] = intout(&x->box.ob);
    // Made from right to left, which leaves the coefficient list leftmost. outlet_help lists the
    // same outlets in the opposite order, from left to right, so a change here needs one there.
    x->outlets[OUTLET_QUERY] = listout(&x->box.ob);
    x->outlets[OUTLET_BANDWIDTH] = floatout(&x->box.ob);
    x->outlets[OUTLET_Q] = floatout(&x->box.ob);
    x->outlets[OUTLET_GAIN] = floatout(&x->box.ob);
    x->outlets[OUTLET_FREQ] = floatout(&x->box.ob);
    x->outlets[OUTLET_COEFFS] = listout(&x->box.ob);
}

// Needs the sample rate already stored, since the linear markers are computed from it.
static void set_start_values(t_tavlin *x)
{
    x->hscale = x->vscale = 1.0f;
    x->hdrag = DRAG_NONE;
    // No group is 0 or above here: -1 means that neither a hovered nor an edge group exists,
    // because 0 is a real group number.
    x->hovergroup = x->edgegroup = -1;
    x->nextgroup = TAVLIN_SECTIONS;
    x->activegroup = 0;
    // The range is 1/16 to 16, about 24 dB down and up, so unity gain sits in the middle of a
    // logarithmic display.
    x->range[0] = 0.0625f;
    x->range[1] = 16.f;
    x->domain[0] = 20.f;
    x->domain[1] = 20000.f;

    static const double logmarkers[] = {10, 100, 1000, 10000};
    x->logmarkercount = 4;
    for (int i = 0; i < 4; ++i)
        x->logmarkers[i] = logmarkers[i];
    x->linmarkercount = 3;
    // At 44100 the three markers are 5512.5, 11025 and 16537.5, the same numbers as the default
    // text of the `linmarkers` attribute; at 48000 they are 6000, 12000 and 18000.
    x->linmarkers[0] = x->samplerate / 8;
    x->linmarkers[1] = x->samplerate / 4;
    x->linmarkers[2] = 3 * x->samplerate / 8;

    x->current = x->selected = 0;
    x->focus = nullptr;
    x->hoactive = x->hocount = 0;
    // Gives every atom a type and a value, so the list can be read before any coefficients have
    // been computed.
    for (int i = 0; i < TAVLIN_COEFFS; ++i)
        atom_setfloat(&x->coefflist[i], 0);
}

static void *tavlin_new(t_symbol *, long argc, t_atom *argv)
{
    // Without a dictionary there is nothing to build the box from, and the null return tells the
    // host that creation failed.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    t_tavlin *x = static_cast<t_tavlin *>(object_alloc(tavlin_class));
    if (!x)
        return nullptr;
    // The box-option bits and the arguments are what a box of this class
    // asks of a patcher; our host draws every box alike and takes the
    // arguments from the dictionary, so it ignores all three.
    jbox_new(&x->box, 71, argc, argv);
    create_inlets_and_outlets(x);
    // The rate may be nothing while audio is off, and then becomes 44100. It comes before
    // set_start_values, which divides it into markers.
    set_samplerate(x, sys_getsr());
    set_start_values(x);
    tavlin_init_bank(x);
    // Lines of an old-style patcher are addressed to this symbol while it loads.
    tavlin_sym.binding->thing = x;
    // Older defaults go in first, then the dictionary's attributes, so a saved value replaces a
    // default. The sections are replayed after that, when the saved section count and display
    // settings are already in place.
    jbox_processlegacydefaults(&x->box, d, 0);
    attr_dictionary_process(&x->box.ob, d);
    tavlin_replay_saved_sections(x, d);
    // Comes last, because from here on the host may treat the box as complete and draw it.
    jbox_ready(&x->box);
    return x;
}

static void tavlin_free(t_tavlin *x)
{
    // Comes first, so the audio side lets go of the box before its proxies and its other parts are
    // released.
    z_jbox_dsp_free(&x->box);
    // One fewer than the inlets, since inlet 0 belongs to the box itself and has no proxy.
    for (int n = 0; n < TAVLIN_INLETS - 1; ++n)
        freeobject(x->proxies[n]);
    // A box made later may have taken the symbol over. Only this box's own binding is cleared, as
    // a binding left behind would point at freed memory.
    if (tavlin_sym.binding->thing == x)
        tavlin_sym.binding->thing = nullptr;
    jbox_free(&x->box);
}

// The order matters: the section limits depend on the stored rate, and the update should work with
// limits that fit it. All sections are refreshed, the output is sent and the host is notified.
static void new_samplerate(t_tavlin *x, double rate)
{
    set_samplerate(x, rate);
    tavlin_derive_limits(x, ALL_SECTIONS);
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}

static void tavlin_dsp(t_tavlin *x, t_signal **sp, short *)
{
    // Without a first signal the rate is passed as 0, which usable_rate turns into 44100 rather
    // than keeping the previous rate.
    new_samplerate(x, sp && sp[0] ? sp[0]->sr : 0);
}

static void tavlin_dsp64(t_tavlin *x, t_object *, short *, double samplerate, long, long)
{
    new_samplerate(x, samplerate);
}

// The negated comparison also catches a value that is not a number, which becomes the low bound.
static double clamp_extent(double v, double low, double high) { return !(v >= low) ? low : (v > high ? high : v); }

// Edits the proposed size in place: 20 by 9000 becomes 64 by 4096.
static long tavlin_oksize(t_tavlin *, t_boxrect *r)
{
    r->width = clamp_extent(r->width, 64, 8192);
    r->height = clamp_extent(r->height, 32, 4096);
    return 1;
}

// Indexed by inlet number, so the order must match the inlets from left to right.
static const char *const inlet_help[TAVLIN_INLETS] = {
    "(float) a0 coefficient",
    "(float) a1 coefficient",
    "(float) a2 coefficient",
    "(float) b1 coefficient",
    "(float) b2 coefficient",
    "(float) Cutoff or Center Frequency",
    "(float) Gain (Linear)",
    "(float) Q (Resonance) or S (Slope)",
};

// Indexed by outlet number from the left, the reverse of the order of creation.
static const char *const outlet_help[TAVLIN_OUTLETS] = {
    "(list) List of Filter Coefficients",
    "(float) Frequency Out",
    "(float) Gain (Linear) Out",
    "(float) Q (Resonance) or S (Slope) Out",
    "(float) Bandwidth Out",
    "(list) Query Result (amp, phase)",
    "(int) Filter Index Out",
};

// Kind 1 asks about an inlet and kind 2 about an outlet. Any other kind, or an index outside the
// table, leaves the caller's text untouched.
static void tavlin_assist(t_tavlin *, void *, long kind, long index, char *text)
{
    if (kind == 1 && index >= 0 && index < TAVLIN_INLETS)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "%s", inlet_help[index]);
    else if (kind == 2 && index >= 0 && index < TAVLIN_OUTLETS)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "%s", outlet_help[index]);
}

// ---- the method table ----------------------------------------------------------------

// Marks that change only how the host lists a method, applied right after
// the row is added.
struct t_methodmark {
    // Need not be the row's own method: the `setfilter` row marks `signal`. Null means an unused
    // slot.
    const char *method;
    const char *mark;
};

struct t_methodrow {
    const char *name;
    method handler;
    short form;
    // Rows written with {} get two slots with null methods, which add_methods skips.
    t_methodmark marks[2];
};

#define M(f) TAVLIN_METHOD(f)

// In the order the host lists them; `resonant` is added twice on purpose.
static const t_methodrow method_table[] = {
    {"dsp", M(tavlin_dsp), ARG_PRIVATE, {}},
    {"dsp64", M(tavlin_dsp64), ARG_PRIVATE, {}},
    {"paint", M(tavlin_paint), ARG_PRIVATE, {}},
    {"oksize", M(tavlin_oksize), ARG_PRIVATE, {}},
    {"mousedown", M(tavlin_mousedown), ARG_PRIVATE, {}},
    {"mousedrag", M(tavlin_mousedrag), ARG_PRIVATE, {}},
    {"mouseup", M(tavlin_mouseup), ARG_PRIVATE, {}},
    {"mouseenter", M(tavlin_mouseenter), ARG_PRIVATE, {}},
    {"mousemove", M(tavlin_mousemove), ARG_PRIVATE, {}},
    {"mouseleave", M(tavlin_mouseleave), ARG_PRIVATE, {}},
    {"jsave", M(tavlin_jsave), ARG_PRIVATE, {}},
    {"getvalueof", M(tavlin_getvalueof), ARG_PRIVATE, {}},
    {"setvalueof", M(tavlin_setvalueof), ARG_PRIVATE, {}},
    {"undostate", M(tavlin_undostate), ARG_PRIVATE, {}},
    {"undorestore", M(tavlin_undorestore), ARG_PRIVATE, {}},
    {"undoalong", M(tavlin_undoalong), ARG_PRIVATE, {}},
    {"bang", M(tavlin_bang), ARG_NONE, {}},
    {"int", M(tavlin_int), ARG_LONG, {}},
    {"float", M(tavlin_float), ARG_FLOAT, {}},
    {"list", M(tavlin_list), ARG_MESSAGE, {}},
    {"set", M(tavlin_list), ARG_MESSAGE, {}},
    {"dictionary", M(tavlin_dictionary), ARG_SYM, {}},
    {"whichfilt", M(tavlin_whichfilt), ARG_LONG, {}},
    {"selectfilt", M(tavlin_selectfilt), ARG_LONG, {}},
    {"mode", M(tavlin_mode), ARG_MESSAGE, {}},
    {"display", M(tavlin_settype), ARG_MESSAGE, {}},
    {"lowpass", M(tavlin_settype), ARG_MESSAGE, {}},
    {"highpass", M(tavlin_settype), ARG_MESSAGE, {}},
    {"bandpass", M(tavlin_settype), ARG_MESSAGE, {}},
    {"resonant", M(tavlin_settype), ARG_MESSAGE, {}},
    {"bandstop", M(tavlin_settype), ARG_MESSAGE, {}},
    {"peaknotch", M(tavlin_settype), ARG_MESSAGE, {}},
    {"lowshelf", M(tavlin_settype), ARG_MESSAGE, {}},
    {"highshelf", M(tavlin_settype), ARG_MESSAGE, {}},
    {"resonant", M(tavlin_settype), ARG_MESSAGE, {}},
    {"allpass", M(tavlin_settype), ARG_MESSAGE, {}},
    {"gainmode", M(tavlin_gainmode), ARG_MESSAGE, {}},
    {"analog", M(tavlin_analog), ARG_MESSAGE, {}},
    {"displaydot", M(tavlin_displaydot), ARG_MESSAGE, {}},
    {"flat", M(tavlin_flat), ARG_MESSAGE, {}},
    {"options", M(tavlin_options), ARG_MESSAGE, {}},
    {"setoptions", M(tavlin_options), ARG_MESSAGE, {}},
    {"params", M(tavlin_params), ARG_MESSAGE, {}},
    {"setparams", M(tavlin_params), ARG_MESSAGE, {}},
    {"constraints", M(tavlin_constraints), ARG_MESSAGE, {}},
    {"setconstraints", M(tavlin_constraints), ARG_MESSAGE, {}},
    {"setfilter", M(tavlin_setfilter), ARG_MESSAGE, {{"signal", "undocumented"}}},
    {"anything", M(tavlin_anything), ARG_MESSAGE, {}},
    {"mousemode", M(tavlin_mousemode), ARG_MESSAGE, {{"mousemode", "obsolete"}}},
    {"markers", M(tavlin_markers), ARG_MESSAGE, {}},
    {"cascade", M(tavlin_cascade), ARG_MESSAGE, {}},
    {"highorder", M(tavlin_highorder), ARG_MESSAGE, {}},
    {"setcoeffs", M(tavlin_setcoeffs), ARG_MESSAGE, {}},
    {"sethighorder", M(tavlin_sethighorder), ARG_MESSAGE, {}},
    {"link", M(tavlin_link), ARG_MESSAGE, {}},
    {"unlink", M(tavlin_unlink), ARG_MESSAGE, {}},
    {"mousewheel", M(tavlin_mousewheel), ARG_PRIVATE, {}},
    {"key", M(tavlin_key), ARG_PRIVATE, {}},
    {"query", M(tavlin_query), ARG_FLOAT, {}},
    {"audition", M(tavlin_audition), ARG_MESSAGE, {}},
    {"auditionband", M(tavlin_auditionband), ARG_PRIVATE, {}},
    {"color", M(tavlin_color), ARG_DEFLONG, {{"color", "undocumented"}}},
    {"rgb", M(tavlin_rgb), ARG_MESSAGE, {{"rgb", "undocumented"}}},
    {"rgb4", M(tavlin_rgb4), ARG_MESSAGE, {{"rgb4", "undocumented"}, {"signal", "undocumented"}}},
    {"loadbang", M(tavlin_loadbang), ARG_PRIVATE, {}},
    {"done", M(tavlin_done), ARG_NONE, {{"done", "undocumented"}}},
    {"preset", M(tavlin_preset), ARG_NONE, {}},
    {"presetinterp", M(tavlin_presetinterp), ARG_PRIVATE, {}},
    {"info", reinterpret_cast<method>(&inspector_open), ARG_PRIVATE, {}},
    {"assist", M(tavlin_assist), ARG_PRIVATE, {}},
    {"notify", reinterpret_cast<method>(&jbox_notify), ARG_PRIVATE, {}},
    // The host calls this one with a dictionary in place of the instance.
    {"stdargs", reinterpret_cast<method>(&tavlin_stdargs), ARG_PRIVATE, {}},
};

// Finds the method's entry in the class's own table and attaches the mark to it as an attribute
// with the value 1. If the table or the method is absent it does nothing, so a mark cannot make
// registration fail.
static void mark_method(t_class *c, const t_methodmark &m)
{
    t_hashtab *methods = class_extra_lookup(c, gensym("methods"));
    void *entry = nullptr;
    if (!methods || hashtab_lookup(methods, gensym(m.method), &entry) != RESULT_OK || !entry)
        return;
    object_addattr_parse(static_cast<t_object *>(entry), m.mark, tavlin_common->sym_long->name, 0, "1");
}

static void add_methods(t_class *c)
{
    for (const t_methodrow &row : method_table) {
        // Several names may share one handler, as `set` and `list` do; each still gets its own
        // entry in the class.
        class_addmethod(c, row.handler, row.name, row.form, 0);
        for (const t_methodmark &m : row.marks)
            if (m.method)
                mark_method(c, m);
    }
}

// ---- registration ----------------------------------------------------------------

static void intern_symbols()
{
    // gensym returns the same pointer for the same text, so the rest of the code can compare
    // symbols by pointer instead of by characters.
    t_tavlin_symbols &s = tavlin_sym;
    s.binding = gensym("#X");
    s.preset = gensym("_preset");
    s.set = gensym("set");
    s.setparams = gensym("setparams");
    s.setoptions = gensym("setoptions");
    s.setconstraints = gensym("setconstraints");
    s.setfilter = gensym("setfilter");
    s.setcoeffs = gensym("setcoeffs");
    s.sethighorder = gensym("sethighorder");
    s.linked = gensym("linked");
    s.link = gensym("link");
    s.unlink = gensym("unlink");
    // The type names live in a table of their own, and each row's symbol is filled in here.
    for (int i = 0; i < tavlin_typename_count; ++i)
        tavlin_typenames[i].sym = gensym(tavlin_typenames[i].name);
    s.modified = gensym("modified");
    s.rgbcolor = gensym("rgbcolor");
    s.freq = gensym("freq");
    s.gain = gensym("gain");
    s.Q = gensym("Q");
    s.fconstrain = gensym("fconstrain");
    s.aconstrain = gensym("aconstrain");
    s.qconstrain = gensym("qconstrain");
    s.lin = gensym("lin");
    s.log = gensym("log");
    s.log2 = gensym("log2");
    s.scale = gensym("scale");
    s.amp = gensym("amp");
    s.phase = gensym("phase");
    s.spectrum = gensym("spectrum");
    s.mouse = gensym("mouse");
    s.mousescale = gensym("mousescale");
    s.edit_mode = gensym("edit_mode");
    s.edit_gainmode = gensym("edit_gainmode");
    s.edit_analog = gensym("edit_analog");
    s.edit_displaydot = gensym("edit_displaydot");
    s.edit_freq = gensym("edit_freq");
    s.edit_amp = gensym("edit_amp");
    s.edit_Q = gensym("edit_Q");
    s.edit_filter = gensym("edit_filter");
    s.logamp = gensym("logamp");
    s.numdisplay = gensym("numdisplay");
    s.logmarkers = gensym("logmarkers");
    s.linmarkers = gensym("linmarkers");
    s.none = gensym("<none>");
    s.empty = gensym("");
    s.curvecolor = gensym("curvecolor");
    s.hcurvecolor = gensym("hcurvecolor");
    s.markercolor = gensym("markercolor");
    atom_setsym(&tavlin_unconstrained, s.none);
}

// Registers the class; the host calls this once, before the first box.
void tavlin_ext_main()
{
    // Comes first, because the marks and attributes added below take their type symbols from this
    // table.
    tavlin_common = common_symbols_gettable();
    t_class *c = class_new("tavlin~", reinterpret_cast<method>(&tavlin_new), TAVLIN_METHOD(tavlin_free),
                           sizeof(t_tavlin), nullptr, ARG_MESSAGE, 0);
    // Adds the flag to those already set; tavlin_new relies on getting its arguments as a
    // dictionary.
    class_setflags(c, class_getflags(c) | CLASS_FLAG_BOX_DICTIONARY);
    // The box-option bit is ignored by our host, which draws every box alike.
    jbox_initclass(c, 0x40000);
    // Runs before add_methods, whose marks look methods up by name and skip those not yet added.
    class_dspinitjbox(c);
    add_methods(c);
    tavlin_define_attributes(c);
    tavlin_class = c;
    class_register(gensym("box"), c);
    // A box created under this second name gets the same class.
    class_alias(c, gensym("morvane~"));
    // Can come last because the steps above use only tavlin_common and gensym; the instances are
    // what need tavlin_sym.
    intern_symbols();
}
