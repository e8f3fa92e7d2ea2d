// The canvas on cairo. A paint is kept as a recording surface of the box's
// size, so that painting costs only the calls themselves and the same
// picture can be written as pixels (PNG) or as vectors (SVG). Text goes
// through cairo's font selection, which asks fontconfig and so falls back
// from a name that is not installed to a face that is.
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>

#include "canvas.hpp"
#include "core/internal.hpp"
#include "sketch.hpp"

namespace pello::detail {

namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
struct OptionsFree {
    void operator()(cairo_font_options_t *o) const { cairo_font_options_destroy(o); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;
using Options = std::unique_ptr<cairo_font_options_t, OptionsFree>;

void set_colour(cairo_t *cr, const t_rgba &c)
{
    cairo_set_source_rgba(cr, colour_component(c.red), colour_component(c.green), colour_component(c.blue),
                          colour_component(c.alpha));
}

// Metrics and outlines without hinting: text measures the same wherever
// it is drawn, and a PNG and an SVG of one paint agree.
void set_font(cairo_t *cr, const Font &f)
{
    Options options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options.get());
    cairo_select_font_face(cr, f.name.c_str(), f.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    double size = f.size > 0 && f.size < 10000 ? f.size : 12;
    cairo_set_font_size(cr, size);
}

TextExtent measure_on(cairo_t *cr, const std::string &text)
{
    cairo_text_extents_t te;
    cairo_font_extents_t fe;
    cairo_text_extents(cr, text.c_str(), &te);
    cairo_font_extents(cr, &fe);
    return {te.x_advance, fe.ascent + fe.descent};
}

cairo_status_t write_to_file(void *closure, const unsigned char *data, unsigned int length)
{
    auto *file = static_cast<pello::FileWriter *>(closure);
    return file->write({reinterpret_cast<const char *>(data), length}) ? CAIRO_STATUS_SUCCESS
                                                                       : CAIRO_STATUS_WRITE_ERROR;
}

// A context and the font last set on it. Setting a font looks the face up
// and makes a scaled font for it, which costs far more than measuring or
// drawing a short label; painting sets one font for all its labels.
struct FontedContext {
    Context cr;
    Font font;
    bool has_font = false;

    cairo_t *with(const Font &f)
    {
        if (!has_font || !(font == f)) {
            set_font(cr.get(), f);
            font = f;
            has_font = true;
        }
        return cr.get();
    }
};

class CairoCanvas final : public Canvas {
public:
    CairoCanvas(int width, int height) : width_(width), height_(height)
    {
        cairo_rectangle_t extents{0, 0, static_cast<double>(width), static_cast<double>(height)};
        surface_.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
        context_.cr.reset(cairo_create(surface_.get()));
    }

    int width() const override { return width_; }
    int height() const override { return height_; }

    void slanted_line(int x0, int y0, int x1, int y1, const t_rgba &c) override
    {
        cairo_t *cr = context_.cr.get();
        cairo_new_path(cr);
        cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
        cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        set_colour(cr, c);
        cairo_stroke(cr);
    }

    void fill_rect(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right <= left || bottom <= top)
            return;
        cairo_t *cr = context_.cr.get();
        cairo_new_path(cr);
        cairo_rectangle(cr, left, top, static_cast<double>(right) - left, static_cast<double>(bottom) - top);
        set_colour(cr, c);
        cairo_fill(cr);
    }

    void frame_rect(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right <= left || bottom <= top)
            return;
        cairo_t *cr = context_.cr.get();
        cairo_new_path(cr);
        cairo_rectangle(cr, left, top, static_cast<double>(right) - left, static_cast<double>(bottom) - top);
        if (right - left > 2 && bottom - top > 2)
            cairo_rectangle(cr, left + 1, top + 1, static_cast<double>(right) - left - 2,
                            static_cast<double>(bottom) - top - 2);
        // One fill of the ring, so a translucent border is not blended twice.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        set_colour(cr, c);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }

    void fill_oval(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right <= left || bottom <= top)
            return;
        cairo_t *cr = context_.cr.get();
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, (left + static_cast<double>(right)) / 2, (top + static_cast<double>(bottom)) / 2);
        cairo_scale(cr, (static_cast<double>(right) - left) / 2, (static_cast<double>(bottom) - top) / 2);
        cairo_arc(cr, 0, 0, 1, 0, 6.283185307179586);
        cairo_restore(cr);
        set_colour(cr, c);
        cairo_fill(cr);
    }

    void fill_path(std::span<const PathPoint> path, const t_rgba &c) override
    {
        if (!trace(path))
            return;
        set_colour(context_.cr.get(), c);
        cairo_fill(context_.cr.get());
    }

