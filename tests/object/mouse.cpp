// Mouse editing through the host's mouse calls, which paint the box when it
// is due before they hand it the event, so every hit test reads handles of
// a real paint. Most tests use a plot that maps one hertz to one pixel and
// one unit of gain to one pixel: a 256 x 128 box with domain 0..256 and
// range 0..128, both axes linear, gives xscale 256, xoffset 0 and yscale
// 128, so X(f) = f, X^-1(x) = x and a gain g sits g pixels above y = 128.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "box.hpp"

namespace {

using pello::MouseEvent;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct Plot {
    Box b;
    explicit Plot(int sections = 2, const std::string &more = "")
        : b("@nfilters " + std::to_string(sections) + " @logfreq 0 @logamp 0 @domain 0 256 @range 0 128 " + more)
    {
    }

    t_filtersection &s(int i) { return b.section(i); }

    // Section i with a handle over columns left..right-1: its band edges sit
    // half a pixel inside those columns, their geometric mean is the frequency.
    void place(int i, int left, int right, double gain = 1, int group = -1)
    {
        double f1 = left + 0.5, f2 = right + 0.5;
        s(i).freq = std::sqrt(f1 * f2);
        s(i).q = s(i).freq / (f2 - f1);
        s(i).gain = gain;
        if (group >= 0)
            s(i).group = group;
        tavlin_update(b.x, i, 0, 0);
    }
    // Section i at frequency f with Q q.
    void put(int i, double f, double q, double gain = 1, int group = -1)
    {
        s(i).freq = f;
        s(i).q = q;
        s(i).gain = gain;
        if (group >= 0)
            s(i).group = group;
        tavlin_update(b.x, i, 0, 0);
    }

    void event(MouseEvent kind, double x, double y, long modifiers = 0)
    {
        std::string error;
        EXPECT_TRUE(pello::mouse_event(b.ob(), kind, x, y, modifiers, &error)) << error;
    }
    void move(double x, double y = 50) { event(MouseEvent::move, x, y); }
    void down(double x, double y = 50) { event(MouseEvent::down, x, y); }
    void press_with(long modifiers, double x, double y = 50) { event(MouseEvent::down, x, y, modifiers); }
    void drag(double x, double y = 50) { event(MouseEvent::drag, x, y); }
    void up(double x, double y = 50) { event(MouseEvent::up, x, y); }
    void leave() { event(MouseEvent::leave, 0, 0); }
    void wheel(double x, double dy, long modifiers = 0, double y = 50)
    {
        std::string error;
        EXPECT_TRUE(pello::mouse_wheel(b.ob(), x, y, 0, dy, modifiers, &error)) << error;
    }
    // Whether the box used the key.
    bool key(const char *name, long modifiers = 0)
    {
        std::optional<pello::Key> k = pello::key_named(name);
        EXPECT_TRUE(k.has_value()) << name;
        std::string error;
        std::optional<bool> used = pello::key_event(b.ob(), k.value_or(pello::Key{0, 0}), modifiers, &error);
        EXPECT_TRUE(used.has_value()) << error;
        return used.value_or(false);
    }
    // A press and release that cannot pair with the next press.
    void click(double x, double y = 50)
    {
        down(x, y);
        up(x, y);
        pello::advance_clock(1000);
    }

    std::vector<int> zorder(int n) { return std::vector<int>(b.x->zorder, b.x->zorder + n); }

    long count(pello::Event::Kind kind, const std::vector<pello::Event> &events)
    {
        long n = 0;
        for (const pello::Event &e : events)
            n += e.kind == kind;
        return n;
    }
    std::vector<long> cursors(const std::vector<pello::Event> &events)
    {
        std::vector<long> out;
        for (const pello::Event &e : events)
            if (e.kind == pello::Event::Kind::cursor)
                out.push_back(e.value);
        return out;
    }
    // The floats the last events sent out of an outlet.
    std::vector<double> sent(long outlet)
    {
        std::vector<double> out;
        for (const pello::Event &e : b.events)
            if (e.kind == pello::Event::Kind::outlet && e.outlet == outlet && e.selector == gensym("float"))
                out.push_back(atom_getfloat(&e.atoms[0]));
        return out;
    }
};

// ---- hit testing and hover --------------------------------------------------------------

TEST(Hover, FrontSectionWinsWhereHandlesOverlapAndAPressBringsTheOtherForward)
{
    Plot p;
    p.place(0, 100, 120);
    p.place(1, 110, 130);
    p.move(115);
    EXPECT_EQ(p.s(0).handle.left, 100);
    EXPECT_EQ(p.s(0).handle.right, 120);
    EXPECT_EQ(p.s(1).handle.left, 110);
    EXPECT_EQ(p.s(1).handle.right, 130);
    EXPECT_EQ(p.b.x->focus, &p.s(0));

    p.click(125);
    EXPECT_EQ(p.zorder(2), (std::vector<int>{1, 0}));
    for (double y : {50.0, -40.0, 500.0}) {
        p.move(115, y);
        EXPECT_EQ(p.b.x->focus, &p.s(1)) << "y " << y;
    }
}

TEST(Hover, EdgesOfHandlesEightAndSevenPixelsWide)
{
    enum { MISS, BODY, EDGE };
    struct Case {
        int left, right;
        double x;
        int where;
    } cases[] = {
        {100, 108, 97, MISS},   {100, 108, 98, EDGE},   {100, 108, 99, EDGE},  {100, 108, 100, EDGE},
        {100, 108, 101, EDGE},  {100, 108, 101.49, EDGE}, {100, 108, 101.5, BODY}, {100, 108, 102, BODY},
        {100, 108, 105, BODY},  {100, 108, 106, EDGE},  {100, 108, 107, EDGE}, {100, 108, 108, EDGE},
        {100, 108, 109, EDGE},  {100, 108, 110, MISS},
        {100, 107, 99, EDGE},   {100, 107, 100, EDGE},  {100, 107, 101, BODY}, {100, 107, 105, BODY},
        {100, 107, 106, EDGE},  {100, 107, 108, EDGE},  {100, 107, 109, MISS},
    };
    for (const Case &c : cases) {
        Plot p(1);
        p.place(0, c.left, c.right);
        p.move(c.x);
        ASSERT_EQ(p.s(0).handle.left, c.left);
        ASSERT_EQ(p.s(0).handle.right, c.right);
        std::string at = std::to_string(c.left) + ".." + std::to_string(c.right) + " x " + std::to_string(c.x);
        EXPECT_EQ(p.b.x->hovergroup, c.where == MISS ? -1 : 0) << at;
        EXPECT_EQ(p.b.x->edgegroup, c.where == EDGE ? 0 : -1) << at;
        p.down(c.x);
        EXPECT_EQ(p.b.x->hdrag, c.where == MISS ? -1 : c.where == EDGE ? 2 : 1) << at;
        EXPECT_EQ(p.b.x->dragstate, c.where == MISS ? 0 : 1) << at;
    }
}

// The pointer column is the integer part of x + 0.5, truncated toward zero,
// so columns -2 and -3 meet at x = -3.5, and 1 and 2 at x = 1.5.
TEST(Hover, AllZeroRectangleIsHitAtColumnsMinusTwoThroughOne)
{
    struct Case {
        double x;
        bool hit;
    } cases[] = {{-3.5, false}, {-3.4, true}, {-2, true}, {0, true}, {1, true}, {1.4, true}, {1.5, false}};
    for (const Case &c : cases) {
        Plot p(1);
        ASSERT_TRUE(p.b.send("mode 0"));  // a display section without its dot has no handle
        p.move(c.x);
        const t_qrect &h = p.s(0).handle;
        ASSERT_TRUE(h.top == 0 && h.left == 0 && h.bottom == 0 && h.right == 0);
        EXPECT_EQ(p.b.x->focus, c.hit ? &p.s(0) : nullptr) << c.x;
        // Every hit column is an edge: two outside the left, two outside the right.
        EXPECT_EQ(p.b.x->edgegroup, c.hit ? 0 : -1) << c.x;
    }
}

TEST(Hover, RedrawsOnlyWhenFocusOrAGroupChangesAndSetsTheCursorOnlyWhenItChanges)
{
    Plot p;
    p.place(0, 100, 120, 1, 7);
    p.place(1, 140, 160, 1, 7);
    p.move(30);
    p.b.take();
    struct Step {
        double x;
        bool redraw;
        std::vector<long> cursors;
    } steps[] = {
        {30, false, {}},    // nothing under the pointer, as before
        {110, true, {10}},  // onto section 0's body
        {112, false, {}},   // within the body
        {118, true, {}},    // onto its right edge: edgegroup
        {110, true, {}},    // back to the body
        {150, true, {}},    // section 1, same group: the focus changed
        {200, true, {1}},   // off every handle
        {210, false, {}},
    };
    for (const Step &s : steps) {
        p.move(s.x);
        auto events = p.b.take();
        EXPECT_EQ(p.count(pello::Event::Kind::redraw, events), s.redraw ? 1 : 0) << s.x;
        EXPECT_EQ(p.cursors(events), s.cursors) << s.x;
    }
    p.leave();
    EXPECT_TRUE(p.b.take().empty()) << "leaving with nothing hovered changes nothing";
}

TEST(Hover, MovesAndLeavingDuringAPressChangeNothingAndTheReleaseHoversAgain)
{
    Plot p;
    p.place(0, 100, 120, 1, 3);
    p.place(1, 140, 160, 1, 4);
    p.move(110);
    p.down(110);
    p.drag(110);
    p.b.take();
    p.move(150);
    p.leave();
    EXPECT_EQ(p.b.x->focus, &p.s(0));
    EXPECT_EQ(p.b.x->hovergroup, 3);
    EXPECT_EQ(p.b.x->current, 0);
    auto events = p.b.take();
    EXPECT_TRUE(p.cursors(events).empty());
    EXPECT_EQ(p.count(pello::Event::Kind::redraw, events), 0);

    p.up(150);
    EXPECT_EQ(p.b.x->dragstate, 0);
    EXPECT_EQ(p.b.x->hdrag, -1);
    EXPECT_EQ(p.b.x->focus, &p.s(1));
    p.b.take();
    p.leave();
    EXPECT_EQ(p.b.x->focus, nullptr);
    EXPECT_EQ(p.b.x->hovergroup, -1);
    events = p.b.take();
    EXPECT_EQ(p.cursors(events), (std::vector<long>{1}));
    EXPECT_EQ(p.count(pello::Event::Kind::redraw, events), 1);
}

// ---- presses ---------------------------------------------------------------------------------

TEST(Press, DoubleClickReachesTheSectionBehindOfAnotherGroup)
{
    struct Case {
        bool one_group;
        long gap;  // milliseconds between the presses
        int current;
        std::vector<int> zorder;
    } cases[] = {
        {false, 0, 1, {1, 2, 0}},
        {false, 399, 1, {1, 2, 0}},
        {false, 400, 0, {0, 1, 2}},
        {true, 0, 0, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        Plot p(3);
        p.place(0, 100, 120, 1, c.one_group ? 5 : -1);
        p.place(1, 110, 130, 1, c.one_group ? 5 : -1);
        p.place(2, 200, 210);
        p.down(115);
        p.up(115);
        pello::advance_clock(c.gap);
        p.down(115);
        std::string at = std::string(c.one_group ? "one group" : "two groups") + ", gap " + std::to_string(c.gap);
        EXPECT_EQ(p.b.x->current, c.current) << at;
        EXPECT_EQ(p.b.x->selected, c.current) << at;
        EXPECT_EQ(p.b.x->focus, &p.s(c.current)) << at;
        EXPECT_EQ(p.zorder(3), c.zorder) << at;
    }
}

TEST(Press, AThirdQuickPressIsASinglePressAndAFourthPairsWithIt)
{
    Plot p(3);
    p.place(0, 100, 120);
    p.place(1, 110, 130);
    p.place(2, 200, 210);
    int expected[] = {0, 1, 1, 0};
    for (int press = 0; press < 4; ++press) {
        p.down(115);
        p.up(115);
        EXPECT_EQ(p.b.x->current, expected[press]) << "press " << press + 1;
    }
}

TEST(Press, FirstPressGivesAnUngroupedSectionAFreshGroup)
{
    Plot p;
    p.place(0, 100, 120);
    p.place(1, 140, 160);
    EXPECT_EQ(p.s(0).group, 0);
    p.click(110);
    EXPECT_EQ(p.s(0).group, 24);
    EXPECT_EQ(p.b.x->activegroup, 24);
    p.click(150);
    EXPECT_EQ(p.s(1).group, 1);
    EXPECT_EQ(p.b.x->activegroup, 1);
    p.click(110);
    EXPECT_EQ(p.s(0).group, 24);
    EXPECT_EQ(p.b.x->nextgroup, 25);
}

// ---- the flat button ---------------------------------------------------------------------------

// The button of a section at 100 Hz: xf = 100, and on a box 128 high the
// pointer's y must lie strictly between 110 and 120.
TEST(FlatButton, ButtonBoundsTypesAndTheSwitch)
{
    struct Case {
        const char *type;
        double x, y;
        int display_flat;
        bool flat;
    } cases[] = {
        {"lowpass", 100, 115, 1, true},    {"lowpass", 104.9, 115, 1, true}, {"lowpass", 95.1, 119.9, 1, true},
        {"lowpass", 105, 115, 1, false},   {"lowpass", 95, 115, 1, false},   {"lowpass", 100, 110, 1, false},
        {"lowpass", 100, 110.1, 1, true},  {"lowpass", 100, 120, 1, false},  {"lowpass", 100, 115, 0, false},
        {"peaknotch", 100, 115, 1, true},  {"bandpass", 100, 115, 1, false}, {"bandstop", 100, 115, 1, false},
    };
    for (const Case &c : cases) {
        Plot p(1, "@display_flat " + std::to_string(c.display_flat));
        ASSERT_TRUE(p.b.send(c.type));
        p.put(0, 100, 3, 2);
        p.move(c.x, c.y);
        p.b.take();
        p.down(c.x, c.y);
        std::string at = std::string(c.type) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y);
        EXPECT_EQ(p.b.x->pressconsumed, c.flat ? 1 : 0) << at;
        EXPECT_EQ(p.s(0).gain, c.flat ? 1 : 2) << at;
        bool q_reset = c.flat && std::string(c.type) == "lowpass";
        EXPECT_EQ(p.s(0).q, q_reset ? 0.7071067811865476 : 3) << at;
        EXPECT_EQ(p.sent(2).size(), c.flat ? 1u : 0u) << at;
    }
}

TEST(FlatButton, PressResetsAndOutputsAtOnceAndTheDragThatFollowsChangesNothing)
{
    Plot p(1);
    ASSERT_TRUE(p.b.send("lowpass"));
    p.put(0, 100, 3, 2);
    p.move(100, 115);
    p.b.take();
    p.down(100, 115);
    // Q 1/sqrt(2) gives a bandwidth of 100 sqrt(2) = 141.42...
    std::vector<std::string> out = p.b.outputs();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "6 int 0");
    EXPECT_NEAR(std::stod(out[1].substr(8)), 141.4213562373095, 1e-9);
    EXPECT_EQ(out[2], "3 float 0.7071067811865476");
    EXPECT_EQ(out[3], "2 float 1.");
    EXPECT_EQ(out[4], "1 float 100.");
    EXPECT_EQ(out[5].substr(0, 6), "0 list");

