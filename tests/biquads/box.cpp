// The biquads~ box through the host: what it can be made with, the messages
// it refuses (and that the cascade keeps playing), what it plays through the
// host's render, its overflow report and its saved channel count.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "biquads.hpp"
#include "biquads_box.hpp"
#include "pello/host.hpp"

namespace {

// Makes biquads~ boxes through the host, sends them messages and compares what they render with
// the plain scalar loop. What the host reports lands in one event list by way of a sink; tests
// read and empty it between steps, so that a report is matched to the message that caused it. The
// sink must be in place before a box is made, since making one can already report an error.
struct Host {
    std::vector<pello::Event> events;
    Host()
    {
        // Each test makes its own Host, but the module is registered once in the process.
        static bool registered = false;
        if (!registered) {
            pello::register_static_module("biquads~", [](void *) { biquads_ext_main(); });
            registered = true;
        }
        pello::set_event_sink([this](const pello::Event &e) { events.push_back(e); });
    }
    // The sink holds this object's address, so it is taken down before the event list goes away.
    ~Host() { pello::set_event_sink(nullptr); }

    // Empties the whole list, not just the errors, so a second call sees what came since the
    // first.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const pello::Event &e : events)
            if (e.kind == pello::Event::Kind::error)
                out.push_back(e.text);
        events.clear();
        return out;
    }
};

std::vector<t_atom> parse(const std::string &text)
{
    std::vector<t_atom> a;
    std::string error;
    EXPECT_TRUE(pello::parse_atoms(text, a, &error)) << error;
    return a;
}

std::vector<t_atom> numbers(const std::vector<double> &v)
{
    std::vector<t_atom> a;
    for (double x : v)
        a.push_back(pello::float_atom(x));
    return a;
}

std::vector<double> noise(unsigned seed, long n)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> d(0.0, 0.3);
    std::vector<double> x((size_t)n);
    for (double &v : x)
        v = d(rng);
    return x;
}

// Two sections laid end to end, five numbers each in the order a0 a1 a2 b1 b2; the second starts
// at index 5.
const std::vector<double> CASCADE = {0.0675, 0.135, 0.0675, -1.1430, 0.4128, 1.05, -1.8, 0.8, -1.8, 0.85};

// What the plain loop makes of x through CASCADE from zero states.
std::vector<double> filtered(const std::vector<double> &x)
{
    std::vector<biquads::Coefficients> k = {{CASCADE[0], CASCADE[1], CASCADE[2], CASCADE[3], CASCADE[4]},
                                            {CASCADE[5], CASCADE[6], CASCADE[7], CASCADE[8], CASCADE[9]}};
    std::vector<double> state(biquads::STATES, 0.0), y(x.size());
    biquads::run_scalar(k.data(), 2, state.data(), x.data(), y.data(), (long)x.size());
    return y;
}

}  // namespace

TEST(Box, IsMadeWithOneToSixtyFourChannels)
{
    Host h;
    struct Case {
        const char *args;
        long channels;  // 0: refused
    };
    // Both ends of the range and the first values past them; a float, a word, a second argument
    // and a number too big for 32 bits are refused as well. No argument at all gives one channel.
    const Case cases[] = {{"", 1},   {"2", 2},     {"64", 64}, {"0", 0},   {"65", 0},
                          {"-1", 0}, {"2.", 0},    {"two", 0}, {"1 2", 0}, {"100000000000", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        t_object *box = pello::new_box("biquads~", parse(c.args));
        if (c.channels) {
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(pello::signal_inlets(box), c.channels);
            EXPECT_EQ(pello::signal_outlets(box), c.channels);
            EXPECT_TRUE(h.errors().empty());
            pello::free_box(box);
        } else {
            EXPECT_EQ(box, nullptr);
            std::vector<std::string> errors = h.errors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("biquads~:"), std::string::npos) << errors[0];
        }
    }
}

