// The audio library: the audio set-up of box classes, the 64-bit audio
// chain and the sample rate. Starting audio tells each box in the set-up
// the rate and the vector size ("dsp64"); a box that processes sound adds
// its perform routine then (dsp_add64). The chain runs on the caller's
// thread, a vector at a time, only when a tool asks it to (run_audio,
// render): this host has no audio device and no audio thread. The chain
// and its settings belong to the host's record (audio/chain.hpp).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pello/audio.h"
#include "pello/host.hpp"
#include "core/private.hpp"

namespace {

using Dsp64 = void (*)(t_object *, t_object *, short *, double, long, long);
using Dsp32 = void (*)(t_object *, t_signal **, short *);

constexpr long largest_vector_size = 8192;

using Routine = PelloAudio::Routine;
using Node = PelloAudio::Node;

// The host's record owns the chain and its settings.
PelloAudio &audio() { return pello_private_audio(); }

// The entry that signals reach a box's audio inlets through in the 32-bit
// chain. No 32-bit chain runs in this host, so nothing ever calls it; it
// exists so that a class lists it among its methods and can mark it.
void signal_entry(t_object *) {}

bool in_setup(t_object *box) { return pello_private_dsp_inlets(box) >= 0; }

struct Graph {
    std::vector<t_object *> order;   // a box after every box that feeds it
    std::vector<t_object *> looped;  // in a loop of signal cords, in set-up order
    std::vector<PelloSignalCord> cords;
};

// The boxes of the audio set-up in running order. Among boxes free to go,
// the one that joined the set-up first goes first, so the order is stable.
Graph sorted_graph()
{
    Graph g;
    std::vector<t_object *> boxes = pello_private_dsp_boxes();
    std::erase_if(boxes, [](t_object *b) { return !in_setup(b); });
    auto member = [&](t_object *b) { return std::find(boxes.begin(), boxes.end(), b) != boxes.end(); };
    for (const PelloSignalCord &c : pello_private_signal_cords())
        if (member(c.from) && member(c.to) && c.inlet < pello_private_dsp_inlets(c.to))
            g.cords.push_back(c);
    std::vector<t_object *> waiting = boxes;
    auto placed = [&](t_object *b) { return std::find(g.order.begin(), g.order.end(), b) != g.order.end(); };
    for (bool moved = true; moved;) {
        moved = false;
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            t_object *b = *it;
            bool ready = std::all_of(g.cords.begin(), g.cords.end(),
                                     [&](const PelloSignalCord &c) { return c.to != b || placed(c.from); });
            if (ready) {
                g.order.push_back(b);
                waiting.erase(it);
                moved = true;
                break;
            }
        }
    }
    g.looped = waiting;
    return g;
}

// What "dsp64" is told: per signal inlet, then per signal outlet, whether
// a cord is there.
std::vector<short> connected_counts(t_object *box, const std::vector<PelloSignalCord> &cords)
{
    long inlets = pello_private_dsp_inlets(box);
    long outlets = pello_private_signal_outlets(box);
    std::vector<short> count(static_cast<size_t>(std::max(inlets + outlets, 1L)), 0);
    for (const PelloSignalCord &c : cords) {
        if (c.to == box && c.inlet < inlets)
            count[static_cast<size_t>(c.inlet)] = 1;
        if (c.from == box && c.outlet < outlets)
            count[static_cast<size_t>(inlets + c.outlet)] = 1;
    }
    return count;
}

void call_dsp32(t_object *box, std::vector<short> &count)
{
    PelloAudio::Chain &chain = audio().chain;
    method fn = pello_private_find_method(box, gensym("dsp"));
    if (!fn)
        return;
    size_t n = count.size();
    std::vector<float> samples(n * static_cast<size_t>(chain.vector_size), 0.0f);
    std::vector<t_signal> signals(n);
    std::vector<t_signal *> sp(n);
    for (size_t i = 0; i < n; ++i) {
        signals[i] =
            t_signal{chain.vector_size, audio().rate, samples.data() + i * static_cast<size_t>(chain.vector_size)};
        sp[i] = &signals[i];
    }
    reinterpret_cast<Dsp32>(fn)(box, sp.data(), count.data());
}

