// Control messages as a patch sends them: numbers into the inlets, named
// parameters, section configuration, coefficient lists and the switches.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

// The comparison adds 0 or 1 per event. It takes a batch that has already been taken, so one batch
// can be counted for several kinds and also passed to outlet_lines.
int count_kind(const std::vector<pello::Event> &events, pello::Event::Kind kind)
{
    int n = 0;
    for (const pello::Event &e : events)
        n += e.kind == kind;
    return n;
}

// Each line is outlet number, selector and atoms, such as "6 int 3", in the order the events were
// recorded. It works on a taken batch because take() and outputs() both empty the record: after
// either one, the batch can't be fetched again to count its notify or redraw events.
std::vector<std::string> outlet_lines(const std::vector<pello::Event> &events)
{
    std::vector<std::string> out;
    for (const pello::Event &e : events)
        if (e.kind == pello::Event::Kind::outlet)
            out.push_back(std::to_string(e.outlet) + " " + e.selector->name + " " + pello::format_atoms(e.atoms));
    return out;
}

// Puts sections 0..n-1 into one link group with section 0 current.
void link(Box &b, int n)
{
    // The fields are written directly, so linking leaves no events behind and the tests need no
    // extra take() for it.
    for (int i = 0; i < n; ++i)
        b.section(i).group = 0;
    b.x->activegroup = 0;
    // The ratios come from the values held at this moment. A test that changes a section
    // afterwards must recompute them if the change is to count.
    tavlin_recompute_ratios(b.x, 0);
}

TEST(Numbers, CoefficientInletsStoreWithoutDesign)
{
    Box b("@nfilters 4");
    // Section 3 is made current by hand, and the take() drops what creation left, so the batch
    // below belongs to the one number sent.
    b.x->current = 3;
    b.take();
    EXPECT_TRUE(b.send("0.25", 2));
    EXPECT_EQ(b.section(3).a2, 0.25);
    // The list holds five coefficients per section in the order a0, a1, a2, b1, b2, so a2 of
    // section 3 is entry 5 * 3 + 2 = 17. The value 0.25 is exact in single precision, which allows
    // an equality check.
    EXPECT_EQ(b.x->coefflist[17].w.w_float, 0.25);
    std::vector<pello::Event> events = b.take();
    std::vector<std::string> out = outlet_lines(events);
    ASSERT_EQ(out.size(), 1u) << "only the list, no parameters";
    EXPECT_EQ(out[0].rfind("0 list", 0), 0u);
    EXPECT_EQ(count_kind(events, pello::Event::Kind::notify), 1);
    EXPECT_EQ(count_kind(events, pello::Event::Kind::redraw), 1);
}

TEST(Numbers, IntArrivesAsItsSinglePrecisionValue)
{
    Box b;
    b.send("3", 5);
    EXPECT_EQ(b.section(0).freq, 3.0);
    b.send("16777217", 6);  // 2^24 + 1 rounds to 2^24 as float32
    EXPECT_EQ(b.section(0).gain, 10000) << "then clamped to the gain ceiling";
    // A coefficient has no ceiling here, so the rounded 16777216 shows. At the gain inlet above,
    // the clamp hides the rounding.
    b.send("16777217", 1);
    EXPECT_EQ(b.section(0).a1, 16777216.0);
}

TEST(Numbers, FrequencyInletMovesTheGroupByStoredRatios)
{
    Box b("@nfilters 3");
    link(b, 2);  // section 1 at 60 Hz: ratio 1.5 to section 0's 40 Hz
    b.section(1).freq = 600;  // moved since the ratios were taken
    // The follower gets 100 * 1.5 = 150. Scaling its present value by new / old would give 600 *
    // 100 / 40 = 1500, so the two rules can't be confused.
    b.send("100.", 5);
    EXPECT_EQ(b.section(0).freq, 100);
    EXPECT_DOUBLE_EQ(b.section(1).freq, 150) << "the stored ratio, not new / old";
    EXPECT_EQ(b.section(2).freq, 90) << "another group";
}

TEST(Numbers, GainAndQInlets)
{
    Box b("@nfilters 2");
    link(b, 2);
    b.section(1).gain = 2;
    b.section(1).q = 5;
    // link() took both ratios as 1, so they are taken again after the change: gain 2 / 1 = 2 and Q
    // 5 / 2.5 = 2. Inlet 6 then gives the follower 0.5 * 2 = 1, and inlet 7 gives it 1 * 2 = 2.
    tavlin_recompute_ratios(b.x, 0);
    b.send("0.5", 6);
    EXPECT_EQ(b.section(0).gain, 0.5);
    EXPECT_EQ(b.section(1).gain, 1);
    b.send("1.", 7);
    EXPECT_EQ(b.section(0).q, 1);
    EXPECT_EQ(b.section(1).q, 2);
    b.send("-3.", 6);
    EXPECT_EQ(b.section(0).gain, 0.0001f) << "the update step clamps";
}