TEST(Box, RefusesWhatIsNoCascadeAndKeepsPlaying)
{
    Host h;
    t_object *box = pello::new_box("biquads~", parse("2"));
    ASSERT_NE(box, nullptr);
    t_symbol *list = gensym("list");
    ASSERT_TRUE(pello::send(box, 0, list, numbers(CASCADE)));

    // 125 numbers are 25 whole sections of five, so it is the limit of 24 that refuses them, not a
    // remainder.
    std::vector<t_atom> long_list = numbers(std::vector<double>(125, 0.5));
    std::vector<t_atom> infinite = numbers(CASCADE), not_a_number = numbers(CASCADE), symbol = numbers(CASCADE);
    // Index 7 here is number 8 in the error, which counts from 1.
    infinite[7] = pello::float_atom(INFINITY);
    not_a_number[2] = pello::float_atom(NAN);
    symbol[4] = pello::sym_atom("x");
    struct Case {
        long inlet;
        const char *selector;
        std::vector<t_atom> atoms;
        const char *error;
    };
    // A lone float is taken as a list of one number, hence the count of 1 in its error.
    const Case cases[] = {
        {0, "list", numbers({1, 0, 0}), "five numbers a section (a0 a1 a2 b1 b2), not 3"},
        {0, "list", long_list, "at most 24 sections (120 numbers), not 25"},
        {0, "list", infinite, "number 8 of the cascade is not finite"},
        {0, "list", not_a_number, "number 3 of the cascade is not finite"},
        {0, "list", symbol, "number 5 of the cascade is not a number"},
        {1, "list", numbers({1, 0, 0, 0, 0}), "inlet 1 takes a signal"},
        {0, "float", numbers({0.5}), "five numbers a section (a0 a1 a2 b1 b2), not 1"},
        {1, "int", {pello::long_atom(1)}, "inlet 1 takes a signal"},
        {0, "bypass", {}, "bypass takes one number"},
        {0, "bypass", {pello::sym_atom("on")}, "bypass takes one number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // send returns true even for a refused message; the refusal shows as an error event.
        EXPECT_TRUE(pello::send(box, c.inlet, gensym(c.selector), c.atoms));
        std::vector<std::string> errors = h.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
    // Each channel through the cascade that was accepted, from its first sample.
    std::vector<std::vector<double>> in = {noise(1, 4800), noise(2, 4800)};
    std::string error;
    // The comparison below is exact, sample for sample, so a refused list that had replaced the
    // cascade would show.
    auto out = pello::render(box, 48000, in, &error);
    ASSERT_TRUE(out) << error;
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ((*out)[c], filtered(in[c])) << "channel " << c;
    EXPECT_TRUE(h.errors().empty());
    pello::free_box(box);
}

// `bypass 1` passes the input through (after its fade), an empty list is
// the empty cascade, and `clear` starts the states again.
TEST(Box, BypassEmptyCascadeAndClear)
{
    Host h;
    t_object *box = pello::new_box("biquads~", {});
    ASSERT_NE(box, nullptr);
    std::vector<std::vector<double>> in = {noise(3, 4800)};
    std::string error;

    ASSERT_TRUE(pello::send(box, 0, gensym("list"), numbers(CASCADE)));
    // Sent before any audio has played, so there is nothing to fade from and the output equals the
    // input from sample 0. The number is an int here and a float in the next bypass; both are
    // taken.
    ASSERT_TRUE(pello::send(box, 0, gensym("bypass"), std::vector<t_atom>{pello::long_atom(1)}));
    auto out = pello::render(box, 48000, in, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ((*out)[0], in[0]) << "bypassed from the start";

    ASSERT_TRUE(pello::send(box, 0, gensym("bypass"), std::vector<t_atom>{pello::float_atom(0.0)}));
    ASSERT_TRUE(pello::send(box, 0, gensym("clear"), {}));
    out = pello::render(box, 48000, in, &error);
    ASSERT_TRUE(out) << error;
    // The result must match a run from zero states at sample 0, so neither the earlier render's
    // states nor a fade may be left over.
    EXPECT_EQ((*out)[0], filtered(in[0])) << "filtering again";

    ASSERT_TRUE(pello::send(box, 0, gensym("list"), {}));
    out = pello::render(box, 48000, in, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ((*out)[0], in[0]) << "the empty cascade";
    EXPECT_TRUE(h.errors().empty());
    pello::free_box(box);
}

TEST(Box, ReportsAnOverflowOnceForEachCascade)
{
    Host h;
    t_object *box = pello::new_box("biquads~", parse("2"));
    ASSERT_NE(box, nullptr);
    std::vector<t_atom> unstable = numbers({1, 0, 0, -2.5, 1.5625});
    ASSERT_TRUE(pello::send(box, 0, gensym("list"), unstable));
    // Channel 0 gets silence, which keeps its states at zero, so channel 1 alone can overflow.
    std::vector<std::vector<double>> in = {std::vector<double>(48000, 0.0), noise(4, 48000)};
    std::string error;
    auto out = pello::render(box, 48000, in, &error);
    ASSERT_TRUE(out) << error;
    for (double v : (*out)[1])
        ASSERT_TRUE(std::isfinite(v));
    // Growing 1.25 times a sample, the states pass the largest double, about 1.8e308, in some 3200
    // samples, so 48000 samples hold many overflows but give one report.
    EXPECT_EQ(h.errors(), std::vector<std::string>{"the filter's state overflowed on channel 1 and was reset"});
    ASSERT_TRUE(pello::send(box, 0, gensym("list"), unstable));
    ASSERT_TRUE(pello::render(box, 48000, in, &error)) << error;
    EXPECT_EQ(h.errors().size(), 1u) << "a new cascade is reported again";
    pello::free_box(box);
}

TEST(Box, KeepsItsChannelsInAPatcher)
{
    Host h;
    // Three differs from the default of one, so a lost count would show.
    t_object *box = pello::new_box("biquads~", parse("3"));
    ASSERT_NE(box, nullptr);
    t_dictionary *saved = pello::saved_dictionary(box);
    ASSERT_NE(saved, nullptr);
    t_object *again = pello::new_box_from_dictionary("biquads~", saved);
    // The test releases the dictionary once the second box is made, before that box is looked at.
    freeobject(reinterpret_cast<t_object *>(saved));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pello::signal_inlets(again), 3);
    EXPECT_EQ(pello::signal_outlets(again), 3);
    pello::free_box(again);
    pello::free_box(box);
}
