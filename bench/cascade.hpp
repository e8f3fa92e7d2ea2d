// The cascade that the response benchmarks and the comparison with the
// peer evaluate: a tavlin~ box made through the host with 24 sections of
// every type, in both gain modes and both flavours, designed through its
// messages as a patch would design them.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "box.hpp"

namespace bench {

inline bool send_line(t_object *box, const std::string &line)
{
    std::vector<t_atom> a;
    std::string error;
    if (!pello::parse_atoms(line, a, &error) || a.empty() || a[0].type != ATOM_SYM)
        return false;
    t_symbol *selector = a[0].w.w_sym;
    a.erase(a.begin());
    return pello::send(box, 0, selector, a, &error);
}

struct Section {
    int mode, gainmode, analog;
    double freq, gain, q;
};

// An equaliser's worth of every type: band limits, notches, resonances and
// phase shifters around peaks and shelves, so that the magnitude spans many
// decades without vanishing over the band.
const Section cascade[TAVLIN_SECTIONS] = {
    {MODE_HIGHPASS, 0, 0, 20, 1, 0.707},     {MODE_HIGHPASS, 1, 0, 35, 1.5, 1.2},
    {MODE_LOWSHELF, 0, 0, 80, 2, 0.8},       {MODE_PEAKNOTCH, 0, 0, 120, 0.5, 2},
    {MODE_BANDSTOP, 0, 0, 60, 1, 4},         {MODE_PEAKNOTCH, 0, 1, 250, 3, 1.5},
    {MODE_ALLPASS, 0, 0, 300, 1, 0.9},       {MODE_BANDPASS, 1, 1, 500, 4, 0.4},
    {MODE_RESONANT, 0, 0, 700, 1, 0.5},      {MODE_PEAKNOTCH, 0, 0, 1000, 0.25, 6},
    {MODE_BANDSTOP, 1, 0, 1500, 0.8, 3},     {MODE_ALLPASS, 1, 0, 2000, 1.3, 2},
    {MODE_PEAKNOTCH, 0, 1, 2500, 1.8, 0.9},  {MODE_BANDPASS, 0, 0, 3000, 1, 0.3},
    {MODE_RESONANT, 1, 1, 3500, 0.9, 0.6},   {MODE_PEAKNOTCH, 0, 0, 4500, 2.5, 3},
    {MODE_HIGHSHELF, 0, 0, 6000, 0.6, 1},    {MODE_BANDSTOP, 0, 0, 8000, 1, 5},
    {MODE_ALLPASS, 0, 0, 10000, 1, 0.7},     {MODE_PEAKNOTCH, 0, 1, 12000, 0.4, 2},
    {MODE_LOWPASS, 1, 0, 15000, 1.2, 0.9},   {MODE_HIGHSHELF, 0, 0, 16000, 1.5, 0.7},
    {MODE_LOWPASS, 0, 0, 18000, 1, 0.707},   {MODE_LOWPASS, 0, 0, 20000, 1, 1.4},
};

// Null, with the reason on standard error, when the box cannot be made.
inline t_tavlin *make_cascade()
{
    t_tavlin *x = bench::new_box(1);
    if (!x)
        return nullptr;
    t_object *box = &x->box.ob;
    bool sent = send_line(box, "nfilters 24");
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const Section &c = cascade[i];
        char line[128];
        std::snprintf(line, sizeof line, "mode %d %d", i, c.mode);
        sent &= send_line(box, line);
        std::snprintf(line, sizeof line, "gainmode %d %d", i, c.gainmode);
        sent &= send_line(box, line);
        std::snprintf(line, sizeof line, "analog %d %d", i, c.analog);
        sent &= send_line(box, line);
        std::snprintf(line, sizeof line, "params %d %.17g %.17g %.17g", i, c.freq, c.gain, c.q);
        sent &= send_line(box, line);
    }
    if (!sent) {
        std::fprintf(stderr, "tavlin~ refused a message of the cascade\n");
        pello::free_box(box);
        return nullptr;
    }
    return reinterpret_cast<t_tavlin *>(box);
}

// n frequencies spread evenly over 0..pi, both ends included.
inline std::vector<double> frequencies(long n)
{
    std::vector<double> w((size_t)n);
    for (long i = 0; i < n; ++i)
        w[(size_t)i] = 3.141592653589793 * (double)i / (double)(n - 1);
    return w;
}

}  // namespace bench