TEST(Named, FreqScalesTheGroupByNewOverOld)
{
    Box b("@nfilters 3");
    link(b, 2);
    b.section(0).freq = 500;
    b.section(1).freq = 700;
    b.send("freq 1000");
    EXPECT_EQ(b.section(0).freq, 1000);
    EXPECT_EQ(b.section(1).freq, 1400);
    EXPECT_EQ(b.section(2).freq, 90);
    std::vector<std::string> out = b.outputs();
    // Five parameter lines for each of three sections, plus one coefficient list, make 16. Section
    // 2 is sent as well, although it is in another group.
    EXPECT_EQ(out.size(), 16u) << "three sections and the list";
}

TEST(Named, GainAndQScaleToo)
{
    Box b("@nfilters 2");
    link(b, 2);
    b.section(1).gain = 3;
    // The factor is 2 / 1, so 3 becomes 6. For Q below it is 5 / 2.5 = 2, which takes the
    // follower's 2.5 to 5.
    b.send("gain 2.");
    EXPECT_EQ(b.section(1).gain, 6);
    b.send("Q 5");
    EXPECT_EQ(b.section(1).q, 5);
    b.take();
    b.send("gain");
    EXPECT_TRUE(b.take().empty()) << "no argument, nothing happens";
}

// A display section is never clamped, so its frequency can be 0; scaling
// its group by new / old would make the followers infinite.
TEST(Named, ZeroOldValueLeavesTheFollowersAlone)
{
    Box b("@nfilters 2");
    link(b, 2);
    // The mode has to be display before the zeros matter: the other types are brought back above 0
    // by the clamp, and new / old would then be finite.
    b.section(0).mode = MODE_DISPLAY;
    b.section(0).freq = 0;
    b.section(0).gain = 0;
    for (const char *msg : {"freq 100", "gain 2."}) {
        b.send(msg);
        EXPECT_EQ(b.section(1).freq, 60) << msg;
        EXPECT_EQ(b.section(1).gain, 1) << msg;
    }
    EXPECT_EQ(b.section(0).freq, 100);
    t_atom nan;
    // Section 0 stands at 100 Hz by now, so the factor is undefined because of the new value and
    // not because of a zero old one. The atom is built by hand to hand over a real NaN rather than
    // a parsed word.
    atom_setfloat(&nan, NAN);
    pello::send(b.ob(), 0, gensym("freq"), std::span<const t_atom>(&nan, 1));
    EXPECT_EQ(b.section(1).freq, 60) << "an undefined factor moves nothing either";
}

TEST(Types, NamesAndAliases)
{
    // The plain names leave the gain switch as it was, whether 0 or 1, while the names beginning
    // with "gain" turn it on. The before and after columns tell the two apart: highshelf keeps its
    // 1, and resonant keeps its 0.
    struct Case {
        const char *msg;
        int mode, gainmode_before, gainmode_after;
    } cases[] = {
        {"lowpass", 1, 0, 0}, {"gainlpass", 1, 0, 1}, {"highshelf", 7, 1, 1}, {"resonant", 8, 0, 0},
        {"gainresonant", 8, 0, 1}, {"gainapass", 9, 0, 1}, {"display", 0, 0, 0}, {"gainbstop", 4, 0, 1},
    };
    for (const Case &c : cases) {
        Box b;
        b.section(0).gainmode = c.gainmode_before;
        // Clears the events of creation, so the single attr_touched counted below comes from the
        // type message.
        b.take();
        EXPECT_TRUE(b.send(c.msg));
        EXPECT_EQ(b.section(0).mode, c.mode) << c.msg;
        EXPECT_EQ(b.section(0).gainmode, c.gainmode_after) << c.msg;
        std::vector<pello::Event> events = b.take();
        EXPECT_EQ(count_kind(events, pello::Event::Kind::attr_touched), 1) << c.msg;
    }
}

TEST(Types, ModeByNumber)
{
    // One number is the mode; two are section and mode. The mode is clamped to 0..9, so 12 becomes
    // 9 and -1 becomes 0. The index is clamped to the bank and not to the sections in use: 30
    // reaches section 23 although four are in use.
    struct Case {
        const char *msg;
        int section, mode;
    } cases[] = {{"mode 2", 0, 2}, {"mode 3 12", 3, 9}, {"mode 3 -1", 3, 0}, {"mode 30 4", 23, 4}};
    for (const Case &c : cases) {
        Box b("@nfilters 4");
        b.send(c.msg);
        EXPECT_EQ(b.section(c.section).mode, c.mode) << c.msg;
    }
}

// An index within the bank but not in use reaches its section, and the
// update that follows designs and sends every section in use instead: at
// nfilters as well as beyond it.
TEST(Types, AnIndexNotInUseUpdatesEverySectionInUse)
{
    // With two sections in use, index 2 is the first one not in use and index 3 lies beyond it, so
    // an off-by-one in the comparison with nfilters would show in one of the rows.
    for (const char *msg : {"mode 2 1", "mode 3 1"}) {
        SCOPED_TRACE(msg);
        Box b("@nfilters 2");
        b.section(0).gain = b.section(1).gain = 2;  // designed only by an update
        b.take();
        b.send(msg);
        std::vector<std::string> indices;
        // A section's parameters start with its index at outlet 6, so these lines tell which
        // sections were sent and in what order. Section 2 or 3, the one changed, must not be among
        // them.
        for (const std::string &line : outlet_lines(b.take()))
            if (line.rfind("6 int ", 0) == 0)
                indices.push_back(line);
        EXPECT_EQ(indices, (std::vector<std::string>{"6 int 0", "6 int 1"}));
        EXPECT_NE(b.section(0).a0, 1) << "section 0 designed with its new gain";
        EXPECT_EQ(b.x->coefflist[0].w.w_float, b.section(0).a0);
    }
}

