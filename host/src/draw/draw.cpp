// Drawing: the paint loop, the patcher view and graphics context handed to
// a box's paint method, the pen-and-shape drawing object, regions, colours,
// fonts and text layout. Every call that draws goes to the canvas
// of the paint and into the paint's recording, which the host keeps beside
// the picture for the box's last paint.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include "canvas.hpp"
#include "core/internal.hpp"

using namespace pello::detail;
using pello::DrawCall;
using pello::PathPoint;

namespace pello::detail {

struct Painting {
    int width = 0;
    int height = 0;
    std::unique_ptr<Canvas> canvas;
    std::vector<DrawCall> calls;
};

}  // namespace pello::detail

// The graphics context of one paint; it lives as long as the paint call.
struct t_jgraphics {
    Painting *paint = nullptr;
    unsigned long serial = 0;  // which paint: a later one may reuse the address
    t_region *open = nullptr;  // the region being recorded, or null
};

struct t_region {
    std::vector<PathPoint> path;
};

struct t_jfont {
    Font font;
};

struct t_jtextlayout {
    std::string text;
    Font font;
    double x = 0, y = 0, width = 0, height = 0;
    long justification = 0;
    long flags = 0;
    t_rgba color{0, 0, 0, 1};
};

namespace {

// What qd_new makes: a pen with a colour and a position over a context.
struct Drawing : Record {
    Drawing() : Record(Kind::drawing) {}
    t_object ob{};
    t_jgraphics *graphics = nullptr;
    unsigned long serial = 0;  // of the paint it was made in
    t_rgba color{0, 0, 0, 1};
    int16_t pen_x = 0, pen_y = 0;
};

// What the plug-in holds of the drawing layer, so that a pointer that
// comes back is checked before it is used.
struct Live {
    std::unordered_set<t_jgraphics *> contexts;  // of the paints running now
    std::unordered_set<t_region *> regions;
    std::unordered_set<t_jfont *> fonts;
    std::unordered_set<t_jtextlayout *> layouts;
    long drawings = 0;
    bool painting = false;
    unsigned long paints = 0;
};

Live &live()
{
    static Live *l = new Live;  // like the host's state: never destroyed
    return *l;
}

const std::vector<DrawCall> no_calls;

Painting *paint_of(t_jgraphics *g) { return g && live().contexts.count(g) ? g->paint : nullptr; }

Drawing *drawing_of(t_qd *d) { return find<Drawing>(d, Record::Kind::drawing); }

// The drawing object's paint, or null when the paint it belonged to is over.
Painting *paint_of(Drawing *d)
{
    Painting *p = d ? paint_of(d->graphics) : nullptr;
    return p && d->graphics->serial == d->serial ? p : nullptr;
}

t_region *region_of(t_region *r) { return r && live().regions.count(r) ? r : nullptr; }

DrawCall call(const char *op, double x0, double y0, double x1, double y1, const t_rgba &c)
{
    DrawCall dc;
    dc.op = op;
    dc.x0 = x0;
    dc.y0 = y0;
    dc.x1 = x1;
    dc.y1 = y1;
    dc.color = c;
    return dc;
}

DrawCall rect_call(const char *op, const t_qrect &r, const t_rgba &c)
{
    return call(op, r.left, r.top, r.right, r.bottom, c);
}

DrawCall region_call(const char *op, const t_region &r, const t_rgba &c)
{
    double left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (const PathPoint &p : r.path) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        left = first ? p.x : std::min(left, p.x);
        right = first ? p.x : std::max(right, p.x);
        top = first ? p.y : std::min(top, p.y);
        bottom = first ? p.y : std::max(bottom, p.y);
        first = false;
    }
    DrawCall dc = call(op, left, top, right, bottom, c);
    dc.path = r.path;
    return dc;
}

// A box side in whole pixels, as a 16-bit coordinate allows.
int whole_pixels(double v)
{
    if (!(v > 0))
        return 0;  // also NaN
    return v < INT16_MAX ? static_cast<int>(v) : INT16_MAX;
}

using PaintFn = void (*)(t_object *, t_object *);

