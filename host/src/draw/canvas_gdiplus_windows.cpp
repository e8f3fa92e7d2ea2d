// The canvas on GDI+, through its flat interface. A paint is kept as the
// list of its shapes (sketch.hpp), so that painting costs only the calls
// themselves, and the same shapes become pixels through GDI+ (written by
// its PNG encoder) or an SVG document written here.
//
// The pixel rules are the cairo canvas's. GDI+ puts a pixel's centre on
// whole coordinates, so every shape is drawn half a pixel up and to the
// left of where the picture has it. Text is measured as it is drawn, with
// GDI+'s typographic layout (no padding, trailing spaces counted); a face
// that is not installed falls back through a short list to a sans-serif
// face that is, and failing that to the first installed family.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "canvas.hpp"
#include "core/internal.hpp"
#include "sketch.hpp"

namespace gp = Gdiplus::DllExports;
using Gdiplus::GpStatus;

namespace pello::detail {

namespace {

const char *status_text(GpStatus s)
{
    switch (s) {
    case Gdiplus::Ok: return "no error";
    case Gdiplus::OutOfMemory: return "out of memory";
    case Gdiplus::InvalidParameter: return "invalid parameter";
    case Gdiplus::FileNotFound: return "file not found";
    case Gdiplus::AccessDenied: return "access denied";
    case Gdiplus::UnknownImageFormat: return "unknown image format";
    case Gdiplus::ValueOverflow: return "value too large";
    case Gdiplus::NotImplemented: return "not implemented";
    case Gdiplus::Win32Error: return "a system call failed";
    case Gdiplus::GdiplusNotInitialized: return "GDI+ is not started";
    default: return "GDI+ error";
    }
}

std::wstring wide(std::string_view s)
{
    if (s.empty() || s.size() > 0x7FFFFFFF)
        return {};
    int size = static_cast<int>(s.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), size, nullptr, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), size, w.data(), n);
    return w;
}

std::string narrow(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(n - 1);
    return s;
}

Gdiplus::ARGB argb(const t_rgba &c)
{
    auto byte = [](double v) { return static_cast<Gdiplus::ARGB>(std::lround(colour_component(v) * 255)); };
    return byte(c.alpha) << 24 | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

// A font as GDI+ draws it: the face found for the name asked for, and its
// line's ascent and descent in pixels.
struct Face {
    Gdiplus::GpFont *font = nullptr;
    std::string name;
    double ascent = 0, descent = 0;
};

// GDI+ for the whole process, started on first use and never shut down
// (like the host's state: plug-ins may draw until the process ends).
struct Gdi {
    bool started = false;
    Gdiplus::GpBitmap *scratch = nullptr;  // what text is measured on
    Gdiplus::GpGraphics *measure = nullptr;
    Gdiplus::GpStringFormat *format = nullptr;
    std::map<std::tuple<std::string, double, bool, bool>, Face> faces;

    const Face *face(const Font &f);
};

Gdi &gdi()
{
    static Gdi *g = [] {
        auto *g = new Gdi;
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
            return g;
        Gdiplus::GpStringFormat *typographic = nullptr;
        if (gp::GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppPARGB, nullptr, &g->scratch) != Gdiplus::Ok ||
            gp::GdipGetImageGraphicsContext(g->scratch, &g->measure) != Gdiplus::Ok ||
            gp::GdipStringFormatGetGenericTypographic(&typographic) != Gdiplus::Ok ||
            gp::GdipCloneStringFormat(typographic, &g->format) != Gdiplus::Ok)
            return g;
        // One line, as long as it is, measured with its trailing spaces
        // (cairo's advance counts them).
        INT flags = 0;
        gp::GdipGetStringFormatFlags(g->format, &flags);
        gp::GdipSetStringFormatFlags(g->format, flags | Gdiplus::StringFormatFlagsMeasureTrailingSpaces |
                                                    Gdiplus::StringFormatFlagsNoWrap |
                                                    Gdiplus::StringFormatFlagsNoClip);
        gp::GdipSetTextRenderingHint(g->measure, Gdiplus::TextRenderingHintAntiAlias);
        g->started = true;
        return g;
    }();
    return *g;
}

