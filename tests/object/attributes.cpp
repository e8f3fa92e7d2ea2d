// The attributes: the display settings' rules, the section count, the
// inspector's per-section attributes and their enable rule.
#include <gtest/gtest.h>

#include "box.hpp"

namespace {

std::string text(const std::vector<t_atom> &a) { return pello::format_atoms(a); }

// The result points into the caller's vector and lasts only as long as it does, so callers keep
// the inspected list in a local variable. Null means that no attribute has the name.
const pello::AttrInfo *find(const std::vector<pello::AttrInfo> &all, const std::string &name)
{
    for (const pello::AttrInfo &a : all)
        if (a.name == name)
            return &a;
    return nullptr;
}

// Inspects the box afresh on each call, so the answer follows settings made since the last one. A
// missing name fails the test but does not stop it, hence the null check in the return.
bool disabled(Box &b, const std::string &name)
{
    std::vector<pello::AttrInfo> all = pello::inspect(b.ob());
    const pello::AttrInfo *a = find(all, name);
    EXPECT_TRUE(a) << name;
    return a && a->disabled;
}

// A missing attribute or sub-attribute comes back as a text in angle brackets, so a failed
// comparison shows which of the two was absent.
std::string subattr(Box &b, const std::string &name, const std::string &sub)
{
    std::vector<pello::AttrInfo> all = pello::inspect(b.ob());
    const pello::AttrInfo *a = find(all, name);
    if (!a)
        return "<no attribute>";
    for (const auto &[k, v] : a->subattrs)
        if (k == sub)
            return v;
    return "<no " + sub + ">";
}

TEST(Attributes, DefaultsAsTheInspectorShowsThem)
{
    // Floats print with a point even when whole ("20.") and integers without one, so these texts
    // check the type as well as the value. The linear markers are a quarter, a half and three
    // quarters of 22050.
    Box b;
    struct Case {
        const char *name, *value;
    } cases[] = {
        {"domain", "20. 20000."}, {"logfreq", "1"}, {"linmarkers", "5512.5 11025. 16537.5"},
        {"logmarkers", "10. 100. 1000. 10000."}, {"range", "0.0625 16."}, {"logamp", "1"},
        {"phasespect", "0"}, {"fullspect", "0"}, {"numdisplay", "1"}, {"dbdisplay", "1"},
        {"autoout", "0"}, {"nfilters", "1"}, {"edit_filter", "0"}, {"edit_mode", "5"},
        {"edit_freq", "40."}, {"edit_amp", "1."}, {"edit_Q", "2.5"}, {"edit_minfreq", "<none>"},
        {"display_flat", "1"}, {"bgcolor", "0.94 0.94 0.94 1."}, {"hcurvecolor", "1. 0.086 0.086 1."},
        {"patching_rect", "0. 0. 256. 128."}, {"fontname", "Geneva"}, {"fontsize", "9."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(b.get(c.name)), c.value) << c.name;
}

TEST(Attributes, CategoriesAndLabels)
{
    Box b;
    std::vector<pello::AttrInfo> all = pello::inspect(b.ob());
    struct Case {
        const char *name, *category, *label;
    } cases[] = {
        {"domain", "Value", "Frequency Display Range"}, {"autoout", "Value", "Output Coefficients on Load"},
        {"nfilters", "Filter", "Active Filter(s)"}, {"edit_maxQ", "Filter", "Constrains Maximum Q"},
        {"display_flat", "Appearance", "Display Flat Sign"}, {"textcolor", "Color", "Label Color"},
    };
    for (const Case &c : cases) {
        const pello::AttrInfo *a = find(all, c.name);
        // Stops the test on a missing attribute, since the next lines read through the pointer.
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->category, c.category) << c.name;
        EXPECT_EQ(a->label, c.label) << c.name;
    }
    EXPECT_FALSE(find(all, "brgb")) << "colour aliases are invisible";
    EXPECT_FALSE(find(all, "bordercolor")) << "obsolete box colours are invisible";
}

TEST(Attributes, DomainAndRangePairing)
{
    // A pair in the wrong order is swapped, and an equal pair is refused. The equality test
    // applies to the values as given: "-5 0" is accepted although raising -5 to 0 leaves "0. 0.",
    // while "100 100" changes nothing. A domain end above 44100 stops there, and a single value is
    // not enough to set a pair.
    struct Case {
        const char *attr, *set, *expected;
    } cases[] = {
        {"domain", "20000 20", "20. 20000."},
        {"domain", "100 100", "20. 20000."},
        {"domain", "10 96000", "10. 44100."},
        {"domain", "-5 0", "0. 0."},
        {"domain", "3000", "20. 20000."},
        {"range", "-1 4", "0. 4."},
        {"range", "2 2", "0.0625 16."},
        {"range", "8 0.5", "0.5 8."},
        // Not a number: no order, so the pair stays.
        {"domain", "nan 100", "20. 20000."},
        {"domain", "100 nan", "20. 20000."},
        {"range", "2 nan", "0.0625 16."},
    };
    for (const Case &c : cases) {
        // A new box for each case, so a refused pair shows the creation defaults and not the
        // result of the case before.
        Box b;
        b.set(c.attr, c.set);
        EXPECT_EQ(text(b.get(c.attr)), c.expected) << c.attr << " " << c.set;
    }
}

TEST(Attributes, ConstraintAttributes)
{
    Box b;
    b.set("edit_minfreq", "0");
    EXPECT_EQ(text(b.get("edit_minfreq")), "<none>");
    b.set("edit_maxQ", "4.");
    EXPECT_EQ(text(b.get("edit_maxQ")), "4.");
    EXPECT_EQ(b.section(0).qhigh, 4.f) << "the limits are parsed again";
    b.set("edit_maxQ", "foo");
    EXPECT_EQ(text(b.get("edit_maxQ")), "4.") << "another symbol changes nothing";
    b.set("edit_maxQ", "<none>");
    EXPECT_EQ(text(b.get("edit_maxQ")), "<none>");
    // Without a constraint the limit returns to the largest float32 below 22050, half the sample
    // rate.
    EXPECT_EQ(b.section(0).qhigh, 22049.998046875f);
    b.set("edit_minamp", "-3");
    EXPECT_EQ(text(b.get("edit_minamp")), "<none>") << "a number of 0 or less shows as unconstrained";
}

TEST(Attributes, SectionCountRebuildsTheChoices)
{
    Box b("@nfilters 8");
    b.set("edit_filter", "5");
    EXPECT_EQ(b.x->editindex, 5);
    b.set("nfilters", "3");
    EXPECT_EQ(b.x->nfilters, 3);
    EXPECT_EQ(subattr(b, "edit_filter", "enumvals"), "0 1 2");
    // Section 5 is no longer in use, so the selection falls to the last one that is, index 2 of 3.
    EXPECT_EQ(b.x->editindex, 2);
    b.set("nfilters", "99");
    EXPECT_EQ(b.x->nfilters, 24);
}

TEST(Attributes, EditFilterClampsToTheSectionsInUse)
{
    Box b("@nfilters 4");
    b.set("edit_filter", "30");
    EXPECT_EQ(b.x->editindex, 3);
    b.set("edit_filter", "-2");
    EXPECT_EQ(b.x->editindex, 0);
}

TEST(Attributes, EnableRuleFollowsTheType)
{
    // The three flags say what is greyed out, so false means usable. The gain mode is usable for
    // types 1 to 4, the analog switch for 3 and 5, and displaydot for type 0 alone.
    struct Case {
        const char *mode;
        bool gainmode, analog, displaydot;  // disabled?
    } cases[] = {
        {"0", true, true, false},  {"1", false, true, true}, {"2", false, true, true}, {"3", false, false, true},
        {"4", false, true, true},  {"5", true, false, true}, {"6", true, true, true},  {"7", true, true, true},
        {"8", true, true, true},   {"9", true, true, true},
    };
    for (const Case &c : cases) {
        Box b;
        b.set("edit_mode", c.mode);
        EXPECT_EQ(disabled(b, "edit_gainmode"), c.gainmode) << c.mode;
        EXPECT_EQ(disabled(b, "edit_analog"), c.analog) << c.mode;
        EXPECT_EQ(disabled(b, "edit_displaydot"), c.displaydot) << c.mode;
    }
}

TEST(Attributes, SwitchesGreyOutWhatTheyMakeMeaningless)
{
    Box b;
    b.set("phasespect", "1");
    EXPECT_TRUE(disabled(b, "logamp"));
    EXPECT_TRUE(disabled(b, "numdisplay"));
    b.set("phasespect", "0");
    EXPECT_FALSE(disabled(b, "logamp"));
    // The two marker lists exclude each other: a linear axis greys out the logarithmic one, and a
    // logarithmic axis the linear one.
    b.set("logfreq", "0");
    EXPECT_TRUE(disabled(b, "logmarkers"));
    EXPECT_FALSE(disabled(b, "linmarkers"));
    // A switch takes any number above 1 as 1, so the field never holds the 7.
    b.set("logfreq", "7");
    EXPECT_EQ(b.x->logfreq, 1);
    EXPECT_TRUE(disabled(b, "linmarkers"));
}

TEST(Attributes, EditModeUpdatesWithOutput)
{
    Box b;
    // Drops the events of the box's creation, leaving only those of the change below.
    b.take();
    b.set("edit_mode", "1");
    EXPECT_EQ(b.section(0).mode, MODE_LOWPASS);
    std::vector<std::string> out = b.outputs();
    // Five parameter messages for section 0 and then the coefficient list make six.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "6 int 0");
    b.set("edit_analog", "1");
    EXPECT_TRUE(b.outputs().empty()) << "the flavour updates without output";
    EXPECT_EQ(b.section(0).analog, 1);
}

TEST(Attributes, ParameterAttributesMoveTheGroup)
{
    Box b("@nfilters 3");
    // Each section starts in a group of its own, so they have to be put together before anything
    // can follow section 0.
    for (int i = 0; i < 3; ++i)
        b.section(i).group = 0;
    b.section(2).freq = 400;
    b.section(2).q = 5;
    b.section(2).gain = 2;
    // The ratios are taken from the values just written, so this call must come after them.
    // Section 2 is then at 400/40 = 10 times the frequency, 5/2.5 = 2 times the Q and 2/1 = 2
    // times the gain, which is why 100 Hz below gives 1000.
    tavlin_recompute_ratios(b.x, 0);  // section 0 at 40 Hz, Q 2.5, gain 1
    b.set("edit_freq", "100.");
    EXPECT_DOUBLE_EQ(b.section(0).freq, 100);
    EXPECT_DOUBLE_EQ(b.section(2).freq, 1000);
    b.set("edit_Q", "5.");
    EXPECT_DOUBLE_EQ(b.section(2).q, 10);
    b.set("edit_amp", "0.5");
    EXPECT_DOUBLE_EQ(b.section(2).gain, 1);
    b.set("edit_freq", "1e9");
    EXPECT_EQ(b.section(0).freq, (double)22049.998046875f) << "clamped before the group follows";
}

TEST(Attributes, LegacyColourDefaultsAndAliases)
{
    Box b;
    // The alias and curvecolor name the same colour. Three components are enough: the alpha left
    // out becomes 1.
    b.set("rgb2", "0.5 0.25 0.125");
    EXPECT_EQ(text(b.get("curvecolor")), "0.5 0.25 0.125 1.");
    b.set("markercolor", "0.1 0.2 0.3 0.4");
    EXPECT_EQ(b.x->markercolor.alpha, 0.4);
}

}  // namespace