// Calls the box's paint method with a fresh view and keeps what it drew.
bool paint_now(Instance &inst, std::string *error)
{
    method fn = private_method(inst.cls, host().intern("paint"));
    if (!fn)
        return fail(error, std::string(inst.cls->name->name) + ": the box does not paint");
    Live &l = live();
    if (l.painting)
        return fail(error, std::string(inst.cls->name->name) + ": a paint is already running");
    t_boxrect r{};
    jbox_get_rect_for_view(inst.object, nullptr, &r);
    auto paint = std::make_shared<Painting>();
    paint->width = whole_pixels(r.width);
    paint->height = whole_pixels(r.height);
    paint->canvas = new_canvas(paint->width, paint->height);
    paint->calls.reserve(256);  // more than a box usually draws, so the recording is not moved as it grows

    t_jgraphics graphics;
    graphics.paint = paint.get();
    graphics.serial = ++l.paints;
    View &view = view_of(inst);
    view.graphics = &graphics;
    l.contexts.insert(&graphics);
    l.painting = true;
    // A redraw asked for while the box paints is one more paint due.
    inst.dirty = false;
    t_object *box = inst.object;
    reinterpret_cast<PaintFn>(fn)(box, &view.ob);
    l.painting = false;
    l.contexts.erase(&graphics);
    // A region left open when the paint ended was never handed out.
    delete graphics.open;
    if (Instance *still = find_instance(box)) {
        still->view->graphics = nullptr;
        still->painting = std::move(paint);
    }
    return true;
}

Instance *painted_box(t_object *box)
{
    Instance *inst = find_instance(box);
    return inst && inst->cls->box && inst->box_made && !inst->dying ? inst : nullptr;
}

bool due(Instance &inst)
{
    if (inst.dirty || !inst.painting)
        return true;
    t_boxrect r{};
    jbox_get_rect_for_view(inst.object, nullptr, &r);
    return whole_pixels(r.width) != inst.painting->width || whole_pixels(r.height) != inst.painting->height;
}

bool has_extension(const std::string &path, std::string_view ext)
{
    if (path.size() <= ext.size())
        return false;
    std::string tail = path.substr(path.size() - ext.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ext;
}

Font box_font_default() { return Font{"Arial", 12, false, false}; }

}  // namespace

View &pello::detail::view_of(Instance &inst)
{
    if (!inst.view) {
        inst.view = std::make_unique<View>();
        add_object(&inst.view->ob, inst.view.get());
    }
    return *inst.view;
}

void pello::detail::free_drawing(Record *r)
{
    if (host().objects.erase(&static_cast<Drawing *>(r)->ob)) {
        --live().drawings;
        delete static_cast<Drawing *>(r);
    }
}

// ---- the tools' side --------------------------------------------------------

namespace pello {

PELLO_EXPORT const std::vector<DrawCall> &last_paint(t_object *box)
{
    Instance *inst = find_instance(box);
    return inst && inst->painting ? inst->painting->calls : no_calls;
}

PELLO_EXPORT std::pair<int, int> last_paint_size(t_object *box)
{
    Instance *inst = find_instance(box);
    return inst && inst->painting ? std::pair{inst->painting->width, inst->painting->height} : std::pair{0, 0};
}

PELLO_EXPORT void paint_if_due(t_object *box)
{
    Instance *inst = painted_box(box);
    if (inst && due(*inst) && private_method(inst->cls, host().intern("paint")))
        paint_now(*inst, nullptr);
}

PELLO_EXPORT bool paint_box(t_object *box, const std::string &path, std::string *error)
{
    Instance *inst = painted_box(box);
    if (!inst)
        return fail(error, "not a box");
    ImageFormat format;
    if (has_extension(path, ".png"))
        format = ImageFormat::png;
    else if (has_extension(path, ".svg"))
        format = ImageFormat::svg;
    else
        return fail(error, path + ": the name must end in .png or .svg");
    if (due(*inst) && !paint_now(*inst, error))
        return false;
    inst = painted_box(box);
    if (!inst || !inst->painting)
        return fail(error, "the box went away while it painted");
    const Painting &p = *inst->painting;
    if (p.width < 1 || p.height < 1)
        return fail(error, path + ": the box has no area to draw");
    return write_file(
        path,
        [&](FileWriter &file, std::string *why) {
            std::string reason;
            if (p.canvas->write(file, format, &reason))
                return true;
            if (!reason.empty())
                *why = path + ": " + reason;
            return false;
        },
        error);
}

PELLO_EXPORT long draw_objects_outstanding()
{
    const Live &l = live();
    return l.drawings + static_cast<long>(l.regions.size() + l.fonts.size() + l.layouts.size());
}

PELLO_EXPORT std::optional<Image> read_png(const std::string &path, std::string *error)
{
    return load_png(path, error);
}

PELLO_EXPORT std::string font_file(std::string_view name, bool bold, bool italic)
{
    return face_file(std::string(name), bold, italic);
}

}  // namespace pello