// The family for a name, or the first of the fallbacks that is installed;
// null when there is no font at all. The caller deletes it.
Gdiplus::GpFontFamily *find_family(const std::string &name)
{
    Gdiplus::GpFontFamily *family = nullptr;
    for (const char *candidate : {name.c_str(), "Arial", "Microsoft Sans Serif", "Tahoma", "DejaVu Sans",
                                  "Liberation Sans"}) {
        std::wstring w = wide(candidate);
        if (!w.empty() && w.size() < LF_FACESIZE &&
            gp::GdipCreateFontFamilyFromName(w.c_str(), nullptr, &family) == Gdiplus::Ok)
            return family;
    }
    if (gp::GdipGetGenericFontFamilySansSerif(&family) == Gdiplus::Ok && family)
        return family;
    Gdiplus::GpFontCollection *installed = nullptr;
    INT count = 0, found = 0;
    if (gp::GdipNewInstalledFontCollection(&installed) != Gdiplus::Ok ||
        gp::GdipGetFontCollectionFamilyCount(installed, &count) != Gdiplus::Ok || count < 1)
        return nullptr;
    std::vector<Gdiplus::GpFontFamily *> families(count);
    if (gp::GdipGetFontCollectionFamilyList(installed, count, families.data(), &found) != Gdiplus::Ok || found < 1)
        return nullptr;
    // The list's families belong to the collection.
    return gp::GdipCloneFontFamily(families[0], &family) == Gdiplus::Ok ? family : nullptr;
}

const Face *Gdi::face(const Font &f)
{
    if (!started)
        return nullptr;
    double size = f.size > 0 && f.size < 10000 ? f.size : 12;
    auto key = std::make_tuple(f.name, size, f.bold, f.italic);
    if (auto it = faces.find(key); it != faces.end())
        return it->second.font ? &it->second : nullptr;
    if (faces.size() >= 64) {
        // A plug-in that makes fonts without end does not keep them all.
        for (auto &[k, face] : faces)
            if (face.font)
                gp::GdipDeleteFont(face.font);
        faces.clear();
    }
    Face &face = faces[key];
    Gdiplus::GpFontFamily *family = find_family(f.name);
    if (!family)
        return nullptr;
    INT style = (f.bold ? Gdiplus::FontStyleBold : 0) | (f.italic ? Gdiplus::FontStyleItalic : 0);
    auto em = static_cast<Gdiplus::REAL>(size);
    if (gp::GdipCreateFont(family, em, style, Gdiplus::UnitPixel, &face.font) != Gdiplus::Ok) {
        style = Gdiplus::FontStyleRegular;
        if (gp::GdipCreateFont(family, em, style, Gdiplus::UnitPixel, &face.font) != Gdiplus::Ok)
            face.font = nullptr;
    }
    UINT16 ascent = 0, descent = 0, height = 0;
    WCHAR name[LF_FACESIZE] = {};
    if (face.font && gp::GdipGetCellAscent(family, style, &ascent) == Gdiplus::Ok &&
        gp::GdipGetCellDescent(family, style, &descent) == Gdiplus::Ok &&
        gp::GdipGetEmHeight(family, style, &height) == Gdiplus::Ok && height > 0) {
        face.ascent = size * ascent / height;
        face.descent = size * descent / height;
    }
    if (gp::GdipGetFamilyName(family, name, LANG_NEUTRAL) == Gdiplus::Ok)
        face.name = narrow(name);
    gp::GdipDeleteFontFamily(family);
    return face.font ? &face : nullptr;
}

double advance(const Face &face, const std::wstring &text)
{
    if (text.empty() || text.size() > 0x7FFFFFFF)
        return 0;
    Gdi &g = gdi();
    Gdiplus::RectF layout(0, 0, 1e7f, 1e7f), bounds;
    INT chars = 0, lines = 0;
    if (gp::GdipMeasureString(g.measure, text.c_str(), static_cast<INT>(text.size()), face.font, &layout, g.format,
                              &bounds, &chars, &lines) != Gdiplus::Ok)
        return 0;
    return bounds.Width;
}

