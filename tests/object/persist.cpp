// What the box keeps with a saved patcher and gives back when it is opened,
// the legacy creation arguments, presets, the stored-value vector and the
// import of filter-design dictionaries.
#include <memory>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

using pello::Event;

// Single precision, the form in which every saved number is written.
double single(double v) { return static_cast<float>(v); }

// The number goes through an atom and format_atom, so an expected text is rounded and spelled by
// the same steps as the lines it is compared with. A literal such as "2.2" would tie the test to
// one way of printing.
std::string single_text(double v)
{
    t_atom a;
    atom_setfloat(&a, single(v));
    return pello::format_atom(a);
}

// Owns the dictionary and frees it at the end of the scope. Copying is deleted because two owners
// would free the same object twice.
struct Dict {
    t_dictionary *d;
    explicit Dict(t_dictionary *dict) : d(dict) {}
    ~Dict() { freeobject(reinterpret_cast<t_object *>(d)); }
    Dict(const Dict &) = delete;
    Dict &operator=(const Dict &) = delete;

    // Returns a copy of the atoms, so the result stays valid after the dictionary is freed. A key
    // that cannot be read gives an empty vector; check the size before indexing when the key may
    // be absent.
    std::vector<t_atom> operator[](const char *key) const
    {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(key), &ac, &av) != RESULT_OK)
            return {};
        return std::vector<t_atom>(av, av + ac);
    }
    // Keeps the order in which dictionary_keys gives the keys. The legacy test compares whole
    // vectors, so there the order counts as well as the names.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (t_symbol *k : pello::dictionary_keys(d))
            out.emplace_back(k->name);
        return out;
    }
};

// A box made from what another box saves, as opening a patcher does.
t_tavlin *reopen(Box &b)
{
    // The dictionary is freed when this function returns, after the new box has been built from
    // it. The box belongs to the caller, who ends it with free_box.
    Dict saved(pello::saved_dictionary(b.ob()));
    return reinterpret_cast<t_tavlin *>(pello::new_box_from_dictionary("tavlin~", saved.d));
}

int count(const std::vector<Event> &events, Event::Kind kind)
{
    // The comparison gives 0 or 1, so adding it counts the matching events.
    int n = 0;
    for (const Event &e : events)
        n += e.kind == kind;
    return n;
}

// ---- saving in the patcher ------------------------------------------------------------------

// Link, save, open, drag: the opened box sends for a drag what the box it
// was saved from sends for the same drag, its linked section following.
TEST(Save, ALinkedBankDragsTheSameAfterASaveAndOpen)
{
    // The params message below gives a frequency, a gain and a Q for each of the three sections,
    // starting with section 0.
    Box b("@nfilters 3");
    // Numbers that single precision holds exactly, so that the save keeps them.
    ASSERT_TRUE(b.send("params 100. 1. 2. 400. 2. 4. 1000. 0.5 1."));
    ASSERT_TRUE(b.send("link 0 2"));
    t_tavlin *x = reopen(b);
    ASSERT_TRUE(x);
    // Drags the given box but reads the output through b, which also collects what the reopened
    // box sends. The take() at the start clears earlier events, so that the second drag is not
    // compared together with leftovers of the first.
    auto drag = [&](t_object *box) {
        b.take();
        // Section 0's handle lies about X(100) = 346 N(100 / 20000) - 90 = 57.7.
        pello::mouse_event(box, pello::MouseEvent::down, 58, 60);
        pello::mouse_event(box, pello::MouseEvent::drag, 58, 60);
        pello::mouse_event(box, pello::MouseEvent::drag, 88, 40);
        pello::mouse_event(box, pello::MouseEvent::up, 88, 40);
        return b.outputs();
    };
    // The declarators are evaluated from left to right, so the original box is dragged first. Both
    // boxes start from the same bank, since the reopened one was made before either drag.
    std::vector<std::string> before = drag(b.ob()), after = drag(&x->box.ob);
    // Two silent boxes would also compare equal; this makes sure that the drag sent something.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before);
    EXPECT_GT(x->bank[0].freq, 100);
    // The link keeps the ratio of the frequencies, 1000 / 100 = 10, while the drag to the right
    // raises section 0.
    EXPECT_DOUBLE_EQ(x->bank[2].freq, 10 * x->bank[0].freq) << "section 2 follows";
    EXPECT_EQ(x->bank[1].freq, 400) << "section 1 does not";
    pello::free_box(&x->box.ob);
}