TEST(Types, GainModeAnalogAndDot)
{
    Box b("@nfilters 3");
    b.section(1).gain = 4;
    b.send("gainmode 1 0");
    EXPECT_EQ(b.section(1).gainmode, 0);
    // The gain of 4 set above would otherwise stay in the section while its gain switch is off.
    EXPECT_EQ(b.section(1).gain, 1) << "gain off resets the gain first";
    b.send("analog 2 1");
    EXPECT_EQ(b.section(2).analog, 1);
    b.take();
    // The dot affects the drawing alone, so a redraw is due but nothing goes to the outlets. The
    // take() before it keeps the output of the two earlier messages out of the count.
    b.send("displaydot 2 1");
    EXPECT_EQ(b.section(2).displaydot, 1);
    std::vector<pello::Event> events = b.take();
    EXPECT_TRUE(outlet_lines(events).empty());
    EXPECT_EQ(count_kind(events, pello::Event::Kind::redraw), 1);
}

// Q goes to 1/sqrt(2) for lowpass, highpass and resonant; the gain to 1
// for every type but bandpass and bandstop; the rest stays.
TEST(Flat, ResetsByType)
{
    struct Case {
        int mode;
        bool resets_q, resets_gain;
    } cases[] = {{MODE_DISPLAY, false, true},  {MODE_LOWPASS, true, true},    {MODE_HIGHPASS, true, true},
                 {MODE_BANDPASS, false, false}, {MODE_BANDSTOP, false, false}, {MODE_PEAKNOTCH, false, true},
                 {MODE_LOWSHELF, false, true},  {MODE_HIGHSHELF, false, true}, {MODE_RESONANT, true, true},
                 {MODE_ALLPASS, false, true}};
    // Ten sections let the mode number double as the section index, so one "flat" covers each type
    // in a section of its own. Gain 3 and Q 4 are neither defaults nor reset values, so both a
    // reset and a skipped reset can be seen.
    Box b("@nfilters 10");
    for (const Case &c : cases) {
        t_filtersection &s = b.section(c.mode);
        s.mode = c.mode;
        s.gain = 3;
        s.q = 4;
    }
    b.send("flat");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(b.section(c.mode).gain, c.resets_gain ? 1 : 3);
        EXPECT_EQ(b.section(c.mode).q, c.resets_q ? 0.7071067811865476 : 4);
    }
}

// Indices outside the bank are skipped, not clamped: if -1 were taken as 0, section 0 would lose
// its gain of 2.
TEST(Flat, OnlyTheNamedSectionsAndNeverOutside)
{
    Box b("@nfilters 3");
    for (int i = 0; i < 3; ++i)
        b.section(i).gain = 2;
    b.send("flat 2 -1 99");
    EXPECT_EQ(b.section(2).gain, 1);
    EXPECT_EQ(b.section(0).gain, 2);
    EXPECT_EQ(b.section(1).gain, 2);
}

TEST(Choosing, WhichfiltAndSelectfilt)
{
    Box b("@nfilters 4");
    b.take();
    // The choice is clamped to the sections in use, so 99 gives 3 here and not 23. Compare "mode",
    // whose index may reach any section of the bank.
    b.send("whichfilt 99");
    EXPECT_EQ(b.x->current, 3);
    std::vector<std::string> out = b.outputs();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "6 int 3");
    // A negative index is clamped to 0, and the selection also sets the focus pointer to that
    // section.
    b.send("selectfilt -4");
    EXPECT_EQ(b.x->selected, 0);
    EXPECT_EQ(b.x->focus, &b.section(0));
}

TEST(Choosing, RatiosAreTakenToTheChosenSection)
{
    Box b("@nfilters 3");
    // The group is set up by hand without ratios. They have to come from whichfilt itself, which
    // divides by the chosen section's values: 40 / 90 for section 0 and 1 for section 2 against
    // itself.
    for (int i = 0; i < 3; ++i)
        b.section(i).group = 5;
    b.x->activegroup = 5;
    b.send("whichfilt 2");  // 90 Hz
    EXPECT_DOUBLE_EQ(b.section(0).freqratio, 40.0 / 90);
    EXPECT_EQ(b.section(2).freqratio, 1);
}

