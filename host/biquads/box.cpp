// The biquads~ box: CHANNELS signal inlets and outlets through one cascade,
// set by a list of coefficients in the left inlet. The box reaches the host
// only through its C interface, as any plug-in; what it plays is the
// Filter's (filter.hpp).
#include <cmath>
#include <new>

#include "biquads_box.hpp"
#include "filter.hpp"
#include "pello/pello.h"

namespace {

// The host's object header has to stay at the very start: thunk and biquads_perform turn the
// host's t_object pointer straight into a t_biquads pointer. The memory comes from object_alloc,
// not from new, so no constructor runs for the members; that is why the filter is a pointer, made
// and deleted by hand.
struct t_biquads {
    t_box box;
    int32_t inletcell;
    long channels;
    t_object *proxies[biquads::MAX_CHANNELS - 1];
    biquads::Filter *filter;
};

t_class *biquads_class;
t_symbol *sym_channels;

const double DEFAULT_RATE = 44100;

// Handlers are called through the exact type of their argument form.
template <auto F>
struct thunk;
template <typename... A, void (*F)(t_biquads *, A...)>
struct thunk<F> {
    // The host passes a t_object pointer, while the handlers want a t_biquads pointer. The cast is
    // done here, inside a function whose own type matches the call, and the remaining arguments
    // keep the types deduced from the handler.
    static void call(t_object *x, A... a) { F(reinterpret_cast<t_biquads *>(x), a...); }
};
#define BIQUADS_METHOD(f) reinterpret_cast<method>(&thunk<f>::call)

// The channel count from the creation arguments, else from the saved state,
// else 1; 0 (with the reason on the console) when it is refused.
long channels_wanted(long argc, t_atom *argv, t_dictionary *saved)
{
    if (argc > 1) {
        object_error(nullptr, "biquads~: one argument at most, the number of channels (1 to %d)",
                     biquads::MAX_CHANNELS);
        return 0;
    }
    t_atom_long n = 1;
    if (argc == 1) {
        // A float is refused even when it is whole: 2 is accepted, 2.0 is not.
        if (argv[0].type != ATOM_LONG) {
            object_error(nullptr, "biquads~: the number of channels must be a whole number from 1 to %d",
                         biquads::MAX_CHANNELS);
            return 0;
        }
        n = argv[0].w.w_long;
    } else if (saved && dictionary_hasentry(saved, sym_channels)) {
        // An entry that cannot be read becomes 0, which the range check below refuses with its
        // message.
        if (dictionary_getlong(saved, sym_channels, &n) != RESULT_OK)
            n = 0;
    }
    // The range is checked before the value is narrowed to long, so a huge number cannot wrap
    // round into the accepted range.
    if (n < 1 || n > biquads::MAX_CHANNELS) {
        object_error(nullptr, "biquads~: the number of channels must be a whole number from 1 to %d, not %lld",
                     biquads::MAX_CHANNELS, (long long)n);
        return 0;
    }
    return (long)n;
}

double known_rate()
{
    double r = sys_getsr();
    return r > 0 ? r : DEFAULT_RATE;
}

void *biquads_new(t_symbol *, long argc, t_atom *argv)
{
    t_dictionary *d = object_dictionaryarg(argc, argv);
    long channels = channels_wanted(argc, argv, d);
    if (!channels)
        return nullptr;
    // The filter is made before the box, so that when its allocation fails there is no half-built
    // box to take apart. From here until x->filter is set, an early return has to delete it, as
    // the next failure does.
    biquads::Filter *filter = new (std::nothrow) biquads::Filter((int)channels, known_rate());
    if (!filter)
        return nullptr;
    t_biquads *x = static_cast<t_biquads *>(object_alloc(biquads_class));
    if (!x) {
        delete filter;
        return nullptr;
    }
    jbox_new(&x->box, 0, argc, argv);
    x->channels = channels;
    x->filter = filter;
    // The left inlet belongs to the box itself, so only channels - 1 proxies are needed, and the
    // one for inlet n sits at n - 1. With 3 channels this makes inlet 2 in proxies[1], then inlet
    // 1 in proxies[0]; with 1 channel it makes none. biquads_free relies on the same count.
    for (long n = channels - 1; n >= 1; --n)
        x->proxies[n - 1] = proxy_new(&x->box.ob, n, &x->inletcell);
    z_jbox_dsp_setup(&x->box, channels);
    x->inletcell = 0;
    for (long n = 0; n < channels; ++n)
        signalout(&x->box.ob);
    // Where the box stands, from the patcher file or the attributes typed
    // after its name.
    if (d)
        attr_dictionary_process(&x->box.ob, d);
    // The box is declared ready only now, when its filter, inlets, outlets and attributes are all
    // in place.
    jbox_ready(&x->box);
    return x;
}

void biquads_free(t_biquads *x)
{
    // The signal side is shut down first, because biquads_perform works through x->filter, which
    // is deleted below. The box itself goes last, since the lines between still read x.
    z_jbox_dsp_free(&x->box);
    for (long n = 0; n < x->channels - 1; ++n)
        freeobject(x->proxies[n]);
    delete x->filter;
    jbox_free(&x->box);
}

// The whole list is checked and gathered in a local array before the filter hears of it, so a list
// refused at its last number leaves the playing cascade, and one already waiting, as they were. A
// list of no numbers passes every check and sets a cascade of 0 sections, which lets the signal
// through unchanged.
void biquads_list(t_biquads *x, t_symbol *, long argc, t_atom *argv)
{
    t_object *ob = &x->box.ob;
    long inlet = proxy_getinlet(ob);
    if (inlet != 0) {
        object_error(ob, "inlet %ld takes a signal; a cascade goes to the left inlet", inlet);
        return;
    }
    if (argc % 5 != 0) {
        object_error(ob, "a cascade takes five numbers a section (a0 a1 a2 b1 b2), not %ld", argc);
        return;
    }
    // The limit is 5 * 24 = 120 numbers. This check has to come before the loop, which writes into
    // k without looking at its size.
    if (argc > 5 * biquads::TAVLIN_SECTIONS) {
        object_error(ob, "a cascade has at most %d sections (%d numbers), not %ld", biquads::TAVLIN_SECTIONS,
                     5 * biquads::TAVLIN_SECTIONS, argc / 5);
        return;
    }
    biquads::Coefficients k[biquads::TAVLIN_SECTIONS];
    for (long i = 0; i < argc; ++i) {
        if (argv[i].type != ATOM_LONG && argv[i].type != ATOM_FLOAT) {
            object_error(ob, "number %ld of the cascade is not a number", i + 1);
            return;
        }
        double v = atom_getfloat(&argv[i]);
        if (!std::isfinite(v)) {
            object_error(ob, "number %ld of the cascade is not finite", i + 1);
            return;
        }
        // The list's order is the order of the fields in Coefficients, so the fields must not be
        // rearranged. For i = 7, i / 5 is 1 and i % 5 is 2: the number goes to a2 of section 1.
        double *row = &k[i / 5].a0;
        row[i % 5] = v;
    }
    // set_cascade copies the rows, so k may go out of scope on return.
    x->filter->set_cascade(k, (int)(argc / 5));
}

// A single number is no cascade, and the other inlets take only signals.
void refuse_number(t_biquads *x)
{
    t_object *ob = &x->box.ob;
    long inlet = proxy_getinlet(ob);
    if (inlet != 0)
        object_error(ob, "inlet %ld takes a signal; a cascade goes to the left inlet", inlet);
    else
        object_error(ob, "a cascade takes five numbers a section (a0 a1 a2 b1 b2), not 1");
}

void biquads_int(t_biquads *x, t_atom_long) { refuse_number(x); }
void biquads_float(t_biquads *x, double) { refuse_number(x); }

void biquads_clear(t_biquads *x) { x->filter->clear(); }

void biquads_bypass(t_biquads *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc != 1 || (argv[0].type != ATOM_LONG && argv[0].type != ATOM_FLOAT)) {
        object_error(&x->box.ob, "bypass takes one number, 0 or 1");
        return;
    }
    // Any number other than 0 switches the bypass on, 0.5 included.
    x->filter->set_bypass(atom_getfloat(&argv[0]) != 0);
}