// A vector of section records alone, as older boxes give, sets what the
// records hold and leaves the coefficients of display sections, the
// high-order data and the groups as they were.
TEST(Value, AVectorOfRecordsAloneLeavesWhatItDoesNotHold)
{
    Box b;
    ASSERT_TRUE(b.send("cascade 0.5 0.1 0.2 -0.3 0.4 1. 0. 0. 0. 0."));
    ASSERT_TRUE(b.send("sethighorder 0 1 0 2. 1."));
    ASSERT_TRUE(b.send("link 0 1"));
    // The count 2 is followed by two records of eight atoms: section, mode, gainmode, analog,
    // displaydot, frequency, gain and Q. There is no place in them for coefficients, high-order
    // data or groups, so the checks below expect those as the three messages above left them.
    // Section 1 going to 1000 shows that the records were read.
    ASSERT_TRUE(pello::setvalueof(b.ob(), atoms("2 0 0 1 0 0 40. 1. 2.5 1 0 1 0 0 1000. 2. 0.5")));
    EXPECT_EQ(b.section(1).freq, 1000);
    EXPECT_EQ(b.section(0).a0, 0.5);
    EXPECT_EQ(b.section(0).b2, 0.4);
    EXPECT_EQ(b.x->hocount, 1);
    EXPECT_EQ(b.x->hocoefs[0], 2);
    EXPECT_EQ(b.section(1).group, b.section(0).group);
}

// A display section's coefficients are its whole state; they come back
// with the patcher, the stored value and a preset, each into a new box.
TEST(Save, DisplaySectionsKeepTheirCoefficientsInEverySavedForm)
{
    Box b;
    ASSERT_TRUE(b.send("cascade 0.5 0.1 0.2 -0.3 0.4"));
    ASSERT_TRUE(b.send("0.7", 0));  // a0 typed into its inlet
    const char *expected = "0 list 0.7 0.1 0.2 -0.3 0.4";
    t_tavlin *x = reopen(b);
    ASSERT_TRUE(x);
    // Clears what setting up both boxes has sent, so the list after the bang is the sole output
    // compared. The bang goes to the reopened box, yet its output is read through b.
    b.take();
    pello::send(&x->box.ob, 0, gensym("bang"), {});
    EXPECT_EQ(b.outputs(), std::vector<std::string>{expected}) << "patcher";
    pello::free_box(&x->box.ob);

    std::optional<std::vector<t_atom>> value = pello::getvalueof(b.ob());
    ASSERT_TRUE(value);
    // A new box has none of these coefficients, so the list it sends must come from the stored
    // value. Sending it back to b would prove nothing, as b holds them already.
    Box v;
    ASSERT_TRUE(pello::setvalueof(v.ob(), *value));
    v.take();
    v.send("bang");
    EXPECT_EQ(v.outputs(), std::vector<std::string>{expected}) << "stored value";

    Dict preset(pello::store_preset(b.ob()));
    Box p;
    pello::recall_preset(p.ob(), preset.d);
    p.take();
    p.send("bang");
    EXPECT_EQ(p.outputs(), std::vector<std::string>{expected}) << "preset";
}

// A saved record has 14 atoms: section, mode, gainmode, analog and displaydot as longs, then
// frequency, gain, Q and the low and high limits of these three as floats. Three sections give 3 *
// 14 = 42 atoms. Record k starts at atom 14 * k and holds section 2 - k, so section 0 is the last,
// at atom 28.
TEST(Save, RecordsStandHighestSectionFirstWithSinglePrecisionNumbers)
{
    Box b("@nfilters 3");
    // Section 2: a lowpass with gain, frequency and Q that float32 cannot hold exactly.
    ASSERT_TRUE(b.send("setfilter 2 1 1 1 1 1234.5678 3.3 0.7 100 2000.1 0.5 4 0.3 9"));
    Dict saved(pello::saved_dictionary(b.ob()));
    std::vector<t_atom> n = saved["nfilters"];
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].type, ATOM_LONG);
    EXPECT_EQ(n[0].w.w_long, 3);

    std::vector<t_atom> r = saved["setfilter"];
    ASSERT_EQ(r.size(), 42u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r[14 * k].w.w_long, 2 - k) << "record " << k << " is section " << 2 - k;
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(r[14 * k + i].type, i < 5 ? ATOM_LONG : ATOM_FLOAT) << "record " << k << " atom " << i;
    }
    // The comparison is exact, so values that float32 cannot hold go through single() first. 100,
    // 0.5, 4 and 9 are exact in either precision and stand as they are.
    const double expected[] = {2, 1, 1, 1, 1, single(1234.5678), single(3.3), single(0.7),
                               100, single(2000.1), 0.5, 4, single(0.3), 9};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(atom_getfloat(&r[i]), expected[i]) << "atom " << i;
    // Section 0 keeps its creation state: a peaknotch at 40 Hz with every limit "<none>", saved as 0.
    const double defaults[] = {0, 5, 1, 0, 0, 40, 1, 2.5, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(atom_getfloat(&r[28 + i]), defaults[i]) << "atom " << i;
}

