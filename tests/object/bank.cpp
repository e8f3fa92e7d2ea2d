// The bank: creation defaults, limits from constraints, clamp and derive,
// link ratios, the update step's outputs and the section count.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "box.hpp"
#include "soundness.h"

namespace {

// What one fresh section sends before the list, in sending order: from the highest outlet down,
// with the section's index first so that a receiver knows whose values follow.
const std::vector<std::string> section_zero_params = {
    "6 int 0", "4 float 16.", "3 float 2.5", "2 float 1.", "1 float 40."};

TEST(Bank, CreationDefaults)
{
    Box b;
    EXPECT_EQ(b.x->nfilters, 1);
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection &s = b.section(i);
        // The first 15 sections climb by a factor of 1.5, from 40 to about 11677. The rest go up
        // in steps of 40 from 15600: section 15 is 15000 + 600, and section 23 is 15000 + 920.
        double expected = i < 15 ? 40 * std::pow(1.5, i) : 15000 + 40 * i;
        EXPECT_DOUBLE_EQ(s.freq, expected) << i;
        EXPECT_EQ(s.mode, MODE_PEAKNOTCH);
        EXPECT_EQ(s.gain, 1.0);
        EXPECT_EQ(s.q, 2.5);
        EXPECT_EQ(s.group, i);
        EXPECT_EQ(b.x->zorder[i], i);
        // Designed at creation: a flat peak has a0 = 1.
        EXPECT_NEAR(s.a0, 1, 1e-15) << i;
    }
    EXPECT_NEAR(b.section(14).freq, 11677.1, 0.1);
    EXPECT_EQ(b.section(15).freq, 15600);
    EXPECT_EQ(b.section(23).freq, 15920);
    // Groups 0 to 23 are taken by the sections, one each, so 24 is the first free number.
    EXPECT_EQ(b.x->nextgroup, 24);
}

TEST(Bank, InitialFrequenciesDoNotDependOnTheRate)
{
    // At 96000 the values stay the same: 40 * 1.5^3 = 135 and 15000 + 40 * 20 = 15800.
    Box b("", 96000);
    EXPECT_DOUBLE_EQ(b.section(3).freq, 135);
    EXPECT_EQ(b.section(20).freq, 15800);
}

TEST(Bank, UnconstrainedLimits)
{
    Box b;
    const t_filtersection &s = b.section(0);
    // Near 22050 neighbouring float32 values lie 1/512 apart, so the one below is 22050 -
    // 0.001953125. A bound below half the rate, and not on it, keeps a section's angular frequency
    // under pi.
    float nyq = 22049.998046875f;  // the largest float32 below 22050
    EXPECT_EQ(s.amplow, 0.0001f);
    EXPECT_EQ(s.amphigh, 10000.f);
    EXPECT_EQ(s.freqlow, 0.0001f);
    EXPECT_EQ(s.freqhigh, nyq);
    EXPECT_EQ(s.qlow, 0.0001f);
    EXPECT_EQ(s.qhigh, nyq);  // the frequency bound, not the gain's
}

TEST(Bank, ZeroAndNoneConstraintsGiveTheSameLimits)
{
    Box b;
    t_filtersection &s = b.section(0);
    for (const char *pair : {"0 0", "<none> <none>", "\"\" \"\""}) {
        // The constraint atoms are written straight into the section, so the limits do not change
        // until they are derived again.
        std::vector<t_atom> a = atoms(pair);
        s.fconstrain[0] = a[0];
        s.fconstrain[1] = a[1];
        tavlin_derive_limits(b.x, 0);
        EXPECT_EQ(s.freqlow, 0.0001f) << pair;
        EXPECT_EQ(s.freqhigh, 22049.998046875f) << pair;  // the largest float32 below 22050
    }
}