    p.drag(100, 115);
    p.drag(160, 60);
    EXPECT_TRUE(p.b.outputs().empty());
    EXPECT_EQ(p.s(0).freq, 100);
    EXPECT_EQ(p.s(0).gain, 1);
    p.up(160, 60);
}

// ---- drags --------------------------------------------------------------------------------------

// Section 0 at 100 Hz with Q 5 has its band edges at -10 + sqrt(10100) =
// 90.5 and 110.5: the handle covers 90..109, and x = 100 is its body.
TEST(Drag, BodyDragMovesFrequencyAndGainAsFarAsThePointer)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.down(100);
    p.b.take();
    // The first event takes the anchors: grabdx 0, grabybase 50 + 1 = 51.
    p.drag(100);
    EXPECT_EQ(p.sent(1), (std::vector<double>{100}));
    EXPECT_EQ(p.sent(2), (std::vector<double>{1}));
    p.b.take();
    p.drag(130, 40);
    EXPECT_EQ(p.sent(1), (std::vector<double>{130}));
    EXPECT_EQ(p.sent(2), (std::vector<double>{11}));
    EXPECT_EQ(p.sent(4), (std::vector<double>{26}));  // bandwidth 130 / 5
    p.b.take();
    p.drag(60, 100);  // down and to the left
    EXPECT_EQ(p.sent(1), (std::vector<double>{60}));
    EXPECT_EQ(p.sent(2), (std::vector<double>{0.0001f}));  // the gain's floor, a float32
}

