// Response evaluation against H(e^{iw}) computed in complex arithmetic,
// and the query message that reports it.
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

const double PI = 3.14159265358979323846;
using cplx = std::complex<double>;

cplx expected_section(const t_filtersection &s, double w)
{
    cplx z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (s.a0 + s.a1 * z1 + s.a2 * z2) / (1.0 + s.b1 * z1 + s.b2 * z2);
}

// The phase difference brought to (-pi, pi].
double wrapped(double d) { return std::remainder(d, 2 * PI); }

// A bank with every type in use, in both gain modes and both flavours.
void fill_bank(Box &b, int n)
{
    b.set("nfilters", std::to_string(n));
    for (int i = 0; i < n; ++i) {
        t_filtersection &s = b.section(i);
        s.mode = 1 + i % 9;
        s.gainmode = (i / 9) % 2;
        s.analog = i % 2;
        s.freq = 60 * std::pow(1.31, i);
        s.gain = 0.3 + 0.4 * (i % 5);
        s.q = 0.6 + 0.7 * (i % 4);
    }
    tavlin_update(b.x, -1, 0, 0);
}

TEST(Response, EachSectionAgreesWithComplexEvaluation)
{
    Box b;
    fill_bank(b, 24);
    for (int i = 0; i < 24; ++i)
        for (double w = 0.001; w < PI; w += 0.0737) {
            cplx h = expected_section(b.section(i), w);
            t_response r = tavlin_section_response(&b.section(i), w);
            EXPECT_NEAR(r.magnitude, std::abs(h), 1e-9 * (1 + std::abs(h))) << i << " " << w;
            EXPECT_NEAR(wrapped(r.phase - std::arg(h)), 0, 1e-9) << i << " " << w;
        }
}

TEST(Response, OneSampleDelayHasPhaseMinusOmega)
{
    Box b;
    t_filtersection &s = b.section(0);
    s.a0 = s.a2 = s.b1 = s.b2 = 0;
    s.a1 = 1;
    for (double w : {0.1, 1.0, 2.5}) {
        t_response r = tavlin_section_response(&s, w);
        EXPECT_NEAR(r.magnitude, 1, 1e-15);
        EXPECT_NEAR(r.phase, -w, 1e-15);
    }
}

TEST(Response, CascadeIsTheProductAndUnwrappedSum)
{
    Box b;
    fill_bank(b, 24);
    for (double w = 0.01; w < PI; w += 0.05) {
        cplx h = 1;
        double phases = 0;
        for (int i = 0; i < 24; ++i) {
            h *= expected_section(b.section(i), w);
            phases += std::arg(expected_section(b.section(i), w));
        }
        t_response r = tavlin_cascade_response(b.x, 0, 23, w);
        EXPECT_NEAR(r.magnitude, std::abs(h), 1e-9 * std::abs(h)) << w;
        EXPECT_NEAR(r.phase, phases, 1e-9) << "the sum is not wrapped while it grows";
        EXPECT_NEAR(wrapped(r.phase - std::arg(h)), 0, 1e-9) << w;
    }
    t_response part = tavlin_cascade_response(b.x, 3, 5, 1.0);
    cplx h = expected_section(b.section(3), 1.0) * expected_section(b.section(4), 1.0) * expected_section(b.section(5), 1.0);
    EXPECT_NEAR(part.magnitude, std::abs(h), 1e-12);
}

TEST(Response, HighOrderPair)
{
    Box b;
    b.send("highorder 0.2 0.3 -0.1 0.05 1 -0.4 0.2 0.1");
    for (double w : {0.0, 0.3, 1.7, PI}) {
        cplx num = 0, den = 0;
        const double B[] = {0.2, 0.3, -0.1, 0.05}, D[] = {1, -0.4, 0.2, 0.1};
        for (int k = 0; k < 4; ++k) {
            num += B[k] * std::polar(1.0, -k * w);
            den += D[k] * std::polar(1.0, -k * w);
        }
        t_response r = tavlin_highorder_response(b.x, w);
        EXPECT_NEAR(r.magnitude, std::abs(num / den), 1e-12) << w;
        EXPECT_NEAR(wrapped(r.phase - std::arg(num / den)), 0, 1e-12) << w;
    }
}

std::vector<double> query(Box &b, const std::string &f)
{
    b.take();
    b.send("query " + f);
    std::vector<pello::Event> events = b.take();
    for (const pello::Event &e : events)
        if (e.kind == pello::Event::Kind::outlet && e.outlet == OUTLET_QUERY && e.atoms.size() == 2)
            return {e.atoms[0].w.w_float, e.atoms[1].w.w_float};
    ADD_FAILURE() << "no answer on the query outlet";
    return {0, 0};
}

TEST(Query, DcNyquistAndClamping)
{
    Box b;
    b.send("lowpass");
    b.send("params 1000. 2. 0.7");  // gain mode is on: DC gain 2
    std::vector<double> dc = query(b, "0");
    EXPECT_NEAR(dc[0], 2, 1e-12);
    EXPECT_EQ(dc[1], 0);
    EXPECT_EQ(query(b, "-50"), dc) << "a negative frequency is 0";
    std::vector<double> nyquist = query(b, "22050.");
    EXPECT_EQ(query(b, "90000"), nyquist);
    EXPECT_LT(nyquist[0], 1e-12);
}

TEST(Query, PassThroughSectionAndPoleOnTheCircle)
{
    Box b;
    b.send("cascade 1 0 0 0 0");
    for (const char *f : {"0", "5000", "22050"}) {
        std::vector<double> r = query(b, f);
        EXPECT_EQ(r[0], 1) << f;
        EXPECT_EQ(r[1], 0) << f;
    }
    // 1 / (1 - z^-1) has its pole at DC: an infinite magnitude reads 1, phase 0.
    b.send("cascade 1 0 0 -1 0");
    std::vector<double> r = query(b, "0");
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 0);
    // A zero at DC is an exact 0 and stays 0.
    b.send("cascade 1 -1 0 0 0");
    EXPECT_EQ(query(b, "0")[0], 0);
}

TEST(Query, LongCascadePhaseIsWrappedOnce)
{
    Box b;
    b.set("nfilters", "24");
    for (int i = 0; i < 24; ++i) {
        b.section(i).mode = MODE_ALLPASS;
        b.section(i).freq = 2000 + 300 * i;
    }
    tavlin_update(b.x, -1, 0, 0);
    bool beyond_pi = false;
    for (int f = 100; f < 22000; f += 250) {
        std::vector<double> r = query(b, std::to_string(f) + ".");
        EXPECT_GT(r[1], -2 * PI);
        EXPECT_LT(r[1], 2 * PI);
        beyond_pi |= std::fabs(r[1]) > PI;
        double sum = tavlin_cascade_response(b.x, 0, 23, f * 2 * PI / 44100).phase;
        EXPECT_NEAR(r[1], std::fmod(sum, 2 * PI), 1e-12);
    }
    EXPECT_TRUE(beyond_pi) << "a single wrap leaves phases between pi and 2 pi";
}

}  // namespace
