// Every message the box takes, with no atoms, too few, too many, the wrong
// types, negative, huge, NaN and infinite values, into several inlets: the
// bank must stay sound after each one. AddressSanitizer watches for reads
// outside the bank, the coefficient list and the high-order array.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

using pello::float_atom;
using pello::long_atom;
using pello::sym_atom;

// Parentheses choose the vector's count constructor, giving n copies of a; n must not be negative,
// since it converts to an unsigned size.
std::vector<t_atom> repeat(const t_atom &a, int n) { return std::vector<t_atom>(n, a); }

// Argument lists that a careless or hostile patch may send.
std::vector<std::vector<t_atom>> argument_lists()
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Negating small would overflow, so a handler that flips the sign of an integer argument meets
    // its worst case here.
    const t_atom_long big = std::numeric_limits<t_atom_long>::max(), small = std::numeric_limits<t_atom_long>::min();
    // The position in this table is the list number in a failure message, counted from 0 for the
    // empty list. 1e300 is finite as a double but overflows a float, and 1e-320 is a subnormal
    // double that becomes 0 in a float.
    std::vector<std::vector<t_atom>> lists = {
        {},
        {long_atom(1)},
        {long_atom(2), float_atom(500)},
        {float_atom(1000), float_atom(2), float_atom(0.7)},
        {long_atom(3), float_atom(800), float_atom(0.5), float_atom(4)},
        {long_atom(1), long_atom(2), long_atom(3), long_atom(4), long_atom(5)},
        {long_atom(0), float_atom(1000), float_atom(100), float_atom(0.5), float_atom(2), float_atom(4), float_atom(1)},
        {sym_atom("foo")},
        {sym_atom("foo"), sym_atom("bar"), sym_atom("<none>"), sym_atom("")},
        {long_atom(-5), long_atom(-7)},
        {long_atom(big), long_atom(small), long_atom(big)},
        {float_atom(1e300), float_atom(-1e300), float_atom(1e-320)},
        {float_atom(nan)},
        {float_atom(nan), float_atom(nan), float_atom(nan), float_atom(nan), float_atom(nan), float_atom(nan), float_atom(nan)},
        {float_atom(inf), float_atom(-inf), float_atom(inf), float_atom(-inf)},
        {long_atom(23), float_atom(inf), float_atom(nan), float_atom(-inf)},
        repeat(float_atom(0.5), 14),
        repeat(float_atom(nan), 14),
        repeat(long_atom(-1), 27),
        repeat(float_atom(1.0), 125),
        repeat(float_atom(nan), 200),
        repeat(long_atom(big), 200),
        repeat(sym_atom("x"), 200),
    };
    return lists;
}

const char *const selectors[] = {
    // methods
    "bang", "int", "float", "list", "set", "whichfilt", "selectfilt", "mode", "display", "lowpass",
    "highpass", "bandpass", "bandstop", "peaknotch", "lowshelf", "highshelf", "resonant", "allpass",
    "gainmode", "analog", "displaydot", "flat", "options", "setoptions", "params", "setparams",
    "constraints", "setconstraints", "setfilter", "mousemode", "cascade", "highorder", "query", "done",
    "dictionary", "preset",
    // the catch-all's selectors
    "gainlpass", "gainhpass", "gainbpass", "gainbstop", "gainresonant", "gainapass", "freq", "gain", "Q",
    "fconstrain", "aconstrain", "qconstrain", "lin", "log", "log2", "scale", "amp", "phase", "spectrum",
    "mouse", "mousescale", "nonsense",
    // attributes
    "domain", "logfreq", "linmarkers", "logmarkers", "range", "logamp", "phasespect", "fullspect",
    "numdisplay", "dbdisplay", "autoout", "nfilters", "edit_filter", "edit_mode", "edit_gainmode",
    "edit_analog", "edit_displaydot", "edit_freq", "edit_amp", "edit_Q", "edit_minfreq", "edit_maxfreq",
    "edit_minamp", "edit_maxamp", "edit_minQ", "edit_maxQ", "display_flat", "bgcolor", "brgb",
    "patching_rect",
};

// A failed ASSERT leaves only this helper, and the test goes on to its next message. The section
// count is asserted first because it bounds the loops over zorder and bank below.
void expect_sound(const t_tavlin *x, const std::string &what)
{
    ASSERT_GE(x->nfilters, 1) << what;
    ASSERT_LE(x->nfilters, TAVLIN_SECTIONS) << what;
    // These indexes are held to the bank's capacity, not to nfilters, so one may point at a
    // section out of use.
    EXPECT_TRUE(x->current >= 0 && x->current < TAVLIN_SECTIONS) << what;
    EXPECT_TRUE(x->selected >= 0 && x->selected < TAVLIN_SECTIONS) << what;
    EXPECT_TRUE(x->editindex >= 0 && x->editindex < TAVLIN_SECTIONS) << what;
    // No focus is valid; otherwise it must point into this box's own bank, and one past the end
    // fails.
    EXPECT_TRUE(!x->focus || (x->focus >= x->bank && x->focus < x->bank + TAVLIN_SECTIONS)) << what;
    // Each count stands for two stored values, hence half the array's capacity.
    EXPECT_TRUE(x->hocount >= 0 && x->hocount <= TAVLIN_HOCOEFS / 2) << what;
    // With nfilters entries, all in range and none repeated, each section occurs exactly once: 2 0
    // 3 1 passes for four sections, 2 0 2 1 fails at the third entry. The range test comes first
    // so that seen is never indexed outside its bounds.
    bool seen[TAVLIN_SECTIONS] = {};
    for (int i = 0; i < x->nfilters; ++i) {
        int s = x->zorder[i];
        ASSERT_TRUE(s >= 0 && s < x->nfilters && !seen[s]) << what << ": zorder is not a permutation";
        seen[s] = true;
    }
    // The whole list is checked, including slots past the sections in use.
    for (int i = 0; i < TAVLIN_COEFFS; ++i)
        EXPECT_EQ(x->coefflist[i].type, ATOM_FLOAT) << what;
    // A designed section is clamped into its limits: always finite.
    for (int i = 0; i < x->nfilters; ++i) {
        const t_filtersection &s = x->bank[i];
        if (s.mode == MODE_DISPLAY)
            continue;
        // NaN already fails the comparison with 0, but positive infinity passes it, so isfinite is
        // needed too.
        EXPECT_TRUE(std::isfinite(s.freq) && s.freq > 0) << what << " section " << i;
        EXPECT_TRUE(std::isfinite(s.gain) && s.gain > 0) << what << " section " << i;
        EXPECT_TRUE(std::isfinite(s.q) && s.q > 0) << what << " section " << i;
    }
}

TEST(Robustness, EveryMessageWithHostileArguments)
{
    const std::vector<std::vector<t_atom>> lists = argument_lists();
    for (const char *name : selectors) {
        // Each name gets a fresh box, which then keeps its state through all 92 sends (4 inlets by
        // 23 lists), so a failure may depend on earlier lists.
        Box b("@nfilters 4");
        pello::set_event_sink(nullptr);
        for (long inlet : {0L, 5L, 7L, 3L})
            for (size_t k = 0; k < lists.size(); ++k) {
                // The result is ignored: a refused message is acceptable, and only the state left
                // behind counts.
                pello::send(b.ob(), inlet, gensym(name), lists[k]);
                expect_sound(b.x, std::string(name) + " list " + std::to_string(k) + " inlet " + std::to_string(inlet));
                // The box still answers after whatever came before.
                tavlin_update(b.x, -1, 1, 1);
                expect_sound(b.x, std::string(name) + " then bang");
            }
    }
}

}  // namespace