// The number of atoms decides the meaning: none sends the sections in use, one integer sends that
// section, three set section 0, four set an indexed section, and six or more set sections from 0
// on in triples of frequency, gain and Q. Two or five atoms do nothing.
TEST(Params, ByCount)
{
    Box b("@nfilters 3");
    b.take();
    b.send("params 2.");
    EXPECT_TRUE(b.outputs().empty()) << "a float index sends nothing";
    b.send("params 2");
    // The outlets fire from right to left, the index first and the frequency last. The 36 at
    // outlet 4 is the frequency divided by Q, 90 / 2.5. No coefficient list follows, since a query
    // changes nothing.
    EXPECT_EQ(b.outputs(), (std::vector<std::string>{"6 int 2", "4 float 36.", "3 float 2.5", "2 float 1.", "1 float 90."}));
    b.send("params 3");
    EXPECT_TRUE(b.outputs().empty()) << "beyond the sections in use";
    b.send("params");
    EXPECT_EQ(b.outputs().size(), 15u) << "every section, no list";
    b.send("params 1 2");
    b.send("params 1 2 3 4 5");
    EXPECT_TRUE(b.take().empty());
    b.send("params 500. 2. 1.");
    EXPECT_EQ(b.section(0).freq, 500);
    b.take();
    b.send("params 24 100. 1. 1.");
    EXPECT_TRUE(b.take().empty()) << "an index above 23 does nothing";
    // Setting reaches a section that is not in use, while the query above stops at nfilters. So 7
    // is stored with three sections in use, but 24 is refused.
    b.send("params 7 100. 2. 3.");
    EXPECT_EQ(b.section(7).q, 3);
    // Seven atoms hold two whole triples. The third section would need nine, so section 2 keeps
    // its 90 Hz, and the number of sections in use does not follow the message.
    b.send("params 100. 1. 1. 200. 2. 2. 300.");
    EXPECT_EQ(b.section(0).freq, 100);
    EXPECT_EQ(b.section(1).freq, 200);
    EXPECT_EQ(b.section(2).freq, 90) << "the seventh atom is ignored";
    EXPECT_EQ(b.x->nfilters, 3);
    b.take();
    // The "set" form stores like "params" but keeps the outlets silent.
    b.send("setparams 1 300. 1. 1.");
    EXPECT_TRUE(b.outputs().empty());
    EXPECT_EQ(b.section(1).freq, 300);
}

TEST(Params, ListAndSetAtInletFive)
{
    Box b("@nfilters 2");
    b.take();
    // A list at the frequency inlet reads as an indexed "params", and "set" in front of it gives
    // the silent form. Each message uses a new frequency, so a list that is ignored can be told
    // from one that is applied.
    b.send("list 1 800. 2. 1.", 5);
    EXPECT_EQ(b.section(1).freq, 800);
    EXPECT_FALSE(b.outputs().empty());
    b.send("set 1 900. 2. 1.", 5);
    EXPECT_EQ(b.section(1).freq, 900);
    EXPECT_TRUE(b.outputs().empty());
    b.send("1 1000. 2. 1.", 3);
    EXPECT_EQ(b.section(1).freq, 900) << "other inlets ignore lists";
}

TEST(Options, StoreUnchanged)
{
    Box b("@nfilters 3");
    b.take();
    // The numbers are stored without a range check: mode 12 stays 12, where "mode 3 12" is clamped
    // to 9. Code that reads these fields can therefore meet values outside the named types.
    b.send("setoptions 2 12 3 1 7");
    EXPECT_EQ(b.section(2).mode, 12);
    EXPECT_EQ(b.section(2).gainmode, 3);
    EXPECT_EQ(b.section(2).displaydot, 7);
    EXPECT_TRUE(b.outputs().empty());
    b.send("options 1 1 0 0 0");
    EXPECT_EQ(b.section(1).mode, 1);
    EXPECT_FALSE(b.outputs().empty());
    // Had it been accepted, the mode would be 2. The index and all four options are required.
    b.send("options 1 2 0 0");
    EXPECT_EQ(b.section(1).mode, 1) << "four atoms are too few";
}

TEST(Constraints, PairsAreSortedAndParsed)
{
    Box b;
    // After the index come the pairs for frequency, gain and Q. Two are given maximum first and
    // are stored sorted: 1000 100 becomes 100..1000, and 4 1 becomes 1..4. "setfilter" keeps the
    // given order in its atoms instead.
    b.send("constraints 0 1000 100 0.5 2 4 1");
    const t_filtersection &s = b.section(0);
    EXPECT_EQ(atom_getfloat(&s.fconstrain[0]), 100);
    EXPECT_EQ(atom_getfloat(&s.fconstrain[1]), 1000);
    EXPECT_EQ(atom_getfloat(&s.aconstrain[0]), 0.5);
    EXPECT_EQ(atom_getfloat(&s.aconstrain[1]), 2);
    EXPECT_EQ(atom_getfloat(&s.qconstrain[0]), 1);
    EXPECT_EQ(atom_getfloat(&s.qconstrain[1]), 4);
    EXPECT_EQ(s.freqlow, 100.f);
    EXPECT_EQ(s.freq, 100) << "40 Hz is brought up to the new minimum";
    // The default Q already lies within 1..4, so the new limits leave it alone.
    EXPECT_EQ(s.q, 2.5);
}