// On the logarithmic axes of the creation defaults (xscale 346, xoffset 90,
// yscale 213, domain top 20000, range top 16), a section moves exactly as
// far as the pointer on the plot's scales, from an anchor that is not on a
// whole pixel: its frequency's x moves by dx and its gain's height by -dy,
// to a millionth of a pixel (the anchors keep the fractions).
TEST(Drag, OnLogAxesTheSectionFollowsThePointerOnThePlotsOwnScales)
{
    auto N = [](double v) { return (std::log(v + 0.0001) + 9.21034) / 9.21044131374; };
    auto X = [&](double f) { return 346 * N(f / 20000) - 90; };
    auto level = [&](double g) { return 213 * N(g / 16); };  // pixels above y = 213

    struct Case {
        double dx, dy;
    } cases[] = {{20, 0}, {150, 0}, {-10, 0}, {0, -30}, {60, 25}, {-7.25, 12.5}, {0.3, -0.4}, {0, 1}};
    for (const Case &c : cases) {
        Box b;
        std::string error;
        double x0 = std::trunc(X(40)) + 0.37, y0 = 60.29;  // on the section's handle
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, x0, y0, 0, &error)) << error;
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, x0, y0, 0, &error)) << error;
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, x0 + c.dx, y0 + c.dy, 0, &error)) << error;
        std::string at = "dx " + std::to_string(c.dx) + " dy " + std::to_string(c.dy);
        EXPECT_NEAR(X(b.section(0).freq) - X(40), c.dx, 1e-6) << at;
        EXPECT_NEAR(level(b.section(0).gain) - level(1), -c.dy, 1e-6) << at;
    }
}

TEST(Drag, GroupFollowsByTheRatiosOfThePress)
{
    Plot p(3);
    p.put(0, 100, 5, 1, 5);
    p.put(1, 200, 10, 2, 5);
    p.put(2, 50, 2, 3, 6);
    p.down(100);
    p.drag(100);
    p.drag(120, 48);
    EXPECT_EQ(p.s(0).freq, 120);
    EXPECT_EQ(p.s(0).gain, 3);
    EXPECT_EQ(p.s(1).freq, 240);
    EXPECT_EQ(p.s(1).gain, 6);
    EXPECT_EQ(p.s(2).freq, 50);
    EXPECT_EQ(p.s(2).gain, 3);
    p.up(120, 48);
    pello::advance_clock(1000);

    // At 120 Hz and Q 5 the band edges are -12 + sqrt(14544) = 108.6 and
    // 132.6: the left edge takes columns 106..109.
    p.down(107, 48);
    EXPECT_EQ(p.b.x->hdrag, 2);
    p.drag(107, 48);
    p.drag(100, 48);  // mirrored about 120: 100..140, a bandwidth of 40
    EXPECT_EQ(p.s(0).q, 3);
    EXPECT_EQ(p.s(0).freq, 120);
    EXPECT_EQ(p.s(1).q, 6);
    EXPECT_EQ(p.s(2).q, 2);
    EXPECT_EQ(p.s(1).gain, 6);
}

// Section 0 at 150 Hz with Q 7.5: bandwidth 20, band edges 140.3 and 160.3,
// so the handle covers 140..159; 139 is on its left edge and 160 on its right.
TEST(Drag, EdgeDragsMirrorThePointerAboutTheCentreAndStopAtTheQLimit)
{
    struct Case {
        const char *constraint;
        double press, to, q;
    } cases[] = {
        {nullptr, 139, 170, 3.75},  // 130..170
        {nullptr, 160, 170, 3.75},  // either edge gives the same
        {nullptr, 160, 130, 3.75},
        {nullptr, 160, 420, 150 / 256.0},  // -120..420 is wider than the domain's top, 256
        {nullptr, 139, 150, 22049.998046875},  // the centre column: bandwidth 0, the Q limit, the float32 below 22050
        {"qconstrain 0.5 40", 139, 150, 40},
    };
    for (const Case &c : cases) {
        Plot p(1);
        if (c.constraint) {
            ASSERT_TRUE(p.b.send(c.constraint));
        }
        p.put(0, 150, 7.5);
        p.down(c.press);
        p.drag(c.press);
        p.b.take();
        p.drag(c.to);
        std::string at = std::to_string(c.press) + " to " + std::to_string(c.to);
        EXPECT_EQ(p.sent(3), (std::vector<double>{c.q})) << at;
        EXPECT_EQ(p.sent(1), (std::vector<double>{150})) << at;
        EXPECT_DOUBLE_EQ(p.sent(4).at(0), 150 / c.q) << at;
    }
}

TEST(Drag, MotionFactorsScaleThePointersMotion)
{
    struct Case {
        const char *factors;
        double x, y, freq, gain;
    } cases[] = {
        {"mouse 0.5 1.", 140, 50, 120, 1},  // half as far on screen
        {"mouse 1. 2.", 100, 45, 100, 11},
        {"mousescale 2. 0.5", 120, 40, 140, 6},
        {"mouse 2 0.5", 120, 40, 120, 6},  // an integer leaves the horizontal factor alone
        {"mouse 1e999 -1e999", 140, 40, 140, 11},  // infinite factors count as 1
    };
    for (const Case &c : cases) {
        Plot p(1);
        ASSERT_TRUE(p.b.send(c.factors));
        p.put(0, 100, 5);
        p.down(100);
        p.drag(100);
        p.drag(c.x, c.y);
        EXPECT_DOUBLE_EQ(p.s(0).freq, c.freq) << c.factors;
        EXPECT_DOUBLE_EQ(p.s(0).gain, c.gain) << c.factors;
    }
}

TEST(Drag, DraggingInEmptySpaceMovesTheCurrentSection)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.b.take();
    p.down(30);
    EXPECT_EQ(p.b.x->dragstate, 0);
    EXPECT_EQ(p.s(0).group, 0) << "a press on nothing gives no group";
    EXPECT_EQ(p.count(pello::Event::Kind::redraw, p.b.take()), 0);
    p.drag(30);
    EXPECT_EQ(p.b.x->hdrag, 1);
    EXPECT_EQ(p.s(0).freq, 100);
    p.drag(60);
    EXPECT_EQ(p.s(0).freq, 130);
}