// ---- context and geometry ------------------------------------------------------

t_jgraphics *patcherview_get_jgraphics(t_object *view)
{
    View *v = find<View>(view, Record::Kind::view);
    return v ? v->graphics : nullptr;
}

void qd_TRectToRectZero(const t_boxrect *rect, t_qrect *r)
{
    if (!r)
        return;
    r->top = r->left = 0;
    r->bottom = static_cast<int16_t>(rect ? whole_pixels(rect->height) : 0);
    r->right = static_cast<int16_t>(rect ? whole_pixels(rect->width) : 0);
}

t_qd *qd_new(t_jgraphics *g)
{
    if (!paint_of(g))
        return nullptr;
    auto *d = new Drawing;
    d->graphics = g;
    d->serial = g->serial;
    add_object(&d->ob, d);
    ++live().drawings;
    return reinterpret_cast<t_qd *>(&d->ob);
}

t_jgraphics *qd_get_jgraphics(t_qd *d)
{
    Drawing *dr = drawing_of(d);
    return paint_of(dr) ? dr->graphics : nullptr;
}

// ---- pen and shapes ------------------------------------------------------------

void qd_SetForeJColor(t_qd *d, const t_rgba *c)
{
    if (Drawing *dr = drawing_of(d); dr && c)
        dr->color = *c;
}

void qd_MoveTo(t_qd *d, int16_t x, int16_t y)
{
    if (Drawing *dr = drawing_of(d)) {
        dr->pen_x = x;
        dr->pen_y = y;
    }
}

void qd_LineTo(t_qd *d, int16_t x, int16_t y)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    if (!p)
        return;
    p->canvas->line(dr->pen_x, dr->pen_y, x, y, dr->color);
    p->calls.push_back(call("line", dr->pen_x, dr->pen_y, x, y, dr->color));
    dr->pen_x = x;
    dr->pen_y = y;
}

void qd_SetRect(t_qrect *r, int16_t left, int16_t top, int16_t right, int16_t bottom)
{
    if (r)
        *r = t_qrect{top, left, bottom, right};
}

void qd_PaintRect(t_qd *d, const t_qrect *r)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    if (!p || !r)
        return;
    p->canvas->fill_rect(r->left, r->top, r->right, r->bottom, dr->color);
    p->calls.push_back(rect_call("paint_rect", *r, dr->color));
}

void qd_FrameRect(t_qd *d, const t_qrect *r)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    if (!p || !r)
        return;
    p->canvas->frame_rect(r->left, r->top, r->right, r->bottom, dr->color);
    p->calls.push_back(rect_call("frame_rect", *r, dr->color));
}

void qd_PaintOval(t_qd *d, const t_qrect *r)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    if (!p || !r)
        return;
    p->canvas->fill_oval(r->left, r->top, r->right, r->bottom, dr->color);
    p->calls.push_back(rect_call("paint_oval", *r, dr->color));
}

// ---- regions -----------------------------------------------------------------------

void qd_OpenRgn(t_qd *d)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    if (!p)
        return;
    delete dr->graphics->open;  // opening again starts over
    dr->graphics->open = new t_region;
    // Room for an outline with a point a column and a few more, so that
    // tracing a curve does not grow the path point by point.
    dr->graphics->open->path.reserve(static_cast<size_t>(p->width) + 8);
}

t_region *qd_CloseRgn(t_qd *d)
{
    Drawing *dr = drawing_of(d);
    if (!paint_of(dr) || !dr->graphics->open)
        return nullptr;
    t_region *r = dr->graphics->open;
    dr->graphics->open = nullptr;
    live().regions.insert(r);
    return r;
}

void qd_PaintRgn(t_qd *d, t_region *rgn)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    t_region *r = region_of(rgn);
    if (!p || !r)
        return;
    p->canvas->fill_path(r->path, dr->color);
    p->calls.push_back(region_call("paint_region", *r, dr->color));
}

void qd_FrameRgn(t_qd *d, t_region *rgn)
{
    Drawing *dr = drawing_of(d);
    Painting *p = paint_of(dr);
    t_region *r = region_of(rgn);
    if (!p || !r)
        return;
    p->canvas->frame_path(r->path, dr->color);
    p->calls.push_back(region_call("frame_region", *r, dr->color));
}

void qd_DisposeRgn(t_qd *, t_region *rgn)
{
    if (t_region *r = region_of(rgn)) {
        live().regions.erase(r);
        delete r;
    }
}

