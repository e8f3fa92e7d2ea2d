// The display, through the host's recording of what a paint drew. Expected
// positions are worked out by hand from the plot's formulas: with the
// creation defaults (256 x 128, domain 20..20000 and range 1/16..16, both
// logarithmic) the scales are xscale 346, xoffset 90 and yscale 213.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <limits>
#include <string>

#include "box.hpp"

namespace {

using pello::DrawCall;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const double PI = 3.141592653589793;

const std::vector<DrawCall> &paint(Box &b)
{
    pello::paint_if_due(b.ob());
    return pello::last_paint(b.ob());
}

std::vector<DrawCall> only(const std::vector<DrawCall> &calls, const std::string &op)
{
    std::vector<DrawCall> out;
    for (const DrawCall &c : calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

bool horizontal(const DrawCall &c) { return c.op == "line" && c.y0 == c.y1; }
bool full_width(const DrawCall &c, double w) { return horizontal(c) && c.x0 == 0 && c.x1 == w; }
bool full_height(const DrawCall &c, double h) { return c.op == "line" && c.x0 == c.x1 && c.y0 == 0 && c.y1 == h; }

std::vector<DrawCall> lines(const std::vector<DrawCall> &calls, bool (*pick)(const DrawCall &, double), double size)
{
    std::vector<DrawCall> out;
    for (const DrawCall &c : calls)
        if (pick(c, size))
            out.push_back(c);
    return out;
}

std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Texts that show at least partly inside a box of height h.
std::vector<DrawCall> visible_texts(const std::vector<DrawCall> &calls, double h)
{
    std::vector<DrawCall> out;
    for (const DrawCall &c : only(calls, "text"))
        if (c.y1 > 0 && c.y0 < h)
            out.push_back(c);
    return out;
}

// The readout's labels: the texts whose tops are at y = 2.
std::vector<std::string> readout(const std::vector<DrawCall> &calls)
{
    std::vector<std::string> out;
    for (const DrawCall &c : only(calls, "text"))
        if (c.y0 == 2)
            out.push_back(c.text);
    return out;
}

void expect_colour(const t_rgba &c, double r, double g, double b, double a)
{
    EXPECT_NEAR(c.red, r, 1e-9);
    EXPECT_NEAR(c.green, g, 1e-9);
    EXPECT_NEAR(c.blue, b, 1e-9);
    EXPECT_NEAR(c.alpha, a, 1e-9);
}

bool same_colour(const t_rgba &a, const t_rgba &b)
{
    return std::fabs(a.red - b.red) < 1e-9 && std::fabs(a.green - b.green) < 1e-9 &&
           std::fabs(a.blue - b.blue) < 1e-9 && std::fabs(a.alpha - b.alpha) < 1e-9;
}

// The curve's points of a region traced by paint: after the opening move
// to (0, h), one point a column, then the two closing points.
std::vector<pello::PathPoint> curve(const DrawCall &region)
{
    if (region.path.size() < 3)
        return {};
    return std::vector<pello::PathPoint>(region.path.begin() + 1, region.path.end() - 2);
}

// ---- the grid -------------------------------------------------------------------

TEST(Grid, DefaultsShowUnityLineLabelsMarkersAndTheFilledCascade)
{
    Box b;
    const auto &calls = paint(b);
    auto unity = lines(calls, full_width, 256);
    ASSERT_EQ(unity.size(), 1u);
    EXPECT_EQ(unity[0].y0, 64);  // integer part of 213 - 213 N(1/16) = 64.08
    expect_colour(unity[0].color, 0.627, 0.627, 0.627, 1);

    std::vector<std::string> above, below;
    for (const DrawCall &t : visible_texts(calls, 128))
        (t.y0 + t.y1) / 2 < 64 ? above.push_back(trimmed(t.text)) : below.push_back(trimmed(t.text));
    EXPECT_EQ(above, (std::vector<std::string>{"6", "12", "18", "24"}));
    EXPECT_EQ(below, (std::vector<std::string>{"-6", "-12", "-18", "-24"}));
    // The +-24 ticks lie on the edges (y 0 and 127), so their labels straddle them.
    for (const DrawCall &t : visible_texts(calls, 128)) {
        std::string s = trimmed(t.text);
        if (s == "24") {
            EXPECT_TRUE(t.y0 < 0 && t.y1 > 0);
        }
        if (s == "-24") {
            EXPECT_TRUE(t.y0 < 128 && t.y1 > 128);
        }
    }

    std::vector<double> markers;
    for (const DrawCall &l : lines(calls, full_height, 128))
        markers.push_back(l.x0);
    // trunc(346 N(f / 20000) - 90) for 10, 100, 1000 and 10000 Hz.
    EXPECT_EQ(markers, (std::vector<double>{-22, 57, 143, 229}));

    auto fills = only(calls, "paint_region"), frames = only(calls, "frame_region");
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(frames.size(), 1u);
    expect_colour(fills[0].color, 0, 0, 0, 0.25);
    expect_colour(frames[0].color, 0, 0, 0, 1);
    EXPECT_EQ(fills[0].path.size(), 257u + 3);  // a point a column 0..256, the opening move and the closing pair
}

// The gain labels stand clear of one another. On a linear amplitude axis
// the halvings crowd together near the bottom (1/2, 1/4, 1/8 of the unity
// height above 0): only those a label's height apart are labelled.
TEST(Grid, GainLabelsNeverOverlap)
{
    struct Case {
        const char *axes;
        int height;
        size_t at_least;  // labels that still show
    } cases[] = {
        {"@logamp 1", 128, 8}, {"@logamp 0", 128, 3}, {"@logamp 0", 400, 3}, {"@logamp 1", 64, 4},
        {"@logamp 0 @range 0. 4.", 128, 3},
    };
    for (const Case &c : cases) {
        Box b(c.axes);
        pello::resize_box(b.ob(), 256, c.height);
        std::vector<DrawCall> labels;
        for (const DrawCall &t : only(paint(b), "text"))
            labels.push_back(t);
        std::string at = std::string(c.axes) + " at height " + std::to_string(c.height);
        EXPECT_GE(labels.size(), c.at_least) << at;
        for (size_t i = 0; i < labels.size(); ++i)
            for (size_t j = i + 1; j < labels.size(); ++j) {
                bool apart = labels[i].y1 <= labels[j].y0 || labels[j].y1 <= labels[i].y0;
                EXPECT_TRUE(apart) << at << ": \"" << labels[i].text << "\" at " << labels[i].y0 << ".."
                                   << labels[i].y1 << " and \"" << labels[j].text << "\" at " << labels[j].y0
                                   << ".." << labels[j].y1;
            }
    }
}

TEST(Grid, TicksPairUpAtBothEdgesAtEveryDoubling)
{
    Box b;
    const auto &calls = paint(b);
    std::vector<double> left, right;
    for (const DrawCall &c : calls) {
        if (!horizontal(c) || full_width(c, 256))
            continue;
        if (c.x0 == 0 && c.x1 == 4)
            left.push_back(c.y0);
        else if (c.x0 == 256 && c.x1 == 251)
            right.push_back(c.y0);
    }
    EXPECT_EQ(left, right);
    // Halving and doubling alternate: 213 - 213 N(2^-1 / 16) = 80.08, then 2^1: 48.07, ...
    ASSERT_GE(left.size(), 8u);
    EXPECT_EQ(std::vector<double>(left.begin(), left.begin() + 8),
              (std::vector<double>{80, 48, 96, 32, 111, 16, 127, 0}));
}

TEST(Grid, WhatEachDisplayModeLeaves)
{
    struct Case {
        const char *setting;
        size_t horizontals;
        double reference;
    } cases[] = {
        {"dbdisplay 2", 1, 64},
        {"phasespect 1", 1, 64},             // h x 0.5
        {"dbdisplay 0", 1 + 2 * 28, 64},     // every tick, no label
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        Box b;
        ASSERT_TRUE(b.send(c.setting));
        const auto &calls = paint(b);
        size_t n = std::count_if(calls.begin(), calls.end(), horizontal);
        EXPECT_EQ(n, c.horizontals);
        auto unity = lines(calls, full_width, 256);
        ASSERT_EQ(unity.size(), 1u);
        EXPECT_EQ(unity[0].y0, c.reference);
        EXPECT_TRUE(only(calls, "text").empty());
    }
}

TEST(Grid, MarkersMessageFillsBothListsAndFullSpectrumMirrorsThem)
{
    Box b;
    ASSERT_TRUE(b.send("markers 1000. 2000"));
    EXPECT_EQ(b.x->logmarkercount, 2);
    EXPECT_EQ(b.x->linmarkercount, 2);
    EXPECT_EQ(b.x->linmarkers[1], 2000);
    EXPECT_EQ(b.x->logmarkers[0], 1000);
    EXPECT_EQ(lines(paint(b), full_height, 128).size(), 2u);

    ASSERT_TRUE(b.send("fullspect 1"));
    std::vector<double> xs;
    const auto &calls = paint(b);
    for (const DrawCall &l : lines(calls, full_height, 128))
        xs.push_back(l.x0);
    // half = 128; d = trunc(128 N(1000 / 22050)) = 85, and 94 for 2000 Hz.
    EXPECT_EQ(xs, (std::vector<double>{128 + 85, 128 - 85, 128 + 94, 128 - 94, 128}));
    expect_colour(lines(calls, full_height, 128).back().color, 1, 0, 0, 1);

    ASSERT_TRUE(b.send("markers"));
    auto left = lines(paint(b), full_height, 128);
    ASSERT_EQ(left.size(), 1u);  // only the red 0 Hz line
    EXPECT_EQ(left[0].x0, 128);
    expect_colour(left[0].color, 1, 0, 0, 1);
}

// ---- mappings --------------------------------------------------------------------

TEST(Mapping, LogMapEnds)
{
    EXPECT_NEAR(tavlin_lognorm(1), 0.99999986, 1e-8);
    EXPECT_NEAR(tavlin_lognorm(0), -0.00000004, 1e-8);
    for (double v : {0.0, 0.001, 0.5, 1.0, 3.0})
        EXPECT_NEAR(tavlin_lognorm_inverse(tavlin_lognorm(v)), v, 1e-9);
}

TEST(Mapping, AxesEndsAndRoundTrips)
{
    Box b;
    t_tavlin *x = b.x;
    x->logfreq = 0;
    tavlin_scales(x, 256, 128);
    // Linear: S = 256 / 0.999, xscale 256, xoffset 0.
    EXPECT_EQ(x->xscale, 256);
    EXPECT_EQ(x->xoffset, 0);
    EXPECT_NEAR(tavlin_freq_to_x(x, 20), 0.256, 1e-9);
    EXPECT_NEAR(tavlin_freq_to_x(x, 20000), 256, 1e-9);

    x->logfreq = 1;
    tavlin_scales(x, 256, 128);
    EXPECT_EQ(x->xscale, 346);
    EXPECT_EQ(x->xoffset, 90);
    EXPECT_EQ(x->yscale, 213);
    // Unity gain at yscale (1 - N(1/16)), about 0.3 of yscale and half the height.
    EXPECT_NEAR(tavlin_gain_to_y(x, 1), 213 * (1 - 0.699139), 0.01);
    for (int logfreq : {0, 1})
        for (double f : {25.0, 1000.0, 15000.0}) {
            x->logfreq = logfreq;
            tavlin_scales(x, 256, 128);
            EXPECT_NEAR(tavlin_x_to_freq(x, tavlin_freq_to_x(x, f)), f, f * 1e-9);
        }
    for (double g : {0.1, 1.0, 7.0})
        EXPECT_NEAR(tavlin_level_gain(x, tavlin_gain_level(x, g)), g, g * 1e-9);
}

TEST(Mapping, FullSpectrumPlacesNyquistRightAndZeroInTheMiddle)
{
    Box b;
    t_tavlin *x = b.x;
    for (int logfreq : {0, 1}) {
        x->logfreq = logfreq;
        EXPECT_NEAR(tavlin_spectrum_x(x, 256, 22050), 256, 1e-4);
        EXPECT_NEAR(tavlin_spectrum_x(x, 256, 0), 128, 1e-4);
        x->fullspect = 1;
        EXPECT_NEAR(tavlin_column_omega(x, 0, 256), -PI, 1e-5);
        EXPECT_NEAR(tavlin_column_omega(x, 256, 256), PI, 1e-5);
        EXPECT_NEAR(tavlin_column_omega(x, 128, 256), 0, 1e-5);
        x->fullspect = 0;
    }
}

TEST(Mapping, HandlesSpanTheBandEdgesAndAreAtLeastTwoPixels)
{
    Box b("@nfilters 2");
    b.section(0).handle = t_qrect{1, 2, 3, 4};
    b.section(2).handle = t_qrect{5, 6, 7, 8};  // beyond nfilters: paint leaves it
    paint(b);
    // Section 0: 40 Hz, Q 2.5, bandwidth 16: edges 32.79 and 48.79 Hz, at x 17.30 and 31.51.
    EXPECT_EQ(b.section(0).handle.left, 17);
    EXPECT_EQ(b.section(0).handle.right, 31);
    EXPECT_EQ(b.section(0).handle.top, 0);
    EXPECT_EQ(b.section(0).handle.bottom, 128);
    // Section 1: 60 Hz, bandwidth 24: edges 49.19 and 73.19 Hz, at x 31.80 and 46.25.
    EXPECT_EQ(b.section(1).handle.left, 31);
    EXPECT_EQ(b.section(1).handle.right, 46);
    EXPECT_EQ(b.section(2).handle.left, 6);

    ASSERT_TRUE(b.send("mode 1 0"));  // a display section without its dot has no handle
    paint(b);
    EXPECT_EQ(b.section(1).handle.left, 0);
    EXPECT_EQ(b.section(1).handle.right, 0);
    EXPECT_EQ(b.section(1).handle.bottom, 0);

    // A handle narrower than two pixels is widened to the left: one whose
    // edges fall on the same pixel, and one whose edges straddle the pixel
    // boundary at x = 100 by a hundred-thousandth of the frequency.
    t_filtersection &s = b.section(0);
    s.bandwidth = 0;
    tavlin_handle_rect(b.x, &s, 256, 128);
    EXPECT_EQ(s.handle.right, (int16_t)tavlin_freq_to_x(b.x, s.freq));
    EXPECT_EQ(s.handle.left, s.handle.right - 2);
    s.freq = tavlin_x_to_freq(b.x, 100);
    s.bandwidth = s.freq * 1e-5;
    tavlin_handle_rect(b.x, &s, 256, 128);
    EXPECT_EQ(s.handle.right, 100);
    EXPECT_EQ(s.handle.left, 98);
}

TEST(Mapping, ConversionsSaturateAndTakeNaNAsZero)
{
    struct Case {
        double v;
        int32_t as32;
        int16_t as16;
    } cases[] = {
        {NaN, 0, 0},
        {Inf, INT32_MAX, INT16_MAX},
        {-Inf, INT32_MIN, INT16_MIN},
        {1e300, INT32_MAX, INT16_MAX},
        {-40000, -40000, INT16_MIN},
        {40000.7, 40000, INT16_MAX},
        {-3.7, -3, -3},
        {12.9, 12, 12},
        {2147483647.5, INT32_MAX, INT16_MAX},
        {-2147483648.5, INT32_MIN, INT16_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(tavlin_int32(c.v), c.as32);
        EXPECT_EQ(tavlin_pixel(c.v), c.as16);
    }
}

// The setters allow an upper end of 0 and equal ends; the mappings then
// fall back (upper end of domain: half the sample rate; of range: 1; no
// span: the axis starts at 0) and paint still draws every part.
TEST(Mapping, GuardedDivisionsStillPaint)
{
    struct Case {
        const char *what;
        float domain[2], range[2];
        int logfreq, logamp;
        int32_t xscale, xoffset, yscale;
    } cases[] = {
        {"range upper 0", {20, 20000}, {0, 0}, 0, 0, 256, 0, 128},
        {"range lower alone", {20, 20000}, {0.5f, 0}, 0, 0, 256, 0, 256},
        {"range ends equal, log", {20, 20000}, {4, 4}, 0, 1, 256, 0, 127},
        {"range ends equal", {20, 20000}, {4, 4}, 0, 0, 256, 0, 128},
        {"range upper infinite", {20, 20000}, {0, (float)Inf}, 0, 0, 256, 0, 128},
        {"domain upper 0", {0, 0}, {0.0625f, 16}, 0, 0, 256, 0, 128},
        {"domain ends equal", {1000, 1000}, {0.0625f, 16}, 0, 0, 256, 0, 128},
        {"domain ends equal, log", {1000, 1000}, {0.0625f, 16}, 1, 0, 255, 0, 128},
        {"domain not a number", {(float)NaN, (float)NaN}, {0.0625f, 16}, 0, 0, 256, 0, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Box b("@nfilters 24");
        b.check_at_end = false;  // writes the record directly
        t_tavlin *x = b.x;
        ASSERT_TRUE(b.send("selectfilt 3"));
        x->domain[0] = c.domain[0];
        x->domain[1] = c.domain[1];
        x->range[0] = c.range[0];
        x->range[1] = c.range[1];
        x->logfreq = c.logfreq;
        x->logamp = c.logamp;
        const auto &calls = paint(b);
        // On a log axis the lower end of no span is N(0) = -4e-8, so 128 / (1 + 4e-8) gives 127.
        EXPECT_EQ(x->xscale, c.xscale);
        EXPECT_EQ(x->xoffset, c.xoffset);
        EXPECT_EQ(x->yscale, c.yscale);
        EXPECT_EQ(only(calls, "paint_region").size(), 2u);
        EXPECT_EQ(readout(calls).size(), 3u);
        for (const DrawCall &d : calls) {
            EXPECT_TRUE(std::isfinite(d.x0) && std::isfinite(d.y0) && std::isfinite(d.x1) && std::isfinite(d.y1));
            for (const pello::PathPoint &pt : d.path)
                EXPECT_TRUE(pt.y >= 0 && pt.y <= 128 && pt.x >= 0 && pt.x <= 256);
        }
    }
}

TEST(Mapping, ASectionWithoutNumbersStillPaints)
{
    Box b;
    b.check_at_end = false;  // writes the record directly
    t_filtersection &s = b.section(0);
    s.mode = MODE_DISPLAY;  // never clamped, so it keeps what it is given
    s.displaydot = 1;
    s.freq = NaN;
    s.bandwidth = Inf;
    s.gain = -1;
    s.q = NaN;
    s.a0 = NaN;
    b.x->focus = &s;
    const auto &calls = paint(b);
    EXPECT_FALSE(calls.empty());
    EXPECT_EQ(s.handle.right, 0);
    EXPECT_EQ(s.handle.left, -2);
    EXPECT_EQ(readout(calls).front(), "0Hz");
}

// The published mapping as name -> value; names seen twice count as a fault.
std::map<std::string, double> mapping(Box &b)
{
    std::map<std::string, double> out;
    std::vector<t_atom> av = b.get("plotmapping");
    EXPECT_EQ(av.size() % 2, 0u);
    for (size_t i = 0; i + 1 < av.size(); i += 2) {
        EXPECT_EQ(av[i].type, ATOM_SYM);
        if (av[i].type == ATOM_SYM)
            EXPECT_TRUE(out.emplace(av[i].w.w_sym->name, atom_getfloat(&av[i + 1])).second);
    }
    return out;
}

// The mapping is the last paint's: attributes changed since do not show
// in it until the box paints again. Creation defaults: X(f) = 346 N(f /
// 20000) - 90 and Y(g) = 213 - 213 N(g / 16).
TEST(PlotMapping, IsTheLastPaintsAndTakesNoValue)
{
    Box b;
    EXPECT_EQ(mapping(b)["width"], 0) << "nothing painted yet";
    paint(b);
    std::map<std::string, double> m = mapping(b);
    std::map<std::string, double> want = {
        {"width", 256}, {"height", 128}, {"phasespect", 0}, {"fullspect", 0},
        {"freqlog", 1}, {"freqtop", 20000}, {"freqscale", 346}, {"freqoffset", -90}, {"freqlow", 20},
        {"freqhigh", 20000}, {"gainlog", 1}, {"gaintop", 16}, {"gainscale", -213}, {"gainoffset", 213},
        {"gainlow", 0.0625}, {"gainhigh", 16}, {"logfloor", 0.0001}, {"logshift", 9.21034},
        {"logslope", 9.21044131374}, {"peakgain", 1},
    };
    EXPECT_EQ(m, want);

    ASSERT_TRUE(b.set("domain", "0 1000"));
    ASSERT_TRUE(b.set("logfreq", "0"));
    ASSERT_TRUE(b.set("range", "-1 0"));  // stored as 0..0
    ASSERT_TRUE(b.set("logamp", "0"));
    EXPECT_EQ(mapping(b), want) << "not painted since";
    ASSERT_TRUE(b.set("plotmapping", "width 9 freqscale 1"));
    paint(b);
    m = mapping(b);
    // Linear 0..1000 Hz: xscale 256, xoffset 0. A range of upper end 0 is
    // drawn as 0..1 (the guard), linear: yscale 128.
    EXPECT_EQ(m["width"], 256);
    EXPECT_EQ(m["freqlog"], 0);
    EXPECT_EQ(m["freqscale"], 256);
    EXPECT_EQ(m["freqoffset"], 0);
    EXPECT_EQ(m["freqlow"], 0);
    EXPECT_EQ(m["freqtop"], 1000);
    EXPECT_EQ(m["gaintop"], 1);
    EXPECT_EQ(m["gainlow"], 0);
    EXPECT_EQ(m["gainscale"], -128);

    // Full spectrum at 48 kHz in a box 300 wide: f at 150 + 150 N(f / 24000).
    Box full("@fullspect 1", 48000);
    pello::resize_box(full.ob(), 300, 100);
    paint(full);
    m = mapping(full);
    EXPECT_EQ(m["fullspect"], 1);
    EXPECT_EQ(m["freqtop"], 24000);
    EXPECT_EQ(m["freqscale"], 150);
    EXPECT_EQ(m["freqoffset"], 150);
    EXPECT_EQ(m["freqlow"], 0);
    EXPECT_EQ(m["freqhigh"], 24000);
}

// The peak gain a paint publishes is the cascade's largest gain: a
// peaking section's gain at its own frequency is its amplitude, and two
// at one frequency multiply. A peak too narrow for the columns is found
// at the section's frequency. The phase display publishes the magnitude's
// peak all the same.
TEST(PlotMapping, PublishesTheCascadesPeakGain)
{
    struct Case {
        const char *why;
        std::vector<std::string> lines;
        double peak, within;
    } cases[] = {
        {"every section flat", {}, 1, 1e-9},
        {"+12 dB at 1 kHz", {"whichfilt 0", "peaknotch", "params 0 1000. 4. 2."}, 4, 1e-6},
        {"narrower than a column", {"whichfilt 0", "peaknotch", "params 0 1234.5 4. 200."}, 4, 1e-6},
        {"two at one frequency", {"whichfilt 0", "peaknotch", "params 0 1000. 2. 2.", "whichfilt 1", "peaknotch",
                                  "params 1 1000. 3. 2."}, 6, 1e-6},
        // Only nearly unity: at the axis's ends, 20 Hz and 20 kHz, the cut still takes a little.
        {"a cut only", {"whichfilt 0", "peaknotch", "params 0 1000. 0.25 2."}, 1, 1e-4},
        {"the phase display, which draws no gains",
         {"whichfilt 0", "peaknotch", "params 0 1000. 4. 2.", "phasespect 1"}, 4, 1e-6},
    };
    for (const Case &c : cases) {
        Box b("@nfilters 2");
        for (const std::string &line : c.lines)
            ASSERT_TRUE(b.send(line)) << line;
        paint(b);
        EXPECT_NEAR(mapping(b)["peakgain"], c.peak, c.within) << c.why;
    }
}

// Painted in the phase display after a magnitude paint, each edit moves
// the published peak as it would have in the magnitude display.
TEST(PlotMapping, ThePeakFollowsEditsInThePhaseDisplay)
{
    Box b("@nfilters 2");
    for (const char *line : {"whichfilt 0", "peaknotch", "params 0 1000. 4. 2."})
        ASSERT_TRUE(b.send(line)) << line;
    paint(b);
    ASSERT_NEAR(mapping(b)["peakgain"], 4, 1e-6);
    ASSERT_TRUE(b.send("phasespect 1"));
    const struct {
        const char *edit;
        double peak, within;
    } edits[] = {
        {"params 0 1000. 8. 2.", 8, 1e-6},
        {"params 0 1000. 0.25 2.", 1, 1e-4},  // a cut only: nearly unity at the axis's ends
        {"params 0 2000. 5. 2.", 5, 1e-6},
    };
    for (const auto &e : edits) {
        ASSERT_TRUE(b.send(e.edit)) << e.edit;
        paint(b);
        EXPECT_NEAR(mapping(b)["peakgain"], e.peak, e.within) << e.edit;
    }
}

// Hidden from the inspector and left out of the saved patcher.
TEST(PlotMapping, NeitherShownNorSaved)
{
    Box b;
    paint(b);
    for (const pello::AttrInfo &a : pello::inspect(b.ob()))
        EXPECT_NE(a.name, "plotmapping");
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavlin-mapping-" + std::to_string(getpid()) + ".json");
    t_object *boxes[] = {b.ob()};
    std::string error;
    ASSERT_TRUE(pello::save_patcher(path.string(), boxes, &error)) << error;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    EXPECT_NE(text.find("\"domain\""), std::string::npos) << "a saved attribute is there";
    EXPECT_EQ(text.find("plotmapping"), std::string::npos);
}

// The sections the box marks, as a page beside it reads them: the current
// one follows `whichfilt`, the selected one `selectfilt`, the focus the
// hover; leaving the box takes the focus away. Hidden, and takes no value.
TEST(HandleState, FollowsMessagesAndHover)
{
    Box b;
    auto state = [&b] {
        std::map<std::string, long> out;
        std::vector<t_atom> av = b.get("handlestate");
        for (size_t i = 0; i + 1 < av.size(); i += 2)
            out[av[i].w.w_sym->name] = (long)atom_getlong(&av[i + 1]);
        return out;
    };
    using State = std::map<std::string, long>;
    EXPECT_EQ(state(), (State{{"current", 0}, {"selected", 0}, {"focus", -1}}));
    ASSERT_TRUE(b.send("nfilters 3"));
    ASSERT_TRUE(b.send("whichfilt 2"));
    EXPECT_EQ(state(), (State{{"current", 2}, {"selected", 0}, {"focus", -1}}));
    ASSERT_TRUE(b.send("selectfilt 1"));
    EXPECT_EQ(state(), (State{{"current", 2}, {"selected", 1}, {"focus", 1}}));
    paint(b);
    std::string error;
    // Section 0 sits at 40 Hz: x = 346 N(40 / 20000) - 90, about 25, at unity gain, y about 60.
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::move, 25, 60, 0, &error)) << error;
    EXPECT_EQ(state()["focus"], 0);
    ASSERT_TRUE(pello::mouse_event(b.ob(), pello::MouseEvent::leave, 0, 0, 0, &error)) << error;
    EXPECT_EQ(state()["focus"], -1);
    ASSERT_TRUE(b.set("handlestate", "current 1 selected 1 focus 1"));
    EXPECT_EQ(state()["current"], 2);
    for (const pello::AttrInfo &a : pello::inspect(b.ob()))
        EXPECT_NE(a.name, "handlestate");
}

// ---- curves -----------------------------------------------------------------------

TEST(Curves, ClampToTheTopAndBottomEdges)
{
    struct Case {
        const char *params;
        double edge;
    } cases[] = {
        {"params 0 1000. 10000. 1.", 0},    // far above range 16: along the top
        {"params 0 1000. 0.0001 1.", 128},  // far below 1/16: along the bottom
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        Box b;
        ASSERT_TRUE(b.send(c.params));
        auto pts = curve(only(paint(b), "paint_region").at(0));
        ASSERT_EQ(pts.size(), 257u);
        // Column 143 is 1000 Hz.
        EXPECT_EQ(pts[143].y, c.edge);
        for (const auto &pt : pts)
            EXPECT_TRUE(pt.y >= 0 && pt.y <= 128);
    }
}

TEST(Curves, PhaseZeroLiesOnTheMiddleLine)
{
    Box b;
    ASSERT_TRUE(b.send("cascade 1. 0. 0. 0. 0."));
    ASSERT_TRUE(b.send("phasespect 1"));
    for (const auto &pt : curve(only(paint(b), "paint_region").at(0)))
        EXPECT_EQ(pt.y, 64);
}

TEST(Curves, OneSectionOfPhaseFollowsItsShape)
{
    // A one-sample delay: phase -w, so the curve falls from the middle at
    // 0 Hz; in full-spectrum mode, linear, column i has w = 2 pi i / 256 - pi.
    Box b;
    ASSERT_TRUE(b.send("cascade 0. 1. 0. 0. 0."));
    ASSERT_TRUE(b.send("phasespect 1"));
    ASSERT_TRUE(b.send("fullspect 1"));
    ASSERT_TRUE(b.send("lin"));
    auto pts = curve(only(paint(b), "paint_region").at(0));
    ASSERT_EQ(pts.size(), 257u);
    EXPECT_EQ(pts[128].y, 64);
    EXPECT_NEAR(pts[192].y, 96, 1);  // w = pi/2, phase -pi/2: 64 + 32, up to rounding
    EXPECT_NEAR(pts[64].y, 32, 1);
}

TEST(Curves, HighOrderShowsOnceThenTheSectionsAgain)
{
    Box b;
    ASSERT_TRUE(b.send("highorder 0.5 0 1 0"));  // B = 0.5, D = 1: magnitude 0.5 everywhere
    EXPECT_EQ(b.x->hoactive, 1);
    auto first = curve(only(paint(b), "paint_region").at(0));
    EXPECT_EQ(b.x->hoactive, 0);
    // trunc(213 - 213 N(0.5 / 16)) = 80; the section (gain 1) sits at 64.
    EXPECT_EQ(first.at(100).y, 80);
    ASSERT_TRUE(b.send("bang"));
    auto second = curve(only(paint(b), "paint_region").at(0));
    EXPECT_EQ(second.at(100).y, 64);
}

TEST(Curves, HighOrderGoesToTheFirstTraceEvenWhenThatIsTheFocus)
{
    Box b;
    ASSERT_TRUE(b.send("highorder 0.5 0 1 0"));
    ASSERT_TRUE(b.send("peaknotch"));  // section 0 has a handle again
    ASSERT_TRUE(b.send("selectfilt 0"));
    ASSERT_EQ(b.x->hoactive, 1);
    auto regions = only(paint(b), "paint_region");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_TRUE(curve(regions[0]).empty());  // one focused section: no cascade
    EXPECT_EQ(curve(regions[1]).at(100).y, 80);
    EXPECT_EQ(b.x->hoactive, 0);
}

// ---- sections layer -----------------------------------------------------------------

TEST(Sections, WithoutFocusHandlesAreFaintAndNothingElseIsShown)
{
    Box b("@nfilters 3");
    const auto &calls = paint(b);
    auto frames = only(calls, "frame_rect"), fills = only(calls, "paint_rect");
    ASSERT_EQ(frames.size(), 3u);
    for (const DrawCall &f : frames)
        expect_colour(f.color, 0, 0, 0, 0.5);
    ASSERT_EQ(fills.size(), 4u);  // the background, then the three handles
    for (size_t i = 1; i < fills.size(); ++i)
        expect_colour(fills[i].color, 0, 0, 0, 0.1);
    EXPECT_EQ(only(calls, "frame_region").size(), 1u);
    EXPECT_TRUE(readout(calls).empty());
    EXPECT_TRUE(only(calls, "paint_oval").empty());
    EXPECT_EQ(lines(calls, full_width, 256).size(), 1u);  // the unity line alone
}

TEST(Sections, TheFocusShowsItsCurveLinesButtonAndReadout)
{
    Box b("@nfilters 3");
    ASSERT_TRUE(b.send("params 1 1000. 2. 1."));
    b.x->focus = &b.section(1);  // as hovering over it does
    const auto &calls = paint(b);
    auto regions = only(calls, "paint_region"), outlines = only(calls, "frame_region");
    ASSERT_EQ(regions.size(), 2u);
    ASSERT_EQ(outlines.size(), 1u);  // the cascade is filled, not outlined
    expect_colour(regions[1].color, 0.25, 0.25, 0.25, 0.125);  // brighter(area, 0.25), alpha halved
    expect_colour(outlines[0].color, 0, 0, 0, 1);
    EXPECT_EQ(outlines[0].path, regions[1].path);

    // darker(hcurvecolor, 0.25) and darker(hcurvecolor, 0.5)
    const double r = 1, g = 0.086, bl = 0.086;
    auto vertical = lines(calls, full_height, 128);
    ASSERT_FALSE(vertical.empty());
    EXPECT_EQ(vertical.back().x0, 143);  // X(1000)
    expect_colour(vertical.back().color, 0.75 * r, 0.75 * g, 0.75 * bl, 1);
    auto across = lines(calls, full_width, 256);
    ASSERT_EQ(across.size(), 2u);
    EXPECT_EQ(across[1].y0, 48);  // trunc(213 - 213 N(2 / 16))
    expect_colour(across[1].color, r, g, bl, 1);

    auto ovals = only(calls, "paint_oval");
    ASSERT_EQ(ovals.size(), 1u);
    EXPECT_EQ(ovals[0].x0, 138);
    EXPECT_EQ(ovals[0].y0, 110);
    EXPECT_EQ(ovals[0].x1, 148);
    EXPECT_EQ(ovals[0].y1, 120);
    bool bar = false;
    for (const DrawCall &c : only(calls, "paint_rect"))
        bar |= c.x0 == 140 && c.y0 == 114 && c.x1 == 146 && c.y1 == 116 && same_colour(c.color, b.x->bgcolor);
    EXPECT_TRUE(bar);

    auto frames = only(calls, "frame_rect");
    ASSERT_EQ(frames.size(), 3u);
    // zorder 0, 1, 2 drawn back to front: 2, 1, 0; section 1 is the focus.
    expect_colour(frames[1].color, 0.5 * r, 0.5 * g, 0.5 * bl, 1);
    expect_colour(frames[0].color, 0, 0, 0, 0.5);

    EXPECT_EQ(readout(calls), (std::vector<std::string>{"1000Hz", "1.0Q", "6.0dB"}));
}

TEST(Sections, AnEdgeOrABandwidthDragHighlightsTheFocusOutline)
{
    Box b("@nfilters 2");
    b.x->focus = &b.section(0);
    b.x->edgegroup = b.section(0).group;
    auto frames = only(paint(b), "frame_rect");
    ASSERT_EQ(frames.size(), 2u);
    expect_colour(frames[1].color, 1, 0.086, 0.086, 1);

    b.x->edgegroup = -1;
    b.x->activegroup = b.section(0).group;
    b.x->hdrag = 2;
    jbox_redraw(&b.x->box);
    frames = only(paint(b), "frame_rect");
    expect_colour(frames[1].color, 1, 0.086, 0.086, 1);
}

TEST(Sections, ASingleFocusedSectionShowsOnlyItsOwnCurve)
{
    Box b;
    ASSERT_TRUE(b.send("selectfilt 0"));
    auto regions = only(paint(b), "paint_region");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_TRUE(regions[0].path.empty());
    EXPECT_EQ(curve(regions[1]).size(), 257u);
}

TEST(Sections, NoFlatButtonForBandpassOrBandstop)
{
    struct Case {
        const char *type;
        size_t ovals;
    } cases[] = {{"bandpass", 0}, {"bandstop", 0}, {"peaknotch", 1}, {"lowpass", 1}, {"allpass", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Box b;
        ASSERT_TRUE(b.send(c.type));
        ASSERT_TRUE(b.send("selectfilt 0"));
        EXPECT_EQ(only(paint(b), "paint_oval").size(), c.ovals);
    }
    Box b("@display_flat 0");
    ASSERT_TRUE(b.send("selectfilt 0"));
    EXPECT_TRUE(only(paint(b), "paint_oval").empty());
}

// ---- readout ----------------------------------------------------------------------

TEST(Readout, GainReadsSixDecibelsADoubling)
{
    struct Case {
        const char *params;
        const char *db;
    } cases[] = {{"params 1000. 2. 1.", "6.0dB"}, {"params 1000. 0.5 1.", "-6.0dB"}, {"params 1000. 1. 1.", "0.0dB"},
                 // four doublings: 24.0, where 20 log10(16) would read 24.1
                 {"params 1000. 16. 1.", "24.0dB"}, {"params 1000. 0.0625 1.", "-24.0dB"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        Box b;
        pello::resize_box(b.ob(), 400, 128);
        ASSERT_TRUE(b.send(c.params));
        ASSERT_TRUE(b.send("selectfilt 0"));
        const auto &calls = paint(b);
        auto labels = readout(calls);
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[2], c.db);
        for (const DrawCall &t : only(calls, "text")) {
            if (t.text == c.db) {
                EXPECT_NEAR(t.x1, b.x->labelright, 1e-9);  // right-aligned
            } else if (t.text == "1000Hz") {
                EXPECT_EQ(t.x0, 8);
            }
        }
    }
}

TEST(Readout, NarrowBoxesDropTheQFirstThenTheGain)
{
    Box b;
    ASSERT_TRUE(b.send("selectfilt 0"));
    bool seen_all = false, seen_no_q = false, seen_hz_only = false;
    for (int w = 64; w <= 640; w += 4) {
        pello::resize_box(b.ob(), w, 128);
        auto labels = readout(paint(b));
        EXPECT_EQ(b.x->hzx, 8);
        EXPECT_FALSE(b.x->dbx == 0 && b.x->qx != 0) << "width " << w;
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels[0], "40Hz");
        EXPECT_EQ(labels.size(), 1u + (b.x->qx != 0) + (b.x->dbx != 0));
        seen_all |= labels.size() == 3;
        seen_no_q |= b.x->qx == 0 && b.x->dbx != 0;
        seen_hz_only |= labels.size() == 1;
        // Once shown, the labels do not overlap.
        auto texts = only(pello::last_paint(b.ob()), "text");
        std::vector<DrawCall> top;
        for (const DrawCall &t : texts)
            if (t.y0 == 2)
                top.push_back(t);
        for (size_t i = 1; i < top.size(); ++i)
            EXPECT_LT(top[i - 1].x1, top[i].x0) << "width " << w;
    }
    EXPECT_TRUE(seen_all);
    EXPECT_TRUE(seen_no_q);
    EXPECT_TRUE(seen_hz_only);
}

// Texts wider than the slots' templates (a Q of 22049.9, a gain of
// -24 dB) still never overlap: the Q goes first, then the gain.
TEST(Readout, WideTextsAreLaidOutByTheirOwnWidths)
{
    Box b;
    ASSERT_TRUE(b.send("params 15000. 0.0625 22049.9"));
    ASSERT_TRUE(b.send("selectfilt 0"));
    bool dropped = false;
    for (int w = 64; w <= 480; w += 8) {
        pello::resize_box(b.ob(), w, 128);
        std::vector<DrawCall> top;
        for (const DrawCall &t : only(paint(b), "text"))
            if (t.y0 == 2)
                top.push_back(t);
        ASSERT_FALSE(top.empty());
        EXPECT_EQ(top[0].text, "15000Hz");
        for (size_t i = 1; i < top.size(); ++i)
            EXPECT_LT(top[i - 1].x1, top[i].x0) << "width " << w << ": " << top[i - 1].text << " and " << top[i].text;
        dropped |= top.size() < 3 && b.x->qx != 0;
    }
    EXPECT_TRUE(dropped) << "some width drops a label the templates would have kept";
}

TEST(Readout, NeedsAFocusAndTheSwitch)
{
    Box b;
    EXPECT_TRUE(readout(paint(b)).empty());
    ASSERT_TRUE(b.send("selectfilt 0"));
    ASSERT_TRUE(b.send("numdisplay 0"));
    EXPECT_TRUE(readout(paint(b)).empty());
    // A focus without a handle still reads out.
    ASSERT_TRUE(b.send("numdisplay 1"));
    ASSERT_TRUE(b.send("mode 0"));
    EXPECT_EQ(readout(paint(b)).size(), 3u);
}

// ---- colours -----------------------------------------------------------------------

TEST(Colours, ColorFiveIsLightYellowWithADarkerGrid)
{
    Box b;
    ASSERT_TRUE(b.send("color 5"));
    // base (1, 1, 0.43137) +- 0.15625, passed on as computed
    expect_colour(b.x->bgcolor, 1.15625, 1.15625, 0.58762, 1);
    expect_colour(b.x->markercolor, 0.84375, 0.84375, 0.27512, 1);
    expect_colour(b.x->curvecolor, 0, 0, 0, 1);
    expect_colour(b.x->hcurvecolor, 1, 0.08627, 0.08627, 1);
    const auto &calls = paint(b);
    expect_colour(only(calls, "paint_rect").at(0).color, 1.15625, 1.15625, 0.58762, 1);
    expect_colour(lines(calls, full_width, 256).at(0).color, 0.84375, 0.84375, 0.27512, 1);
}

TEST(Colours, ColorIndexLimits)
{
    Box grey, zero, high, fifteen;
    ASSERT_TRUE(grey.send("color -3"));
    ASSERT_TRUE(zero.send("color"));
    ASSERT_TRUE(high.send("color 99"));
    ASSERT_TRUE(fifteen.send("color 15"));
    expect_colour(grey.x->bgcolor, 0.87843 + 0.15625, 0.87843 + 0.15625, 0.87843 + 0.15625, 1);
    EXPECT_TRUE(same_colour(zero.x->bgcolor, grey.x->bgcolor));
    EXPECT_TRUE(same_colour(high.x->bgcolor, fifteen.x->bgcolor));
}

TEST(Colours, RgbAndRgbcolorSetTheScheme)
{
    for (const char *msg : {"rgb 255 128 0", "rgbcolor 255 128 0", "rgb 255 128 0 7"}) {
        SCOPED_TRACE(msg);
        Box b;
        ASSERT_TRUE(b.send(msg));
        expect_colour(b.x->bgcolor, 1.15625, 128 / 255.0 + 0.15625, 0.15625, 1);
        expect_colour(b.x->markercolor, 1 - 0.15625, 128 / 255.0 - 0.15625, -0.15625, 1);
    }
    Box b;
    b.take();
    ASSERT_TRUE(b.send("rgb 255 128"));
    expect_colour(b.x->bgcolor, 0.94, 0.94, 0.94, 1);
    bool redrawn = false;
    for (const pello::Event &e : b.take())
        redrawn |= e.kind == pello::Event::Kind::redraw;
    EXPECT_TRUE(redrawn);
}

TEST(Colours, Rgb4TurnsTheTextRedAndNothingElse)
{
    Box b;
    ASSERT_TRUE(b.send("selectfilt 0"));
    ASSERT_TRUE(b.send("rgb4 255 0 0"));
    expect_colour(b.x->textcolor, 1, 0, 0, 1);
    expect_colour(b.x->bgcolor, 0.94, 0.94, 0.94, 1);
    expect_colour(b.x->markercolor, 0.627, 0.627, 0.627, 1);
    const auto &calls = paint(b);
    ASSERT_FALSE(only(calls, "text").empty());
    for (const DrawCall &t : only(calls, "text"))
        expect_colour(t.color, 1, 0, 0, 1);
    ASSERT_TRUE(b.send("rgb4 0 255 0 1"));
    ASSERT_TRUE(b.send("rgb4 0 255"));
    expect_colour(b.x->textcolor, 1, 0, 0, 1);
}

TEST(Colours, TransparentBackgroundIsNotFilled)
{
    Box b;
    ASSERT_TRUE(b.set("bgcolor", "0.5 0.5 0.5 0."));
    for (const DrawCall &r : only(paint(b), "paint_rect"))
        EXPECT_FALSE(r.x0 == 0 && r.y0 == 0 && r.x1 == 256 && r.y1 == 128);
}

// The flat button's bar shows on a transparent background too: opaque.
TEST(Colours, TheFlatButtonsBarIsOpaque)
{
    Box b;
    ASSERT_TRUE(b.set("bgcolor", "0.5 0.5 0.5 0."));
    ASSERT_TRUE(b.send("params 1000. 2. 1."));
    ASSERT_TRUE(b.send("selectfilt 0"));
    bool bar = false;
    for (const DrawCall &r : only(paint(b), "paint_rect"))
        if (r.x0 == 140 && r.y0 == 114 && r.x1 == 146 && r.y1 == 116) {
            bar = true;
            expect_colour(r.color, 0.5, 0.5, 0.5, 1);
        }
    EXPECT_TRUE(bar);
}

// In full-spectrum mode the focus line and the flat button stand at the
// section's own x on that mapping: with logfreq, x = 128 + 128 N(f / 22050).
TEST(Sections, FullSpectrumPutsTheFocusLineAtItsPeak)
{
    auto N = [](double v) { return std::log(v + 0.0001) * 0.10857243056401812 + 0.9999890001209987; };
    Box b("@fullspect 1");
    ASSERT_TRUE(b.send("params 1000. 2. 1."));
    ASSERT_TRUE(b.send("selectfilt 0"));
    const auto &calls = paint(b);
    double xf = std::trunc(128 + 128 * N(1000 / 22050.0));
    bool focusline = false;
    for (const DrawCall &l : lines(calls, full_height, 128))
        focusline |= l.x0 == xf && !same_colour(l.color, b.x->markercolor);
    EXPECT_TRUE(focusline) << "at " << xf;
    auto ovals = only(calls, "paint_oval");
    ASSERT_EQ(ovals.size(), 1u);
    EXPECT_EQ(ovals[0].x0, xf - 5);
    EXPECT_EQ(ovals[0].x1, xf + 5);
}

// The selected section's group, when it links two or more handles, is
// outlined in hcurvecolor with a bracket along the foot of the plot joining
// the middles of the handles; an unlinked bank shows neither.
TEST(Sections, TheSelectedGroupIsOutlinedTogether)
{
    for (bool linked : {false, true}) {
        Box b("@nfilters 3");
        if (linked) {
            ASSERT_TRUE(b.send("link 0 2"));
        }
        ASSERT_TRUE(b.send("selectfilt 0"));
        b.x->focus = nullptr;  // no hover
        const auto &calls = paint(b);
        std::vector<double> highlighted;
        for (const DrawCall &f : only(calls, "frame_rect"))
            if (same_colour(f.color, b.x->hcurvecolor))
                highlighted.push_back(f.x0);
        std::vector<DrawCall> foot;
        for (const DrawCall &l : only(calls, "line"))
            if (same_colour(l.color, b.x->hcurvecolor) && l.y1 >= 120)
                foot.push_back(l);
        if (!linked) {
            EXPECT_TRUE(highlighted.empty());
            EXPECT_TRUE(foot.empty());
            continue;
        }
        std::vector<double> lefts = {(double)b.section(2).handle.left, (double)b.section(0).handle.left};
        std::sort(highlighted.begin(), highlighted.end());
        std::sort(lefts.begin(), lefts.end());
        EXPECT_EQ(highlighted, lefts) << "sections 0 and 2, not 1";
        double mid0 = std::trunc((b.section(0).handle.left + b.section(0).handle.right) / 2.0);
        double mid2 = std::trunc((b.section(2).handle.left + b.section(2).handle.right) / 2.0);
        bool across = false;
        for (const DrawCall &l : foot)
            across |= l.y0 == 125 && l.y1 == 125 && std::min(l.x0, l.x1) == mid0 && std::max(l.x0, l.x1) == mid2;
        EXPECT_TRUE(across) << "a bracket from " << mid0 << " to " << mid2;
    }
}

// ---- the paint as a whole -------------------------------------------------------------

// The picture itself: the background above the curve, the filled area
// below it (black at a quarter over 0.94 grey), the outline on the unity
// row and the 1000 Hz marker line in column 143.
TEST(Paint, ThePngShowsBackgroundFillOutlineAndMarker)
{
    Box b;
    auto file = std::filesystem::temp_directory_path() / ("tavlin-display-" + std::to_string(getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(pello::paint_box(b.ob(), file.string(), &error)) << error;
    auto image = pello::read_png(file.string(), &error);
    std::filesystem::remove(file);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 256);
    ASSERT_EQ(image->height, 128);
    struct Case {
        int x, y;
        double grey;
    } cases[] = {
        {100, 30, 0.94},          // background
        {100, 100, 0.94 * 0.75},  // the cascade's fill
        {100, 64, 0},             // its outline
        {143, 30, 0.627},         // a marker line
        {143, 100, 0.627 * 0.75}, // the marker under the fill
        {57, 20, 0.627},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const t_rgba &p = image->at(c.x, c.y);
        EXPECT_NEAR(p.red, c.grey, 1.5 / 255);
        EXPECT_NEAR(p.green, c.grey, 1.5 / 255);
        EXPECT_NEAR(p.blue, c.grey, 1.5 / 255);
        EXPECT_NEAR(p.alpha, 1, 1e-9);
    }
}

TEST(Paint, FreesWhatItMakes)
{
    long before = pello::draw_objects_outstanding();
    Box b("@nfilters 4");
    ASSERT_TRUE(b.send("selectfilt 2"));
    paint(b);
    EXPECT_EQ(pello::draw_objects_outstanding(), before);
}

TEST(Paint, RedrawsOnlyWhenAsked)
{
    Box b;
    paint(b);
    b.section(0).handle = t_qrect{0, 0, 0, 0};
    pello::paint_if_due(b.ob());
    EXPECT_EQ(b.section(0).handle.bottom, 0);  // nothing asked for a paint
    ASSERT_TRUE(b.send("bang"));
    pello::paint_if_due(b.ob());
    EXPECT_EQ(b.section(0).handle.bottom, 128);
    pello::resize_box(b.ob(), 300, 150);
    pello::paint_if_due(b.ob());
    EXPECT_EQ(b.section(0).handle.bottom, 150);
}

}  // namespace