TEST(Save, TwentyFourSectionsSave336Atoms)
{
    Box b("@nfilters 24");
    Dict saved(pello::saved_dictionary(b.ob()));
    // 24 sections of 14 atoms make 336. The first atom is 23 because the highest section is
    // written first.
    EXPECT_EQ(saved["setfilter"].size(), 336u);
    EXPECT_EQ(atom_getlong(&saved["setfilter"][0]), 23);
}

TEST(Save, ReopenKeepsEverySectionFieldAndConstraint)
{
    Box b("@nfilters 4");
    ASSERT_TRUE(b.send("setfilter 0 3 1 1 0 1234.5678 2.2 3.3 100 2000 0.5 4 0.25 8"));
    ASSERT_TRUE(b.send("setfilter 1 0 0 0 1 77.7 0.3 0.9 0 0 0 0 0 0"));
    ASSERT_TRUE(b.send("setfilter 2 7 0 1 0 5000.5 4.5 0.8 0 0 0 0 0 0"));
    ASSERT_TRUE(b.send("setfilter 3 12 1 0 0 300 1 1 0 0 0 0 0 0"));  // a type code beyond the table stays
    // The limits enclose what section 2 already has: 5000.5 lies in 20 to 10000, 4.5 in 0.1 to 10
    // and 0.8 in 0.5 to 2. The test is thus about keeping limits and not about clamping.
    ASSERT_TRUE(b.send("constraints 2 20 10000 0.1 10 0.5 2"));
    t_tavlin *x = reopen(b);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->nfilters, 4);
    for (int i = 0; i < 4; ++i) {
        const t_filtersection &was = b.section(i), &now = x->bank[i];
        EXPECT_EQ(now.mode, was.mode) << i;
        EXPECT_EQ(now.gainmode, was.gainmode) << i;
        EXPECT_EQ(now.analog, was.analog) << i;
        EXPECT_EQ(now.displaydot, was.displaydot) << i;
        // Frequency, gain and Q are expected in the rounded form that the save writes, as values
        // like 1234.5678 and 2.2 change when cut to single precision.
        EXPECT_EQ(now.freq, single(was.freq)) << i;
        EXPECT_EQ(now.gain, single(was.gain)) << i;
        EXPECT_EQ(now.q, single(was.q)) << i;
        EXPECT_EQ(now.freqlow, was.freqlow) << i;
        EXPECT_EQ(now.freqhigh, was.freqhigh) << i;
        EXPECT_EQ(now.amplow, was.amplow) << i;
        EXPECT_EQ(now.amphigh, was.amphigh) << i;
        EXPECT_EQ(now.qlow, was.qlow) << i;
        EXPECT_EQ(now.qhigh, was.qhigh) << i;
    }
    EXPECT_EQ(x->bank[3].mode, 12);
    EXPECT_EQ(x->bank[2].freqlow, 20.f);
    EXPECT_EQ(x->bank[2].qhigh, 2.f);
    pello::free_box(&x->box.ob);
}