template <class T, GpStatus (*Free)(T *)>
struct Owned {
    T *p = nullptr;
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (p)
            Free(p);
    }
};
GpStatus delete_image(Gdiplus::GpBitmap *b) { return gp::GdipDisposeImage(b); }
GpStatus delete_brush(Gdiplus::GpSolidFill *b) { return gp::GdipDeleteBrush(b); }
using Bitmap = Owned<Gdiplus::GpBitmap, delete_image>;
using Graphics = Owned<Gdiplus::GpGraphics, gp::GdipDeleteGraphics>;
using Path = Owned<Gdiplus::GpPath, gp::GdipDeletePath>;
using Pen = Owned<Gdiplus::GpPen, gp::GdipDeletePen>;
using Brush = Owned<Gdiplus::GpSolidFill, delete_brush>;

struct FileClose {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

File open_file(const std::string &path, const wchar_t *mode)
{
    return File(_wfopen(std::filesystem::path(path).c_str(), mode));
}

struct StreamRelease {
    void operator()(IStream *s) const { s->Release(); }
};

// The outline's parts as figures of a path; false when none has a side.
bool add_outline(Gdiplus::GpPath *path, std::span<const PathPoint> outline)
{
    std::vector<Gdiplus::PointF> part;
    bool any = false;
    auto close = [&] {
        if (part.size() >= 2) {
            gp::GdipStartPathFigure(path);
            gp::GdipAddPathLine2(path, part.data(), static_cast<INT>(part.size()));
            gp::GdipClosePathFigure(path);
            any = true;
        }
        part.clear();
    };
    for (const PathPoint &p : outline) {
        if (p.move)
            close();
        part.emplace_back(static_cast<Gdiplus::REAL>(p.x), static_cast<Gdiplus::REAL>(p.y));
    }
    close();
    return any;
}

// The ellipse inscribed in the shape's rectangle, pixel by pixel over the
// canvas: whole runs of a row where it covers every pixel, and each pixel
// at its edge in the colour's alpha times the part of it the ellipse
// covers. GDI+'s own ellipse is not anti-aliased everywhere (wine's fills
// without), and its rounding can leave it a pixel short on one side.
void fill_ellipse(Gdiplus::GpGraphics *g, Gdiplus::GpSolidFill *brush, const Shape &s, int width, int height)
{
    const double cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2, rx = (s.x1 - s.x0) / 2, ry = (s.y1 - s.y0) / 2;
    if (!(rx > 0 && ry > 0))
        return;
    // Half the ellipse's width at height y, or -1 beyond its top or bottom.
    auto half_width = [&](double y) {
        double v = (y - cy) / ry;
        return v * v <= 1 ? rx * std::sqrt(1 - v * v) : -1.0;
    };
    auto inside = [&](double x, double y) {
        double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1;
    };
    constexpr int samples = 16;  // a side of the grid of points a pixel's coverage is counted on
    auto *fill = reinterpret_cast<Gdiplus::GpBrush *>(brush);
    const Gdiplus::ARGB colour = argb(s.colour);
    const double alpha = s.colour.alpha;
    int top = static_cast<int>(std::max(s.y0, 0.0)), bottom = static_cast<int>(std::min(s.y1, double(height)));
    for (int y = top; y < bottom; ++y) {
        double nearest = std::clamp(cy, double(y), y + 1.0);
        double farthest = std::fabs(y - cy) > std::fabs(y + 1 - cy) ? y : y + 1.0;
        double outer = half_width(nearest), inner = half_width(farthest);
        if (outer < 0)
            continue;
        // Pixels from `whole_from` to `whole_to` - 1 lie wholly inside.
        int whole_from = 0, whole_to = 0;
        if (inner > 0) {
            whole_from = static_cast<int>(std::ceil(cx - inner));
            whole_to = static_cast<int>(std::floor(cx + inner));
        }
        int from = std::max(static_cast<int>(std::floor(cx - outer)), 0);
        int to = std::min(static_cast<int>(std::ceil(cx + outer)), width);
        if (whole_to > whole_from) {
            int a = std::max(whole_from, from), b = std::min(whole_to, to);
            if (b > a) {
                gp::GdipSetSolidFillColor(brush, colour);
                gp::GdipFillRectangleI(g, fill, a, y, b - a, 1);
            }
        }
        for (int x = from; x < to; ++x) {
            if (x >= whole_from && x < whole_to)
                continue;
            int covered = 0;
            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i)
                    covered += inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples);
            if (covered == 0)
                continue;
            t_rgba c = s.colour;
            c.alpha = alpha * covered / (samples * samples);
            gp::GdipSetSolidFillColor(brush, argb(c));
            gp::GdipFillRectangleI(g, fill, x, y, 1, 1);
        }
    }
}