TEST(Constraints, NamedPairsOfTheCurrentSection)
{
    Box b;
    // The pair is ordered to 3..8 before it is applied, and the default Q of 2.5 is then raised to
    // 3.
    b.send("qconstrain 8 3");
    EXPECT_EQ(b.section(0).qlow, 3.f);
    EXPECT_EQ(b.section(0).qhigh, 8.f);
    EXPECT_EQ(b.section(0).q, 3);
    b.send("qconstrain");
    EXPECT_EQ(b.section(0).qlow, 0.0001f) << "no pair: unconstrained";
}

TEST(Setfilter, WholeRecord)
{
    Box b("@nfilters 2");
    b.take();
    // A record has 14 atoms: the index, four options, then frequency, gain and Q, and three pairs
    // of limits. It changes the saved state, hence the one notify, but sends nothing.
    b.send("setfilter 1 1 0 1 0 500. 2. 0.7 1000. 100. 0. 0. 0. 0.");
    std::vector<pello::Event> events = b.take();
    EXPECT_TRUE(outlet_lines(events).empty());
    EXPECT_EQ(count_kind(events, pello::Event::Kind::notify), 1);
    EXPECT_EQ(b.section(1).mode, 1);
    EXPECT_EQ(atom_getfloat(&b.section(1).fconstrain[0]), 1000) << "pairs are stored in the order given";
    // It asks for mode 2, so a record taken in spite of its missing last atom would show in the
    // mode.
    b.send("setfilter 1 2 0 1 0 500. 2. 0.7 1000. 100. 0. 0. 0.");
    EXPECT_EQ(b.section(1).mode, 1) << "13 atoms are ignored";
}

// A pair given maximum first bounds the section between its two numbers;
// the atoms stay as given. 0 at either end is no limit, not a number to
// order by.
TEST(Setfilter, APairGivenMaximumFirstStillBoundsBetweenItsNumbers)
{
    // In the last two rows 0 leaves one end open: "2000. 0." is a minimum of 2000, so 50 Hz rises
    // to it. Sorting the pair as numbers would make it 0..2000 and leave 50 Hz alone.
    struct Case {
        const char *pair;
        double freq, expected;
    } cases[] = {
        {"2000. 100.", 5000, 2000}, {"2000. 100.", 50, 100}, {"100. 2000.", 50, 100},
        {"2000. 0.", 50, 2000},     {"0. 100.", 5000, 100},
    };
    for (const Case &c : cases) {
        Box b;
        ASSERT_TRUE(b.send(std::string("setfilter 0 5 1 0 0 1000. 1. 1. ") + c.pair + " 0. 0. 0. 0."));
        // The frequency goes in by a second message, so the limits left by the record are tested
        // on a later change. to_string writes decimals, such as 5000.000000, so the atom is a
        // float.
        ASSERT_TRUE(b.send("setparams 0 " + std::to_string(c.freq) + " 1. 1."));
        EXPECT_EQ(b.section(0).freq, c.expected) << c.pair << " at " << c.freq;
        std::vector<t_atom> a = atoms(c.pair);
        EXPECT_EQ(atom_getfloat(&b.section(0).fconstrain[0]), atom_getfloat(&a[0])) << c.pair;
        EXPECT_EQ(atom_getfloat(&b.section(0).fconstrain[1]), atom_getfloat(&a[1])) << c.pair;
    }
    Box b;
    // The same holds for the other two pairs: gain 50 is held to the 8 of "8. 0.5", and Q 50 to
    // the 4 of "4. 0.25". The frequency pair of zeros sets no limit.
    ASSERT_TRUE(b.send("setfilter 0 5 1 0 0 1000. 50. 50. 0. 0. 8. 0.5 4. 0.25"));
    EXPECT_EQ(b.section(0).gain, 8);
    EXPECT_EQ(b.section(0).q, 4);
}

// A focus or selection beyond the bank, left by any route that shrinks it,
// is cleared, and the edited section is brought inside the bank.
TEST(Shrinking, AFocusBeyondTheBankIsClearedByEveryRoute)
{
    // The routes shrink the bank to one section by different code: by count, by loading five
    // coefficients, and by restoring a saved value of one record.
    struct Case {
        const char *route;
    } cases[] = {{"nfilters 1"}, {"cascade 1. 0. 0. 0. 0."}, {"setvalueof"}};
    for (const Case &c : cases) {
        Box b("@nfilters 3");
        ASSERT_TRUE(b.send("params 2 2000. 8. 2."));
        ASSERT_TRUE(b.set("edit_filter", "2"));
        ASSERT_TRUE(b.send("selectfilt 2"));
        // The starting state is asserted, since a focus that was never set would also be null
        // after the shrink and prove nothing.
        ASSERT_EQ(b.x->focus, &b.section(2));
        // Restoring a value is a call by the host and not a message, so it can't go through
        // send(). Its list is the section count followed by one record.
        if (std::string(c.route) == "setvalueof")
            ASSERT_TRUE(pello::setvalueof(b.ob(), atoms("1 0 5 1 0 0 40. 1. 2.5")));
        else
            ASSERT_TRUE(b.send(c.route));
        EXPECT_EQ(b.x->nfilters, 1) << c.route;
        EXPECT_EQ(b.x->focus, nullptr) << c.route;
        EXPECT_EQ(b.x->selected, 0) << c.route;
        EXPECT_EQ(b.x->editindex, 0) << c.route;
        std::vector<t_atom> edited = b.get("edit_filter");
        ASSERT_EQ(edited.size(), 1u);
        EXPECT_EQ(atom_getlong(&edited[0]), 0) << c.route;
    }
    // A focus still inside the bank stays.
    Box b("@nfilters 3");
    ASSERT_TRUE(b.send("selectfilt 1"));
    // Ten numbers load two sections, so section 1 is the last one inside the bank, the edge case
    // for keeping the focus.
    ASSERT_TRUE(b.send("cascade 1. 0. 0. 0. 0. 1. 0. 0. 0. 0."));
    EXPECT_EQ(b.x->focus, &b.section(1));
}

