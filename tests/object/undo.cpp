// The host's undo, driven through a real box: what a step takes back is the
// bank exactly as it was, and the box sends it again.
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "box.hpp"
#include "soundness.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_atom(const t_atom &a, const t_atom &b)
{
    if (a.type != b.type)
        return false;
    if (a.type == ATOM_FLOAT)
        return same_bits(a.w.w_float, b.w.w_float);
    if (a.type == ATOM_SYM)
        return a.w.w_sym == b.w.w_sym;
    return a.type == ATOM_NOTHING || a.w.w_long == b.w.w_long;
}

// The first field in which two boxes' banks differ, bit for bit, or "".
std::string bank_difference(const t_tavlin &a, const t_tavlin &b)
{
    char why[256];
    return tavlin_same_bank(&a, &b, why, sizeof why) ? std::string() : std::string(why);
}

std::unique_ptr<t_tavlin> kept(const Box &b) { return std::make_unique<t_tavlin>(*b.x); }

// The coefficient list the last outlet-0 list carried, as the record holds
// it.
std::vector<t_atom> last_list(const std::vector<pello::Event> &events)
{
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->kind == pello::Event::Kind::outlet && e->outlet == 0)
            return e->atoms;
    return {};
}

void expect_sends(const std::vector<pello::Event> &events, const t_tavlin &bank)
{
    std::vector<t_atom> list = last_list(events);
    ASSERT_EQ(list.size(), static_cast<size_t>(5 * bank.nfilters));
    for (size_t j = 0; j < list.size(); ++j)
        EXPECT_TRUE(same_atom(list[j], bank.coefflist[j])) << "coefficient " << j;
}

// Undo is on while one lives, and off (forgetting its steps) after.
struct Undoing {
    Undoing() { pello::enable_undo(true); }
    ~Undoing() { pello::enable_undo(false); }
};

void act(Box &b, const std::vector<std::string> &lines)
{
    pello::Action step(b.ob());
    for (const std::string &line : lines)
        ASSERT_TRUE(b.send(line)) << line;
}

}  // namespace

