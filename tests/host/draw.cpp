// Drawing: what the calls put on the picture (pixel by pixel, read back
// from the PNG the host writes), what the recording keeps, and the paint
// loop that decides when a box is painted and writes its image.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "pello/draw.h"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using pello::DrawCall;

// The class's paint method runs whatever the test puts here.
std::function<void(t_object *box, t_object *view)> painter;
// Counts every run of the paint method, even with no painter set, which lets the paint loop tests
// use an empty painter.
int paints = 0;

struct t_canvasbox {
    t_box box;
};

// Both test classes share this constructor, so it finds the class to allocate from the name it was
// created under.
void *canvasbox_new(t_symbol *name, long ac, t_atom *av)
{
    auto *x = static_cast<t_canvasbox *>(object_alloc(pello::find_class(name->name)));
    jbox_new(&x->box, 0, ac, av);
    // Saved attributes are applied after jbox_new has set up the box and before jbox_ready
    // declares it finished; the three calls depend on that order.
    attr_dictionary_process(&x->box.ob, object_dictionaryarg(ac, av));
    jbox_ready(&x->box);
    return x;
}

void canvasbox_free(t_canvasbox *x) { jbox_free(&x->box); }

void canvasbox_paint(t_canvasbox *x, t_object *view)
{
    ++paints;
    // An empty std::function throws when called, so a Canvas built with nullptr simply paints
    // nothing.
    if (painter)
        painter(&x->box.ob, view);
}

// Safe to call from each test: the flag lets the registration run only the first time.
void define_classes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    t_class *c = class_new("hostcanvas", to_method(&canvasbox_new), to_method(&canvasbox_free),
                           sizeof(t_canvasbox), nullptr, ARG_MESSAGE, 0);
    class_setflags(c, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(c, 0);
    class_addmethod(c, to_method(&canvasbox_paint), "paint", ARG_PRIVATE, 0);
    class_register(gensym("box"), c);
    // The same box without a paint method, used to see that the host refuses to write an image for
    // it.
    t_class *blank = class_new("hostblank", to_method(&canvasbox_new), to_method(&canvasbox_free),
                               sizeof(t_canvasbox), nullptr, ARG_MESSAGE, 0);
    class_setflags(blank, CLASS_FLAG_BOX_DICTIONARY);
    jbox_initclass(blank, 0);
    class_register(gensym("box"), blank);
}

// A box of the test class, w by h, that paints with `paint`.
struct Canvas {
    // The classes are registered before the box is looked up by name, and the painter is in place
    // before the box exists. The painter is a single global, so a second Canvas would take over
    // the painting of the first.
    explicit Canvas(std::function<void(t_object *, t_object *)> paint, double w = 40, double h = 10)
    {
        define_classes();
        painter = std::move(paint);
        box = std::make_unique<TestBox>("hostcanvas");
        pello::resize_box(box->ob(), w, h);
    }
    // The body runs before the members are destroyed, so the painter, which may hold references to
    // a test's locals, is gone by the time the box is freed.
    ~Canvas() { painter = nullptr; }
    t_object *ob() const { return box->ob(); }
    std::unique_ptr<TestBox> box;
};

// Goes all the way through a PNG file, so the pixels checked are the ones the host wrote. An
// unchanged box is not painted again: a test that changes what is drawn must call jbox_redraw
// first.
pello::Image picture(const Canvas &c)
{
    TempDir dir{"tavlin-draw"};
    std::string error, file = dir.file("picture.png");
    EXPECT_TRUE(pello::paint_box(c.ob(), file, &error)) << error;
    auto image = pello::read_png(file, &error);
    EXPECT_TRUE(image) << error;
    // On a failed read the test is already marked as failed; an empty image goes back so that the
    // missing one is not dereferenced.
    return image ? *image : pello::Image{};
}