TEST(Bank, ConstraintsLimitTheSection)
{
    // The gain has a fixed range from 0.0001 to 10000, and a constraint can only narrow it. A
    // minimum of 20000 is brought down to 10000, and a gain of 1 then rises to that same 10000.
    // 1e300 becomes infinity as a float and ends there too. NaN fails every comparison, so it
    // needs a rule of its own and becomes the minimum, here 0.5.
    struct Case {
        const char *what;
        const char *amin, *amax;
        double gain, expected_gain;
    } cases[] = {
        {"zero gain rises to the floor", "<none>", "<none>", 0, 0.0001f},
        {"huge gain falls to the ceiling", "<none>", "<none>", 20000, 10000},
        {"NaN becomes the minimum", "0.5", "2", NAN, 0.5},
        {"within the constraint", "0.5", "2", 1.5, 1.5},
        {"above the constraint", "0.5", "2", 3, 2},
        {"a maximum beyond the ceiling is ignored", "<none>", "20000", 15000, 10000},
        {"a tiny minimum is raised to the floor", "0.00001", "<none>", 0, 0.0001f},
        {"an infinite minimum stops at the ceiling", "inf", "<none>", 1, 10000},
        {"so does one beyond float range", "1e300", "<none>", 1, 10000},
        {"and a finite one above the ceiling", "20000", "<none>", 1, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b;
        t_filtersection &s = b.section(0);
        s.aconstrain[0] = atoms(c.amin)[0];
        s.aconstrain[1] = atoms(c.amax)[0];
        // The order matters: the limits come from the constraints first, and the update then
        // clamps the gain to them.
        tavlin_derive_limits(b.x, 0);
        s.gain = c.gain;
        tavlin_update(b.x, 0, 0, 0);
        EXPECT_NEAR(s.gain, c.expected_gain, 1e-7);
    }
}

TEST(Bank, FrequencyAndQAboveNyquistStopThere)
{
    Box b;
    t_filtersection &s = b.section(0);
    float nyq = 22049.998046875f;
    // The wanted frequency is passed as an argument, while Q is read from the record, which is why
    // the Q below is written first and then updated.
    tavlin_clamp_and_derive(b.x, &s, 30000);
    EXPECT_EQ(s.freq, (double)nyq);
    // The angular frequency is derived from the clamped value: 30000 would give an angle above pi.
    EXPECT_DOUBLE_EQ(s.omega, nyq * 2 * M_PI / 44100);
    s.q = 30000;
    tavlin_update(b.x, 0, 0, 0);
    EXPECT_EQ(s.q, (double)nyq);
    // The frequency and Q are both at the bound by now, so the bandwidth comes to 1.
    EXPECT_DOUBLE_EQ(s.bandwidth, s.freq / s.q);
}

// A frequency minimum above half the rate, which setfilter stores as given,
// leaves every design at the Nyquist bound with finite coefficients.
TEST(Bank, MinimaAboveNyquistStopThere)
{
    Box b;
    float nyq = 22049.998046875f;
    // Covers every type from the low-pass to the all-pass in both flavours, since each pair may
    // take its own path through the design formulas. One box serves them all, as each record sets
    // section 0 again.
    for (int mode = MODE_LOWPASS; mode <= MODE_ALLPASS; ++mode)
        for (int analog : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " analog " << analog);
            std::string record = "0 " + std::to_string(mode) + " 1 " + std::to_string(analog) +
                                 " 0 3 2 1 892678399 <none> <none> <none> 30000 <none>";
            b.send("setfilter " + record);
            const t_filtersection &s = b.section(0);
            EXPECT_EQ(s.freqlow, nyq);
            EXPECT_EQ(s.qlow, nyq);
            // The request lies below the minimum, so it is raised to the bound, and the
            // coefficients are designed there.
            b.send("freq 1000");
            EXPECT_EQ(s.freq, (double)nyq);
            EXPECT_EQ(s.q, (double)nyq);
            for (double c : {s.a0, s.a1, s.a2, s.b1, s.b2})
                EXPECT_TRUE(std::isfinite(c)) << c;
        }
}

TEST(Bank, DisplaySectionIsNeverClamped)
{
    Box b;
    b.check_at_end = false;  // writes the record directly
    t_filtersection &s = b.section(0);
    // In any other mode the gain of 0 would rise to 0.0001, the frequency would drop to the
    // Nyquist bound and a0 would be designed anew. Here the update must leave all three as
    // written.
    s.mode = MODE_DISPLAY;
    s.gain = 0;
    s.freq = 1e9;
    s.a0 = 7;
    // Read before the update, so a copy of the new a0 = 7 into the list would show as a change.
    double listed = b.x->coefflist[0].w.w_float;
    tavlin_update(b.x, 0, 1, 0);
    EXPECT_EQ(s.gain, 0);
    EXPECT_EQ(s.freq, 1e9);
    EXPECT_EQ(s.a0, 7);
    EXPECT_EQ(b.x->coefflist[0].w.w_float, listed) << "its list entries stay as they were";
    // With displaydot 0 it sends no parameters, only the list.
    std::vector<std::string> out = b.outputs();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("0 list", 0), 0u);
}

