// The audio library: the audio set-up of box classes, the audio chain and
// the sample rate. This host processes no sound; starting audio tells each
// box in the chain the rate and the vector size, which is what a box that
// designs filters needs to know.
#include <cmath>
#include <vector>

#include "pello/audio.h"
#include "pello/host.hpp"
#include "core/private.hpp"

namespace {

using Dsp64 = void (*)(t_object *, t_object *, short *, double, long, long);
using Dsp32 = void (*)(t_object *, t_signal **, short *);

constexpr long vector_size = 64;

double rate = 0.0;     // 0: none known
t_object chain_object{};  // what "dsp64" receives as the audio chain

// The entry that signals reach a box's audio inlets through. No signal
// flows in this host, so nothing ever calls it; it exists so that a class
// lists it among its methods and can mark it.
void signal_entry(t_object *) {}

}  // namespace

void class_dspinitjbox(t_class *c)
{
    class_addmethod(c, reinterpret_cast<method>(&signal_entry), "signal", ARG_PRIVATE, 0);
}

void z_jbox_dsp_setup(t_box *b, long signal_inlets)
{
    if (b)
        pello_private_dsp_attach(&b->ob, signal_inlets < 0 ? 0 : signal_inlets);
}

void z_jbox_dsp_free(t_box *b)
{
    if (b)
        pello_private_dsp_detach(&b->ob);
}

double sys_getsr(void) { return rate; }

namespace pello {

PELLO_EXPORT void set_samplerate(double r) { rate = std::isfinite(r) && r > 0 ? r : 0.0; }

PELLO_EXPORT double samplerate() { return rate; }

PELLO_EXPORT void start_audio(double r, bool chain32)
{
    set_samplerate(r);
    t_symbol *dsp64 = gensym("dsp64");
    t_symbol *dsp = gensym("dsp");
    for (t_object *box : pello_private_dsp_boxes()) {
        // A box that an earlier one freed has left the chain.
        long inlets = pello_private_dsp_inlets(box);
        if (inlets < 0)
            continue;
        // Nothing is connected to any signal inlet here.
        std::vector<short> count(static_cast<size_t>(inlets > 0 ? inlets : 1), 0);
        if (method fn = pello_private_private_method(box, dsp64))
            reinterpret_cast<Dsp64>(fn)(box, &chain_object, count.data(), rate, vector_size, 0);
        if (!chain32 || pello_private_dsp_inlets(box) < 0)
            continue;
        if (method fn = pello_private_private_method(box, dsp)) {
            size_t n = count.size();
            std::vector<float> samples(n * vector_size, 0.0f);
            std::vector<t_signal> signals(n);
            std::vector<t_signal *> sp(n);
            for (size_t i = 0; i < n; ++i) {
                signals[i] = t_signal{vector_size, rate, samples.data() + i * vector_size};
                sp[i] = &signals[i];
            }
            reinterpret_cast<Dsp32>(fn)(box, sp.data(), count.data());
        }
    }
}

}  // namespace pello