// Each change, made as one step, then taken back and done again: the bank
// comes back to the bit, sound, and the box sends what it restored.
TEST(Undo, AStepComesBackExactlyAndIsSent)
{
    struct Case {
        const char *what;
        const char *box;
        std::vector<std::string> lines;
    } cases[] = {
        // A frequency no float32 holds: a saved form would round it.
        {"a typed frequency", "@nfilters 3", {"whichfilt 1", "freq 1234.56789012345"}},
        {"a type and a gain", "@nfilters 2", {"peaknotch", "gain 3.3333333333333"}},
        {"more sections", "@nfilters 2", {"nfilters 24"}},
        {"fewer sections", "@nfilters 12", {"nfilters 1"}},
        {"a link, then a move of the group", "@nfilters 4", {"link 0 2", "freq 777.7777777"}},
        {"typed coefficients", "@nfilters 2", {"cascade 1. 0.5 0.25 0.1 0.05 1. 0. 0. 0. 0."}},
        {"constraints", "@nfilters 2", {"fconstrain 50 60", "freq 1000."}},
        {"a high-order display", "@nfilters 2", {"highorder 1. 0.5 0.25 1. 0.1 0.2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b(c.box);
        Undoing on;
        auto before = kept(b);
        act(b, c.lines);
        auto after = kept(b);
        ASSERT_NE(bank_difference(*before, *after), "") << "the lines changed nothing";
        ASSERT_EQ(pello::undo_steps(), 1u);

        b.take();
        std::string why;
        ASSERT_TRUE(pello::undo(&why)) << why;
        EXPECT_EQ(bank_difference(*before, *b.x), "");
        expect_sends(b.take(), *before);
        char unsound[256];
        EXPECT_TRUE(tavlin_bank_sound(b.x, unsound, sizeof unsound)) << unsound;

        ASSERT_TRUE(pello::redo(&why)) << why;
        EXPECT_EQ(bank_difference(*after, *b.x), "");
        expect_sends(b.take(), *after);
    }
}

// A line that changes nothing is no step; undoing with none says so and
// leaves the box alone.
TEST(Undo, NothingToUndoChangesNothing)
{
    Box b("@nfilters 3");
    Undoing on;
    act(b, {"freq 40."});  // section 0 is at 40 Hz already
    EXPECT_EQ(pello::undo_steps(), 0u);
    auto before = kept(b);
    b.take();
    std::string why;
    EXPECT_FALSE(pello::undo(&why));
    EXPECT_EQ(why, "nothing to undo");
    EXPECT_FALSE(pello::redo(&why));
    EXPECT_EQ(why, "nothing to redo");
    EXPECT_EQ(bank_difference(*before, *b.x), "");
    EXPECT_TRUE(b.outputs().empty());
}

// A new step forgets what was undone; 201 steps keep the newest 200.
TEST(Undo, ANewStepClearsRedoAndTwoHundredAreKept)
{
    Box b("@nfilters 2");
    Undoing on;
    act(b, {"freq 100."});
    act(b, {"freq 200."});
    ASSERT_TRUE(pello::undo());
    EXPECT_EQ(pello::redo_steps(), 1u);
    act(b, {"freq 300."});
    EXPECT_EQ(pello::redo_steps(), 0u);
    EXPECT_FALSE(pello::redo());
    EXPECT_DOUBLE_EQ(b.section(0).freq, 300);

    pello::enable_undo(false);
    pello::enable_undo(true);
    for (int i = 1; i <= 201; ++i)
        act(b, {"freq " + std::to_string(1000 + i) + "."});
    EXPECT_EQ(pello::undo_steps(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(pello::undo()) << i;
    // Back to just after the first step, which was forgotten.
    EXPECT_DOUBLE_EQ(b.section(0).freq, 1001);
    std::string why;
    EXPECT_FALSE(pello::undo(&why));
    EXPECT_EQ(why, "nothing to undo");
}

// Calls that come in runs (wheel notches, key presses) on one box join one
// step while each follows the last by less than half a second of the
// host's clock; a pause, another box or an undo in between starts another.
TEST(Undo, BurstsJoinWithinHalfASecond)
{
    Box b("@nfilters 2");
    Box other("@nfilters 2");
    Undoing on;
    auto burst = [](Box &x, const char *name, const std::string &line) {
        pello::Action step(x.ob(), name);
        x.send(line);
    };
    auto before = kept(b);
    burst(b, "wheel", "freq 100.");
    pello::advance_clock(499);
    burst(b, "wheel", "freq 200.");
    pello::advance_clock(300);
    burst(b, "wheel", "freq 300.");
    EXPECT_EQ(pello::undo_steps(), 1u);
    pello::advance_clock(500);
    burst(b, "wheel", "freq 400.");
    EXPECT_EQ(pello::undo_steps(), 2u);
    burst(b, "key", "freq 500.");
    burst(other, "key", "freq 600.");
    EXPECT_EQ(pello::undo_steps(), 4u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pello::undo());
    EXPECT_DOUBLE_EQ(b.section(0).freq, 300);
    ASSERT_TRUE(pello::undo());
    EXPECT_EQ(bank_difference(*before, *b.x), "");
}

// A press opens a step that only its release closes, whatever comes
// between; undo waits for the release.
TEST(Undo, ADragIsOneStep)
{
    Box b;  // section 0 at 40 Hz: its handle is at column 24 of the 256 x 128 plot
    Undoing on;
    auto before = kept(b);
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::down, 24, 60));
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::drag, 24, 60));
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::drag, 44, 60));
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::drag, 44, 30));
    std::string why;
    EXPECT_FALSE(pello::undo(&why));
    EXPECT_NE(why.find("under way"), std::string::npos) << why;
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::up, 44, 30));
    EXPECT_GT(b.section(0).freq, 60);
    EXPECT_EQ(pello::undo_steps(), 1u);
    ASSERT_TRUE(pello::undo());
    EXPECT_EQ(bank_difference(*before, *b.x), "");
}