// whichfilt 2 on a new box leaves section 0's group as the one that moved
// last; a drag from empty space moves section 2 and its own group only.
TEST(Drag, InEmptySpaceOnlyTheCurrentSectionsOwnGroupFollows)
{
    Plot p(3);
    p.put(0, 40, 5);
    p.put(1, 60, 5);
    p.put(2, 90, 5);
    ASSERT_TRUE(p.b.send("whichfilt 2"));
    p.down(200);
    p.drag(200);
    p.drag(220, 40);
    EXPECT_EQ(p.s(2).freq, 110);
    EXPECT_EQ(p.s(2).gain, 11);
    EXPECT_EQ(p.s(0).freq, 40);
    EXPECT_EQ(p.s(0).gain, 1);
    EXPECT_EQ(p.s(1).freq, 60);
}

// Press, a drag event at the press point, release, ten times, on the log
// axes of the creation defaults: the section stays exactly where it was,
// also when the motion factors are not 1.
TEST(Drag, ClicksWithoutMovementChangeNothing)
{
    for (const char *scales : {"mouse 1. 1.", "mouse 0.5 2."}) {
        Box b;
        ASSERT_TRUE(b.send("params 1000. 1. 2.5"));
        ASSERT_TRUE(b.send(scales));
        for (int i = 0; i < 10; ++i)
            for (MouseEvent kind : {MouseEvent::down, MouseEvent::drag, MouseEvent::up})
                ASSERT_TRUE(pello::mouse_event(b.ob(), kind, 143.3, 60.7, 0));
        EXPECT_EQ(b.section(0).freq, 1000) << scales;
        EXPECT_EQ(b.section(0).gain, 1) << scales;
        EXPECT_EQ(b.section(0).q, 2.5) << scales;
    }
}

// In full-spectrum mode the positive half of the plot, from the middle to
// the right edge, spans 0 Hz to half the rate: on a linear axis 256 wide,
// x = 128 + 128 f / 22050. The press, the flat button and the drag use it.
TEST(Drag, FullSpectrumUsesItsOwnMapping)
{
    auto X = [](double f) { return 128 + 128 * f / 22050; };
    auto F = [](double x) { return (x - 128) / 128 * 22050; };
    Box b("@fullspect 1 @logfreq 0");
    ASSERT_TRUE(b.send("params 5512.5 2. 2.5"));  // x = 160
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, X(5512.5), 50, 0));
    EXPECT_EQ(b.x->current, 0);
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 160, 50, 0));
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 180, 50, 0));
    EXPECT_NEAR(b.section(0).freq, F(180), 1e-9) << "as far as the pointer";
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::up, 180, 50, 0));
    pello::advance_clock(1000);
    // The flat button sits under the section's own line, 13 pixels up.
    double xf = std::trunc(X(b.section(0).freq));
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, xf, 128 - 13, 0));
    EXPECT_EQ(b.section(0).gain, 1) << "the flat button reset it";
}

// ---- the drag stays in the plot -------------------------------------------------------------

// On the creation defaults' plot (domain 20..20000, range 0.0625..16, both
// axes logarithmic) section 0 sits at 40 Hz, its line at column 24. A flick
// far past any edge ends at that end of the domain or range exactly, the
// handle waits there, and it follows the pointer again once it is back:
// 20 pixels right of the press is X^-1(X(40) + 20), 67.64..71.46 Hz to
// within a pixel, as in the plain drag.
TEST(DragBounds, AFlickPastAnEdgeEndsAtThePlotsEndExactly)
{
    struct Case {
        double x, y, freq, gain;
    } cases[] = {
        {24, -5000, NaN, 16},     // far above: the range's top
        {24, 5000, NaN, 0.0625},  // far below: its bottom
        {1e6, 60, 20000, NaN},    // far right: the domain's top
        {-1e6, 60, 20, NaN},      // far left: its bottom
        {1e6, -1e6, 20000, 16},
    };
    for (const Case &c : cases) {
        Box b;
        std::string error;
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, 24, 60, 0, &error)) << error;
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, 60, 0, &error));
        b.take();
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, c.x, c.y, 0, &error));
        std::string at = std::to_string(c.x) + ", " + std::to_string(c.y);
        if (!std::isnan(c.freq))
            EXPECT_EQ(b.section(0).freq, c.freq) << at;
        if (!std::isnan(c.gain))
            EXPECT_EQ(b.section(0).gain, c.gain) << at;
        std::vector<std::string> out = b.outputs();
        ASSERT_EQ(out.size(), 6u) << at;
        if (!std::isnan(c.gain))
            EXPECT_EQ(std::stod(out[3].substr(8)), c.gain) << at;
        ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 44, 60, 0, &error));
        EXPECT_GE(b.section(0).freq, 67.64) << at << ": the handle follows again";
        EXPECT_LE(b.section(0).freq, 71.46) << at;
    }
}

// Messages still reach every value within the section's own limits; a drag
// of a section already beyond the range does not pull it in with a jump:
// up leaves it where it is, down moves it from there. At gain 100 the
// section sits 213 N(100 / 16) = 255.4 pixels above y = 213; ten pixels
// lower is 16 N^-1(245.4 / 213) = 64.9.
TEST(DragBounds, ValuesBeyondThePlotStayReachableAndDoNotJump)
{
    auto N = [](double v) { return (std::log(v + 0.0001) + 9.21034) / 9.21044131374; };
    auto Ninv = [](double u) { return std::exp(u * 9.21044131374 - 9.21034) - 0.0001; };
    Box b;
    ASSERT_TRUE(b.send("gain 100"));
    ASSERT_TRUE(b.send("freq 5"));
    EXPECT_EQ(b.section(0).gain, 100);
    EXPECT_EQ(b.section(0).freq, 5);
    ASSERT_TRUE(b.send("params 40. 100. 2.5"));
    std::string error;
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, 24, 60, 0, &error)) << error;
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, 60, 0, &error));
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, 40, 0, &error));
    EXPECT_EQ(b.section(0).gain, 100) << "up keeps it where it was";
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, 70, 0, &error));
    double expected = 16 * Ninv((213 * N(100.0 / 16) - 10) / 213);
    EXPECT_NEAR(b.section(0).gain, expected, 0.2);
}

// A link group moves as one: the pressed section stops where the first of
// its followers reaches an edge, so every ratio holds. Section 0 (100 Hz,
// gain 2) leads section 1 (200 Hz, gain 8) on the one-pixel-a-unit plot,
// domain 0..256 and range 0..128: far right and up, section 1 stops at 256
// Hz and gain 128, section 0 at 128 Hz and 32; far left and down both reach
// gain 0, which the update raises to the floor of 0.0001 (float32), and 0
// Hz, which section 0's limit raises to that floor before section 1
// follows it by its ratio, to twice the floor.
TEST(DragBounds, ALinkedGroupStopsWhereItsFirstMemberReachesAnEdge)
{
    struct Case {
        double x, y, freq0, gain0, freq1, gain1;
    } cases[] = {
        {5000, -5000, 128, 32, 256, 128},
        {-5000, 5000, 0.0001f, 0.0001f, 2 * (double)0.0001f, 0.0001f},
        {110, 50, 110, 2, 220, 8},  // within the plot: the plain drag
    };
    for (const Case &c : cases) {
        Plot p(3);
        p.put(0, 100, 5, 2, 5);
        p.put(1, 200, 5, 8, 5);
        p.put(2, 50, 5, 100, 6);
        p.down(100);
        p.drag(100);
        p.drag(c.x, c.y);
        std::string at = std::to_string(c.x) + ", " + std::to_string(c.y);
        EXPECT_EQ(p.s(0).freq, c.freq0) << at;
        EXPECT_EQ(p.s(0).gain, c.gain0) << at;
        EXPECT_EQ(p.s(1).freq, c.freq1) << at;
        EXPECT_EQ(p.s(1).gain, c.gain1) << at;
        EXPECT_EQ(p.s(2).gain, 100) << at << ": another group";
    }
}

