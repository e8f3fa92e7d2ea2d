// The host clock. It is virtual by default: it starts well away from 0, so
// that an early press is never taken for the second half of a double-click
// of a press at time 0, and it moves only when a tool says so. A tool that
// serves a person can make it follow the wall clock instead.
#include <algorithm>
#include <chrono>
#include <limits>

#include "internal.hpp"

using pello::detail::host;

namespace {

using Wall = std::chrono::steady_clock;

// While the clock follows the wall clock: the host's time when it started
// to, and the wall's time then.
struct Following {
    bool on = false;
    long base = 0;
    Wall::time_point since{};
};
Following following;

long add_clamped(long now, long milliseconds)
{
    return milliseconds > std::numeric_limits<long>::max() - now ? std::numeric_limits<long>::max()
                                                                 : now + milliseconds;
}

// Brings clock_ms up to the wall clock, when it follows it.
long &now_ms()
{
    long &now = host().clock_ms;
    if (following.on) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Wall::now() - following.since).count();
        if (elapsed > 0) {
            long wall = add_clamped(following.base, static_cast<long>(
                std::min<long long>(elapsed, std::numeric_limits<long>::max())));
            if (wall > now)
                now = wall;
        }
    }
    return now;
}

}  // namespace

long gettime(void) { return now_ms(); }

namespace pello {
PELLO_EXPORT void advance_clock(long milliseconds)
{
    // The clock never runs backwards; and it stops at the end of its range
    // rather than wrapping.
    if (milliseconds <= 0)
        return;
    long &now = now_ms();
    now = add_clamped(now, milliseconds);
    if (following.on) {
        following.base = now;
        following.since = Wall::now();
    }
}

PELLO_EXPORT void follow_wall_clock(bool on)
{
    long now = now_ms();
    following.on = on;
    following.base = now;
    following.since = Wall::now();
}
}  // namespace pello
