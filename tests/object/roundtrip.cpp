// Random banks go through a saved patcher file and through the stored-value
// vector and come back equal to single precision, with nothing lost.
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "box.hpp"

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
// and constraints, some limits left as no limit.
void randomize(Box &b, std::mt19937 &rng)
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
            limits += " " + std::to_string(pick(0, 3) ? std::min(a, c) : 0.0);
            limits += " " + std::to_string(pick(0, 3) ? std::max(a, c) : 0.0);
        }
        char record[256];
        std::snprintf(record, sizeof record, "setfilter %d %d %d %d %d %.17g %.17g %.17g%s", i, pick(0, 9), pick(0, 1),
                      pick(0, 1), pick(0, 1), std::exp(uniform(std::log(10.0), std::log(20000.0))),
                      std::exp(uniform(std::log(0.01), std::log(100.0))), uniform(0.1, 50), limits.c_str());
        ASSERT_TRUE(b.send(record)) << record;
    }
    // Some saved attributes too.
    b.set("logfreq", std::to_string(pick(0, 1)));
    b.set("range", std::to_string(uniform(0.001, 1)) + " " + std::to_string(uniform(1, 100)));
    b.set("autoout", std::to_string(pick(0, 1)));
}

// The parts of a section that the stored-value vector carries.
void expect_value_fields(const t_filtersection &was, const t_filtersection &now, const std::string &where)
{
    EXPECT_EQ(now.mode, was.mode) << where;
    EXPECT_EQ(now.gainmode, was.gainmode) << where;
    EXPECT_EQ(now.analog, was.analog) << where;
    EXPECT_EQ(now.displaydot, was.displaydot) << where;
    EXPECT_EQ(now.freq, single(was.freq)) << where;
    EXPECT_EQ(now.gain, single(was.gain)) << where;
    EXPECT_EQ(now.q, single(was.q)) << where;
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
        ASSERT_EQ(x->nfilters, b.x->nfilters) << "round " << round;
        for (int i = 0; i < x->nfilters; ++i) {
            const t_filtersection &was = b.section(i), &now = x->bank[i];
            std::string where = "round " + std::to_string(round) + " section " + std::to_string(i);
            expect_value_fields(was, now, where);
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

TEST(RoundTrip, RandomBanksThroughTheStoredValue)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        Box b;
        randomize(b, rng);
        std::optional<std::vector<t_atom>> value = pello::getvalueof(b.ob());
        ASSERT_TRUE(value);
        ASSERT_EQ(value->size(), 1u + 8u * static_cast<size_t>(b.x->nfilters));
        register_tavlin();
        t_tavlin *x = reinterpret_cast<t_tavlin *>(pello::new_box("tavlin~", {}));
        ASSERT_TRUE(x);
        ASSERT_TRUE(pello::setvalueof(&x->box.ob, *value));
        ASSERT_EQ(x->nfilters, b.x->nfilters) << "round " << round;
        for (int i = 0; i < x->nfilters; ++i)
            expect_value_fields(b.section(i), x->bank[i],
                                "round " + std::to_string(round) + " section " + std::to_string(i));
        // And the vector it gives out is the one it took.
        std::optional<std::vector<t_atom>> again = pello::getvalueof(&x->box.ob);
        ASSERT_TRUE(again);
        EXPECT_EQ(pello::format_atoms(*again), pello::format_atoms(*value)) << "round " << round;
        pello::free_box(&x->box.ob);
    }
}

}  // namespace