TEST(Save, UnconstrainedSectionReopensUnconstrainedAndGroupsSurvive)
{
    Box b("@nfilters 4");
    // The groups are compared with one another below and not with fixed numbers: what must survive
    // is which sections belong together, not how a group is numbered.
    ASSERT_TRUE(b.send("link 2 0 1"));
    t_tavlin *x = reopen(b);
    ASSERT_TRUE(x);
    EXPECT_NE(x->bank[3].group, x->bank[0].group) << "section 3 stays on its own";
    // Between 16384 and 32768 neighbouring float32 values are 2^-9 = 0.001953125 apart, and 22050
    // - 0.001953125 = 22049.998046875.
    const float nyq = 22049.998046875f;  // the largest float32 below 22050
    for (int i = 0; i < 3; ++i) {
        const t_filtersection &s = x->bank[i];
        EXPECT_EQ(s.group, x->bank[0].group) << "sections 0, 1 and 2 are linked again";
        // A limit exists in two forms: the working bound used here and the atom in fconstrain. A
        // saved 0 means no limit, so the working bounds open to their widest values while the atom
        // stays 0. Taking the 0 as a real upper bound would leave no room for the section's
        // values.
        EXPECT_EQ(s.freqlow, 0.0001f);
        EXPECT_EQ(s.freqhigh, nyq);
        EXPECT_EQ(s.amplow, 0.0001f);
        EXPECT_EQ(s.amphigh, 10000.f);
        EXPECT_EQ(s.qlow, 0.0001f);
        EXPECT_EQ(s.qhigh, nyq);
        // The limit reads back as 0, which the inspector shows as no limit.
        EXPECT_EQ(s.fconstrain[0].type, ATOM_FLOAT);
        EXPECT_EQ(s.fconstrain[0].w.w_float, 0);
    }
    t_atom *av = nullptr;
    long ac = 0;
    t_symbol *edit_minfreq = gensym("edit_minfreq");
    // With ac at 0 and av null the call allocates the result itself. The memory is then the
    // caller's, hence the sysmem_freeptr after the last use of av.
    ASSERT_EQ(object_attr_getvalueof(&x->box.ob, edit_minfreq, &ac, &av), RESULT_OK);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->name, "<none>");
    sysmem_freeptr(av);
    pello::free_box(&x->box.ob);
}

TEST(Save, SavedAttributesComeBack)
{
    Box b("@nfilters 2 @logfreq 0 @range 0.125 8 @autoout 1 @domain 30 15000");
    t_tavlin *x = reopen(b);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->nfilters, 2);
    EXPECT_EQ(x->logfreq, 0);
    EXPECT_EQ(x->range[0], 0.125f);
    EXPECT_EQ(x->range[1], 8.f);
    EXPECT_EQ(x->autoout, 1);
    EXPECT_EQ(x->domain[0], 30.f);
    EXPECT_EQ(x->domain[1], 15000.f);
    pello::free_box(&x->box.ob);
}

// ---- the old text form's creation arguments ----------------------------------------------

TEST(Legacy, ArgumentCountDecidesTheKeys)
{
    // Atoms 0 to 3 are the rectangle, 4 and 5 (the two 9s) go to no key, 6 and 7 are the domain, 8
    // and 9 the range, 10 is autoout, 11 logfreq, and the last five are the remaining flags. A
    // pair needs both its atoms: with 7 atoms the domain has just its lower end and gets no key,
    // with 8 it is there.
    const char *all = "10.7 20 300 150 9 9 30. 15000 0.125 8. 1 0 0 1 1 0 0";
    struct Case {
        int atoms;
        std::vector<std::string> keys;
    } cases[] = {
        {3, {}},
        {4, {"patching_rect"}},
        {7, {"patching_rect"}},
        {8, {"patching_rect", "domain"}},
        {10, {"patching_rect", "domain", "range"}},
        {12, {"patching_rect", "domain", "range", "autoout", "logfreq"}},
        {17, {"patching_rect", "domain", "range", "autoout", "logfreq", "logamp", "phasespect", "fullspect",
              "numdisplay", "dbdisplay"}},
    };
    // No Box is made in this test, so the class is registered by hand before its name is used.
    register_tavlin();
    for (const Case &c : cases) {
        std::vector<t_atom> args = atoms(all);
        // Shortens a fresh copy of the 17 atoms to the length under test; the cases do not affect
        // one another.
        args.resize(static_cast<size_t>(c.atoms));
        Dict d(pello::legacy_dictionary("tavlin~", args));
        ASSERT_TRUE(d.d);
        EXPECT_EQ(d.keys(), c.keys) << c.atoms << " atoms";
    }
}

