// The surface a paint draws on, behind a small interface so that the 2-D
// library it uses lives in one file per system (canvas_cairo_posix.cpp off
// Windows, canvas_gdiplus_windows.cpp on Windows). The drawing calls of
// draw.cpp speak only to this.
//
// Coordinates are in pixels from the top-left corner; pixel (x, y) is the
// square from (x, y) to (x + 1, y + 1). A canvas keeps what is drawn on it
// at its own size, clipped to it, and can write it out as an image.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pello/host.hpp"

namespace pello::detail {

struct Font {
    std::string name;
    double size = 12;
    bool bold = false;
    bool italic = false;
    bool operator==(const Font &) const = default;
};

struct TextExtent {
    double width = 0;
    double height = 0;
};

enum class ImageFormat { png, svg };

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;

    // Every pixel from (x0, y0) to (x1, y1), both ends included, one pixel
    // wide: a pen of one pixel that hangs below and to the right of the point.
    // Straight along a row or column it is exactly the pixels it passes, on
    // every canvas.
    void line(int x0, int y0, int x1, int y1, const t_rgba &c)
    {
        if (x0 == x1 || y0 == y1)
            fill_rect(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, (x0 > x1 ? x0 : x1) + 1, (y0 > y1 ? y0 : y1) + 1, c);
        else
            slanted_line(x0, y0, x1, y1, c);
    }
    // Pixels left..right-1 by top..bottom-1; nothing when either is empty.
    virtual void fill_rect(int left, int top, int right, int bottom, const t_rgba &c) = 0;
    // A line that is neither a row nor a column, as line() describes it.
    virtual void slanted_line(int x0, int y0, int x1, int y1, const t_rgba &c) = 0;
    // The one-pixel border just inside the same rectangle.
    virtual void frame_rect(int left, int top, int right, int bottom, const t_rgba &c) = 0;
    // The ellipse inscribed in the rectangle's outline.
    virtual void fill_oval(int left, int top, int right, int bottom, const t_rgba &c) = 0;
    // A region's outline is a polygon through pixel positions, closed at
    // the end of every part; a point with `move` set starts a new part.
    // Filling covers the inside; framing draws a one-pixel pen along it.
    virtual void fill_path(std::span<const PathPoint> path, const t_rgba &c) = 0;
    virtual void frame_path(std::span<const PathPoint> path, const t_rgba &c) = 0;
    // One line of text placed in a box: justification bit 4 centres it
    // horizontally and bit 32 vertically, otherwise it starts at the box's
    // left or top.
    virtual void text(const Font &f, std::string_view text, double x, double y, double w, double h,
                      long justification, const t_rgba &c) = 0;

    // Writes the image into the file; false, with the reason (not naming
    // the file), when it cannot.
    virtual bool write(FileWriter &file, ImageFormat format, std::string *error) const = 0;
};

// A transparent canvas of that size (each side at least 1).
std::unique_ptr<Canvas> new_canvas(int width, int height);

// The advance width of a one-line text and the height of the font's line
// (ascent plus descent), as the canvas draws it.
TextExtent measure_text(const Font &f, std::string_view text);

// A PNG file's pixels, for tools and tests that check what was written.
std::optional<Image> load_png(const std::string &path, std::string *error);
// The file of the face that text in this font is drawn with, or empty.
std::string face_file(const std::string &name, bool bold, bool italic);

}  // namespace pello::detail