// A paint changes what the box shows, never what undo keeps: painting in
// an action makes no step, even right after a high-order display.
TEST(Undo, APaintIsNoStep)
{
    Box b("@nfilters 2");
    Undoing on;
    act(b, {"highorder 1. 0.5 0.25 1. 0.1 0.2"});
    ASSERT_EQ(pello::undo_steps(), 1u);
    {
        pello::Action step(b.ob());
        pello::paint_if_due(b.ob());
    }
    EXPECT_EQ(pello::undo_steps(), 1u);
}

// A step kept before audio started at another rate comes back designed for
// the rate the box now runs at: its coefficients are those of a box made
// at that rate.
TEST(Undo, AStepKeptAtAnotherRateIsDesignedForTheNewOne)
{
    Box b("@nfilters 2");
    Box fresh("@nfilters 2", 48000);
    Undoing on;
    act(b, {"freq 1000."});
    pello::start_audio(48000);
    pello::stop_audio();
    ASSERT_TRUE(pello::undo());
    EXPECT_DOUBLE_EQ(b.section(0).freq, 40);
    const t_filtersection &s = b.section(0), &t = fresh.section(0);
    for (auto c : {&t_filtersection::a0, &t_filtersection::a1, &t_filtersection::a2, &t_filtersection::b1,
                   &t_filtersection::b2})
        EXPECT_TRUE(same_bits(s.*c, t.*c));
}

// A state the box did not keep (of another length) changes nothing.
TEST(Undo, AForeignStateIsRefused)
{
    Box b("@nfilters 3");
    auto before = kept(b);
    t_dictionary *d = pello::dictionary_from_json(R"({"undostate": [1, 2, 3]})", "state");
    ASSERT_NE(d, nullptr);
    tavlin_undorestore(b.x, d);
    freeobject(reinterpret_cast<t_object *>(d));
    EXPECT_EQ(bank_difference(*before, *b.x), "");
    EXPECT_TRUE(b.outputs().empty());
}