// Path segments outside an open region draw nothing: this host strokes and
// fills only through the drawing object.
void jgraphics_move_to(t_jgraphics *g, double x, double y)
{
    if (paint_of(g) && g->open)
        g->open->path.push_back(PathPoint{x, y, true});
}

void jgraphics_line_to(t_jgraphics *g, double x, double y)
{
    if (paint_of(g) && g->open)
        g->open->path.push_back(PathPoint{x, y, false});
}

// ---- colours -------------------------------------------------------------------------

void jgraphics_jrgba_brighter(t_rgba *out, const t_rgba *in, double amount)
{
    if (!out || !in)
        return;
    t_rgba c = *in;
    c.red += (1 - c.red) * amount;
    c.green += (1 - c.green) * amount;
    c.blue += (1 - c.blue) * amount;
    *out = c;
}

void jgraphics_jrgba_darker(t_rgba *out, const t_rgba *in, double amount)
{
    if (!out || !in)
        return;
    t_rgba c = *in;
    c.red *= 1 - amount;
    c.green *= 1 - amount;
    c.blue *= 1 - amount;
    *out = c;
}

void set_jrgba_from_boxcolor_index(long index, t_rgba *c)
{
    // The host's sixteen standard colours: greys from white to black, then
    // a light colour wheel.
    static const t_rgba palette[16] = {
        {1.0, 1.0, 1.0, 1},    {0.87, 0.87, 0.87, 1}, {0.73, 0.73, 0.73, 1}, {0.53, 0.53, 0.53, 1},
        {0.33, 0.33, 0.33, 1}, {0.0, 0.0, 0.0, 1},    {1.0, 0.45, 0.45, 1},  {1.0, 0.7, 0.4, 1},
        {1.0, 0.95, 0.5, 1},   {0.55, 0.9, 0.55, 1},  {0.45, 0.85, 0.85, 1}, {0.5, 0.7, 1.0, 1},
        {0.7, 0.55, 1.0, 1},   {1.0, 0.6, 0.85, 1},   {0.75, 0.6, 0.45, 1},  {0.9, 0.85, 0.7, 1},
    };
    if (!c)
        return;
    long i = index < 1 ? 1 : (index > 16 ? 16 : index);  // out of range: the nearest end
    *c = palette[i - 1];
}

// ---- fonts and text ---------------------------------------------------------------------

t_jfont *jfont_create(const char *name, long slant, long weight, double size)
{
    auto *f = new t_jfont;
    f->font = box_font_default();
    if (name && *name)
        f->font.name = name;
    if (size > 0 && size < 10000)
        f->font.size = size;
    f->font.italic = slant != 0;
    f->font.bold = weight != 0;
    live().fonts.insert(f);
    return f;
}

void jfont_destroy(t_jfont *f)
{
    if (f && live().fonts.erase(f))
        delete f;
}

void jfont_text_measure(t_jfont *f, const char *text, double *width, double *height)
{
    TextExtent e;
    if (f && live().fonts.count(f) && text)
        e = measure_text(f->font, text);
    if (width)
        *width = e.width;
    if (height)
        *height = e.height;
}

t_jtextlayout *jtextlayout_create(void)
{
    auto *t = new t_jtextlayout;
    t->font = box_font_default();
    live().layouts.insert(t);
    return t;
}

void jtextlayout_destroy(t_jtextlayout *t)
{
    if (t && live().layouts.erase(t))
        delete t;
}

void jtextlayout_set(t_jtextlayout *t, const char *text, t_jfont *f, double x, double y, double width,
                     double height, long justification, long flags)
{
    if (!t || !live().layouts.count(t))
        return;
    t->text = text ? text : "";
    if (f && live().fonts.count(f))
        t->font = f->font;  // a copy: the font may go before the layout draws
    t->x = x;
    t->y = y;
    t->width = width;
    t->height = height;
    t->justification = justification;
    t->flags = flags;
}

void jtextlayout_settextcolor(t_jtextlayout *t, const t_rgba *c)
{
    if (t && c && live().layouts.count(t))
        t->color = *c;
}

void jtextlayout_draw(t_jtextlayout *t, t_jgraphics *g)
{
    Painting *p = paint_of(g);
    if (!p || !t || !live().layouts.count(t))
        return;
    p->canvas->text(t->font, t->text, t->x, t->y, t->width, t->height, t->justification, t->color);
    DrawCall dc = call("text", t->x, t->y, t->x + t->width, t->y + t->height, t->color);
    dc.text = t->text;
    dc.font = t->font.name;
    dc.font_size = t->font.size;
    dc.justification = t->justification;
    p->calls.push_back(std::move(dc));
}