TEST(Legacy, TwelveAtomsGiveTheirValues)
{
    register_tavlin();
    Dict d(pello::legacy_dictionary("tavlin~", atoms("10.7 20 300 150 9 9 30. 15000 0.125 8. 1 0")));
    // The rectangle as longs; the pairs as they stand.
    EXPECT_EQ(pello::format_atoms(d["patching_rect"]), "10 20 300 150");
    EXPECT_EQ(d["patching_rect"][0].type, ATOM_LONG);
    EXPECT_EQ(pello::format_atoms(d["domain"]), "30. 15000");
    EXPECT_EQ(pello::format_atoms(d["range"]), "0.125 8.");
    EXPECT_EQ(pello::format_atoms(d["autoout"]), "1");
    EXPECT_EQ(pello::format_atoms(d["logfreq"]), "0");
    // A box made from it takes them as attributes.
    t_tavlin *x = reinterpret_cast<t_tavlin *>(pello::new_box_from_dictionary("tavlin~", d.d));
    ASSERT_TRUE(x);
    EXPECT_EQ(pello::box_rect(&x->box.ob).width, 300);
    EXPECT_EQ(x->domain[0], 30.f);
    EXPECT_EQ(x->range[1], 8.f);
    EXPECT_EQ(x->autoout, 1);
    EXPECT_EQ(x->logfreq, 0);
    pello::free_box(&x->box.ob);
}

// ---- the stored-value vector ------------------------------------------------------------

TEST(StoredValue, TwentyFourSectionsGive193AtomsInAscendingOrder)
{
    Box b("@nfilters 24");
    ASSERT_TRUE(b.send("setfilter 5 2 0 1 1 1234.5678 1 0.7 0 0 0 0 0 0"));
    std::optional<std::vector<t_atom>> v = pello::getvalueof(b.ob());
    ASSERT_TRUE(v);
    // One atom for the count and eight for a section: 1 + 24 * 8 = 193. Limits are not part of
    // these records, and the sections ascend, unlike in the saved patcher.
    ASSERT_EQ(v->size(), 193u);
    EXPECT_EQ((*v)[0].type, ATOM_LONG);
    EXPECT_EQ((*v)[0].w.w_long, 24);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ((*v)[1 + 8 * k].w.w_long, k);
    // Section 5 starts after the count and five records, at atom 1 + 8 * 5 = 41.
    const t_atom *r = v->data() + 1 + 8 * 5;
    const double expected[] = {5, 2, 0, 1, 1, single(1234.5678), 1, single(0.7)};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r[i].type, i < 5 ? ATOM_LONG : ATOM_FLOAT) << i;
        EXPECT_EQ(atom_getfloat(&r[i]), expected[i]) << i;
    }
}

TEST(StoredValue, PreallocatedMemoryIsRefused)
{
    Box b;
    t_atom mine[4];
    long ac = 4;
    t_atom *av = mine;
    // A non-null av with a count of 4 is taken as memory supplied by the caller. The call fails
    // with one error and leaves the pointer alone.
    EXPECT_EQ(tavlin_getvalueof(b.x, &ac, &av), -1);
    EXPECT_EQ(av, mine);
    std::vector<Event> events = b.take();
    ASSERT_EQ(count(events, Event::Kind::error), 1);
    EXPECT_EQ(events[0].text, "cannot use pre-allocated memory with getvalueof");
    EXPECT_EQ(events[0].box, b.ob());
    // Without somewhere to put the result there is nothing to do.
    EXPECT_EQ(tavlin_getvalueof(b.x, nullptr, &av), 0);
    EXPECT_EQ(tavlin_getvalueof(b.x, &ac, nullptr), 0);
    EXPECT_TRUE(b.take().empty());
}

TEST(StoredValue, ShortVectors)
{
    // A record counts when all its eight atoms are there. The third case has seven after the
    // count, so section 0 stays at 40; in the fourth, section 1 gets 500 and the four atoms left
    // over are dropped. In the last, the count 0 becomes 1 and the index 30 becomes 23, which sets
    // a section beyond the count in use. The bank keeps values for all 24 sections whatever the
    // count.
    struct Case {
        const char *value;
        int nfilters;
        double freq0, freq1, freq23;  // afterwards
    } cases[] = {
        {"3", 3, 40, 60, 15920},                        // the count alone
        {"3 0 5 1 0 0 100. 1. 2.", 3, 100, 60, 15920},  // one whole record
        {"3 0 5 1 0 0 100. 1.", 3, 40, 60, 15920},      // one atom short of a record
        {"2 1 5 1 0 0 500. 1. 2. 0 5 1 0", 2, 40, 500, 15920},  // a trailing partial record
        {"0 30 5 1 0 0 700. 1. 2.", 1, 40, 60, 700},    // count and index clamped
    };
    for (const Case &c : cases) {
        Box b("@nfilters 2");
        ASSERT_TRUE(pello::setvalueof(b.ob(), atoms(c.value)));
        EXPECT_EQ(b.x->nfilters, c.nfilters) << c.value;
        EXPECT_EQ(b.section(0).freq, c.freq0) << c.value;
        EXPECT_EQ(b.section(1).freq, c.freq1) << c.value;
        EXPECT_EQ(b.section(23).freq, c.freq23) << c.value;
        std::vector<Event> events = b.take();
        // Restoring a value sends the bank but must not report a modification.
        EXPECT_GT(count(events, Event::Kind::outlet), 0) << c.value << ": the bank is sent";
        EXPECT_EQ(count(events, Event::Kind::notify), 0) << c.value << ": no modification notice";
    }
}

