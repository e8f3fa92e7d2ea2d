// What every fuzz target checks after each step: the bank of a tavlin~ box
// is sound. A fault aborts, so that the fuzzer keeps the input.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pello/host.hpp"
#include "tavlin.h"

namespace fuzz {

[[noreturn]] inline void fault(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

inline bool within_bank(int32_t i) { return i >= 0 && i < TAVLIN_SECTIONS; }

// nfilters within 1..24; current, selected and editindex within the bank;
// the focus none or a section of the bank; the first nfilters entries of
// zorder a permutation of the sections in use; the frequency and gain
// ranges shown each a minimum, then a maximum.
// Boxes of other classes are left alone.
inline void check_bank(t_object *box)
{
    static t_symbol *const tavlin = gensym("tavlin~");
    if (object_classname(box) != tavlin)
        return;
    const t_tavlin *x = reinterpret_cast<const t_tavlin *>(box);
    if (x->nfilters < 1 || x->nfilters > TAVLIN_SECTIONS)
        fault("nfilters is %d", x->nfilters);
    if (!within_bank(x->current) || !within_bank(x->selected) || !within_bank(x->editindex))
        fault("current %d, selected %d, editindex %d: not all within the bank", x->current, x->selected,
              x->editindex);
    if (x->focus && !(x->focus >= x->bank && x->focus < x->bank + TAVLIN_SECTIONS))
        fault("the focus is not a section of the bank");
    // Not a number fails too: it is in no order.
    if (!(x->domain[0] <= x->domain[1]) || !(x->range[0] <= x->range[1]))
        fault("domain %g %g, range %g %g: not each a minimum and a maximum", x->domain[0], x->domain[1],
              x->range[0], x->range[1]);
    bool seen[TAVLIN_SECTIONS] = {};
    for (int32_t i = 0; i < x->nfilters; ++i) {
        int32_t z = x->zorder[i];
        if (z < 0 || z >= x->nfilters || seen[z])
            fault("zorder[%d] is %d with %d sections in use: not a permutation", i, z, x->nfilters);
        seen[z] = true;
    }
}

}  // namespace fuzz
