// What a canvas can keep of a paint to draw it later: its shapes in order,
// as plain data, with the geometry the picture means (pixel (x, y) is the
// square from (x, y) to (x + 1, y + 1)), and the SVG text they make. A
// canvas that has no vector output of its own keeps one of these and
// draws its pixels from it too, so both images come from the same shapes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.hpp"

namespace pello::detail {

struct Shape {
    enum class Kind {
        rect,     // fills x0..x1 by y0..y1
        ring,     // fills that rectangle less the one a pixel inside it, once
        oval,     // fills the ellipse inscribed in that rectangle
        fill,     // fills the outline `path` (non-zero winding)
        stroke,   // a one-pixel pen along `path`, round joins
        segment,  // a one-pixel pen from (x0, y0) to (x1, y1), square ends
        text,     // `text` in `font`, its line's top-left at (x0, y0), baseline y1
    };
    Kind kind = Kind::rect;
    t_rgba colour{};  // components clamped to 0..1
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<PathPoint> path;  // closed at the end of every part, parts started by `move`
    Font font;                    // text: the face it was drawn in, and its size
    std::string text;             // text: valid UTF-8
};

// A colour component clamped to 0..1; NaN is 0.
double colour_component(double v);
t_rgba clamped(const t_rgba &c);

// A coordinate bounded well inside what a 2-D library's fixed or float
// arithmetic keeps exact to a pixel; NaN is the low bound.
double bounded_coordinate(double v);

// The text with every byte that does not belong to a UTF-8 character, and
// every NUL, replaced by '?'.
std::string valid_utf8(std::string_view s);

// The shapes as an SVG document of that size in pixels.
std::string svg_document(std::span<const Shape> shapes, int width, int height);

}  // namespace pello::detail