// The drag of a display section with its dot, and the linear axes of the
// one-pixel-a-unit plot: above the box the gain stops at 128, below at the
// range's 0, which the section's own floor turns into 0.0001 (a float32).
TEST(DragBounds, LinearAxesStopAtTheRangeAndTheSectionsFloor)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.down(100);
    p.drag(100);
    p.drag(100, -400);
    EXPECT_EQ(p.s(0).gain, 128);
    p.drag(400, 400);
    EXPECT_EQ(p.s(0).gain, 0.0001f);
    EXPECT_EQ(p.s(0).freq, 256);
}

// ---- a fine drag --------------------------------------------------------------------------------

// Alt (bit 8) held, the section moves a tenth as far as the pointer; alt
// pressed or released mid-drag takes new anchors there, so the section
// never jumps and goes on at the new speed. On the one-pixel-a-unit plot
// a section at 100 Hz, gain 1, is pressed at (100, 50).
TEST(FineDrag, AltMovesATenthAndChangingItMidDragNeverJumps)
{
    struct Step {
        double x, y;
        long mods;
        double freq, gain;
    } steps[] = {
        {100, 50, 0, 100, 1},
        {120, 40, 0, 120, 11},
        {120, 40, MODIFIER_ALT, 120, 11},   // alt pressed: new anchors, no jump
        {170, 20, MODIFIER_ALT, 125, 13},   // 50 right and 20 up, a tenth of each
        {170, 20, 0, 125, 13},              // alt released: no jump
        {180, 30, 0, 135, 3},               // full speed again
        {180, 30, MODIFIER_ALT | MODIFIER_SHIFT, 135, 3},
        {80, 30, MODIFIER_ALT | MODIFIER_SHIFT, 125, 3},
    };
    Plot p(1);
    p.put(0, 100, 5);
    p.down(100, 50);
    for (const Step &st : steps) {
        p.event(MouseEvent::drag, st.x, st.y, st.mods);
        std::string at = std::to_string(st.x) + ", " + std::to_string(st.y) + " mods " + std::to_string(st.mods);
        EXPECT_NEAR(p.s(0).freq, st.freq, 1e-9) << at;
        EXPECT_NEAR(p.s(0).gain, st.gain, 1e-9) << at;
    }
}

// A fine drag from the first event, and the edge of a bandwidth drag: the
// band's edge goes on from where it was when alt changed. Section 0 at
// 150 Hz with Q 7.5 is pressed on its right edge, column 160; 170 makes the
// band 130..170 (Q 3.75); alt and 100 more pixels take the edge 10 further,
// 120..180, a bandwidth of 60 and Q 2.5.
TEST(FineDrag, AFineDragFromTheFirstEventAndAFineBandwidthDrag)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.down(100);
    p.event(MouseEvent::drag, 100, 50, MODIFIER_ALT);
    p.event(MouseEvent::drag, 200, 0, MODIFIER_ALT);
    EXPECT_NEAR(p.s(0).freq, 110, 1e-9);
    EXPECT_NEAR(p.s(0).gain, 6, 1e-9);
    p.up(200, 0);
    pello::advance_clock(1000);

    p.put(0, 150, 7.5);
    p.down(160);
    ASSERT_EQ(p.b.x->hdrag, 2);
    p.drag(160);
    p.drag(170);
    EXPECT_DOUBLE_EQ(p.s(0).q, 3.75);
    p.event(MouseEvent::drag, 170, 50, MODIFIER_ALT);
    EXPECT_DOUBLE_EQ(p.s(0).q, 3.75) << "no jump";
    p.event(MouseEvent::drag, 270, 50, MODIFIER_ALT);
    EXPECT_DOUBLE_EQ(p.s(0).q, 2.5);
    p.drag(270);
    EXPECT_DOUBLE_EQ(p.s(0).q, 2.5) << "no jump";
    EXPECT_EQ(p.s(0).freq, 150);
}

// ---- the wheel --------------------------------------------------------------------------------------

// Over a handle a notch multiplies Q by 2^(1/6) (six notches double it),
// within the Q limits; the link group follows by the factor the section
// really moved; every notch sends every section and the list. Sections 0
// (Q 2.5) and 1 (Q 10) share group 5, section 2 (Q 4) has its own.
TEST(Wheel, ANotchStepsQAndTheGroupFollowsByRatio)
{
    const double step = std::pow(2.0, 1.0 / 6);
    struct Case {
        const char *setup;
        double x, dy;
        double q0, q1, q2;
    } cases[] = {
        {"", 100, 1, 2.5 * step, 10 * step, 4},
        {"", 100, -1, 2.5 / step, 10 / step, 4},
        {"", 100, 6, 5, 20, 4},
        {"", 100, 0.5, 2.5 * std::pow(2.0, 1.0 / 12), 10 * std::pow(2.0, 1.0 / 12), 4},
        {"", 200, 1, 2.5 * step, 10 * step, 4},  // over the follower: the group moves all the same
        {"", 50, 1, 2.5, 10, 4 * step},          // section 2's own group
        {"qconstrain 0.5 3", 100, 2, 3, 12, 4},  // stops at the limit; the follower moves by 3 / 2.5
        {"lowshelf", 100, 1, 2.5 * step, 10 * step, 4},  // a shelf's slope steps the same way
    };
    for (const Case &c : cases) {
        Plot p(3);
        if (*c.setup) {
            ASSERT_TRUE(p.b.send(c.setup));
        }
        p.put(0, 100, 2.5, 1, 5);
        p.put(1, 200, 10, 1, 5);
        p.put(2, 50, 4, 1, 6);
        p.b.take();
        p.wheel(c.x, c.dy);
        std::string at = std::string(c.setup) + " at " + std::to_string(c.x) + " dy " + std::to_string(c.dy);
        EXPECT_NEAR(p.s(0).q, c.q0, 1e-12) << at;
        EXPECT_NEAR(p.s(1).q, c.q1, 1e-12) << at;
        EXPECT_NEAR(p.s(2).q, c.q2, 1e-12) << at;
        EXPECT_EQ(p.sent(3), (std::vector<double>{p.s(0).q, p.s(1).q, p.s(2).q})) << at;
        std::vector<std::string> out = p.b.outputs();
        ASSERT_EQ(out.size(), 16u) << at;
        EXPECT_EQ(out.back().substr(0, 6), "0 list") << at;
        EXPECT_EQ(p.s(0).freq, 100) << at;
        EXPECT_EQ(p.s(0).gain, 1) << at;
    }
}

TEST(Wheel, OverEmptySpaceOrDuringAPressNothingHappens)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.move(30);
    p.b.take();
    p.wheel(30, 1);
    p.wheel(100, 0);
    EXPECT_TRUE(p.b.take().empty());
    EXPECT_EQ(p.s(0).q, 5);
    p.down(100);
    p.b.take();
    p.wheel(100, 1);
    EXPECT_TRUE(p.b.outputs().empty()) << "not while a press is in progress";
    EXPECT_EQ(p.s(0).q, 5);
    p.up(100);
    std::string error;
    EXPECT_FALSE(pello::mouse_wheel(p.b.ob(), 100, 50, 0, Inf, 0, &error));
    EXPECT_FALSE(error.empty());
}

// ---- keys -------------------------------------------------------------------------------------------