// Everything a pen needs for one paint.
struct Pen {
    // The second initializer uses g, which works because members are initialized in the order they
    // are declared, g before d.
    explicit Pen(t_object *view) : g(patcherview_get_jgraphics(view)), d(qd_new(g)) {}
    // A Pen is a local of the painter, so its drawing object is freed before the paint ends.
    ~Pen() { freeobject(reinterpret_cast<t_object *>(d)); }
    void colour(double r, double gr, double b, double a = 1)
    {
        t_rgba c{r, gr, b, a};
        qd_SetForeJColor(d, &c);
    }
    t_jgraphics *g;
    t_qd *d;
};

// Only alpha counts: a fully transparent pixel has no visible colour to compare.
bool clear(const t_rgba &p) { return p.alpha == 0; }
bool is(const t_rgba &p, double r, double g, double b, double a = 1)
{
    // Allows about one and a half steps of an 8-bit channel, near 0.0059. A stored 128 reads as
    // 0.50196 and still matches 0.5.
    const double tolerance = 1.5 / 255;
    return std::fabs(p.red - r) < tolerance && std::fabs(p.green - g) < tolerance &&
           std::fabs(p.blue - b) < tolerance && std::fabs(p.alpha - a) < tolerance;
}

struct Pixel {
    int x, y;
    bool painted;
};

// A painted pixel must have the full colour at alpha 1 and an unpainted one must be fully clear,
// so soft, half-covered edges fail either way.
void expect_pixels(const pello::Image &img, std::initializer_list<Pixel> pixels, double r, double g, double b)
{
    for (const Pixel &p : pixels) {
        SCOPED_TRACE(::testing::Message() << "pixel " << p.x << "," << p.y);
        if (p.painted)
            EXPECT_TRUE(is(img.at(p.x, p.y), r, g, b));
        else
            EXPECT_TRUE(clear(img.at(p.x, p.y)));
    }
}

// ---- pixels -----------------------------------------------------------------------

TEST(Drawing, LinesAtIntegerCoordinatesCoverWholePixels)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        p.colour(1, 0, 0);
        // Both ends are included: this line fills x from 2 to 6 in row 3, and rows 2 and 4 stay
        // clear.
        qd_MoveTo(p.d, 2, 3);
        qd_LineTo(p.d, 6, 3);
        p.colour(0, 0, 1);
        // Drawn upward, from y 5 to y 1, to check that direction does not change which pixels are
        // covered.
        qd_MoveTo(p.d, 10, 5);
        qd_LineTo(p.d, 10, 1);
    });
    pello::Image img = picture(c);
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 10);
    expect_pixels(img, {{2, 3, true}, {4, 3, true}, {6, 3, true}, {1, 3, false}, {7, 3, false},
                        {4, 2, false}, {4, 4, false}}, 1, 0, 0);
    expect_pixels(img, {{10, 1, true}, {10, 5, true}, {10, 0, false}, {10, 6, false}, {9, 3, false},
                        {11, 3, false}}, 0, 0, 1);
}

TEST(Drawing, RectanglesFillUpToTheirRightAndBottomAndFramesStayInside)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        t_qrect r;
        p.colour(0, 1, 0);
        // Right and bottom are not included: the fill covers x from 20 to 23 and y from 2 to 4.
        qd_SetRect(&r, 20, 2, 24, 5);  // left, top, right, bottom
        qd_PaintRect(p.d, &r);
        p.colour(0, 0, 0);
        // The frame lies inside the same kind of bounds: one pixel thick, at x 30 and 35 and y 2
        // and 7, with 36 and 8 left clear.
        qd_SetRect(&r, 30, 2, 36, 8);
        qd_FrameRect(p.d, &r);
    });
    pello::Image img = picture(c);
    expect_pixels(img, {{20, 2, true}, {23, 4, true}, {24, 3, false}, {19, 3, false}, {21, 5, false},
                        {21, 1, false}}, 0, 1, 0);
    expect_pixels(img, {{30, 2, true}, {35, 2, true}, {30, 7, true}, {35, 7, true}, {33, 2, true}, {30, 5, true},
                        {31, 3, false}, {34, 6, false}, {36, 5, false}, {33, 8, false}}, 0, 0, 0);
}