TEST(StoredValue, RecordsSetTypesButNotConstraints)
{
    Box b("@nfilters 2");
    ASSERT_TRUE(b.send("constraints 1 100 1000 0.5 2 1 4"));
    // The record asks for 5000, 3 and 8, while the constraints allow at most 1000, 2 and 4; the
    // upper limits win.
    ASSERT_TRUE(pello::setvalueof(b.ob(), atoms("2 1 1 1 0 1 5000. 3. 8.")));
    const t_filtersection &s = b.section(1);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.gainmode, 1);
    EXPECT_EQ(s.analog, 0);
    EXPECT_EQ(s.displaydot, 1);
    // The section's own limits still clamp what came.
    EXPECT_EQ(s.freq, 1000);
    EXPECT_EQ(s.gain, 2);
    EXPECT_EQ(s.q, 4);
}

TEST(StoredValue, ChangingTheCountResetsTheChoice)
{
    Box b("@nfilters 3");
    ASSERT_TRUE(b.send("whichfilt 2"));
    ASSERT_TRUE(b.send("selectfilt 2"));
    ASSERT_TRUE(pello::setvalueof(b.ob(), atoms("3")));
    EXPECT_EQ(b.x->current, 2) << "the same count keeps the choice";
    EXPECT_EQ(b.x->selected, 2);
    EXPECT_EQ(b.x->focus, &b.section(2));
    // Section 2 would still exist among five, so it is the change of count itself that resets the
    // choice, not an index out of range.
    ASSERT_TRUE(pello::setvalueof(b.ob(), atoms("5")));
    EXPECT_EQ(b.x->current, 0);
    EXPECT_EQ(b.x->selected, 0);
    EXPECT_EQ(b.x->focus, nullptr);
}

// ---- presets ------------------------------------------------------------------------------