void biquads_perform(t_object *ob, t_object *, double **ins, long numins, double **outs, long numouts,
                     long frames, long, void *)
{
    t_biquads *x = reinterpret_cast<t_biquads *>(ob);
    // Filter::process reads and writes x->channels arrays without being told how many the host
    // gave. With fewer than that, the outputs there are get silence and the filter's states stay
    // untouched.
    if (numins < x->channels || numouts < x->channels) {
        for (long j = 0; j < numouts; ++j)
            for (long i = 0; i < frames; ++i)
                outs[j][i] = 0.0;
        return;
    }
    biquads::Filter::Blowups blown = x->filter->process(ins, outs, frames);
    for (int i = 0; i < blown.count; ++i)
        object_error(ob, "the filter's state overflowed on channel %d and was reset", blown.channel[i]);
}

void biquads_dsp64(t_biquads *x, t_object *chain, short *, double samplerate, long vectorsize, long)
{
    // This clears the states and makes scratch room for vectors of this size, so it has to come
    // before the perform routine is added to the chain. A rate of 0 or less is replaced by the
    // host's current one, or by 44100.
    x->filter->start(samplerate > 0 ? samplerate : known_rate(), vectorsize);
    dsp_add64(chain, &x->box.ob, &biquads_perform, 0, nullptr);
}