void draw(Gdiplus::GpGraphics *g, const Shape &s, int width, int height)
{
    Brush brush;
    Pen pen;
    if (gp::GdipCreateSolidFill(argb(s.colour), &brush.p) != Gdiplus::Ok ||
        gp::GdipCreatePen1(argb(s.colour), 1, Gdiplus::UnitPixel, &pen.p) != Gdiplus::Ok)
        return;
    auto *fill = reinterpret_cast<Gdiplus::GpBrush *>(brush.p);
    auto r = [](double v) { return static_cast<Gdiplus::REAL>(v); };
    switch (s.kind) {
    case Shape::Kind::rect:
        gp::GdipFillRectangle(g, fill, r(s.x0), r(s.y0), r(s.x1 - s.x0), r(s.y1 - s.y0));
        break;
    case Shape::Kind::ring: {
        // One fill of the ring, so a translucent border is not blended twice.
        Path path;
        if (gp::GdipCreatePath(Gdiplus::FillModeAlternate, &path.p) != Gdiplus::Ok)
            break;
        gp::GdipAddPathRectangle(path.p, r(s.x0), r(s.y0), r(s.x1 - s.x0), r(s.y1 - s.y0));
        if (s.x1 - s.x0 > 2 && s.y1 - s.y0 > 2)
            gp::GdipAddPathRectangle(path.p, r(s.x0 + 1), r(s.y0 + 1), r(s.x1 - s.x0 - 2), r(s.y1 - s.y0 - 2));
        gp::GdipFillPath(g, fill, path.p);
        break;
    }
    case Shape::Kind::oval:
        fill_ellipse(g, brush.p, s, width, height);
        break;
    case Shape::Kind::fill:
    case Shape::Kind::stroke: {
        Path path;
        if (gp::GdipCreatePath(Gdiplus::FillModeWinding, &path.p) != Gdiplus::Ok || !add_outline(path.p, s.path))
            break;
        if (s.kind == Shape::Kind::fill) {
            gp::GdipFillPath(g, fill, path.p);
        } else {
            gp::GdipSetPenLineJoin(pen.p, Gdiplus::LineJoinRound);
            gp::GdipDrawPath(g, pen.p, path.p);
        }
        break;
    }
    case Shape::Kind::segment:
        gp::GdipSetPenStartCap(pen.p, Gdiplus::LineCapSquare);
        gp::GdipSetPenEndCap(pen.p, Gdiplus::LineCapSquare);
        gp::GdipDrawLine(g, pen.p, r(s.x0), r(s.y0), r(s.x1), r(s.y1));
        break;
    case Shape::Kind::text: {
        const Face *face = gdi().face(s.font);
        std::wstring text = wide(s.text);
        if (!face || text.empty() || text.size() > 0x7FFFFFFF)
            break;
        Gdiplus::RectF box(r(s.x0), r(s.y0), 1e7f, 1e7f);
        gp::GdipDrawString(g, text.c_str(), static_cast<INT>(text.size()), face->font, &box, gdi().format, fill);
        break;
    }
    }
}

class GdiplusCanvas final : public Canvas {
public:
    GdiplusCanvas(int width, int height) : width_(width), height_(height) {}

    int width() const override { return width_; }
    int height() const override { return height_; }

    void slanted_line(int x0, int y0, int x1, int y1, const t_rgba &c) override
    {
        add(Shape::Kind::segment, x0 + 0.5, y0 + 0.5, x1 + 0.5, y1 + 0.5, c);
    }