TEST(Bank, RatiosFollowTheActiveGroup)
{
    // Sections 0, 2 and 3 share group 7, and section 1 stays in its own as the control.
    Box b("@nfilters 4");
    for (int i : {0, 2, 3})
        b.section(i).group = 7;
    b.x->activegroup = 7;
    b.section(2).freq = 200;
    b.section(2).q = 5;
    b.section(2).gain = 0.5;
    b.section(0).freq = 50;
    // Section 2 is the reference, so its own ratio is 1. Section 0 gets 50/200 = 0.25 for the
    // frequency, 2.5/5 = 0.5 for Q and 1/0.5 = 2 for the gain.
    tavlin_recompute_ratios(b.x, 2);
    EXPECT_EQ(b.section(2).freqratio, 1);
    EXPECT_EQ(b.section(0).freqratio, 0.25);
    EXPECT_EQ(b.section(0).qratio, 0.5);
    EXPECT_EQ(b.section(0).gainratio, 2);
    EXPECT_EQ(b.section(1).freqratio, 0) << "not in the group";
}

TEST(Update, BangSendsEveryReportedSectionThenTheList)
{
    Box b;
    EXPECT_TRUE(b.send("bang"));
    std::vector<pello::Event> events = b.take();
    std::vector<std::string> lines;
    for (const pello::Event &e : events) {
        EXPECT_NE(e.kind, pello::Event::Kind::notify) << "bang does not mark the patcher modified";
        if (e.kind == pello::Event::Kind::outlet)
            lines.push_back(std::to_string(e.outlet) + " " + e.selector->name + " " + pello::format_atoms(e.atoms));
    }
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i], section_zero_params[i]);
    EXPECT_EQ(lines[5].rfind("0 list ", 0), 0u) << lines[5];
    const pello::Event *found = nullptr;
    for (const pello::Event &e : events)
        if (e.kind == pello::Event::Kind::outlet && e.outlet == 0)
            found = &e;
    // The pointer is read on the next line, so a missing list has to stop the test here.
    ASSERT_TRUE(found);
    const pello::Event &list = *found;
    ASSERT_EQ(list.atoms.size(), 5u);
    EXPECT_NEAR(list.atoms[0].w.w_float, 1, 1e-15);
    // The list holds a0, a1, a2, b1, b2 for each section. With a0 = 1 and the a and b pairs equal,
    // the numerator and denominator cancel and the filter passes everything unchanged, as a peak
    // of gain 1 should.
    EXPECT_EQ(list.atoms[1].w.w_float, list.atoms[3].w.w_float) << "a flat peak: a1 = b1";
    EXPECT_EQ(list.atoms[2].w.w_float, list.atoms[4].w.w_float) << "a flat peak: a2 = b2";
}