TEST(Drawing, ColoursWithAlphaBlendOverWhatIsThere)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        t_qrect r;
        qd_SetRect(&r, 0, 0, 10, 10);
        p.colour(0, 0, 1);
        qd_PaintRect(p.d, &r);
        p.colour(1, 0, 0, 0.5);
        qd_SetRect(&r, 5, 0, 15, 10);
        qd_PaintRect(p.d, &r);
        // A frame drawn translucent is blended once, corners included.
        qd_SetRect(&r, 20, 0, 30, 10);
        qd_FrameRect(p.d, &r);
    });
    pello::Image img = picture(c);
    EXPECT_TRUE(is(img.at(2, 2), 0, 0, 1));
    // 0.5 of red plus the remaining 0.5 of blue gives 0.5, 0, 0.5, and alpha stays 1 because the
    // blue below was opaque.
    EXPECT_TRUE(is(img.at(7, 2), 0.5, 0, 0.5));  // half red over blue
    // The colour read back is not darkened by its alpha: red is still 1, and only alpha drops to
    // 0.5.
    EXPECT_TRUE(is(img.at(12, 2), 1, 0, 0, 0.5));  // over nothing: red, half covering
    // If the sides were blended one by one, the corner would be covered twice and reach 0.5 + 0.5
    // * 0.5 = 0.75.
    EXPECT_TRUE(is(img.at(20, 0), 1, 0, 0, 0.5));
    EXPECT_TRUE(is(img.at(25, 0), 1, 0, 0, 0.5));
}

TEST(Drawing, OvalsFillTheEllipseInsideTheirRectangle)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        t_qrect r;
        // A circle of radius 5 around 5,5. The point of pixel 0,0 nearest the centre is 1,1, about
        // 5.66 away, so that pixel must stay clear.
        qd_SetRect(&r, 0, 0, 10, 10);
        p.colour(0, 0, 0);
        qd_PaintOval(p.d, &r);
    });
    pello::Image img = picture(c);
    EXPECT_TRUE(is(img.at(5, 5), 0, 0, 0));
    EXPECT_GT(img.at(0, 5).alpha, 0.3);  // the ellipse reaches the rectangle's side...
    EXPECT_TRUE(clear(img.at(0, 0)));    // ...but not its corner
    EXPECT_TRUE(clear(img.at(10, 5)));
}

TEST(Drawing, RegionsRecordTheirOutlineAndDrawOnlyWhenFilledOrFramed)
{
    // The painter captures this by reference, so changing it between pictures changes what the
    // same box draws.
    enum { record_only, fill, frame } mode = record_only;
    Canvas c([&mode](t_object *, t_object *view) {
        Pen p(view);
        p.colour(0, 0, 0);
        jgraphics_move_to(p.g, 0, 0);  // outside a region: nothing
        jgraphics_line_to(p.g, 39, 9);
        // From here until the region is closed, the path calls are collected into the region and
        // do not draw.
        qd_OpenRgn(p.d);
        jgraphics_move_to(p.g, 2, 2);
        jgraphics_line_to(p.g, 8, 2);
        jgraphics_line_to(p.g, 8, 8);
        jgraphics_line_to(p.g, 2, 8);
        t_region *r = qd_CloseRgn(p.d);
        if (mode == fill)
            qd_PaintRgn(p.d, r);
        if (mode == frame)
            qd_FrameRgn(p.d, r);
        qd_DisposeRgn(p.d, r);
    });
    pello::Image img = picture(c);
    // With nothing filled or framed, the whole picture has to be empty, not just a few sampled
    // pixels.
    for (const t_rgba &px : img.pixels)
        ASSERT_TRUE(clear(px));
    EXPECT_TRUE(pello::last_paint(c.ob()).empty());

    mode = fill;
    // The box has been painted once already; without this request the next picture would be the
    // old empty one.
    jbox_redraw(reinterpret_cast<t_box *>(c.ob()));
    img = picture(c);
    expect_pixels(img, {{5, 5, true}, {3, 3, true}, {7, 7, true}, {0, 0, false}, {10, 5, false}, {5, 9, false}},
                  0, 0, 0);
    const auto &calls = pello::last_paint(c.ob());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "paint_region");
    // The recorded corners are the bounds of the outline, taken from its points: 2,2 to 8,8.
    EXPECT_EQ(calls[0].x0, 2);
    EXPECT_EQ(calls[0].y0, 2);
    EXPECT_EQ(calls[0].x1, 8);
    EXPECT_EQ(calls[0].y1, 8);
    // Four points were given and four are kept: the closing side is implied, and only the first
    // point is a move.
    ASSERT_EQ(calls[0].path.size(), 4u);
    EXPECT_TRUE(calls[0].path[0].move);
    EXPECT_FALSE(calls[0].path[1].move);

    // The frame's pen covers the outline's pixels, and leaves the inside.
    mode = frame;
    jbox_redraw(reinterpret_cast<t_box *>(c.ob()));
    img = picture(c);
    // Here the outline at 8 is painted on pixel 8 itself, whereas a framed rectangle with its
    // right side at 8 would stop at pixel 7.
    expect_pixels(img, {{2, 5, true}, {8, 5, true}, {5, 2, true}, {5, 8, true}, {5, 5, false}, {1, 5, false},
                        {9, 5, false}}, 0, 0, 0);
    EXPECT_EQ(pello::last_paint(c.ob()).at(0).op, "frame_region");
}