    void fill_rect(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right > left && bottom > top)
            add(Shape::Kind::rect, left, top, right, bottom, c);
    }

    void frame_rect(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right > left && bottom > top)
            add(Shape::Kind::ring, left, top, right, bottom, c);
    }

    void fill_oval(int left, int top, int right, int bottom, const t_rgba &c) override
    {
        if (right > left && bottom > top)
            add(Shape::Kind::oval, left, top, right, bottom, c);
    }

    // Outlines go through pixel centres, so that a one-pixel frame covers
    // whole pixels.
    void fill_path(std::span<const PathPoint> path, const t_rgba &c) override { outline(Shape::Kind::fill, path, c); }
    void frame_path(std::span<const PathPoint> path, const t_rgba &c) override
    {
        outline(Shape::Kind::stroke, path, c);
    }

    void text(const Font &f, std::string_view text, double x, double y, double w, double h, long justification,
              const t_rgba &c) override
    {
        const Face *face = gdi().face(f);
        if (!face)
            return;
        Shape s;
        s.kind = Shape::Kind::text;
        s.colour = clamped(c);
        s.text = valid_utf8(text);
        s.font = f;
        s.font.name = face->name;
        double left = bounded_coordinate(x), top = bounded_coordinate(y);
        if (justification & 4)
            left += (bounded_coordinate(w) - advance(*face, wide(s.text))) / 2;
        if (justification & 32)
            top += (bounded_coordinate(h) - (face->ascent + face->descent)) / 2;
        s.x0 = left;
        s.y0 = top;
        s.y1 = top + face->ascent;
        shapes_.push_back(std::move(s));
    }

    bool write(FileWriter &file, ImageFormat format, std::string *error) const override
    {
        std::string bytes;
        if (format == ImageFormat::svg)
            bytes = svg_document(shapes_, width_, height_);
        else if (!png(bytes, error))
            return false;
        // A write that fails has its reason kept by the file.
        return file.write(bytes);
    }

private:
    void add(Shape::Kind kind, double x0, double y0, double x1, double y1, const t_rgba &c)
    {
        Shape s;
        s.kind = kind;
        s.colour = clamped(c);
        s.x0 = x0;
        s.y0 = y0;
        s.x1 = x1;
        s.y1 = y1;
        shapes_.push_back(std::move(s));
    }

    void outline(Shape::Kind kind, std::span<const PathPoint> path, const t_rgba &c)
    {
        Shape s;
        s.kind = kind;
        s.colour = clamped(c);
        s.path.reserve(path.size());
        for (const PathPoint &p : path)
            s.path.push_back(PathPoint{bounded_coordinate(p.x) + 0.5, bounded_coordinate(p.y) + 0.5, p.move});
        shapes_.push_back(std::move(s));
    }

    // The picture drawn by GDI+ and encoded as PNG.
    bool png(std::string &bytes, std::string *error) const
    {
        auto failed = [error](GpStatus s) { return fail(error, std::string("cannot draw the image: ") + status_text(s)); };
        if (!gdi().started)
            return failed(Gdiplus::GdiplusNotInitialized);
        CLSID encoder;
        if (!png_encoder(&encoder))
            return fail(error, "cannot draw the image: GDI+ has no PNG encoder");
        Bitmap bitmap;
        GpStatus s = gp::GdipCreateBitmapFromScan0(width_, height_, 0, PixelFormat32bppPARGB, nullptr, &bitmap.p);
        if (s != Gdiplus::Ok)
            return failed(s);
        {
            Graphics g;
            if ((s = gp::GdipGetImageGraphicsContext(bitmap.p, &g.p)) != Gdiplus::Ok)
                return failed(s);
            gp::GdipSetCompositingMode(g.p, Gdiplus::CompositingModeSourceOver);
            gp::GdipSetSmoothingMode(g.p, Gdiplus::SmoothingModeAntiAlias);
            gp::GdipSetTextRenderingHint(g.p, Gdiplus::TextRenderingHintAntiAlias);
            gp::GdipSetPixelOffsetMode(g.p, Gdiplus::PixelOffsetModeNone);
            // GDI+ centres pixel (x, y) on (x, y); the picture has it on
            // (x + 0.5, y + 0.5).
            gp::GdipTranslateWorldTransform(g.p, -0.5f, -0.5f, Gdiplus::MatrixOrderPrepend);
            for (const Shape &shape : shapes_)
                draw(g.p, shape, width_, height_);
            if ((s = gp::GdipFlush(g.p, Gdiplus::FlushIntentionSync)) != Gdiplus::Ok)
                return failed(s);
        }
        IStream *raw = nullptr;
        if (CreateStreamOnHGlobal(nullptr, TRUE, &raw) != S_OK || !raw)
            return failed(Gdiplus::OutOfMemory);
        std::unique_ptr<IStream, StreamRelease> stream(raw);
        if ((s = gp::GdipSaveImageToStream(bitmap.p, stream.get(), &encoder, nullptr)) != Gdiplus::Ok)
            return failed(s);
        STATSTG stat{};
        HGLOBAL memory = nullptr;
        if (stream->Stat(&stat, STATFLAG_NONAME) != S_OK || GetHGlobalFromStream(stream.get(), &memory) != S_OK ||
            stat.cbSize.QuadPart > GlobalSize(memory))
            return failed(Gdiplus::Win32Error);
        const void *data = GlobalLock(memory);
        if (!data)
            return failed(Gdiplus::Win32Error);
        bytes.assign(static_cast<const char *>(data), static_cast<size_t>(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
        return true;
    }

    static bool png_encoder(CLSID *clsid)
    {
        UINT count = 0, size = 0;
        if (gp::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0)
            return false;
        std::vector<unsigned char> buffer(size);
        auto *codecs = reinterpret_cast<Gdiplus::ImageCodecInfo *>(buffer.data());
        if (gp::GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok)
            return false;
        for (UINT i = 0; i < count; ++i)
            if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
                *clsid = codecs[i].Clsid;
                return true;
            }
        return false;
    }

    int width_, height_;
    std::vector<Shape> shapes_;
};

}  // namespace