// link A B ... puts B ... into A's group with their ratios to A, unlink
// gives each its own group again; neither sends anything.
TEST(Links, LinkAndUnlinkMakeGroupsWithRatiosToTheFirst)
{
    Box b("@nfilters 4");
    ASSERT_TRUE(b.send("params 40. 1. 2. 80. 2. 1. 120. 3. 4. 160. 1. 1."));
    b.take();
    // The first index is the reference, even though it isn't the lowest. Against section 1 (80 Hz,
    // gain 2, Q 1), section 0 gets 40 / 80 = 0.5, 1 / 2 = 0.5 and 2 / 1 = 2, and section 2 gets
    // 120 / 80 = 1.5.
    ASSERT_TRUE(b.send("link 1 0 2"));
    std::vector<pello::Event> events = b.take();
    EXPECT_TRUE(outlet_lines(events).empty());
    EXPECT_EQ(count_kind(events, pello::Event::Kind::notify), 1);
    EXPECT_EQ(b.section(0).group, b.section(1).group);
    EXPECT_EQ(b.section(2).group, b.section(1).group);
    EXPECT_NE(b.section(3).group, b.section(1).group);
    EXPECT_EQ(b.section(0).freqratio, 0.5);
    EXPECT_EQ(b.section(0).gainratio, 0.5);
    EXPECT_EQ(b.section(0).qratio, 2);
    EXPECT_EQ(b.section(2).freqratio, 1.5);
    // The frequency inlet moves the group by those ratios.
    ASSERT_TRUE(b.send("whichfilt 1"));
    // Section 1 had to be made current first, because the inlet acts on the current section. The
    // followers become 100 * 0.5 = 50 and 100 * 1.5 = 150.
    ASSERT_TRUE(b.send("100.", 5));
    EXPECT_EQ(b.section(0).freq, 50);
    EXPECT_EQ(b.section(2).freq, 150);
    EXPECT_EQ(b.section(3).freq, 160);
    ASSERT_TRUE(b.send("unlink 2"));
    EXPECT_NE(b.section(2).group, b.section(1).group);
    EXPECT_EQ(b.section(0).group, b.section(1).group);
    // Section 0 still follows with 200 * 0.5 = 100, so unlinking one member leaves the rest of the
    // group as it was.
    ASSERT_TRUE(b.send("200.", 5));
    EXPECT_EQ(b.section(0).freq, 100);
    EXPECT_EQ(b.section(2).freq, 150) << "unlinked, it stays";
    // Section 0 starts in group 0, "no group yet": linking to it gives the
    // group a fresh number, which a press on section 0 then keeps.
    Box c("@nfilters 2");
    ASSERT_TRUE(c.send("link 0 1"));
    EXPECT_GE(c.section(0).group, 24);
    EXPECT_EQ(c.section(1).group, c.section(0).group);
}

TEST(Cascade, LoadsWholeSections)
{
    // Five numbers make a section. Of 12 the last two are dropped, 125 would make 25 sections and
    // stops at 24, and 4 change nothing, so the section count in that row isn't read.
    struct Case {
        int atoms, sections;
    } cases[] = {{12, 2}, {4, 1}, {125, 24}, {5, 1}};
    for (const Case &c : cases) {
        Box b("@nfilters 3");
        std::string msg = "cascade";
        // Each number equals its position, so the last b2 tells how far loading went: 9 for two
        // sections and 119 for 24.
        for (int i = 0; i < c.atoms; ++i)
            msg += " " + std::to_string(i) + ".";
        b.take();
        b.send(msg);
        std::vector<std::string> out = b.outputs();
        if (c.atoms < 5) {
            EXPECT_EQ(b.x->nfilters, 3);
            EXPECT_TRUE(out.empty());
            continue;
        }
        EXPECT_EQ(b.x->nfilters, c.sections) << c.atoms;
        ASSERT_EQ(out.size(), 1u);
        const t_filtersection &last = b.section(c.sections - 1);
        // The loaded sections become display sections, which keep the given coefficients instead
        // of having them designed from frequency, gain and Q.
        EXPECT_EQ(last.mode, MODE_DISPLAY);
        EXPECT_EQ(last.b2, 5.0 * c.sections - 1);
        EXPECT_EQ(b.x->coefflist[5 * c.sections - 1].w.w_float, 5.0 * c.sections - 1);
    }
}