// Tells every box the rate, collects the routines they add, and lays out
// the buffers. What the boxes send while they hear the rate may change the
// patch, so the running order is worked out again afterwards.
void build(bool chain32)
{
    PelloAudio::Chain &chain = audio().chain;
    chain.nodes.clear();
    chain.added.clear();
    chain.vector_size = audio().vector_size;
    Graph first = sorted_graph();
    std::vector<t_object *> told = first.order;
    told.insert(told.end(), first.looped.begin(), first.looped.end());
    t_symbol *dsp64 = gensym("dsp64");
    for (t_object *box : told) {
        // A box that an earlier one freed has left the set-up.
        if (!in_setup(box))
            continue;
        std::vector<short> count = connected_counts(box, first.cords);
        if (method fn = pello_private_find_method(box, dsp64)) {
            chain.building = true;
            reinterpret_cast<Dsp64>(fn)(box, &audio().chain_object, count.data(), audio().rate, chain.vector_size, 0);
            chain.building = false;
        }
        if (chain32 && in_setup(box))
            call_dsp32(box, count);
    }

    Graph g = sorted_graph();
    for (t_object *box : g.looped)
        object_error(box, "signal cords make a loop through this box; it is left out of the audio chain");
    const size_t n = static_cast<size_t>(chain.vector_size);
    chain.nodes.reserve(g.order.size());
    for (t_object *box : g.order) {
        Node node;
        node.box = box;
        node.inlets = pello_private_dsp_inlets(box);
        node.outlets = pello_private_signal_outlets(box);
        for (const auto &[who, routine] : chain.added)
            if (who == box)
                node.routines.push_back(routine);
        node.in_samples.assign(static_cast<size_t>(node.inlets) * n, 0.0);
        node.out_samples.assign(static_cast<size_t>(node.outlets) * n, 0.0);
        for (long i = 0; i < node.inlets; ++i)
            node.ins.push_back(node.in_samples.data() + static_cast<size_t>(i) * n);
        for (long j = 0; j < node.outlets; ++j)
            node.outs.push_back(node.out_samples.data() + static_cast<size_t>(j) * n);
        chain.nodes.push_back(std::move(node));
    }
    // Feeds point into the out buffers of earlier nodes, which no longer move.
    for (const PelloSignalCord &c : g.cords) {
        auto node_of = [&](t_object *b) {
            return std::find_if(chain.nodes.begin(), chain.nodes.end(), [b](const Node &x) { return x.box == b; });
        };
        auto from = node_of(c.from);
        auto to = node_of(c.to);
        if (from == chain.nodes.end() || to == chain.nodes.end() || c.outlet >= from->outlets)
            continue;
        to->feeds.push_back(Node::Feed{from->outs[static_cast<size_t>(c.outlet)], c.inlet});
    }
    chain.added.clear();
    chain.generation = pello_private_patch_generation();
    chain.running = true;
}

Node *node_of(t_object *box)
{
    PelloAudio::Chain &chain = audio().chain;
    for (Node &n : chain.nodes)
        if (n.box == box)
            return &n;
    return nullptr;
}

// One vector of the whole chain. The box `io` (may be null) hears `valid`
// samples of each channel of `ins` from `offset` on, added to what its
// cords bring, and silence after them.
void run_vector(const Node *io, std::span<const double *const> ins, size_t offset, size_t valid)
{
    PelloAudio::Chain &chain = audio().chain;
    const size_t n = static_cast<size_t>(chain.vector_size);
    for (Node &node : chain.nodes) {
        std::fill(node.in_samples.begin(), node.in_samples.end(), 0.0);
        if (&node == io)
            for (size_t i = 0; i < ins.size(); ++i)
                std::copy(ins[i] + offset, ins[i] + offset + valid, node.ins[i]);
        for (const Node::Feed &f : node.feeds) {
            double *to = node.ins[static_cast<size_t>(f.inlet)];
            for (size_t k = 0; k < n; ++k)
                to[k] += f.from[k];
        }
        for (const Routine &r : node.routines)
            r.perform(node.box, &audio().chain_object, node.ins.data(), node.inlets, node.outs.data(), node.outlets,
                      chain.vector_size, r.flags, r.userparam);
    }
}

