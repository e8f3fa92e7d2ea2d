// A box's life: the class and its alias, creation with and without saved
// state, the sample rate, the size limit, help texts and freeing.
#include <cmath>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

TEST(Class, AliasMakesTheSameObject)
{
    register_tavlin();
    t_class *a = pello::find_class("tavlin~");
    t_class *b = pello::find_class("morvane~");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    t_object *box = pello::new_box("morvane~", {});
    ASSERT_TRUE(box);
    EXPECT_STREQ(object_classname(box)->name, "tavlin~");
    pello::free_box(box);
}

TEST(Class, MarksOnlyChangeTheListing)
{
    register_tavlin();
    std::vector<pello::MethodInfo> methods = pello::class_methods(pello::find_class("tavlin~"));
    auto marks = [&](const std::string &name) {
        for (const pello::MethodInfo &m : methods)
            if (m.name == name)
                return m.marks;
        return std::vector<std::string>{"<missing>"};
    };
    EXPECT_EQ(marks("signal"), (std::vector<std::string>{"undocumented"}));
    EXPECT_TRUE(marks("bang").empty());
    Box b;
    EXPECT_TRUE(b.send("bang"));
    EXPECT_FALSE(b.outputs().empty());
}

TEST(Lifecycle, NewBoxHasOneFlatSection)
{
    Box b;
    EXPECT_EQ(b.x->nfilters, 1);
    EXPECT_EQ(b.x->samplerate, 44100);
    EXPECT_EQ(b.x->current, 0);
    EXPECT_EQ(b.x->focus, nullptr);
    EXPECT_EQ(b.x->hovergroup, -1);
    EXPECT_EQ(b.x->hdrag, -1);
    EXPECT_EQ(b.x->hscale, 1.f);
    EXPECT_EQ(b.section(0).freq, 40);
    EXPECT_EQ(b.section(1).freq, 60);
    EXPECT_EQ(b.section(2).freq, 90);
    EXPECT_TRUE(b.outputs().empty()) << "making a box sends nothing anyone can hear";
}

TEST(Lifecycle, RateFromTheHost)
{
    struct Case {
        double reported, used;
        const char *linmarkers;
    } cases[] = {{48000, 48000, "6000. 12000. 18000."}, {0, 44100, "5512.5 11025. 16537.5"}, {-1, 44100, "5512.5 11025. 16537.5"}};
    for (const Case &c : cases) {
        Box b("", c.reported);
        EXPECT_EQ(b.x->samplerate, c.used) << c.reported;
        EXPECT_EQ(pello::format_atoms(b.get("linmarkers")), c.linmarkers) << c.reported;
    }
}

TEST(Lifecycle, SavedAttributesAndSectionsReplay)
{
    register_tavlin();
    t_dictionary *d = dictionary_new();
    std::vector<t_atom> n = atoms("2");
    dictionary_appendatoms(d, gensym("nfilters"), 1, n.data());
    // One whole record and the start of another, which is ignored.
    std::vector<t_atom> records = atoms("1 1 1 0 0 500. 2. 0.7 100. 1000. 0. 0. 0. 0. 0 6 1 0 0 100. 1. 1. 0. 0. 0. 0. 0.");
    ASSERT_EQ(records.size(), 27u);
    dictionary_appendatoms(d, gensym("setfilter"), (long)records.size(), records.data());
    t_tavlin *x = reinterpret_cast<t_tavlin *>(pello::new_box_from_dictionary("tavlin~", d));
    freeobject(reinterpret_cast<t_object *>(d));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->nfilters, 2);
    EXPECT_EQ(x->bank[1].mode, MODE_LOWPASS);
    EXPECT_EQ(x->bank[1].freq, 500);
    EXPECT_EQ(x->bank[1].freqlow, 100.f);
    EXPECT_EQ(x->bank[1].freqhigh, 1000.f);
    EXPECT_EQ(x->bank[0].mode, MODE_PEAKNOTCH) << "the short rest is not replayed";
    pello::free_box(&x->box.ob);
}