// ---- text -------------------------------------------------------------------------

TEST(Drawing, TextIsMeasuredAndDrawnInItsBox)
{
    t_jfont *f = jfont_create("Geneva", 0, 0, 9);  // not installed: fontconfig picks a face
    double w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    jfont_text_measure(f, "Hz", &w1, &h1);
    jfont_text_measure(f, "HzHz", &w2, &h2);
    // The limits are loose because the face, and with it the exact size, depends on the fonts of
    // the machine.
    EXPECT_GT(w1, 3);
    EXPECT_GT(h1, 6);
    // Twice the text should be twice as wide, give or take half a pixel, and no taller.
    EXPECT_NEAR(w2, 2 * w1, 0.5);
    EXPECT_EQ(h1, h2);
    jfont_destroy(f);

    Canvas c([](t_object *, t_object *view) {
        t_jgraphics *g = patcherview_get_jgraphics(view);
        t_jfont *font = jfont_create("Geneva", 0, 0, 9);
        t_jtextlayout *t = jtextlayout_create();
        double w, h;
        jfont_text_measure(font, "8888", &w, &h);
        // The box is set at 5,2 with the measured size, so the pixel check below also tests that
        // measuring and drawing agree.
        jtextlayout_set(t, "8888", font, 5, 2, w, h, 36, 1);
        t_rgba black{0, 0, 0, 1};
        jtextlayout_settextcolor(t, &black);
        jtextlayout_draw(t, g);
        jtextlayout_destroy(t);
        jfont_destroy(font);
    }, 60, 20);
    pello::Image img = picture(c);
    const auto &calls = pello::last_paint(c.ob());
    ASSERT_EQ(calls.size(), 1u);
    const DrawCall &t = calls[0];
    EXPECT_EQ(t.op, "text");
    EXPECT_EQ(t.text, "8888");
    // The recording holds the name that was asked for, not the face found in its place, and keeps
    // it after the font is destroyed.
    EXPECT_EQ(t.font, "Geneva");
    EXPECT_EQ(t.font_size, 9);
    EXPECT_EQ(t.justification, 36);
    EXPECT_EQ(t.x0, 5);
    EXPECT_EQ(t.y0, 2);
    int inside = 0, outside = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Faint edge pixels are skipped, and the text box is widened by one pixel on each
            // side, so smoothing does not count as text outside it.
            if (img.at(x, y).alpha < 0.5)
                continue;
            bool in = x >= t.x0 - 1 && x <= t.x1 + 1 && y >= t.y0 - 1 && y <= t.y1 + 1;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
}

// ---- what the recording keeps ------------------------------------------------------