bool fail(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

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

double sys_getsr(void) { return audio().rate; }

void dsp_add64(t_object *c, t_object *x, t_perfroutine64 perform, long flags, void *userparam)
{
    PelloAudio::Chain &chain = audio().chain;
    if (c != &audio().chain_object || !chain.building || !perform || !in_setup(x))
        return;
    chain.added.emplace_back(x, Routine{perform, flags, userparam});
}

t_outlet *signalout(t_object *x) { return pello_private_signal_outlet(x); }

namespace pello {

PELLO_EXPORT void set_samplerate(double r) { audio().rate = std::isfinite(r) && r > 0 ? r : 0.0; }

PELLO_EXPORT double samplerate() { return audio().rate; }

PELLO_EXPORT bool set_vector_size(long n)
{
    if (n < 1 || n > largest_vector_size)
        return false;
    audio().vector_size = n;
    return true;
}

PELLO_EXPORT long get_vector_size() { return audio().vector_size; }

PELLO_EXPORT void start_audio(double r, bool chain32)
{
    set_samplerate(r);
    build(chain32);
}

PELLO_EXPORT void stop_audio()
{
    PelloAudio::Chain &chain = audio().chain;
    chain.running = false;
    chain.nodes.clear();
}

PELLO_EXPORT bool audio_running() { return audio().chain.running; }

PELLO_EXPORT long signal_inlets(t_object *box) { return std::max(pello_private_dsp_inlets(box), 0L); }

PELLO_EXPORT long signal_outlets(t_object *box) { return in_setup(box) ? pello_private_signal_outlets(box) : 0; }

PELLO_EXPORT bool run_audio(t_object *box, std::span<const double *const> ins, std::span<double *const> outs,
                            long frames, std::string *error)
{
    const PelloAudio::Chain &chain = audio().chain;
    if (!chain.running)
        return fail(error, "audio is not running");
    if (frames < 0)
        return fail(error, "a negative number of samples");
    // A change to the patch takes effect at this vector boundary.
    if (chain.generation != pello_private_patch_generation())
        build(false);
    if (!in_setup(box))
        return fail(error, "the box takes no part in audio");
    long inlets = pello_private_dsp_inlets(box);
    long outlets = pello_private_signal_outlets(box);
    if (static_cast<long>(ins.size()) != inlets || static_cast<long>(outs.size()) != outlets)
        return fail(error, "the box has " + std::to_string(inlets) + " signal inlets and " +
                               std::to_string(outlets) + " signal outlets, not " + std::to_string(ins.size()) +
                               " and " + std::to_string(outs.size()));
    const Node *io = node_of(box);
    const size_t n = static_cast<size_t>(chain.vector_size);
    for (size_t done = 0; done < static_cast<size_t>(frames); done += n) {
        size_t valid = std::min(n, static_cast<size_t>(frames) - done);
        run_vector(io, ins, done, valid);
        for (size_t j = 0; j < outs.size(); ++j) {
            if (io)
                std::copy(io->outs[j], io->outs[j] + valid, outs[j] + done);
            else
                std::fill(outs[j] + done, outs[j] + done + valid, 0.0);
        }
    }
    return true;
}

PELLO_EXPORT std::optional<std::vector<std::vector<double>>> render(t_object *box, double r,
                                                                    std::span<const std::vector<double>> ins,
                                                                    std::string *error)
{
    if (!std::isfinite(r) || r <= 0) {
        fail(error, "the sample rate must be a positive number");
        return std::nullopt;
    }
    size_t frames = ins.empty() ? 0 : ins[0].size();
    for (const std::vector<double> &channel : ins)
        if (channel.size() != frames) {
            fail(error, "the input channels differ in length");
            return std::nullopt;
        }
    start_audio(r);
    std::vector<std::vector<double>> outs(static_cast<size_t>(signal_outlets(box)), std::vector<double>(frames));
    std::vector<const double *> in_ptrs;
    for (const std::vector<double> &channel : ins)
        in_ptrs.push_back(channel.data());
    std::vector<double *> out_ptrs;
    for (std::vector<double> &channel : outs)
        out_ptrs.push_back(channel.data());
    bool ok = run_audio(box, in_ptrs, out_ptrs, static_cast<long>(frames), error);
    stop_audio();
    if (!ok)
        return std::nullopt;
    return outs;
}

}  // namespace pello