    void frame_path(std::span<const PathPoint> path, const t_rgba &c) override
    {
        if (!trace(path))
            return;
        cairo_t *cr = context_.cr.get();
        cairo_set_line_width(cr, 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        set_colour(cr, c);
        cairo_stroke(cr);
    }

    void text(const Font &f, std::string_view text, double x, double y, double w, double h, long justification,
              const t_rgba &c) override
    {
        cairo_t *cr = context_.with(f);
        // cairo refuses text that is not UTF-8 (and then stops drawing altogether).
        std::string s = valid_utf8(text);
        TextExtent e = measure_on(cr, s);
        double left = bounded_coordinate(x), top = bounded_coordinate(y);
        if (justification & 4)
            left += (bounded_coordinate(w) - e.width) / 2;
        if (justification & 32)
            top += (bounded_coordinate(h) - e.height) / 2;
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_new_path(cr);
        cairo_move_to(cr, left, top + fe.ascent);
        set_colour(cr, c);
        cairo_show_text(cr, s.c_str());
        cairo_new_path(cr);
    }

    bool write(FileWriter &file, ImageFormat format, std::string *error) const override
    {
        unsigned int references = cairo_surface_get_reference_count(surface_.get());
        Surface target(format == ImageFormat::png
                           ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)
                           : cairo_svg_surface_create_for_stream(write_to_file, &file, width_, height_));
        Context cr(cairo_create(target.get()));
        cairo_set_source_surface(cr.get(), surface_.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_status_t status = cairo_status(cr.get());
        cr.reset();
        if (status == CAIRO_STATUS_SUCCESS && format == ImageFormat::png)
            status = cairo_surface_write_to_png_stream(target.get(), write_to_file, &file);
        cairo_surface_finish(target.get());
        if (status == CAIRO_STATUS_SUCCESS)
            status = cairo_surface_status(target.get());
        if (status == CAIRO_STATUS_SUCCESS)
            status = cairo_surface_status(surface_.get());
        target.reset();
        // cairo's SVG writer (1.16) takes a reference to the recording it
        // draws from and never gives it back, so that the picture would
        // outlive its canvas. With the target gone nothing else holds one.
        for (unsigned int n = cairo_surface_get_reference_count(surface_.get()); n > references; --n)
            cairo_surface_destroy(surface_.get());
        // A write that failed has its reason kept by the file.
        if (status == CAIRO_STATUS_WRITE_ERROR)
            return false;
        if (status != CAIRO_STATUS_SUCCESS)
            return fail(error, std::string("cannot draw the image: ") + cairo_status_to_string(status));
        return true;
    }

private:
    // The region's outline as the current path, through pixel centres so
    // that its one-pixel frame covers whole pixels. False when it is empty.
    bool trace(std::span<const PathPoint> path)
    {
        cairo_t *cr = context_.cr.get();
        cairo_new_path(cr);
        bool open = false, any = false;
        for (const PathPoint &p : path) {
            double x = bounded_coordinate(p.x) + 0.5, y = bounded_coordinate(p.y) + 0.5;
            if (p.move || !open) {
                if (open)
                    cairo_close_path(cr);
                cairo_move_to(cr, x, y);
                open = true;
            } else {
                cairo_line_to(cr, x, y);
                any = true;
            }
        }
        if (open)
            cairo_close_path(cr);
        if (!any)
            cairo_new_path(cr);
        return any;
    }

    int width_, height_;
    Surface surface_;
    FontedContext context_;
};

}  // namespace

std::unique_ptr<Canvas> new_canvas(int width, int height)
{
    return std::make_unique<CairoCanvas>(width > 1 ? width : 1, height > 1 ? height : 1);
}

// Measuring needs a context but draws nothing: one over a single pixel
// serves the whole process, keeping the font of the last measurement. A
// context that cairo has put in error (a font name that is not UTF-8, say)
// measures nothing from then on, so the next measurement starts a new one.
TextExtent measure_text(const Font &f, std::string_view text)
{
    static FontedContext measurer;
    if (!measurer.cr || cairo_status(measurer.cr.get()) != CAIRO_STATUS_SUCCESS) {
        Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
        measurer.cr.reset(cairo_create(surface.get()));  // the context holds the surface from now on
        measurer.has_font = false;
    }
    return measure_on(measurer.with(f), valid_utf8(text));
}

std::optional<Image> load_png(const std::string &path, std::string *error)
{
    Surface s(cairo_image_surface_create_from_png(path.c_str()));
    cairo_status_t status = cairo_surface_status(s.get());
    if (status != CAIRO_STATUS_SUCCESS) {
        fail(error, path + ": cannot read the image: " + cairo_status_to_string(status));
        return std::nullopt;
    }
    cairo_surface_flush(s.get());
    Image image;
    image.width = cairo_image_surface_get_width(s.get());
    image.height = cairo_image_surface_get_height(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char *data = cairo_image_surface_get_data(s.get());
    cairo_format_t format = cairo_image_surface_get_format(s.get());
    image.pixels.reserve(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = row[x];
            double a = format == CAIRO_FORMAT_ARGB32 ? (p >> 24) / 255.0 : 1.0;
            // Stored premultiplied; a transparent pixel has no colour.
            auto straight = [a](uint32_t v) { return a > 0 ? (v / 255.0) / a : 0.0; };
            image.pixels.push_back(t_rgba{straight((p >> 16) & 0xFF), straight((p >> 8) & 0xFF), straight(p & 0xFF), a});
        }
    }
    return image;
}

// Asks fontconfig as cairo's font selection does for a name, slant and
// weight: the configuration's substitutions, then its defaults, then the
// best match.
std::string face_file(const std::string &name, bool bold, bool italic)
{
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8 *path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char *>(path);
    if (match)
        FcPatternDestroy(match);
    return file;
}

}  // namespace pello::detail