TEST(Recording, KeepsEveryCallInOrderWithItsColour)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        t_qrect r;
        p.colour(0.25, 0.5, 0.75, 0.5);
        qd_MoveTo(p.d, 1, 2);
        qd_LineTo(p.d, 3, 4);
        qd_LineTo(p.d, 5, 4);  // from where the last line ended
        qd_SetRect(&r, 10, 1, 20, 9);
        p.colour(1, 1, 1);
        qd_PaintRect(p.d, &r);
        qd_FrameRect(p.d, &r);
        qd_PaintOval(p.d, &r);
    });
    pello::paint_if_due(c.ob());
    const auto &calls = pello::last_paint(c.ob());
    // Two lines and three shapes. Moving the pen and changing the colour leave no entry of their
    // own.
    ASSERT_EQ(calls.size(), 5u);
    struct Want {
        const char *op;
        double x0, y0, x1, y1;
    } want[] = {{"line", 1, 2, 3, 4}, {"line", 3, 4, 5, 4}, {"paint_rect", 10, 1, 20, 9},
                {"frame_rect", 10, 1, 20, 9}, {"paint_oval", 10, 1, 20, 9}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(want[i].op);
        EXPECT_EQ(calls[i].op, want[i].op);
        EXPECT_EQ(calls[i].x0, want[i].x0);
        EXPECT_EQ(calls[i].y0, want[i].y0);
        EXPECT_EQ(calls[i].x1, want[i].x1);
        EXPECT_EQ(calls[i].y1, want[i].y1);
    }
    // The pen turned white later in the same paint, yet the first line keeps the colour it was
    // drawn with.
    EXPECT_EQ(calls[0].color.green, 0.5);
    EXPECT_EQ(calls[0].color.alpha, 0.5);
    EXPECT_EQ(calls[2].color.alpha, 1);
}

TEST(Recording, PointersFromAnEndedPaintDoNothing)
{
    t_object *kept_view = nullptr;
    t_qd *kept = nullptr;
    long before = pello::draw_objects_outstanding();
    Canvas c([&](t_object *, t_object *view) {
        kept_view = view;
        // Deliberately not wrapped in a Pen, so the drawing object outlives the paint that made
        // it.
        kept = qd_new(patcherview_get_jgraphics(view));
    });
    pello::paint_if_due(c.ob());
    ASSERT_NE(kept, nullptr);
    // The view pointer has also expired with the paint, and asking it for a context gives null.
    EXPECT_EQ(patcherview_get_jgraphics(kept_view), nullptr);
    EXPECT_EQ(pello::draw_objects_outstanding(), before + 1);  // the box forgot to free it
    qd_MoveTo(kept, 0, 0);
    qd_LineTo(kept, 5, 5);
    t_qrect r{0, 0, 5, 5};
    qd_PaintRect(kept, &r);
    qd_OpenRgn(kept);
    EXPECT_EQ(qd_CloseRgn(kept), nullptr);
    // Neither the line nor the rectangle above may be added to the recording of the finished
    // paint.
    EXPECT_TRUE(pello::last_paint(c.ob()).empty());
    EXPECT_EQ(qd_get_jgraphics(kept), nullptr);

    // Nor inside a later paint, whose context may sit where the old one did.
    painter = [&](t_object *, t_object *) {
        t_qrect all{0, 0, 10, 40};
        qd_PaintRect(kept, &all);
    };
    jbox_redraw(reinterpret_cast<t_box *>(c.ob()));
    pello::paint_if_due(c.ob());
    EXPECT_TRUE(pello::last_paint(c.ob()).empty());
    freeobject(reinterpret_cast<t_object *>(kept));
    EXPECT_EQ(pello::draw_objects_outstanding(), before);
    qd_MoveTo(kept, 0, 0);  // freed: ignored
    // No pen, and an address that was never a region: nothing is checked afterwards, the call just
    // has to return without harm.
    qd_DisposeRgn(nullptr, reinterpret_cast<t_region *>(&r));
}

// ---- colours and geometry helpers --------------------------------------------------

