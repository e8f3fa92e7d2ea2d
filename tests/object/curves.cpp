// Paint evaluates its curves a column at a time with the trigonometry
// shared among the sections and only the half of the response it shows.
// These tests hold every traced outline to the plain evaluation, one
// tavlin_cascade_response per column (the query's), point for point and
// bit for bit, over scenes that reach every branch of the tracer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "box.hpp"

namespace {

using pello::DrawCall;
using pello::PathPoint;

const double PI = 3.141592653589793;
const double TWO_PI = 6.283185307179586;

// The angular frequency of column i, worked out as the plot's mappings
// define it, every setting looked up again for every column.
double reference_omega(const t_tavlin *x, long i, long w)
{
    if (!x->fullspect)
        return tavlin_x_to_freq(x, (double)i) * x->omegascale;
    double t = w > 0 ? (double)i / w : 0;
    if (!x->logfreq)
        return TWO_PI * t - PI;
    if (2 * t >= 1)
        return PI * (exp(t * 18.42088262748 - 18.420781313739997) - 0.0001);
    return -PI * (exp(t * -18.42088262748 + 0.00010131373999984569) - 0.0001);
}

// The outline of sections first..last (or of the high-order function):
// the opening move to (0, h), a point a column with y truncated and kept
// within the box, and the two closing points.
std::vector<PathPoint> reference_outline(const t_tavlin *x, long w, long h, long first, long last, bool highorder)
{
    std::vector<PathPoint> out{{0, (double)h, true}};
    double top = tavlin_range_top(x), mid = trunc(h * 0.5);
    for (long i = 0; i <= w; ++i) {
        double om = reference_omega(x, i, w);
        t_response r = highorder ? tavlin_highorder_response(x, om) : tavlin_cascade_response(x, first, last, om);
        double y;
        if (x->phasespect) {
            double phase = highorder ? r.phase : fmod(r.phase, TWO_PI);
            y = mid - (phase / PI) * mid;
        } else {
            double v = r.magnitude / top;
            y = x->yscale - x->yscale * (x->logamp ? tavlin_lognorm(v) : v);
        }
        y = !(y > 0) ? 0 : (y > h ? (double)h : trunc(y));
        out.push_back({(double)i, y, false});
    }
    out.push_back({(double)w, (double)h, false});
    out.push_back({0, (double)h, false});
    return out;
}

std::vector<DrawCall> regions(const std::vector<DrawCall> &calls, const std::string &op)
{
    std::vector<DrawCall> out;
    for (const DrawCall &c : calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

struct Scene {
    int phasespect, logfreq, logamp, fullspect;
    int nfilters;
    bool focus, highorder;
    int width, height;
};

// Sections of every type, spread over the spectrum, some with the gain on
// and the analog flavour, with random but fixed parameters.
void fill_bank(Box &b, const Scene &s, int serial, std::mt19937 &rng)
{
    auto unit = [&rng] { return rng() / 4294967296.0; };
    ASSERT_TRUE(b.send("nfilters " + std::to_string(s.nfilters)));
    for (int i = 0; i < s.nfilters; ++i) {
        double freq = 20 * std::pow(1000.0, unit()), gain = 0.1 * std::pow(100.0, unit()), q = 0.3 * std::pow(60.0, unit());
        char line[200];
        std::snprintf(line, sizeof line, "setfilter %d %d %d %d 1 %.17g %.17g %.17g 0. 0. 0. 0. 0. 0.", i,
                      (serial + i) % 10, (int)(rng() % 2), (int)(rng() % 2), freq, gain, q);
        ASSERT_TRUE(b.send(line)) << line;
    }
    struct Setting {
        const char *name;
        int value;
    } settings[] = {{"phasespect", s.phasespect}, {"logfreq", s.logfreq}, {"logamp", s.logamp}, {"fullspect", s.fullspect}};
    for (const Setting &a : settings)
        ASSERT_TRUE(b.set(a.name, std::to_string(a.value)));
}

void check_scene(const Scene &s, int serial, std::mt19937 &rng)
{
    SCOPED_TRACE(::testing::Message() << "scene " << serial << ": phasespect " << s.phasespect << " logfreq "
                                      << s.logfreq << " logamp " << s.logamp << " fullspect " << s.fullspect
                                      << " nfilters " << s.nfilters << " focus " << s.focus << " highorder "
                                      << s.highorder << " size " << s.width << "x" << s.height);
    Box b;
    pello::set_event_sink(nullptr);
    fill_bank(b, s, serial, rng);
    if (::testing::Test::HasFatalFailure())
        return;
    pello::resize_box(b.ob(), s.width, s.height);
    pello::paint_if_due(b.ob());
    if (s.focus) {
        // The middle of a section's handle, which the last paint placed.
        const t_qrect &h = b.section((int)(rng() % s.nfilters)).handle;
        pello::mouse_event(b.ob(), pello::MouseEvent::move, (h.left + h.right) / 2.0, s.height / 2.0);
        ASSERT_NE(b.x->focus, nullptr);
    }
    if (s.highorder) {
        std::string line = "highorder";
        int m = 2 + (int)(rng() % 40);
        for (int k = 0; k < m; ++k)
            line += " " + std::to_string((rng() / 4294967296.0 - 0.5) + (k == m / 2 ? 1.5 : 0));
        ASSERT_TRUE(b.send(line));
    }
    jbox_redraw(&b.x->box);
    int highorder = b.x->hoactive;
    pello::paint_if_due(b.ob());
    const auto &calls = pello::last_paint(b.ob());
    t_tavlin *x = b.x;
    long w = s.width, h = s.height;

    bool own = x->focus && tavlin_has_handle(x->focus);
    bool cascade = !(own && x->nfilters <= 1);
    // The cascade is filled, and framed only without a highlighted focus,
    // whose own curve is then filled and framed.
    auto fills = regions(calls, "paint_region"), frames = regions(calls, "frame_region");
    ASSERT_EQ(fills.size(), own ? 2u : 1u);
    ASSERT_EQ(frames.size(), 1u);
    if (cascade)
        EXPECT_EQ(fills[0].path, reference_outline(x, w, h, 0, x->nfilters - 1, highorder)) << "the cascade";
    else
        EXPECT_TRUE(fills[0].path.empty());
    if (own) {
        long k = (long)(x->focus - x->bank);
        // Only the first trace of a paint shows the high-order function.
        EXPECT_EQ(fills[1].path, reference_outline(x, w, h, k, k, highorder && !cascade)) << "section " << k;
        EXPECT_EQ(frames[0].path, fills[1].path);
    } else {
        EXPECT_EQ(frames[0].path, fills[0].path);
    }
    EXPECT_EQ(x->hoactive, 0);
}

TEST(CurveTrace, EveryTracedOutlineIsThePerColumnResponse)
{
    std::mt19937 rng(20240601);
    int serial = 0;
    for (int display = 0; display < 16; ++display)
        for (int nfilters : {1, 24})
            for (bool focus : {false, true})
                for (bool highorder : {false, true}) {
                    bool wide = serial % 3 == 2;
                    Scene s{display & 1, (display >> 1) & 1, (display >> 2) & 1, (display >> 3) & 1,
                            nfilters,    focus,              highorder,          wide ? 613 : 256,
                            wide ? 211 : 128};
                    check_scene(s, serial++, rng);
                }
}

// Equal to the bit, the sign of a zero included. A NaN matches any NaN:
// the language leaves the sign of a NaN that arithmetic makes open, and
// nothing downstream tells them apart.
bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The response of a section that reaches the limits of double arithmetic:
// a pole on the unit circle at DC, a zero numerator and huge coefficients.
// The cascade's magnitude and phase still match the plain evaluation.
TEST(CurveTrace, DegenerateSectionsMatchThePlainEvaluation)
{
    Box b("@nfilters 4");
    b.check_at_end = false;  // writes the record directly
    pello::set_event_sink(nullptr);
    struct Coefficients {
        double a0, a1, a2, b1, b2;
    } sections[] = {
        {1, 0, 0, -2, 1},         // a double pole at z = 1: infinite at DC
        {0, 0, 0, 0, 0},          // nothing passes
        {1e300, 1e300, 0, 0, 0},  // overflows when squared
        {1, 2, 1, 1.9, 0.95},
    };
    for (int i = 0; i < 4; ++i) {
        t_filtersection &s = b.section(i);
        s.mode = 0;
        s.a0 = sections[i].a0, s.a1 = sections[i].a1, s.a2 = sections[i].a2;
        s.b1 = sections[i].b1, s.b2 = sections[i].b2;
    }
    for (double w : {0.0, 1e-9, 0.25, 1.0, 3.141592653589793, -2.0}) {
        SCOPED_TRACE(w);
        for (long first = 0; first < 4; ++first) {
            t_response r = tavlin_cascade_response(b.x, first, 3, w);
            double magnitude = tavlin_cascade_magnitude(b.x, first, 3, w), phase = tavlin_cascade_phase(b.x, first, 3, w);
            EXPECT_TRUE(same_bits(magnitude, r.magnitude)) << magnitude << " " << r.magnitude;
            EXPECT_TRUE(same_bits(phase, r.phase)) << phase << " " << r.phase;
        }
    }
    // An empty range is the empty product and the empty sum.
    EXPECT_EQ(tavlin_cascade_magnitude(b.x, 2, 1, 0.5), 1);
    EXPECT_EQ(tavlin_cascade_phase(b.x, 2, 1, 0.5), 0);
}

}  // namespace