TEST(Cascade, ListAtTheLeftInlet)
{
    Box b;
    b.take();
    b.send("set 1 0 0 0 0 1 0 0 0 0");
    EXPECT_EQ(b.x->nfilters, 2);
    EXPECT_TRUE(b.outputs().empty()) << "set loads without sending";
    b.send("1 0 0 0");
    EXPECT_EQ(b.x->nfilters, 2) << "fewer than five atoms are ignored";
    // A shorter list also shrinks the bank, here from two sections to one.
    b.send("0.5 0 0 0 0");
    EXPECT_EQ(b.x->nfilters, 1);
    EXPECT_EQ(b.section(0).a0, 0.5);
}

TEST(Highorder, StoresTheTransferFunction)
{
    Box b("@nfilters 2");
    b.take();
    // The symbol keeps its place as a 0, so the numbers after it stay in their positions. Seven
    // atoms give a count of 3, yet the seventh is stored too.
    b.send("highorder 1 0.5 foo 1 -0.5 0.25 7");
    EXPECT_EQ(b.x->hoactive, 1);
    EXPECT_EQ(b.x->hocount, 3);
    EXPECT_EQ(b.x->hocoefs[1], 0.5);
    EXPECT_EQ(b.x->hocoefs[2], 0) << "a symbol stores 0";
    EXPECT_EQ(b.x->hocoefs[6], 7);
    EXPECT_EQ(b.section(0).mode, MODE_DISPLAY);
    EXPECT_EQ(b.section(1).mode, MODE_DISPLAY);
    // The sections in use turn to display; this one lies outside nfilters and keeps its type.
    EXPECT_EQ(b.section(2).mode, MODE_PEAKNOTCH);
    EXPECT_TRUE(outlet_lines(b.take()).empty());
    std::string many = "highorder";
    for (int i = 0; i < 120; ++i)
        many += " 1";
    b.send(many);
    // By the proportion above, 120 atoms would give a count of about 60, so 49 shows a ceiling.
    EXPECT_EQ(b.x->hocount, 49);
}

TEST(Switches, DisplayAndDragScales)
{
    Box b;
    // One box runs through the rows, so each row expects what the earlier ones left. "scale" and
    // "spectrum" without a number keep the last value. The drag scales take floats and ignore
    // integers: "mouse 2" changes nothing, "mouse 2." sets hscale, and "mousescale 0.5 3" sets
    // hscale alone. An unknown message is accepted and still redraws.
    struct Case {
        const char *msg;
        int logfreq, phasespect;
        float hscale, vscale;
    } cases[] = {
        {"lin 1 2", 0, 0, 1, 1}, {"log", 1, 0, 1, 1}, {"scale 7", 7, 0, 1, 1}, {"scale", 7, 0, 1, 1},
        {"log2", 1, 0, 1, 1}, {"phase", 1, 1, 1, 1}, {"spectrum 3", 1, 3, 1, 1}, {"spectrum", 1, 3, 1, 1},
        {"amp", 1, 0, 1, 1}, {"mouse 2", 1, 0, 1, 1}, {"mouse 2.", 1, 0, 2, 1},
        {"mousescale 0.5 3", 1, 0, 0.5, 1}, {"mousescale 1. 0.25", 1, 0, 1, 0.25}, {"whatever 1 2", 1, 0, 1, 0.25},
    };
    for (const Case &c : cases) {
        b.take();
        EXPECT_TRUE(b.send(c.msg));
        EXPECT_EQ(b.x->logfreq, c.logfreq) << c.msg;
        EXPECT_EQ(b.x->phasespect, c.phasespect) << c.msg;
        EXPECT_EQ(b.x->hscale, c.hscale) << c.msg;
        EXPECT_EQ(b.x->vscale, c.vscale) << c.msg;
        std::vector<pello::Event> events = b.take();
        EXPECT_EQ(count_kind(events, pello::Event::Kind::redraw), 1) << c.msg;
        EXPECT_TRUE(outlet_lines(events).empty()) << c.msg;
    }
}

TEST(Loading, LoadbangAndDone)
{
    Box b;
    b.take();
    EXPECT_TRUE(pello::send(b.ob(), 0, gensym("loadbang"), {}) == false) << "a private method is the host's to call";
    // Called directly, because send() has just refused to deliver it.
    tavlin_loadbang(b.x);
    EXPECT_TRUE(b.outputs().empty()) << "autoout 0 sends nothing";
    b.set("autoout", "1");
    b.take();
    tavlin_loadbang(b.x);
    std::vector<pello::Event> events = b.take();
    // Five parameter lines for the one section and the coefficient list. Loading must not count as
    // a change to the patch, hence no notify below.
    EXPECT_EQ(outlet_lines(events).size(), 6u);
    EXPECT_EQ(count_kind(events, pello::Event::Kind::notify), 0);
    // The load binding outlasts loadbang and is released by "done", which also sends the six lines
    // once more.
    EXPECT_EQ(gensym("#X")->thing, b.x);
    b.send("done");
    EXPECT_EQ(gensym("#X")->thing, nullptr);
    EXPECT_EQ(b.outputs().size(), 6u);
}

}  // namespace

