/*
 * Turns a list of recorded shapes into the text of an SVG document, and holds the small filters
 * that bring colours, coordinates and text into range. The document is built by appending to one
 * string: each shape becomes at most one element, and path data is gathered in a string of its own
 * before it is wrapped. Nothing is kept between calls. Only the points of fill and stroke paths
 * are bounded on the way; other corners are written as given.
 */
#include "sketch.hpp"

#include <charconv>
#include <cmath>

namespace pello::detail {

// NaN fails the first comparison and so becomes 0.
double colour_component(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

t_rgba clamped(const t_rgba &c)
{
    return t_rgba{colour_component(c.red), colour_component(c.green), colour_component(c.blue),
                  colour_component(c.alpha)};
}

double bounded_coordinate(double v)
{
    // cairo keeps coordinates in 24.8 fixed point and GDI+ in floats: this
    // is well inside both.
    constexpr double limit = 1e6;
    if (!(v > -limit))
        return -limit;  // also NaN
    return v < limit ? v : limit;
}

// A byte that starts no acceptable sequence becomes one '?', and the scan resumes at the very next
// byte, so a good character after a broken one survives: C3 28 gives "?(". The result is never
// longer than the input.
std::string valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The length test must come before the loop below, which reads up to n - 1 bytes ahead.
        // Zero bytes are refused, and so are the leads C0 and C1, which could only spell ASCII in
        // two bytes.
        bool ok = n > 0 && c != 0 && i + n <= s.size() && !(n == 2 && c < 0xC2);
        for (size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

namespace {

void number(std::string &out, double v)
{
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // with a point whatever the locale; 32 characters hold any of them.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

// Text for an attribute or an element: the markup characters as entities,
// and the control characters XML cannot hold as '?'.
void escaped(std::string &out, std::string_view s)
{
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // The cast keeps UTF-8 bytes of 0x80 and up from comparing as negative where char is
            // signed.
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
                out += '?';
            else
                out += ch;
        }
    }
}

// ` NAME="rgb(R,G,B)"`, and its opacity when it is not whole.
void paint(std::string &out, const char *name, const t_rgba &c)
{
    // Rounds to the nearest step: 0.5 gives 127.5, written as 128.
    auto byte = [](double v) { return std::to_string(static_cast<int>(std::lround(colour_component(v) * 255))); };
    out += ' ';
    out += name;
    out += "=\"rgb(" + byte(c.red) + "," + byte(c.green) + "," + byte(c.blue) + ")\"";
    if (c.alpha < 1) {
        out += ' ';
        out += name;
        out += "-opacity=\"";
        number(out, colour_component(c.alpha));
        out += '"';
    }
}

void point(std::string &out, char command, double x, double y)
{
    out += command;
    out += ' ';
    number(out, x);
    out += ' ';
    number(out, y);
    out += ' ';
}

void rectangle(std::string &out, double left, double top, double right, double bottom)
{
    point(out, 'M', left, top);
    point(out, 'L', right, top);
    point(out, 'L', right, bottom);
    point(out, 'L', left, bottom);
    out += "Z ";
}

// The outline as path data; empty when no part of it has a side.
std::string outline(std::span<const PathPoint> path)
{
    std::string d, part;
    bool open = false, sides = false;
    for (const PathPoint &p : path) {
        double x = bounded_coordinate(p.x), y = bounded_coordinate(p.y);
        if (p.move || !open) {
            if (sides)
                d += part + "Z ";
            part.clear();
            sides = false;
            point(part, 'M', x, y);
            open = true;
        } else {
            point(part, 'L', x, y);
            sides = true;
        }
    }
    // The last part has no later move to flush it.
    if (sides)
        d += part + "Z ";
    return d;
}

// Leaves the element open: the caller adds the paint attributes and the closing "/>". The last
// character dropped is the space that ends path data.
void path_element(std::string &out, const std::string &d)
{
    out += "<path d=\"";
    out.append(d, 0, d.empty() ? 0 : d.size() - 1);
    out += '"';
}

}  // namespace

// Shapes are written in list order, so later ones cover earlier ones. Text must already be UTF-8,
// as the header declares; escaping does not check it.
std::string svg_document(std::span<const Shape> shapes, int width, int height)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\">\n";
    for (const Shape &s : shapes) {
        switch (s.kind) {
        case Shape::Kind::rect:
            out += "<rect x=\"";
            number(out, s.x0);
            out += "\" y=\"";
            number(out, s.y0);
            out += "\" width=\"";
            number(out, s.x1 - s.x0);
            out += "\" height=\"";
            number(out, s.y1 - s.y0);
            out += '"';
            paint(out, "fill", s.colour);
            out += "/>\n";
            break;
        case Shape::Kind::ring: {
            std::string d;
            rectangle(d, s.x0, s.y0, s.x1, s.y1);
            // The inner rectangle is the hole of a frame one unit wide: 0,0 to 10,6 leaves 1,1 to
            // 9,5 empty. At two units or less across there is no room for a hole and the whole is
            // filled. Both outlines run the same way round, so the hole depends on the evenodd
            // rule.
            if (s.x1 - s.x0 > 2 && s.y1 - s.y0 > 2)
                rectangle(d, s.x0 + 1, s.y0 + 1, s.x1 - 1, s.y1 - 1);
            path_element(out, d);
            out += " fill-rule=\"evenodd\"";
            paint(out, "fill", s.colour);
            out += "/>\n";
            break;
        }
        case Shape::Kind::oval:
            out += "<ellipse cx=\"";
            number(out, (s.x0 + s.x1) / 2);
            out += "\" cy=\"";
            number(out, (s.y0 + s.y1) / 2);
            out += "\" rx=\"";
            number(out, (s.x1 - s.x0) / 2);
            out += "\" ry=\"";
            number(out, (s.y1 - s.y0) / 2);
            out += '"';
            paint(out, "fill", s.colour);
            out += "/>\n";
            break;
        case Shape::Kind::fill:
        case Shape::Kind::stroke: {
            std::string d = outline(s.path);
            if (d.empty())
                break;
            path_element(out, d);
            if (s.kind == Shape::Kind::fill) {
                paint(out, "fill", s.colour);
            } else {
                // SVG fills a path in black unless told otherwise, hence the explicit none.
                out += " fill=\"none\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"square\"";
                paint(out, "stroke", s.colour);
            }
            out += "/>\n";
            break;
        }
        case Shape::Kind::segment: {
            std::string d;
            point(d, 'M', s.x0, s.y0);
            point(d, 'L', s.x1, s.y1);
            path_element(out, d);
            out += " fill=\"none\" stroke-width=\"1\" stroke-linecap=\"square\"";
            paint(out, "stroke", s.colour);
            out += "/>\n";
            break;
        }
        case Shape::Kind::text:
            out += "<text x=\"";
            number(out, s.x0);
            out += "\" y=\"";
            // SVG places text by its baseline, so y1 is taken as the baseline here.
            number(out, s.y1);
            out += "\" font-family=\"";
            escaped(out, s.font.name);
            out += "\" font-size=\"";
            number(out, s.font.size);
            out += '"';
            if (s.font.bold)
                out += " font-weight=\"bold\"";
            if (s.font.italic)
                out += " font-style=\"italic\"";
            paint(out, "fill", s.colour);
            out += " xml:space=\"preserve\">";
            escaped(out, s.text);
            out += "</text>\n";
            break;
        }
    }
    out += "</svg>\n";
    return out;
}

}  // namespace pello::detail
