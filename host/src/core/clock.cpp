// The host clock. It is virtual: it starts well away from 0, so that an
// early press is never taken for the second half of a double-click of a
// press at time 0, and it moves only when a tool says so.
#include <limits>

#include "internal.hpp"

using pello::detail::host;

long gettime(void) { return host().clock_ms; }

namespace pello {
PELLO_EXPORT void advance_clock(long milliseconds)
{
    // The clock never runs backwards; and it stops at the end of its range
    // rather than wrapping.
    if (milliseconds <= 0)
        return;
    long &now = host().clock_ms;
    now = milliseconds > std::numeric_limits<long>::max() - now ? std::numeric_limits<long>::max()
                                                                : now + milliseconds;
}
}  // namespace pello