TEST(Lifecycle, SizeLimit)
{
    struct Case {
        double w, h, ew, eh;
    } cases[] = {{10, 10, 64, 32}, {10000, 10000, 8192, 4096}, {300, 200, 300, 200}};
    for (const Case &c : cases) {
        Box b;
        t_boxrect r = pello::resize_box(b.ob(), c.w, c.h);
        EXPECT_EQ(r.width, c.ew);
        EXPECT_EQ(r.height, c.eh);
    }
}

TEST(Lifecycle, HelpTexts)
{
    Box b;
    EXPECT_EQ(pello::assist(b.ob(), 1, 5), "(float) Cutoff or Center Frequency");
    EXPECT_EQ(pello::assist(b.ob(), 1, 0), "(float) a0 coefficient");
    EXPECT_EQ(pello::assist(b.ob(), 2, 6), "(int) Filter Index Out");
    EXPECT_EQ(pello::assist(b.ob(), 2, 5), "(list) Query Result (amp, phase)");
    EXPECT_EQ(pello::assist(b.ob(), 2, 7), "");
    EXPECT_EQ(pello::assist(b.ob(), 3, 0), "");
}

TEST(Lifecycle, AudioStartRedesignsAndSends)
{
    Box b("@nfilters 2");
    b.take();
    pello::start_audio(96000);
    EXPECT_EQ(b.x->samplerate, 96000);
    // 47999.9999 rounds to 48000 as a float32; the one below it is 1/256 less.
    EXPECT_EQ(b.section(1).freqhigh, 47999.99609375f) << "limits follow the new rate";
    std::vector<std::string> out = b.outputs();
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[5], "6 int 1");
    EXPECT_EQ(out[10].rfind("0 list", 0), 0u);
    pello::start_audio(0, true);
    EXPECT_EQ(b.x->samplerate, 44100) << "no rate means 44100";
}

// A new rate gives every section of the bank its limits, also those not in
// use, so that a section brought into use later cannot sit above half the
// new rate or below the old ceiling.
TEST(Lifecycle, ANewRateReachesSectionsNotInUse)
{
    struct Case {
        double rate;
        const char *after;  // messages after the rate change
        int section;
        double freq;        // where the section is then
    } cases[] = {
        {96000, "setparams 1 30000. 1. 2.", 1, 30000},
        {22050, "nfilters 24", 23, 11024.9990234375},  // 15920 Hz stops at the float32 below 11025
    };
    for (const Case &c : cases) {
        Box b;
        pello::start_audio(c.rate);
        ASSERT_TRUE(b.send(c.after));
        EXPECT_EQ(b.section(c.section).freq, c.freq) << c.after;
        EXPECT_LT(b.section(c.section).freq, c.rate / 2) << c.after;
    }
}

// The limits end below half the rate, as a float32; a rate that
// leaves no positive float32 there is taken for no rate.
TEST(Lifecycle, RatesThatLeaveNoRoomForLimits)
{
    struct Case {
        double rate, used;
    } cases[] = {{1e-250, 44100}, {0.0002, 44100}, {1e39, 44100}, {INFINITY, 44100},
                 {0.001, 0.001}, {1e38, 1e38}};
    for (const Case &c : cases) {
        Box b;
        pello::start_audio(c.rate);
        EXPECT_EQ(b.x->samplerate, c.used) << c.rate;
        // 0.0001 Hz below half the rate as a float32, or the float32 below
        // half the rate where rounding lands on it or above it.
        double half = c.used / 2;
        float top = (float)(half - 0.0001);
        if (top >= half)
            top = std::nextafter(top, 0.f);
        EXPECT_LT(top, half);
        EXPECT_EQ(b.section(0).freqhigh, top) << c.rate;
        EXPECT_EQ(b.section(0).qhigh, top) << c.rate;
        EXPECT_GT(b.section(0).q, 0) << c.rate;
        EXPECT_TRUE(std::isfinite(b.section(0).freq)) << c.rate;
    }
}

TEST(Lifecycle, FreeingReleasesTheLoadBinding)
{
    register_tavlin();
    t_object *box = pello::new_box("tavlin~", {});
    ASSERT_TRUE(box);
    EXPECT_EQ(gensym("#X")->thing, box);
    pello::free_box(box);
    EXPECT_EQ(gensym("#X")->thing, nullptr);
}

}  // namespace