// Section 0, current, at 100 Hz, gain 2 (6.02 dB), Q 3, a lowpass; section
// 1 shares its group at 200 Hz, gain 4, Q 6. Each key the box uses sends
// every section and the list; the follower moves by the same factor.
TEST(Keys, EachKeyStepsTheCurrentSectionAndItsGroup)
{
    auto db = [](double g, double d) { return std::pow(10.0, (20 * std::log10(g) + d) / 20); };
    const double qstep = std::pow(2.0, 1.0 / 6);
    struct Case {
        const char *key;
        long mods;
        double freq, gain, q, follower_freq;
        bool group_gain = true;  // the follower's gain moves with the section's
    } cases[] = {
        {"right", 0, 100 * std::pow(2.0, 1.0 / 12), 2, 3, 200 * std::pow(2.0, 1.0 / 12)},
        {"left", 0, 100 / std::pow(2.0, 1.0 / 12), 2, 3, 200 / std::pow(2.0, 1.0 / 12)},
        {"right", MODIFIER_ALT, 100 * std::pow(2.0, 0.01), 2, 3, 200 * std::pow(2.0, 0.01)},
        {"left", MODIFIER_SHIFT, 100 / std::pow(2.0, 1.0 / 12), 2, 3, 200 / std::pow(2.0, 1.0 / 12)},
        {"up", 0, 100, db(2, 0.5), 3, 200},
        {"down", 0, 100, db(2, -0.5), 3, 200},
        {"up", MODIFIER_ALT, 100, db(2, 0.1), 3, 200},
        {"down", MODIFIER_ALT, 100, db(2, -0.1), 3, 200},
        {"]", 0, 100, 2, 3 * qstep, 200},
        {"[", 0, 100, 2, 3 / qstep, 200},
        {"delete", 0, 100, 1, 0.7071067811865476, 200, false},  // as flat resets a lowpass, alone
        {"backspace", 0, 100, 1, 0.7071067811865476, 200, false},
    };
    for (const Case &c : cases) {
        Plot p(2);
        ASSERT_TRUE(p.b.send("lowpass"));
        p.put(0, 100, 3, 2, 5);
        p.put(1, 200, 6, 4, 5);
        p.b.take();
        std::string at = std::string(c.key) + " mods " + std::to_string(c.mods);
        EXPECT_TRUE(p.key(c.key, c.mods)) << at;
        EXPECT_NEAR(p.s(0).freq, c.freq, 1e-9) << at;
        EXPECT_NEAR(p.s(0).gain, c.gain, 1e-12) << at;
        EXPECT_NEAR(p.s(0).q, c.q, 1e-12) << at;
        EXPECT_NEAR(p.s(1).freq, c.follower_freq, 1e-9) << at;
        EXPECT_NEAR(p.s(1).gain, c.group_gain ? 4 * c.gain / 2 : 4, 1e-12) << at;
        std::vector<std::string> out = p.b.outputs();
        ASSERT_EQ(out.size(), 11u) << at;
        EXPECT_EQ(out.back().substr(0, 6), "0 list") << at;
    }
}

// Tab and shift-tab select the next and previous section in use, wrapping
// round; keys the box does not use, and any with control (command), are
// the host's: they change and send nothing. So is every key during a press.
TEST(Keys, TabSelectsAndOtherKeysAreTheHosts)
{
    Plot p(3);
    p.put(0, 100, 5);
    p.put(1, 150, 5);
    p.put(2, 200, 5);
    struct Step {
        const char *key;
        long mods;
        int current;
    } steps[] = {{"tab", 0, 1}, {"tab", 0, 2}, {"tab", 0, 0}, {"tab", MODIFIER_SHIFT, 2}, {"tab", MODIFIER_SHIFT, 1}};
    for (const Step &st : steps) {
        p.b.take();
        EXPECT_TRUE(p.key(st.key, st.mods));
        EXPECT_EQ(p.b.x->current, st.current) << st.key << " " << st.mods;
        EXPECT_EQ(p.b.x->selected, st.current);
        EXPECT_EQ(p.b.x->focus, &p.s(st.current));
        std::vector<std::string> out = p.b.outputs();
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ(out[0], "6 int " + std::to_string(st.current));
    }
    p.b.take();
    EXPECT_FALSE(p.key("x"));
    EXPECT_FALSE(p.key("return"));
    EXPECT_FALSE(p.key("left", MODIFIER_CONTROL));
    EXPECT_FALSE(p.key("tab", MODIFIER_CONTROL));
    p.down(150);
    EXPECT_FALSE(p.key("right"));
    EXPECT_TRUE(p.b.outputs().empty());
    EXPECT_EQ(p.s(1).freq, 150);
    EXPECT_EQ(p.b.x->current, 1);
}

// ---- a band by double-click ------------------------------------------------------------------

// Two quick presses on empty space, near each other, add a peaknotch at the
// pointer (150 Hz, and 128 - 78 = 50 on the one-pixel-a-unit plot) with Q
// 1, current, selected and in front, sent with the list; the drag that
// follows places it.
TEST(AddBand, ADoubleClickOnEmptySpaceAddsAPeakAtThePointer)
{
    Plot p(2);
    ASSERT_TRUE(p.b.send("lowpass"));
    p.put(0, 40, 5);
    p.put(1, 60, 5);
    p.b.take();
    p.down(150, 78);
    p.up(150, 78);
    EXPECT_EQ(p.b.x->nfilters, 2) << "one press adds nothing";
    pello::advance_clock(250);
    p.down(151, 79);
    ASSERT_EQ(p.b.x->nfilters, 3);
    const t_filtersection &s = p.s(2);
    EXPECT_EQ(s.mode, MODE_PEAKNOTCH);
    EXPECT_EQ(s.gainmode, 1);
    EXPECT_EQ(s.freq, 151);
    EXPECT_EQ(s.gain, 49);
    EXPECT_EQ(s.q, 1);
    EXPECT_NE(s.group, p.s(0).group);
    EXPECT_NE(s.group, p.s(1).group);
    EXPECT_EQ(p.b.x->current, 2);
    EXPECT_EQ(p.b.x->selected, 2);
    EXPECT_EQ(p.b.x->focus, &p.s(2));
    EXPECT_EQ(p.zorder(3)[0], 2);
    std::vector<pello::Event> events = p.b.events;
    std::vector<std::string> out = p.b.outputs();
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[10], "6 int 2");
    EXPECT_EQ(out[14], "1 float 151.");
    ASSERT_EQ(p.b.get("nfilters").size(), 1u);
    EXPECT_EQ(atom_getlong(&p.b.get("nfilters")[0]), 3);
    p.drag(151, 79);
    p.drag(171, 69);
    EXPECT_EQ(p.s(2).freq, 171);
    EXPECT_EQ(p.s(2).gain, 59);
    EXPECT_EQ(p.s(0).freq, 40);
    p.up(171, 69);
    EXPECT_EQ(p.s(0).mode, MODE_LOWPASS) << "the others are as they were";
}

TEST(AddBand, PressesTooSlowTooFarApartOrOnAHandleAddNothing)
{
    struct Case {
        double x0, x1;
        long gap;
    } cases[] = {
        {150, 150, 400},  // too slow
        {150, 155, 0},    // five pixels apart
        {100, 150, 0},    // the first press was on a handle
    };
    for (const Case &c : cases) {
        Plot p(1);
        p.put(0, 100, 5);
        p.down(c.x0);
        p.up(c.x0);
        pello::advance_clock(c.gap);
        p.down(c.x1);
        EXPECT_EQ(p.b.x->nfilters, 1) << c.x0 << " then " << c.x1 << " after " << c.gap;
    }
    Plot p(1);
    p.put(0, 100, 5);
    for (int i = 0; i < 3; ++i)
        p.click(150);
    EXPECT_EQ(p.b.x->nfilters, 1);
    p.down(150);
    p.up(150);
    p.down(150);
    p.up(150);
    p.down(150);
    EXPECT_EQ(p.b.x->nfilters, 2) << "a third quick press does not add another";
}