TEST(Update, OneSectionStillSendsTheWholeList)
{
    Box b("@nfilters 3");
    b.take();
    tavlin_update(b.x, 1, 1, 1);
    std::vector<pello::Event> events = b.take();
    std::vector<long> outlets;
    bool notified = false, redrawn = false;
    for (const pello::Event &e : events) {
        if (e.kind == pello::Event::Kind::outlet) {
            outlets.push_back(e.outlet);
            if (e.outlet == 0) {
                // Five coefficients for each of the three sections, although only section 1 was
                // updated.
                EXPECT_EQ(e.atoms.size(), 15u);
            }
            if (e.outlet == 6) {
                EXPECT_EQ(e.atoms[0].w.w_long, 1);
            }
        }
        notified |= e.kind == pello::Event::Kind::notify && e.text == "modified";
        redrawn |= e.kind == pello::Event::Kind::redraw;
    }
    // The list on outlet 0 comes last, after the parameters of the updated section, and one index
    // on outlet 6 shows that no other section reported.
    EXPECT_EQ(outlets, (std::vector<long>{6, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(notified);
    EXPECT_TRUE(redrawn);
}

TEST(Update, IndexOutOfUseMeansAll)
{
    Box b("@nfilters 3");
    b.take();
    // Only indices 0 to 2 are in use, so 5 selects no single section and acts as -1 does: each one
    // reports, in order.
    tavlin_update(b.x, 5, 1, 1);
    std::vector<long> indices;
    for (const pello::Event &e : b.take())
        if (e.kind == pello::Event::Kind::outlet && e.outlet == 6)
            indices.push_back((long)e.atoms[0].w.w_long);
    EXPECT_EQ(indices, (std::vector<long>{0, 1, 2}));
}

TEST(Update, OutputOnlyWhenExactlyOne)
{
    Box b;
    // The third argument asks for output only when it is 1; a 2 is not taken as merely true.
    tavlin_update(b.x, -1, 2, 0);
    EXPECT_TRUE(b.outputs().empty());
}

TEST(SectionCount, ClampsAndResets)
{
    // The count is held between 1 and 24, and the current section falls to the last one left: with
    // 3 sections, 5 becomes 2, and with 1 section, 3 becomes 0.
    struct Case {
        t_atom_long n;
        int32_t current_before, nfilters, current;
    } cases[] = {{30, 0, 24, 0}, {0, 0, 1, 0}, {-5, 3, 1, 0}, {3, 5, 3, 2}, {24, 23, 24, 23}};
    for (const Case &c : cases) {
        Box b;
        b.x->current = c.current_before;
        // Swaps two entries so that the reset shows. Left alone, an order that starts with 2 would
        // name a section out of use once the count is 1.
        b.x->zorder[0] = 2;
        b.x->zorder[2] = 0;
        tavlin_set_nfilters(b.x, c.n, 1);
        EXPECT_EQ(b.x->nfilters, c.nfilters) << c.n;
        EXPECT_EQ(b.x->current, c.current) << c.n;
        for (int i = 0; i < c.nfilters; ++i)
            EXPECT_EQ(b.x->zorder[i], i);
    }
}

TEST(SectionCount, SectionsOutOfUseKeepTheirState)
{
    Box b("@nfilters 5");
    b.section(4).freq = 1234;
    b.section(4).mode = MODE_LOWPASS;
    // Shrinking changes only how many sections are in use. The record of section 4 stays in the
    // bank, so growing back brings its frequency and type with it.
    tavlin_set_nfilters(b.x, 2, 1);
    tavlin_set_nfilters(b.x, 5, 1);
    EXPECT_EQ(b.section(4).freq, 1234);
    EXPECT_EQ(b.section(4).mode, MODE_LOWPASS);
}

// The checker that the fuzzers, the soak test and every box of these tests
// rely on finds each kind of fault it is for, and passes a fresh box.
TEST(Soundness, EachKindOfFaultIsFound)
{
    // The name of a fault is also the word the checker must use in its message. Counts and indices
    // go just past the end: 25 sections, index 24. The focus points at the list and not into the
    // bank, and the order names section 2 twice. The limit and list faults sit in sections 17 and
    // 20 of a box with one section in use, so the whole bank has to be checked. List entry 5 * 20
    // + 3 is the b1 of section 20.
    struct Case {
        const char *fault;
        void (*make)(t_tavlin *);
        bool whole_bank;  // tavlin_bank_sound; otherwise tavlin_section_sound of section 0
    } cases[] = {
        {"nfilters", [](t_tavlin *x) { x->nfilters = 25; }, true},
        {"editindex", [](t_tavlin *x) { x->editindex = 24; }, true},
        {"focus", [](t_tavlin *x) { x->focus = reinterpret_cast<t_filtersection *>(&x->coefflist[0]); }, true},
        {"zorder", [](t_tavlin *x) { x->nfilters = 3, x->zorder[0] = 0, x->zorder[1] = 2, x->zorder[2] = 2; }, true},
        {"domain", [](t_tavlin *x) { x->domain[0] = 5000, x->domain[1] = 100; }, true},
        {"range", [](t_tavlin *x) { x->range[1] = NAN; }, true},
        {"limit", [](t_tavlin *x) { x->bank[17].qhigh = 0; }, true},
        {"list", [](t_tavlin *x) { atom_setfloat(&x->coefflist[5 * 20 + 3], x->bank[20].b2); }, true},
        {"freq", [](t_tavlin *x) { x->bank[0].freq = x->bank[0].freqhigh * 2.0; }, false},
        {"gain", [](t_tavlin *x) { x->bank[0].gain = 0; }, false},
        {"b1", [](t_tavlin *x) { x->bank[0].b1 = INFINITY; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Box b;
        // The box is broken on purpose, so the check at its end would fail the test.
        b.check_at_end = false;
        char why[256];
        // Both checkers must pass before the fault is made; otherwise the 0 expected below could
        // come from something else.
        ASSERT_EQ(tavlin_bank_sound(b.x, why, sizeof why), 1) << why;
        ASSERT_EQ(tavlin_section_sound(b.x, 0, why, sizeof why), 1) << why;
        c.make(b.x);
        int sound = c.whole_bank ? tavlin_bank_sound(b.x, why, sizeof why)
                                 : tavlin_section_sound(b.x, 0, why, sizeof why);
        EXPECT_EQ(sound, 0);
        // Finding some fault is not enough: the message has to name this one, or the checker may
        // have stopped on another rule.
        EXPECT_NE(std::string(why).find(c.fault), std::string::npos) << why;
    }
}

}  // namespace