TEST(DrawHelpers, BrighterMovesTowardWhiteDarkerScalesDown)
{
    t_rgba in{0.2, 0.4, 0.6, 0.8}, out{};
    // Each channel moves a quarter of the way to 1: 0.2 + 0.8 * 0.25 = 0.4, and 0.4 + 0.6 * 0.25 =
    // 0.55. Alpha is left alone.
    jgraphics_jrgba_brighter(&out, &in, 0.25);
    EXPECT_NEAR(out.red, 0.4, 1e-12);
    EXPECT_NEAR(out.green, 0.55, 1e-12);
    EXPECT_NEAR(out.blue, 0.7, 1e-12);
    EXPECT_EQ(out.alpha, 0.8);
    // Each channel is halved, so 0.6 becomes 0.3, and alpha again stays as it was.
    jgraphics_jrgba_darker(&out, &in, 0.5);
    EXPECT_NEAR(out.red, 0.1, 1e-12);
    EXPECT_NEAR(out.green, 0.2, 1e-12);
    EXPECT_NEAR(out.blue, 0.3, 1e-12);
    EXPECT_EQ(out.alpha, 0.8);
}

TEST(DrawHelpers, StandardColoursOutsideTheRangeTakeTheNearestEnd)
{
    t_rgba low{}, first{}, high{}, last{};
    // Valid indexes run from 1 to 16, so -4 should give colour 1 and 99 should give colour 16.
    set_jrgba_from_boxcolor_index(-4, &low);
    set_jrgba_from_boxcolor_index(1, &first);
    set_jrgba_from_boxcolor_index(99, &high);
    set_jrgba_from_boxcolor_index(16, &last);
    EXPECT_EQ(low.red, first.red);
    EXPECT_EQ(high.blue, last.blue);
    for (long i = 1; i <= 16; ++i) {
        t_rgba c{};
        set_jrgba_from_boxcolor_index(i, &c);
        EXPECT_EQ(c.alpha, 1);
    }
}

TEST(DrawHelpers, ZeroBasedRectangleInWholePixels)
{
    struct Case {
        // Fractions are cut off, so 100.7 becomes 100. A size that is negative or not a number
        // becomes 0, and one too large stops at 32767, the most an int16_t can hold.
        double w, h;
        int16_t right, bottom;
    } cases[] = {{100.7, 50.2, 100, 50}, {NAN, -3, 0, 0}, {1e9, INFINITY, 32767, 32767}, {0, 0, 0, 0}};
    for (const Case &k : cases) {
        t_boxrect b{5, 6, k.w, k.h};
        // Filled with 9 beforehand, so a field that the call fails to write is noticed. The
        // position 5,6 must be dropped.
        t_qrect r{9, 9, 9, 9};
        qd_TRectToRectZero(&b, &r);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, k.right);
        EXPECT_EQ(r.bottom, k.bottom);
    }
}

TEST(DrawHelpers, CursorIsAnEvent)
{
    Canvas c(nullptr);
    Events events;
    jmouse_setcursor(nullptr, c.ob(), 10);
    auto cursor = events.of(pello::Event::Kind::cursor);
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].value, 10);
    EXPECT_EQ(cursor[0].box, c.ob());
}

// ---- the paint loop and the files ---------------------------------------------------

TEST(PaintLoop, PaintsWhenAskedFirstOrResized)
{
    Canvas c(nullptr);
    // Reset after the Canvas is made, so only the paints asked for below are counted.
    paints = 0;
    pello::paint_if_due(c.ob());
    EXPECT_EQ(paints, 1);  // never painted
    pello::paint_if_due(c.ob());
    EXPECT_EQ(paints, 1);
    jbox_redraw(reinterpret_cast<t_box *>(c.ob()));
    pello::paint_if_due(c.ob());
    EXPECT_EQ(paints, 2);
    // A new size makes a paint due by itself, with no redraw request.
    pello::resize_box(c.ob(), 50, 20);
    pello::paint_if_due(c.ob());
    EXPECT_EQ(paints, 3);
    EXPECT_EQ(pello::last_paint_size(c.ob()), std::make_pair(50, 20));
    TempDir dir{"tavlin-draw"};
    ASSERT_TRUE(pello::paint_box(c.ob(), dir.file("a.png")));
    EXPECT_EQ(paints, 3);  // nothing changed: the last paint is written
}