std::unique_ptr<Canvas> new_canvas(int width, int height)
{
    return std::make_unique<GdiplusCanvas>(width > 1 ? width : 1, height > 1 ? height : 1);
}

TextExtent measure_text(const Font &f, std::string_view text)
{
    const Face *face = gdi().face(f);
    if (!face)
        return {};
    return {advance(*face, wide(valid_utf8(text))), face->ascent + face->descent};
}

std::optional<Image> load_png(const std::string &path, std::string *error)
{
    auto failed = [&](const std::string &why) {
        fail(error, path + ": cannot read the image: " + why);
        return std::nullopt;
    };
    // Only PNG, as elsewhere, though GDI+ would read other formats too.
    {
        File file = open_file(path, L"rb");
        if (!file)
            return failed(std::strerror(errno));
        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        unsigned char head[8] = {};
        if (std::fread(head, 1, 8, file.get()) != 8 || std::memcmp(head, signature, 8) != 0)
            return failed("not a PNG file");
    }
    if (!gdi().started)
        return failed(status_text(Gdiplus::GdiplusNotInitialized));
    Bitmap bitmap;
    std::wstring name = std::filesystem::path(path).wstring();
    GpStatus s = gp::GdipCreateBitmapFromFile(name.c_str(), &bitmap.p);
    if (s != Gdiplus::Ok)
        return failed(status_text(s));
    UINT width = 0, height = 0;
    gp::GdipGetImageWidth(bitmap.p, &width);
    gp::GdipGetImageHeight(bitmap.p, &height);
    if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF)
        return failed("no pixels, or too many");
    Gdiplus::GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    if ((s = gp::GdipBitmapLockBits(bitmap.p, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data)) !=
        Gdiplus::Ok)
        return failed(status_text(s));
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.reserve(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y) {
        const auto *row = static_cast<const unsigned char *>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
        for (UINT x = 0; x < width; ++x) {
            const unsigned char *p = row + 4 * x;  // blue, green, red, alpha
            double a = p[3] / 255.0;
            // A transparent pixel has no colour.
            auto straight = [a](unsigned char v) { return a > 0 ? v / 255.0 : 0.0; };
            image.pixels.push_back(t_rgba{straight(p[2]), straight(p[1]), straight(p[0]), a});
        }
    }
    gp::GdipBitmapUnlockBits(bitmap.p, &data);
    return image;
}

// GDI+ names families, not files.
std::string face_file(const std::string &, bool, bool) { return {}; }

}  // namespace pello::detail
