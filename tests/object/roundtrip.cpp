// Random banks go through a saved patcher file and through the stored-value
// vector and come back equal to single precision, with nothing lost.
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "box.hpp"
#include "soundness.h"

namespace {

double single(double v) { return static_cast<float>(v); }

// A temporary directory for the test's files, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        path = std::filesystem::temp_directory_path() / ("tavlin-roundtrip-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Gives the box a random bank through its messages: type, flags, parameters
// and constraints, some limits left as no limit; display sections (and
// codes beyond the types) with coefficients of their own, sometimes
// high-order display data, and link groups.
void randomize(Box &b, std::mt19937 &rng, bool constrain = true)
{
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int n = pick(1, 24);
    b.set("nfilters", std::to_string(n));
    for (int i = 0; i < n; ++i) {
        std::string limits;
        const double ranges[3][2] = {{10, 20000}, {0.01, 100}, {0.1, 50}};
        for (const auto &r : ranges) {
            double a = uniform(r[0], r[1]), c = uniform(r[0], r[1]);
            // A limit of 0 means none.
            limits += " " + std::to_string(constrain && pick(0, 3) ? std::min(a, c) : 0.0);
            limits += " " + std::to_string(constrain && pick(0, 3) ? std::max(a, c) : 0.0);
        }
        // A third of the sections are display sections, a few carry a code
        // beyond the types; both keep the coefficients they are given.
        int mode = pick(0, 2) == 0 ? 0 : (pick(0, 9) == 0 ? 12 : pick(1, 9));
        char record[256];
        std::snprintf(record, sizeof record, "setfilter %d %d %d %d %d %.17g %.17g %.17g%s", i, mode, pick(0, 1),
                      pick(0, 1), pick(0, 1), std::exp(uniform(std::log(10.0), std::log(20000.0))),
                      std::exp(uniform(std::log(0.01), std::log(100.0))), uniform(0.1, 50), limits.c_str());
        ASSERT_TRUE(b.send(record)) << record;
        if (mode == 0 || mode == 12) {
            std::snprintf(record, sizeof record, "setcoeffs %d %.17g %.17g %.17g %.17g %.17g", i, uniform(-2, 2),
                          uniform(-2, 2), uniform(-2, 2), uniform(-2, 2), uniform(-1, 1));
            ASSERT_TRUE(b.send(record)) << record;
        }
    }
    if (pick(0, 2) == 0) {
        std::string line = "highorder";
        for (int k = pick(1, 98); k > 0; --k)
            line += " " + std::to_string(uniform(-1, 1));
        ASSERT_TRUE(b.send(line));
    }
    // A few groups of sections in use.
    for (int g = pick(0, 3); g > 0; --g) {
        std::string line = "link";
        for (int k = pick(2, 5); k > 0; --k)
            line += " " + std::to_string(pick(0, n - 1));
        ASSERT_TRUE(b.send(line));
    }
    // Some saved attributes too.
    b.set("logfreq", std::to_string(pick(0, 1)));
    b.set("range", std::to_string(uniform(0.001, 1)) + " " + std::to_string(uniform(1, 100)));
    b.set("autoout", std::to_string(pick(0, 1)));
}

bool keeps_coefficients(const t_filtersection &s) { return s.mode < 1 || s.mode > 9; }

// What every saved form carries of a bank: per section the type, flags and
// parameters (to single precision), the coefficients of sections that are
// never designed, exactly; the high-order data; and which sections in use
// share a group (the group numbers themselves may differ).
void expect_same_bank(const t_tavlin *was, const t_tavlin *now, const std::string &where)
{
    ASSERT_EQ(now->nfilters, was->nfilters) << where;
    for (int i = 0; i < was->nfilters; ++i) {
        const t_filtersection &a = was->bank[i], &b = now->bank[i];
        std::string at = where + " section " + std::to_string(i);
        EXPECT_EQ(b.mode, a.mode) << at;
        EXPECT_EQ(b.gainmode, a.gainmode) << at;
        EXPECT_EQ(b.analog, a.analog) << at;
        EXPECT_EQ(b.displaydot, a.displaydot) << at;
        EXPECT_EQ(b.freq, single(a.freq)) << at;
        EXPECT_EQ(b.gain, single(a.gain)) << at;
        EXPECT_EQ(b.q, single(a.q)) << at;
        if (keeps_coefficients(a)) {
            EXPECT_EQ(b.a0, a.a0) << at;
            EXPECT_EQ(b.a1, a.a1) << at;
            EXPECT_EQ(b.a2, a.a2) << at;
            EXPECT_EQ(b.b1, a.b1) << at;
            EXPECT_EQ(b.b2, a.b2) << at;
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(atom_getfloat(&now->coefflist[5 * i + k]), atom_getfloat(&was->coefflist[5 * i + k]))
                    << at << " coefficient " << k;
        }
        for (int j = 0; j < was->nfilters; ++j)
            EXPECT_EQ(now->bank[j].group == b.group, was->bank[j].group == a.group) << at << " and " << j;
    }
    EXPECT_EQ(now->hoactive, was->hoactive) << where;
    ASSERT_EQ(now->hocount, was->hocount) << where;
    for (int k = 0; k < 2 * was->hocount; ++k)
        EXPECT_EQ(now->hocoefs[k], was->hocoefs[k]) << where << " high-order " << k;
}

// A box made from a saved form is as sound as any other (soundness.h).
void expect_sound(const t_tavlin *x, const std::string &where)
{
    char why[512];
    EXPECT_TRUE(tavlin_bank_sound(x, why, sizeof why)) << where << ": " << why;
}

std::vector<pello::AttrInfo> saved_attributes(t_object *box)
{
    std::vector<pello::AttrInfo> out;
    for (pello::AttrInfo &a : pello::inspect(box))
        if (a.saved)
            out.push_back(std::move(a));
    return out;
}

TEST(RoundTrip, RandomBanksThroughAPatcherFile)
{
    TempDir dir;
    std::mt19937 rng(20240601);
    for (int round = 0; round < 300; ++round) {
        Box b;
        randomize(b, rng);
        std::string path = (dir.path / "bank.json").string();
        t_object *boxes[] = {b.ob()};
        std::string error;
        ASSERT_TRUE(pello::save_patcher(path, boxes, &error)) << error;
        std::optional<std::vector<t_object *>> opened = pello::open_patcher(path, {}, &error);
        ASSERT_TRUE(opened) << error;
        ASSERT_EQ(opened->size(), 1u);
        auto *x = reinterpret_cast<t_tavlin *>((*opened)[0]);
        expect_same_bank(b.x, x, "round " + std::to_string(round));
        expect_sound(x, "round " + std::to_string(round));
        for (int i = 0; i < x->nfilters; ++i) {
            const t_filtersection &was = b.section(i), &now = x->bank[i];
            std::string where = "round " + std::to_string(round) + " section " + std::to_string(i);
            EXPECT_EQ(now.freqlow, was.freqlow) << where;
            EXPECT_EQ(now.freqhigh, was.freqhigh) << where;
            EXPECT_EQ(now.amplow, was.amplow) << where;
            EXPECT_EQ(now.amphigh, was.amphigh) << where;
            EXPECT_EQ(now.qlow, was.qlow) << where;
            EXPECT_EQ(now.qhigh, was.qhigh) << where;
        }
        std::vector<pello::AttrInfo> before = saved_attributes(b.ob()), after = saved_attributes(&x->box.ob);
        ASSERT_EQ(after.size(), before.size());
        for (size_t k = 0; k < before.size(); ++k) {
            EXPECT_EQ(after[k].name, before[k].name);
            EXPECT_EQ(pello::format_atoms(after[k].value), pello::format_atoms(before[k].value))
                << "round " << round << " attribute " << before[k].name;
        }
        pello::free_box(&x->box.ob);
    }
}

// The vector's records come first and, when chunks of other data follow
// them, come again after the chunks, so that a reader that knows only
// records ends with every section as the records say.
TEST(RoundTrip, RandomBanksThroughTheStoredValue)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        Box b;
        randomize(b, rng);
        std::optional<std::vector<t_atom>> value = pello::getvalueof(b.ob());
        ASSERT_TRUE(value);
        size_t records = 8u * static_cast<size_t>(b.x->nfilters);
        ASSERT_GE(value->size(), 1 + records);
        ASSERT_EQ((value->size() - 1) % 8, 0u);
        if (value->size() > 1 + records) {
            std::vector<t_atom> first(value->begin() + 1, value->begin() + 1 + records);
            std::vector<t_atom> last(value->end() - records, value->end());
            EXPECT_EQ(pello::format_atoms(last), pello::format_atoms(first)) << "round " << round;
        }
        register_tavlin();
        t_tavlin *x = reinterpret_cast<t_tavlin *>(pello::new_box("tavlin~", {}));
        ASSERT_TRUE(x);
        // Where the vector holds groups they replace those the box had.
        bool linked = false;
        for (const t_atom &a : *value)
            linked = linked || (a.type == ATOM_SYM && a.w.w_sym == gensym("linked"));
        if (linked) {
            ASSERT_TRUE(pello::setvalueof(&x->box.ob, atoms("24")));
            ASSERT_TRUE(pello::send(&x->box.ob, 0, gensym("link"), atoms("5 0 1 2 3 4 6 7 8 9 10 11 12 13 14")));
        }
        ASSERT_TRUE(pello::setvalueof(&x->box.ob, *value));
        expect_same_bank(b.x, x, "round " + std::to_string(round));
        expect_sound(x, "round " + std::to_string(round));
        // And the vector it gives out is the one it took.
        std::optional<std::vector<t_atom>> again = pello::getvalueof(&x->box.ob);
        ASSERT_TRUE(again);
        EXPECT_EQ(pello::format_atoms(*again), pello::format_atoms(*value)) << "round " << round;
        pello::free_box(&x->box.ob);
    }
}

// A preset recalled into a box holding another bank gives the bank back.
// Constraints are not part of a preset: the other box has none, so that
// its limits leave the recalled values as they are.
TEST(RoundTrip, RandomBanksThroughAPreset)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        Box b, other;
        randomize(b, rng);
        randomize(other, rng, false);
        t_dictionary *preset = pello::store_preset(b.ob());
        ASSERT_TRUE(preset);
        pello::recall_preset(other.ob(), preset);
        freeobject(reinterpret_cast<t_object *>(preset));
        expect_same_bank(b.x, other.x, "round " + std::to_string(round));
    }
}

}  // namespace