// What the display held before a step comes back as it was, also where
// the attribute setters would not take it again: ends that met when a
// domain was kept within the rate or a range at 0, a domain left above a
// rate that has dropped since, the integer `scale` and `spectrum` store as
// it comes, and whether the next paint shows the high-order curve.
TEST(Undo, TheDisplayComesBackAsItWas)
{
    struct Display {
        float domain[2], range[2];
        int32_t logfreq, phasespect, hoactive;
    };
    auto display = [](const t_tavlin &x) {
        return Display{{x.domain[0], x.domain[1]}, {x.range[0], x.range[1]}, x.logfreq, x.phasespect, x.hoactive};
    };
    auto same = [](const Display &a, const Display &b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    struct Case {
        const char *what;
        double made_at, runs_at;
        const char *setup, *step;
        Display expected;  // before the step, as the setup left it
    } cases[] = {
        {"a domain whose ends met at the rate", 44100, 44100, "domain 50000 60000", "domain 20 20000",
         {{44100, 44100}, {0.0625f, 16}, 1, 0, 0}},
        {"a range whose ends met at 0", 44100, 44100, "range -1 -2", "range 0.0625 16",
         {{20, 20000}, {0, 0}, 1, 0, 0}},
        {"a domain above a rate that dropped", 96000, 44100, "domain 30 90000", "domain 20 20000",
         {{30, 90000}, {0.0625f, 16}, 1, 0, 0}},
        {"a frequency scale of 73", 44100, 44100, "scale 73", "logfreq 0", {{20, 20000}, {0.0625f, 16}, 73, 0, 0}},
        {"a spectrum of 73", 44100, 44100, "spectrum 73", "phasespect 0",
         {{20, 20000}, {0.0625f, 16}, 1, 73, 0}},
        {"no high-order curve yet", 44100, 44100, "", "highorder 1. 0.5 0.25 1. 0.1 0.2",
         {{20, 20000}, {0.0625f, 16}, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b("@nfilters 2", c.made_at);
        if (*c.setup) {
            ASSERT_TRUE(b.send(c.setup));
        }
        if (c.runs_at != c.made_at) {
            pello::start_audio(c.runs_at);
            pello::stop_audio();
        }
        ASSERT_TRUE(same(display(*b.x), c.expected)) << "the setup left another display";
        Undoing on;
        act(b, {c.step});
        ASSERT_EQ(pello::undo_steps(), 1u);
        Display after = display(*b.x);
        ASSERT_FALSE(same(after, c.expected)) << "the step changed no display setting";
        ASSERT_TRUE(pello::undo());
        EXPECT_TRUE(same(display(*b.x), c.expected));
        ASSERT_TRUE(pello::redo());
        EXPECT_TRUE(same(display(*b.x), after));
    }
}

// A state whose display is not one a box holds (a domain or a range that
// is not a minimum then a maximum, or that goes below 0) is refused whole:
// the bank it carries does not come back either.
TEST(Undo, AStateWithAnUnsoundDisplayIsRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        int atom;  // among the last six: domain low, high, range low, high, logfreq, phasespect
        double value;
    } cases[] = {
        {"a domain upside down", 0, 30000.},
        {"a domain below 0", 0, -1.},
        {"a domain high that is not a number", 1, nan},
        {"a range upside down", 3, 0.01},
        {"a range low that is not a number", 2, nan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b("@nfilters 2");
        t_dictionary *kept_state = dictionary_new();
        tavlin_undostate(b.x, kept_state);
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(kept_state, gensym("undostate"), &ac, &av), RESULT_OK);
        std::vector<t_atom> forged(av, av + ac);
        freeobject(reinterpret_cast<t_object *>(kept_state));
        atom_setfloat(&forged[forged.size() - 6 + c.atom], c.value);

        ASSERT_TRUE(b.send("freq 500."));
        auto before = kept(b);
        b.take();
        t_dictionary *d = dictionary_new();
        dictionary_appendatoms(d, gensym("undostate"), static_cast<long>(forged.size()), forged.data());
        tavlin_undorestore(b.x, d);
        freeobject(reinterpret_cast<t_object *>(d));
        EXPECT_EQ(bank_difference(*before, *b.x), "");
        EXPECT_EQ(std::memcmp(before->domain, b.x->domain, sizeof b.x->domain), 0);
        EXPECT_EQ(std::memcmp(before->range, b.x->range, sizeof b.x->range), 0);
        EXPECT_TRUE(b.outputs().empty());
    }
}

// A key press inside an action makes the action a key burst only while
// the action has done nothing else: inside a press held down, or after a
// change the action made, it leaves the action a step of its own, which
// neither joins the key step just before it nor is joined by the next.
TEST(Undo, AnActionThatDidSomethingIsNoBurst)
{
    auto key = [](Box &b, const std::string &line) {
        pello::Action step(b.ob(), "key");
        ASSERT_TRUE(b.send(line));
    };
    struct Case {
        const char *what;
        void (*open)(Box &);
        void (*close)(Box &);
    } cases[] = {
        {"a press held down",
         [](Box &b) { ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::down, 200, 10)); },
         [](Box &b) { ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::up, 200, 10)); }},
        {"an action that changed the box first",
         [](Box &b) {
             pello::begin_action(b.ob());
             ASSERT_TRUE(b.send("gain 2."));
         },
         [](Box &) { pello::end_action(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b("@nfilters 2");
        Undoing on;
        key(b, "freq 100.");
        c.open(b);
        key(b, "freq 200.");
        c.close(b);
        key(b, "freq 300.");
        EXPECT_EQ(pello::undo_steps(), 3u);
        EXPECT_TRUE(pello::undo());
        EXPECT_DOUBLE_EQ(b.section(0).freq, 200);
        EXPECT_TRUE(pello::undo());
        EXPECT_DOUBLE_EQ(b.section(0).freq, 100);
        EXPECT_DOUBLE_EQ(b.section(0).gain, 1);
    }
}