TEST(AddBand, WithAll24InUseNothingChangesAndTheConsoleSaysWhy)
{
    Plot p(24);
    for (int i = 0; i < 24; ++i)
        p.put(i, 200 + i, 100);
    p.b.take();
    p.down(50);
    p.up(50);
    p.down(50);
    std::vector<pello::Event> events = p.b.take();
    EXPECT_EQ(p.b.x->nfilters, 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(p.s(i).mode, MODE_PEAKNOTCH) << i;
        EXPECT_EQ(p.s(i).freq, 200 + i) << i;
        EXPECT_EQ(p.s(i).gain, 1) << i;
        EXPECT_EQ(p.s(i).q, 100) << i;
    }
    std::vector<std::string> warnings;
    for (const pello::Event &e : events) {
        EXPECT_NE(e.kind, pello::Event::Kind::outlet);
        if (e.kind == pello::Event::Kind::warning)
            warnings.push_back(e.text);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("24"), std::string::npos) << warnings[0];
}

// ---- link groups ------------------------------------------------------------------------------

// Sections linked by link follow the dragged one by their ratios to it;
// sections outside the group, and one unlinked again, stay.
TEST(Links, ALinkedDragMovesTheFollowersByTheirRatiosAndNoOneElse)
{
    Plot p(4);
    p.put(0, 100, 5);
    p.put(1, 200, 10, 2);
    p.put(2, 50, 2, 3);
    p.put(3, 150, 5, 4);
    ASSERT_TRUE(p.b.send("link 0 1 2 3"));
    ASSERT_TRUE(p.b.send("unlink 3"));
    p.down(100);
    p.drag(100);
    p.drag(120, 48);
    EXPECT_EQ(p.s(0).freq, 120);
    EXPECT_EQ(p.s(0).gain, 3);
    EXPECT_EQ(p.s(1).freq, 240);
    EXPECT_EQ(p.s(1).gain, 6);
    EXPECT_EQ(p.s(2).freq, 60);
    EXPECT_EQ(p.s(2).gain, 9);
    EXPECT_EQ(p.s(3).freq, 150);
    EXPECT_EQ(p.s(3).gain, 4);
}

// Shift and a press on a section adds it to the selected section's group,
// or takes it out, and starts no drag; other modifiers press as before.
TEST(Links, AShiftPressLinksOrUnlinksWithoutDragging)
{
    Plot p(3);
    p.place(0, 100, 120);
    p.place(1, 140, 160);
    p.place(2, 200, 220);
    p.click(110);  // selects section 0
    ASSERT_EQ(p.b.x->selected, 0);
    p.b.take();
    p.press_with(MODIFIER_SHIFT, 150);
    EXPECT_EQ(p.s(1).group, p.s(0).group);
    EXPECT_EQ(p.b.x->current, 0);
    EXPECT_EQ(p.b.x->selected, 0);
    EXPECT_EQ(p.b.x->dragstate, 0);
    double freq = p.s(1).freq;
    p.drag(150);
    p.drag(170);
    EXPECT_EQ(p.s(1).freq, freq) << "no drag";
    EXPECT_EQ(p.s(0).freq, std::sqrt(100.5 * 120.5));
    p.up(170);
    pello::advance_clock(1000);
    p.press_with(MODIFIER_SHIFT | MODIFIER_ALT, 210);
    EXPECT_EQ(p.s(2).group, p.s(0).group) << "shift with another key still links";
    p.up(210);
    p.press_with(MODIFIER_SHIFT, 150);
    EXPECT_NE(p.s(1).group, p.s(0).group) << "a second shift-press takes it out";
    p.up(150);
    p.press_with(MODIFIER_SHIFT, 110);
    EXPECT_EQ(p.s(2).group, p.s(0).group) << "a shift-press on the selected section changes nothing";
    p.up(110);
    pello::advance_clock(1000);
    p.press_with(MODIFIER_CONTROL, 150);
    EXPECT_EQ(p.b.x->current, 1) << "control presses as a plain press does";
    EXPECT_EQ(p.b.x->dragstate, 1);
}

// Alt alone (bit 8) is no link key: an alt-press and drag do to the box
// what a plain press and drag do, outlets included, and link nothing.
TEST(Links, AnAltPressIsAPlainPress)
{
    std::vector<std::string> outputs[2];
    int32_t groups[2][3];
    for (long mods : {0L, (long)MODIFIER_ALT}) {
        Plot p(3);
        p.place(0, 100, 120);
        p.place(1, 140, 160);
        p.place(2, 200, 220);
        p.click(110);  // selects section 0
        p.b.take();
        p.press_with(mods, 150);
        p.drag(150);
        p.drag(165, 40);
        p.up(165, 40);
        int k = mods != 0;
        outputs[k] = p.b.outputs();
        for (int i = 0; i < 3; ++i)
            groups[k][i] = p.s(i).group;
        EXPECT_EQ(p.b.x->current, 1) << mods;
        EXPECT_NEAR(p.s(1).freq, std::sqrt(140.5 * 160.5) + 15, 1e-9) << mods;
        EXPECT_NE(p.s(1).group, p.s(0).group) << mods;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(std::vector<int32_t>(groups[1], groups[1] + 3), std::vector<int32_t>(groups[0], groups[0] + 3));
}

// Over the overlapping handles of two sections, a double-click reaches the
// one behind only when link has not put them in one group.
TEST(Links, ADoubleClickReachesASectionOfAnotherGroup)
{
    for (bool linked : {true, false}) {
        Plot p(3);
        p.place(0, 100, 120);
        p.place(1, 110, 130);
        p.place(2, 200, 210);
        ASSERT_TRUE(p.b.send("link 0 1"));
        if (!linked) {
            ASSERT_TRUE(p.b.send("unlink 1"));
        }
        p.down(115);
        p.up(115);
        p.down(115);
        EXPECT_EQ(p.b.x->current, linked ? 0 : 1) << (linked ? "linked" : "unlinked");
    }
}

// ---- values the mappings cannot take -------------------------------------------------------------

bool all_finite(const std::vector<pello::Event> &events)
{
    for (const pello::Event &e : events)
        if (e.kind == pello::Event::Kind::outlet)
            for (const t_atom &a : e.atoms)
                if (a.type == ATOM_FLOAT && !std::isfinite(a.w.w_float))
                    return false;
    return true;
}

// A display section with its dot has a handle and may be pressed with a
// gain or Q of 0; the ratios of its group are then infinite or undefined.
// Followers of such a ratio stay where they are: a display section would
// send the infinity out (the update step never clamps it), any other would
// be thrown to its limit.
TEST(MouseRobustness, ZeroGainOrQAtThePressSendsNoInfinityAndLeavesTheFollowers)
{
    struct Case {
        double t_filtersection::*zero;
        double press;
        double t_filtersection::*kept;
    } cases[] = {
        {&t_filtersection::gain, 100, &t_filtersection::gain},  // a body drag moves the gain
        {&t_filtersection::q, 89, &t_filtersection::q},         // an edge drag moves Q
    };
    for (const Case &c : cases) {
        Plot p(3);
        for (int i = 0; i < 3; ++i)
            p.put(i, 100.0 * (i + 1), 5, 0.5 * (i + 1), 9);
        p.s(0).mode = p.s(1).mode = MODE_DISPLAY;
        p.s(0).displaydot = p.s(1).displaydot = 1;
        p.s(0).*c.zero = 0;
        p.down(c.press);
        ASSERT_EQ(p.b.x->current, 0);
        p.drag(c.press);
        p.drag(c.press + 30, 30);
        EXPECT_TRUE(all_finite(p.b.take()));
        EXPECT_EQ(p.s(1).*c.kept, c.zero == &t_filtersection::gain ? 1.0 : 5.0);
        EXPECT_EQ(p.s(2).*c.kept, c.zero == &t_filtersection::gain ? 1.5 : 5.0);
        EXPECT_TRUE(std::isfinite(p.s(0).gain) && std::isfinite(p.s(0).q) && std::isfinite(p.s(0).freq));
    }
}

// Far above the plot the logarithmic gain axis overflows; the drag keeps a
// display section's gain at the top of the range instead of sending an
// infinity.
TEST(MouseRobustness, DisplaySectionStopsAtTheRangesTopWhereTheMappingOverflows)
{
    Box b;
    b.section(0).mode = MODE_DISPLAY;
    b.section(0).displaydot = 1;
    std::string error;
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::down, 24, 60, 0, &error)) << error;
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, 60, 0, &error));
    b.take();
    ASSERT_TRUE(pello::mouse_event(b.ob(), MouseEvent::drag, 24, -1e6, 0, &error));
    EXPECT_TRUE(all_finite(b.take()));
    EXPECT_EQ(b.section(0).gain, 16);
}