// Two lines a section and, at the end, the high-order data and the
// groups, none here: a recall clears those the box had.
TEST(Preset, ThreeSectionsStoreNineLines)
{
    // The nine lines are the count, two for each of three sections, and the two closing ones: 1 +
    // 3 * 2 + 2 = 9. They are compared in key order, with the count first and the highest section
    // before the others. Section 1 is the one changed; 2 and 0 show what a new box holds.
    Box b("@nfilters 3");
    ASSERT_TRUE(b.send("setfilter 1 7 0 1 1 1234.5678 2.2 0.7 0 0 0 0 0 0"));
    Dict p(pello::store_preset(b.ob()));
    ASSERT_TRUE(p.d);
    std::vector<std::string> lines;
    for (t_symbol *key : pello::dictionary_keys(p.d))
        lines.push_back(pello::format_atoms(p[key->name]));
    const std::vector<std::string> expected = {
        "tavlin~ nfilters 3",
        "tavlin~ setoptions 2 5 1 0 0",
        "tavlin~ params 2 90. 1. 2.5",
        "tavlin~ setoptions 1 7 0 1 1",
        "tavlin~ params 1 " + single_text(1234.5678) + " " + single_text(2.2) + " " + single_text(0.7),
        "tavlin~ setoptions 0 5 1 0 0",
        "tavlin~ params 0 40. 1. 2.5",
        "tavlin~ sethighorder 0 0 0",
        "tavlin~ unlink 0 1 2",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Preset, NothingIsStoredWithoutACollector)
{
    Box b("@nfilters 3");
    ASSERT_TRUE(b.send("preset"));
    EXPECT_TRUE(b.take().empty());
}

TEST(Preset, RecallGoesThroughTheMessages)
{
    Box b("@nfilters 2");
    ASSERT_TRUE(b.send("setfilter 1 1 1 0 0 3000 2 0.5 0 0 0 0 0 0"));
    Dict p(pello::store_preset(b.ob()));
    // Moves section 1 away from the stored state, and the next line changes the count, so the
    // recall has to restore both.
    ASSERT_TRUE(b.send("setfilter 1 5 1 0 0 60 1 2.5 0 0 0 0 0 0"));
    b.set("nfilters", "4");
    // Drops the output of the set-up, so that the outlet events counted at the end come from the
    // recall.
    b.take();
    pello::recall_preset(b.ob(), p.d);
    EXPECT_EQ(b.x->nfilters, 2);
    EXPECT_EQ(b.section(1).mode, 1);
    EXPECT_EQ(b.section(1).freq, 3000);
    EXPECT_EQ(b.section(1).gain, 2);
    EXPECT_EQ(b.section(1).q, 0.5);
    EXPECT_GT(count(b.take(), Event::Kind::outlet), 0) << "recall sends, as params does";
}

TEST(Preset, InterpolationPicksTheNearerPreset)
{
    Box b;
    ASSERT_TRUE(b.send("100. 1. 1.", 5));
    Dict first(pello::store_preset(b.ob()));
    ASSERT_TRUE(b.send("200. 1. 1.", 5));
    Dict second(pello::store_preset(b.ob()));
    // Presets are chosen whole, not blended: a mix at 0.49 would give 149, but the first preset's
    // 100 is expected. The middle, 0.5, already belongs to the second. The expected frequencies
    // alternate, so a call that did nothing would be caught.
    struct Case {
        double position, freq;
    } cases[] = {{0.49, 100}, {0.5, 200}, {0, 100}, {1, 200}};
    for (const Case &c : cases) {
        ASSERT_TRUE(pello::interpolate_presets(b.ob(), first.d, second.d, c.position));
        EXPECT_EQ(b.section(0).freq, c.freq) << c.position;
    }
}

// ---- filter-design dictionaries ------------------------------------------------------------

// A registered dictionary, unregistered and freed at the end.
struct Registered : Dict {
    Registered(const char *name, const char *json) : Dict(pello::dictionary_from_json(json, "test"))
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so these are
        // EXPECT checks.
        EXPECT_TRUE(d) << json;
        EXPECT_EQ(dictobj_register(d, gensym(name)), RESULT_OK);
    }
};

TEST(DictionaryImport, CoefficientsAtInletZero)
{
    // A section takes five coefficients: 10 make two sections, 12 make two with two left over, and
    // 130 would make 26 but stop at the 24 the bank can hold.
    struct Case {
        int atoms, sections;
    } cases[] = {{10, 2}, {12, 2}, {130, 24}};
    for (const Case &c : cases) {
        // The coefficients 1.5, 2.5, 3.5, ...; those beyond whole sections are not loaded.
        std::string list, sent;
        for (int i = 0; i < c.atoms; ++i) {
            std::string v = std::to_string(i + 1) + ".5";
            list += (i ? ", " : "") + v;
            // The expected list ends with the last loaded section, for example after 120 of the
            // 130 coefficients.
            if (i < 5 * c.sections)
                sent += (i ? " " : "") + v;
        }
        std::string json = "{\"schema\": \"filterdesign\", \"cascade\": [" + list + "]}";
        Registered d("design", json.c_str());
        Box b;
        ASSERT_TRUE(b.send("dictionary design"));
        EXPECT_EQ(b.x->nfilters, c.sections) << c.atoms;
        for (int i = 0; i < c.sections; ++i) {
            const t_filtersection &s = b.section(i);
            EXPECT_EQ(s.mode, MODE_DISPLAY) << i;
            // Section i begins at coefficient 5 * i, so section 1 has 6.5 as a0 and 10.5 as b2.
            // Halves are exact in binary and can be compared for equality.
            EXPECT_EQ(s.a0, 5 * i + 1.5) << i;
            EXPECT_EQ(s.b2, 5 * i + 5.5) << i;
        }
        std::vector<std::string> out = b.outputs();
        ASSERT_EQ(out.size(), 1u) << c.atoms;
        EXPECT_EQ(out[0], "0 list " + sent) << c.atoms;
    }
}