namespace {

// A display section is never clamped, so it can hold a gain of 0; ratios
// taken to it are infinite, and a display follower would then be sent
// infinity. The follower stays where it is instead.
TEST(Numbers, InfiniteRatiosLeaveDisplayFollowersAlone)
{
    Box b("@nfilters 2");
    for (int i = 0; i < 2; ++i) {
        b.section(i).group = 0;
        b.section(i).mode = MODE_DISPLAY;
        b.section(i).displaydot = 1;
    }
    b.section(0).gain = 0;
    b.section(0).freq = 0;
    b.section(1).gain = 2;
    // Choosing section 0 takes the ratios to it: gain 2 / 0 and frequency 60 / 0, both infinite.
    // The isinf check confirms that the case has really been set up.
    b.send("whichfilt 0");
    EXPECT_TRUE(std::isinf(b.section(1).gainratio));
    b.take();
    // Frequency, gain and Q are each driven through their inlet, and the gain again through the
    // edit_amp attribute, which is a separate path to the same followers.
    for (long inlet : {5L, 6L, 7L})
        b.send("3.", inlet);
    b.set("edit_amp", "4.");
    EXPECT_EQ(b.section(1).gain, 2);
    EXPECT_EQ(b.section(1).freq, 60);
    for (const pello::Event &e : b.take())
        for (const t_atom &a : e.atoms)
            EXPECT_TRUE(a.type != ATOM_FLOAT || std::isfinite(a.w.w_float)) << "outlet " << e.outlet;
}

// Index 24 is one past the bank. Every message that takes an index clamps
// it to 23 or skips it, and touches no other section, no entry of the
// coefficient list but section 23's, and nothing after the bank.
TEST(Indices, OnePastTheBankReachesOnlyTheLastSection)
{
    // A function marks an index that is clamped, and it checks a value section 23 did not hold
    // before. A null pointer marks an index that is skipped: clamping it would set 1000 Hz, or let
    // "flat" reset the gain of 4.
    struct Case {
        const char *message;
        bool (*changed)(const t_filtersection &);  // section 23 after it; null: skipped, nothing changes
    } cases[] = {
        {"mode 24 1", [](const t_filtersection &s) { return s.mode == MODE_LOWPASS; }},
        {"gainmode 24 0", [](const t_filtersection &s) { return s.gainmode == 0; }},
        {"analog 24 1", [](const t_filtersection &s) { return s.analog == 1; }},
        {"displaydot 24 1", [](const t_filtersection &s) { return s.displaydot == 1; }},
        {"options 24 2 1 0 0", [](const t_filtersection &s) { return s.mode == MODE_HIGHPASS; }},
        {"setoptions 24 3 1 0 0", [](const t_filtersection &s) { return s.mode == MODE_BANDPASS; }},
        {"constraints 24 100 200 0 0 0 0", [](const t_filtersection &s) { return s.freqlow == 100; }},
        {"setconstraints 24 0 0 2 3 0 0", [](const t_filtersection &s) { return s.amplow == 2 && s.gain == 3; }},
        {"setfilter 24 1 1 0 0 1000 1 1 0 0 0 0 0 0",
         [](const t_filtersection &s) { return s.mode == MODE_LOWPASS && s.freq == 1000; }},
        {"params 24 1000 2 3", nullptr},
        {"flat 24", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Box b("@nfilters 24");
        b.section(23).gain = 4;  // so that flat would show
        // The gain was written directly, so section 23 is designed before the copies are made.
        // Otherwise the copies would hold coefficients that don't match its gain.
        tavlin_update(b.x, 23, 0, 0);
        t_filtersection before[TAVLIN_SECTIONS];
        t_atom list[TAVLIN_COEFFS];
        std::memcpy(before, b.x->bank, sizeof before);
        std::memcpy(list, b.x->coefflist, sizeof list);
        int32_t editindex = b.x->editindex;
        ASSERT_TRUE(b.send(c.message));
        for (int i = 0; i < 23; ++i)
            EXPECT_EQ(std::memcmp(&b.x->bank[i], &before[i], sizeof before[i]), 0) << "section " << i;
        // Entries 0 to 114 belong to sections 0 to 22. Section 23's own five are left out, since a
        // clamped message may redesign them.
        EXPECT_EQ(std::memcmp(b.x->coefflist, list, 5 * 23 * sizeof list[0]), 0);
        EXPECT_EQ(b.x->editindex, editindex);
        if (c.changed)
            EXPECT_TRUE(c.changed(b.section(23)));
        else
            EXPECT_EQ(std::memcmp(&b.x->bank[23], &before[23], sizeof before[23]), 0);
    }
}

}  // namespace