TEST(MouseRobustness, PointsThatAreNotNumbersAreIgnoredButTheReleaseStillEndsThePress)
{
    Plot p(1);
    p.put(0, 100, 5);
    p.move(100);
    p.down(100);
    p.drag(100);
    p.b.take();
    for (double bad : {NaN, Inf, -Inf}) {
        p.move(bad, 50);
        p.drag(bad, 50);
        p.drag(120, bad);
        p.down(50, bad);
    }
    EXPECT_TRUE(p.b.outputs().empty());
    EXPECT_EQ(p.s(0).freq, 100);
    p.up(NaN, NaN);
    EXPECT_EQ(p.b.x->dragstate, 0);
    EXPECT_EQ(p.b.x->focus, &p.s(0)) << "no hover at a point that is not one";
}

// Called straight, without the host's paint first, the box has no scales
// yet (all 0): the drag still sends finite values.
TEST(MouseRobustness, BoxNeverPaintedHasNoScalesToDivideBy)
{
    Box b;
    ASSERT_EQ(b.x->xscale, 0);
    ASSERT_EQ(b.x->yscale, 0);
    tavlin_mousedown(b.x, nullptr, t_point{0, 10}, 0);
    tavlin_mousedrag(b.x, nullptr, t_point{0, 10}, 0);
    tavlin_mousedrag(b.x, nullptr, t_point{200, -5}, 0);
    std::vector<pello::Event> events = b.take();
    EXPECT_TRUE(all_finite(events));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const pello::Event &e) { return e.kind == pello::Event::Kind::outlet; }),
              2 * 6);
    EXPECT_EQ(b.section(0).gain, 1) << "no amplitude axis to read a gain from";
}

}  // namespace

// ---- audition -----------------------------------------------------------------------

// The coefficients of a list line ("0 list a0 a1 a2 b1 b2 ..."), and the
// magnitude of one section of them at angular frequency w, from its
// transfer function (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2).
static std::vector<double> list_numbers(const std::string &line)
{
    std::istringstream in(line.substr(line.find("list") + 4));
    std::vector<double> v;
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

static double section_magnitude(const std::vector<double> &c, double w)
{
    std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
}

// `audition X` sends the band under column X alone, as a bandpass at its
// frequency and Q (unity at its centre, little a decade below), and leaves
// the band as it was; `audition` sends the cascade again, once. A column
// with no handle auditions nothing.
TEST(Audition, ABandAloneAsABandpassThenTheCascadeAgain)
{
    Plot p(2);
    ASSERT_TRUE(p.b.send("whichfilt 0"));
    ASSERT_TRUE(p.b.send("peaknotch"));
    p.place(0, 100, 120, 4);
    p.place(1, 200, 220);
    p.b.send("bang");
    std::vector<std::string> out = p.b.outputs();
    // The last list is bang's, after those of the messages before it.
    auto cascade = std::find_if(out.rbegin(), out.rend(), [](const std::string &l) { return l.rfind("0 list", 0) == 0; });
    ASSERT_NE(cascade, out.rend());
    std::string cascade_line = *cascade;
    t_filtersection before = p.s(0);
    // The handles are where the last paint put them, as for a press.
    pello::paint_if_due(p.b.ob());

    ASSERT_TRUE(p.b.send("audition 110"));
    out = p.b.outputs();
    ASSERT_EQ(out.size(), 1u);
    std::vector<double> c = list_numbers(out[0]);
    ASSERT_EQ(c.size(), 5u);
    double w0 = 2 * std::numbers::pi * before.freq / 44100;
    EXPECT_NEAR(section_magnitude(c, w0), 1, 1e-9);
    EXPECT_LT(section_magnitude(c, w0 / 10), 0.02);
    EXPECT_EQ(p.s(0).mode, MODE_PEAKNOTCH);
    EXPECT_EQ(p.s(0).a0, before.a0);

    ASSERT_TRUE(p.b.send("audition"));
    EXPECT_EQ(p.b.outputs(), std::vector<std::string>{cascade_line});
    ASSERT_TRUE(p.b.send("audition"));
    EXPECT_TRUE(p.b.outputs().empty()) << "no audition to end";
    ASSERT_TRUE(p.b.send("audition 50"));
    EXPECT_TRUE(p.b.outputs().empty()) << "no handle in column 50";
}

// The private road to the audition's bandpass, by column or by section:
// the textbook constant-peak bandpass at the band's frequency and Q,
// worked out here from the band's parameters; nothing leaves the outlets
// and the box keeps its state. A column with no handle, a section not in
// use and a column that is not finite name no band.
TEST(Audition, ThePrivateRoadDesignsWithoutSending)
{
    Plot p(2);
    p.place(0, 100, 120, 4);
    p.place(1, 200, 220);
    p.b.outputs();
    pello::paint_if_due(p.b.ob());
    t_filtersection before = p.s(1);

    double w = 2 * std::numbers::pi * before.freq / 44100, al = std::sin(w) / (2 * before.q);
    std::vector<double> textbook = {al / (1 + al), 0, -al / (1 + al), -2 * std::cos(w) / (1 + al), (1 - al) / (1 + al)};
    struct Case {
        const char *name;
        double column;
        long section;
    };
    const Case cases[] = {{"column 210", 210, -1}, {"section 1", 1e300, 1}};
    for (const Case &c : cases) {
        std::optional<pello::AuditionBand> band;
        std::string error;
        ASSERT_TRUE(pello::audition_band(p.b.ob(), c.column, c.section, &band, &error)) << c.name << ": " << error;
        ASSERT_TRUE(band) << c.name;
        EXPECT_EQ(band->section, 1) << c.name;
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(band->coefficients[(size_t)i], textbook[(size_t)i], 1e-12) << c.name << ", coefficient " << i;
    }
    EXPECT_TRUE(p.b.outputs().empty()) << "nothing out of the outlets";
    EXPECT_EQ(p.s(1).mode, before.mode);
    EXPECT_EQ(p.s(1).a0, before.a0);

    const Case none[] = {{"an empty column", 50, -1}, {"a section not in use", 0, 2}, {"a section beyond the bank", 0, 99}};
    for (const Case &c : none) {
        std::optional<pello::AuditionBand> band = pello::AuditionBand{};
        ASSERT_TRUE(pello::audition_band(p.b.ob(), c.column, c.section, &band)) << c.name;
        EXPECT_FALSE(band) << c.name;
    }
    std::optional<pello::AuditionBand> band;
    std::string error;
    EXPECT_FALSE(pello::audition_band(p.b.ob(), std::nan(""), -1, &band, &error));
    EXPECT_FALSE(error.empty());
}