// The count goes under the key that channels_wanted reads back when the box is made without an
// argument. The cascade and the bypass are not written.
void biquads_jsave(t_biquads *x, t_dictionary *d) { dictionary_appendlong(d, sym_channels, x->channels); }

void biquads_assist(t_biquads *x, void *, long kind, long index, char *text)
{
    // For an index outside the channels the host's text is left as it is.
    if (index < 0 || index >= x->channels)
        return;
    if (kind == 1 && index == 0)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "(signal) Channel 1 In, (list) Cascade: a0 a1 a2 b1 b2 per Section");
    else if (kind == 1)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "(signal) Channel %ld In", index + 1);
    else if (kind == 2)
        snprintf_zero(text, ASSIST_TEXT_SIZE, "(signal) Channel %ld Out", index + 1);
}

}  // namespace

void biquads_ext_main()
{
    // biquads_new is cast directly, not through BIQUADS_METHOD: it is called before there is a
    // box, so it has no t_biquads argument to convert.
    t_class *c = class_new("biquads~", reinterpret_cast<method>(&biquads_new), BIQUADS_METHOD(biquads_free),
                           sizeof(t_biquads), nullptr, ARG_MESSAGE, 0);
    class_setflags(c, class_getflags(c) | CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(c, 0);
    class_dspinitjbox(c);
    class_addmethod(c, BIQUADS_METHOD(biquads_dsp64), "dsp64", ARG_PRIVATE, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_list), "list", ARG_MESSAGE, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_int), "int", ARG_LONG, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_float), "float", ARG_FLOAT, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_clear), "clear", ARG_NONE, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_bypass), "bypass", ARG_MESSAGE, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_jsave), "jsave", ARG_PRIVATE, 0);
    class_addmethod(c, BIQUADS_METHOD(biquads_assist), "assist", ARG_PRIVATE, 0);
    biquads_class = c;
    class_register(gensym("box"), c);
    // channels_wanted and biquads_jsave use this symbol, so it has to be set before the first box
    // is made or saved.
    sym_channels = gensym("channels");
}
