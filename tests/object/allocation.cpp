// The update step runs on every parameter change and drag event: it must
// not allocate, in the object or in the host it calls.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {
long allocations = 0;
bool counting = false;
}  // namespace

void *operator new(std::size_t n)
{
    if (counting)
        ++allocations;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Allocation, UpdateOfTheWholeBankAllocatesNothing)
{
    Box b("@nfilters 24");
    pello::set_event_sink(nullptr);
    long blocks = pello::sysmem_outstanding();
    for (int i = 0; i < 24; ++i)
        b.section(i).mode = 1 + i % 9;
    allocations = 0;
    counting = true;
    tavlin_update(b.x, -1, 1, 1);
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(pello::sysmem_outstanding(), blocks);
}

}  // namespace

namespace {

long paint_allocations(Box &b, double width)
{
    pello::resize_box(b.ob(), width, 128);
    allocations = 0;
    counting = true;
    pello::paint_if_due(b.ob());
    counting = false;
    return allocations;
}

// Paint traces the curves a column at a time: the object allocates nothing
// for that, and the host's recording grows by doubling, so a box sixteen
// times as wide costs only a few more blocks, not thousands.
TEST(Allocation, PaintAllocatesNothingPerColumn)
{
    Box b("@nfilters 24");
    pello::set_event_sink(nullptr);
    ASSERT_TRUE(b.send("selectfilt 3"));
    long narrow = paint_allocations(b, 256);
    long wide = paint_allocations(b, 4096);
    EXPECT_GT(narrow, 0);  // the host's own records of the paint
    EXPECT_LT(wide - narrow, 40);
}

}  // namespace

namespace {

TEST(Allocation, BatchResponseAllocatesNothing)
{
    // The display evaluates the response at every column of every paint;
    // the batch uses the caller's arrays and its own stack. A pole at DC
    // sends one frequency through the exact evaluation as well.
    Box b("@nfilters 24");
    b.check_at_end = false;  // writes the record directly
    for (int i = 0; i < 23; ++i)
        b.section(i).mode = 1 + i % 9;
    tavlin_update(b.x, -1, 0, 0);
    t_filtersection &pole = b.section(23);
    pole.mode = MODE_DISPLAY;
    pole.a0 = 1;
    pole.a1 = pole.a2 = pole.b2 = 0;
    pole.b1 = -1;
    const long n = 1000;
    double w[n], magnitude[n], phase[n];
    for (long j = 0; j < n; ++j)
        w[j] = 3.14159 * (double)j / (double)n;
    long blocks = pello::sysmem_outstanding();
    allocations = 0;
    counting = true;
    tavlin_cascade_response_many(b.x, 0, 23, w, n, magnitude, phase);
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(pello::sysmem_outstanding(), blocks);
    EXPECT_TRUE(std::isnan(magnitude[0])) << "the exact evaluation ran at the pole";
}

long event_allocations(Box &b, pello::MouseEvent kind, double x, double y)
{
    pello::paint_if_due(b.ob());  // the host's recording of a paint allocates; the event must not
    allocations = 0;
    counting = true;
    pello::mouse_event(b.ob(), kind, x, y);
    counting = false;
    return allocations;
}

// The press and every drag event (update, outlets, redraw request) run
// without allocating, in the object or in the host's mouse path. Section 0
// sits at 40 Hz, its frequency line at x = 24 on the default plot.
TEST(Allocation, HoverPressAndDragAllocateNothing)
{
    Box b("@nfilters 24");
    pello::set_event_sink(nullptr);
    long blocks = pello::sysmem_outstanding();
    EXPECT_EQ(event_allocations(b, pello::MouseEvent::move, 24, 60), 0);
    EXPECT_EQ(event_allocations(b, pello::MouseEvent::down, 24, 60), 0);
    EXPECT_EQ(event_allocations(b, pello::MouseEvent::drag, 24, 60), 0);
    EXPECT_EQ(event_allocations(b, pello::MouseEvent::drag, 60, 40), 0);
    EXPECT_EQ(event_allocations(b, pello::MouseEvent::up, 60, 40), 0);
    EXPECT_EQ(b.x->current, 0);
    EXPECT_GT(b.section(0).freq, 40) << "the drag moved the section";
    EXPECT_EQ(pello::sysmem_outstanding(), blocks);
}

long counted(Box &b, const std::function<void()> &call)
{
    pello::paint_if_due(b.ob());
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

// A wheel notch, each key the box uses and a fine drag whose alt changes
// mid-drag allocate nothing either, in the object or the host's calls.
TEST(Allocation, WheelKeysAndAFineDragAllocateNothing)
{
    Box b("@nfilters 24");
    pello::set_event_sink(nullptr);
    long blocks = pello::sysmem_outstanding();
    double q = b.section(0).q;
    EXPECT_EQ(counted(b, [&] { pello::mouse_wheel(b.ob(), 24, 60, 0, 1); }), 0);
    EXPECT_GT(b.section(0).q, q) << "the notch moved Q";
    for (const char *name : {"left", "right", "up", "down", "[", "]", "delete", "tab"}) {
        pello::Key key = *pello::key_named(name);
        EXPECT_EQ(counted(b, [&] { pello::key_event(b.ob(), key, MODIFIER_ALT); }), 0) << name;
    }
    EXPECT_EQ(b.x->current, 1) << "tab selected the next section";
    ASSERT_TRUE(b.send("whichfilt 0"));
    EXPECT_EQ(counted(b, [&] { pello::mouse_event(b.ob(), pello::MouseEvent::down, 24, 60); }), 0);
    EXPECT_EQ(counted(b, [&] { pello::mouse_event(b.ob(), pello::MouseEvent::drag, 24, 60); }), 0);
    EXPECT_EQ(counted(b, [&] { pello::mouse_event(b.ob(), pello::MouseEvent::drag, 40, 50, MODIFIER_ALT); }), 0);
    EXPECT_EQ(counted(b, [&] { pello::mouse_event(b.ob(), pello::MouseEvent::drag, 60, 40); }), 0);
    EXPECT_EQ(counted(b, [&] { pello::mouse_event(b.ob(), pello::MouseEvent::up, 60, 40); }), 0);
    EXPECT_EQ(pello::sysmem_outstanding(), blocks);
}

}  // namespace
