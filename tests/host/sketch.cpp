// A canvas's shapes as an SVG document (what the Windows canvas writes),
// and the text guard both canvases share. Built from the host's own
// source, as these are inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sketch.hpp"

namespace {

using pello::detail::Shape;

// The corners mean different things by kind: a rectangle spans them, a segment joins them, and a
// text uses only x0 and its baseline y1. The default colour is opaque black, written as rgb(0,0,0)
// with no fill-opacity.
Shape shape(Shape::Kind kind, double x0, double y0, double x1, double y1, t_rgba c = {0, 0, 0, 1})
{
    Shape s;
    s.kind = kind;
    s.colour = c;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    return s;
}

// For the fill and stroke kinds, whose points come from the path alone, so the corners stay 0. A
// point's third member is true where a new part begins.
Shape outline(Shape::Kind kind, std::vector<pello::PathPoint> path)
{
    Shape s = shape(kind, 0, 0, 0, 0);
    s.path = std::move(path);
    return s;
}

// The document's elements, one a line, between the root's tags.
std::string body(const std::vector<Shape> &shapes)
{
    std::string svg = pello::detail::svg_document(shapes, 40, 10);
    // The search starts at the root tag because the XML declaration before it also ends in ">\n".
    // Adding 2 steps over those two characters to the first element.
    size_t from = svg.find(">\n", svg.find("<svg")) + 2, to = svg.rfind("</svg>");
    // A document with no closing tag gives "?", which cannot be mistaken for the empty body of a
    // picture without shapes.
    return from <= to && to != std::string::npos ? svg.substr(from, to - from) : "?";
}

TEST(Svg, IsADocumentOfThePictureSize)
{
    std::string svg = pello::detail::svg_document({}, 40, 10);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u) << svg;
    EXPECT_NE(svg.find("width=\"40\" height=\"10\" viewBox=\"0 0 40 10\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << svg;
    EXPECT_EQ(body({}), "");
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(Svg, EachShapeIsOneElementInPixelUnits)
{
    using K = Shape::Kind;
    // Half of 255 is 127.5, written as 128. The colour 2, -1, NaN becomes 255, 0, 0, and an alpha
    // of 1.5 counts as 1 and is not written. A 10 by 5 ring has its hole from 1,1 to 9,4; at
    // height 2 the hole would have no height and is dropped. The oval from 19,110 to 29,114 has
    // its centre at 24,112 and radii 5 and 2.
    struct Case {
        const char *what;
        Shape s;
        const char *element;
    } cases[] = {
        {"a rectangle, its colour's half as 128", shape(K::rect, 2, 3, 6, 4, {1, 0.5, 0, 1}),
         "<rect x=\"2\" y=\"3\" width=\"4\" height=\"1\" fill=\"rgb(255,128,0)\"/>\n"},
        {"a translucent one", shape(K::rect, 0, 0, 1, 1, {0, 0, 1, 0.25}),
         "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"rgb(0,0,255)\" fill-opacity=\"0.25\"/>\n"},
        {"a colour out of range is clamped", shape(K::rect, 0, 0, 1, 1, {2, -1, NAN, 1.5}),
         "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"rgb(255,0,0)\"/>\n"},
        {"a ring: the rectangle less the one a pixel inside", shape(K::ring, 0, 0, 10, 5),
         "<path d=\"M 0 0 L 10 0 L 10 5 L 0 5 Z M 1 1 L 9 1 L 9 4 L 1 4 Z\" fill-rule=\"evenodd\" "
         "fill=\"rgb(0,0,0)\"/>\n"},
        {"a ring two pixels high is all border", shape(K::ring, 0, 0, 10, 2),
         "<path d=\"M 0 0 L 10 0 L 10 2 L 0 2 Z\" fill-rule=\"evenodd\" fill=\"rgb(0,0,0)\"/>\n"},
        {"an oval", shape(K::oval, 19, 110, 29, 114), "<ellipse cx=\"24\" cy=\"112\" rx=\"5\" ry=\"2\" fill=\"rgb(0,0,0)\"/>\n"},
        {"a segment through pixel centres", shape(K::segment, 1.5, 2.5, 5.5, 7.5),
         "<path d=\"M 1.5 2.5 L 5.5 7.5\" fill=\"none\" stroke-width=\"1\" stroke-linecap=\"square\" "
         "stroke=\"rgb(0,0,0)\"/>\n"},
        {"a filled outline, closed", outline(K::fill, {{2.5, 2.5, true}, {8.5, 2.5, false}, {8.5, 8.5, false}}),
         "<path d=\"M 2.5 2.5 L 8.5 2.5 L 8.5 8.5 Z\" fill=\"rgb(0,0,0)\"/>\n"},
        {"a part that is only a point is left out",
         outline(K::fill, {{1, 1, true}, {5, 5, true}, {6, 5, false}, {6, 6, false}, {9, 9, true}}),
         "<path d=\"M 5 5 L 6 5 L 6 6 Z\" fill=\"rgb(0,0,0)\"/>\n"},
        {"an outline that starts without a move starts there",
         outline(K::stroke, {{0, 0, false}, {3, 0, false}, {3, 3, true}, {0, 3, false}}),
         "<path d=\"M 0 0 L 3 0 Z M 3 3 L 0 3 Z\" fill=\"none\" stroke-width=\"1\" stroke-linejoin=\"round\" "
         "stroke-linecap=\"square\" stroke=\"rgb(0,0,0)\"/>\n"},
        {"points beyond a million pixels, and NaN, are held there",
         outline(K::fill, {{NAN, 0, true}, {1e300, 0, false}, {0, -INFINITY, false}}),
         "<path d=\"M -1e+06 0 L 1e+06 0 L 0 -1e+06 Z\" fill=\"rgb(0,0,0)\"/>\n"},
        {"an outline of points alone draws nothing", outline(K::fill, {{1, 1, true}, {2, 2, true}}), ""},
        {"nor does an empty one", outline(K::stroke, {}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole body is compared, so an extra element fails as surely as a wrong one.
        EXPECT_EQ(body({c.s}), c.element);
    }
}

TEST(Svg, TextIsEscapedAndSitsOnItsBaseline)
{
    // The top, y0 = 2, appears nowhere in the element; an SVG text is placed by its baseline.
    Shape t = shape(Shape::Kind::text, 8, 2, 0, 13.5, {0, 0, 0, 0.5});
    // The last byte is a control character, which XML 1.0 does not allow even as a character
    // reference, so it has to come out as "?".
    t.text = "a<b & \"c\" > d\x01";
    t.font = pello::detail::Font{"Odd & \"Face\"", 9, true, true};
    EXPECT_EQ(body({t}),
              "<text x=\"8\" y=\"13.5\" font-family=\"Odd &amp; &quot;Face&quot;\" font-size=\"9\" "
              "font-weight=\"bold\" font-style=\"italic\" fill=\"rgb(0,0,0)\" fill-opacity=\"0.5\" "
              "xml:space=\"preserve\">a&lt;b &amp; &quot;c&quot; &gt; d?</text>\n");
    // With both off, the weight and style attributes are left out and the fill follows the size
    // directly.
    t.font.bold = t.font.italic = false;
    t.text = "  6";
    EXPECT_NE(body({t}).find("font-size=\"9\" fill="), std::string::npos);
    EXPECT_NE(body({t}).find(">  6</text>"), std::string::npos);
}

TEST(Utf8, BytesOutsideACharacterBecomeQuestionMarks)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"40Hz", "40Hz"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},          // two-byte characters
        {"\xE2\x82\xAC 1", "\xE2\x82\xAC 1"},                // three bytes
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},            // four bytes
        {"a\xC3", "a?"},                                      // cut short at the end
        {"\xE2\x82z", "??z"},                                 // cut short by a plain byte
        {"\xC0\xAF", "??"},                                   // an over-long form
        {"\xFF\xFE", "??"},                                   // bytes no character starts with
        {"\x80x", "?x"},                                      // a continuation byte alone
        {std::string("a\0b", 3), "a?b"},                      // a NUL ends text in C
    };
    // One "?" stands for each bad byte, not for each broken character: E2 82 cut short by z gives
    // two, and the z itself is kept.
    for (const Case &c : cases)
        EXPECT_EQ(pello::detail::valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