TEST(DictionaryImport, ParametersAtInletFive)
{
    // At this inlet the same cascade key is read in threes, as frequency, gain and Q: 1000, 2, 0.5
    // for section 0 and 3000, 0.5, 4 for section 1.
    Registered d("design", R"({"schema": "filterdesign", "cascade": [1000, 2, 0.5, 3000, 0.5, 4]})");
    Box b("@nfilters 2");
    ASSERT_TRUE(b.send("dictionary design", 5));
    EXPECT_EQ(b.section(0).freq, 1000);
    EXPECT_EQ(b.section(0).gain, 2);
    EXPECT_EQ(b.section(1).freq, 3000);
    EXPECT_EQ(b.section(1).q, 4);
    EXPECT_EQ(b.outputs().size(), 11u) << "two sections' parameters and the list";
}

TEST(DictionaryImport, IgnoredOrWarned)
{
    // A warning is due just when the schema is right and the cascade key is missing. The wrong
    // inlet, fewer than five coefficients, an absent or different schema, a schema that is a list
    // and an unknown name are passed over in silence.
    struct Case {
        const char *json;  // null: nothing registered under the name
        long inlet;
        const char *warning;
    } cases[] = {
        {R"({"schema": "filterdesign", "cascade": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0]})", 1, nullptr},
        {R"({"schema": "filterdesign", "cascade": [1, 0, 0, 0]})", 0, nullptr},
        {R"({"cascade": [1, 0, 0, 0, 0]})", 0, nullptr},
        {R"({"schema": "other", "cascade": [1, 0, 0, 0, 0]})", 0, nullptr},
        {R"({"schema": ["filterdesign", "x"], "cascade": [1, 0, 0, 0, 0]})", 0, nullptr},
        {R"({"schema": "filterdesign"})", 0, "dictionary does not contain cascade coefficients"},
        {R"({"schema": "filterdesign", "coefficients": [1, 0, 0, 0, 0]})", 5,
         "dictionary does not contain cascade coefficients"},
        {nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Stays null for the unregistered case. Otherwise it is destroyed at the end of the pass,
        // which takes the name "design" out of use before the next pass registers it again.
        std::unique_ptr<Registered> d;
        if (c.json)
            d = std::make_unique<Registered>("design", c.json);
        Box b("@nfilters 3");
        ASSERT_TRUE(b.send("dictionary design", c.inlet));
        std::vector<Event> events = b.take();
        EXPECT_EQ(count(events, Event::Kind::outlet), 0) << (c.json ? c.json : "unregistered");
        // Three peaknotch sections are the state before the message. A dictionary loaded by
        // mistake would show here: the first one would leave two display sections.
        EXPECT_EQ(b.x->nfilters, 3);
        EXPECT_EQ(b.section(0).mode, MODE_PEAKNOTCH);
        EXPECT_EQ(count(events, Event::Kind::warning), c.warning ? 1 : 0) << (c.json ? c.json : "unregistered");
        for (const Event &e : events)
            if (e.kind == Event::Kind::warning) {
                EXPECT_EQ(e.text, c.warning);
                EXPECT_EQ(e.box, b.ob());
            }
    }
}

TEST(DictionaryImport, TheDictionaryIsReleased)
{
    // One dictionary for each way through the import: loaded, refused with a warning, and ignored.
    // A reference must be given back on all three.
    const char *cases[] = {
        R"({"schema": "filterdesign", "cascade": [1, 0, 0, 0, 0]})",
        R"({"schema": "filterdesign"})",
        R"({"schema": "other"})",
    };
    for (const char *json : cases) {
        // A plain pointer and not a Registered, because the test frees the dictionary itself and
        // then asks about it.
        t_dictionary *d = pello::dictionary_from_json(json, "test");
        ASSERT_EQ(dictobj_register(d, gensym("released")), RESULT_OK);
        {
            // The inner scope ends the box before the dictionary is freed.
            Box b;
            ASSERT_TRUE(b.send("dictionary released"));
        }
        // Freed by its owner while nobody holds it, it goes at once.
        freeobject(reinterpret_cast<t_object *>(d));
        // All three dictionaries have at least a schema key, so an empty list means that the
        // dictionary is gone and not that it had nothing in it. A reference still held by the
        // import would keep the keys.
        EXPECT_TRUE(pello::dictionary_keys(d).empty()) << json;
    }
}

}  // namespace
