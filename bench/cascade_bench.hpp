// The benchmark cascade's coefficients as biquads~ takes them: the 24
// sections that tavlin~ designs for the response benchmarks (cascade.hpp),
// read from its bank.
#pragma once

#include <vector>

#include "biquads.hpp"
#include "cascade.hpp"

namespace bench {

// Empty, with the reason on standard error, when the box cannot be made.
inline std::vector<biquads::Coefficients> cascade_coefficients()
{
    std::vector<biquads::Coefficients> k;
    t_tavlin *x = make_cascade();
    if (!x)
        return k;
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection &s = x->bank[i];
        k.push_back({s.a0, s.a1, s.a2, s.b1, s.b2});
    }
    pello::free_box(&x->box.ob);
    return k;
}

}  // namespace bench