TEST(PaintLoop, ARedrawAskedForWhilePaintingPaintsAgainNextTime)
{
    // The request arrives while the paint it would normally lead to is already running. If the
    // host cleared its mark after painting instead of before, the request would be lost and the
    // count would stay at 1.
    Canvas c([](t_object *box, t_object *) { jbox_redraw(reinterpret_cast<t_box *>(box)); });
    paints = 0;
    pello::paint_if_due(c.ob());
    pello::paint_if_due(c.ob());
    EXPECT_EQ(paints, 2);
}

TEST(PaintLoop, WritesPngAndSvgOfTheBoxSize)
{
    Canvas c([](t_object *, t_object *view) {
        Pen p(view);
        p.colour(1, 0, 0);
        qd_MoveTo(p.d, 0, 0);
        qd_LineTo(p.d, 39, 0);
    });
    TempDir dir{"tavlin-draw"};
    std::string error;
    // The upper-case ending is deliberate: the format is chosen without regard to case.
    ASSERT_TRUE(pello::paint_box(c.ob(), dir.file("b.SVG"), &error)) << error;
    std::ifstream in(dir.file("b.SVG"));
    std::stringstream svg;
    svg << in.rdbuf();
    // Searching backward from position 0 can only match at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(svg.str().rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.str().find("viewBox=\"0 0 40 10\""), std::string::npos);
    EXPECT_NE(svg.str().find("</svg>"), std::string::npos);
    // The temporary file next to the target must be gone once the image is written.
    EXPECT_FALSE(fs::exists(dir.file("b.SVG.part")));
}

TEST(PaintLoop, RefusesWhatItCannotWriteAndLeavesNoPartialFile)
{
    define_classes();
    TempDir dir{"tavlin-draw"};
    Canvas c(nullptr);
    // A directory already has the target's name, so the image cannot be put there, and the
    // directory must survive the attempt.
    fs::create_directory(dir.file("taken.png"));
    // An older file that a failed paint must leave untouched; it is read back further down.
    std::ofstream(dir.file("kept.png")) << "old";
    struct Case {
        std::string path;
        const char *says;
    } cases[] = {
        {dir.file("picture.jpg"), "must end in .png or .svg"},
        {dir.file("no/such/dir/picture.png"), "cannot write"},
        {dir.file("taken.png"), "cannot write"},
        {dir.file("png"), "must end in .png or .svg"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        std::string error;
        EXPECT_FALSE(pello::paint_box(c.ob(), k.path, &error));
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        // A failure has to clean up as well, even when it comes after the temporary file was
        // begun.
        EXPECT_FALSE(fs::exists(k.path + ".part"));
    }
    EXPECT_TRUE(fs::is_directory(dir.file("taken.png")));

    TestBox blank("hostblank");
    std::string error;
    EXPECT_FALSE(pello::paint_box(blank.ob(), dir.file("kept.png"), &error));
    EXPECT_NE(error.find("does not paint"), std::string::npos) << error;
    std::ifstream kept(dir.file("kept.png"));
    std::string old;
    kept >> old;
    EXPECT_EQ(old, "old");

    // A width of 0 leaves nothing to write, and this is refused with its own message, although the
    // box does have a paint method.
    pello::resize_box(c.ob(), 0, 10);
    EXPECT_FALSE(pello::paint_box(c.ob(), dir.file("empty.png"), &error));
    EXPECT_NE(error.find("no area"), std::string::npos) << error;
    EXPECT_FALSE(pello::paint_box(nullptr, dir.file("none.png"), &error));
}

TEST(PaintLoop, ReadingABadImageSaysWhy)
{
    TempDir dir{"tavlin-draw"};
    std::ofstream(dir.file("bad.png")) << "not a png";
    std::string error;
    EXPECT_FALSE(pello::read_png(dir.file("bad.png"), &error));
    // The message has to name the file, so the reader can tell which image was bad.
    EXPECT_NE(error.find("bad.png"), std::string::npos);
    EXPECT_FALSE(pello::read_png(dir.file("missing.png"), &error));
}

}  // namespace
