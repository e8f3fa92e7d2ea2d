// Response evaluation against H(e^{iw}) computed in complex arithmetic,
// and the query message that reports it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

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
    b.check_at_end = false;  // writes the record directly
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

// An analog-matched peak asked for above half the rate stops below it, not
// at it, where the design turns into a flat gain of 2. Well below its
// centre the analog prototype's magnitude is
// sqrt(((1 - x^2)^2 + (G x / Q)^2) / ((1 - x^2)^2 + (x / Q)^2)), about
// 1 + 1.5e-5 for x = 100 / 22050, G 2 and Q 2.
TEST(Query, ThePeakAtTheCeilingIsStillAPeak)
{
    Box b;
    ASSERT_TRUE(b.send("analog 1"));
    ASSERT_TRUE(b.send("params 30000. 2. 2."));
    EXPECT_EQ(b.section(0).freq, 22049.998046875) << "the largest float32 below 22050";
    double x = 100 / 22050.0, d = (1 - x * x) * (1 - x * x);
    double prototype = std::sqrt((d + (2 * x / 2) * (2 * x / 2)) / (d + (x / 2) * (x / 2)));
    EXPECT_NEAR(query(b, "100.")[0], prototype, 1e-4);
    EXPECT_NEAR(query(b, "22050.")[0], 2, 1e-3) << "the peak itself";
}

// n identical lowpass sections at their lowest frequency, queried at
// 20 kHz: the product of n equal magnitudes m falls below the smallest
// normal double between 17 and 18 sections, and a magnitude that small is
// reported as 0, as is one that underflows to 0.
TEST(Query, ASubnormalMagnitudeReadsZero)
{
    for (int n : {17, 18, 19}) {
        Box b("@nfilters " + std::to_string(n));
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(b.send("options " + std::to_string(i) + " 1 0 0 0"));
        std::string params = "params";
        for (int i = 0; i < n; ++i)
            params += " 0.0001 1. 0.7";
        ASSERT_TRUE(b.send(params));
        const t_filtersection &s = b.section(0);
        std::complex<double> z1 = std::polar(1.0, -20000 * 2 * PI / 44100), z2 = z1 * z1;
        double m = std::abs((s.a0 + s.a1 * z1 + s.a2 * z2) / (1.0 + s.b1 * z1 + s.b2 * z2));
        long double product = std::pow((long double)m, n);
        double expected = product >= DBL_MIN ? (double)std::pow(m, n) : 0;
        std::vector<double> r = query(b, "20000.");
        EXPECT_NEAR(r[0], expected, 1e-12 * expected) << n << " sections, " << (double)product;
        if (n == 17)
            EXPECT_GT(r[0], 0) << "17 sections are still a normal number";
        else
            EXPECT_EQ(r[0], 0) << n << " sections";
    }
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

// ---- the batch evaluation ---------------------------------------------------

namespace batch {

const double PI = 3.14159265358979323846;

// k pi / steps for k = 0..steps: both ends, and everything between.
std::vector<double> across(int steps)
{
    std::vector<double> w;
    for (int k = 0; k <= steps; ++k)
        w.push_back(PI * k / steps);
    return w;
}

struct Result {
    std::vector<double> magnitude, phase;
};

Result many(const Box &b, long first, long last, const std::vector<double> &w)
{
    Result r{std::vector<double>(w.size(), -7), std::vector<double>(w.size(), -7)};
    tavlin_cascade_response_many(b.x, first, last, w.data(), (long)w.size(), r.magnitude.data(), r.phase.data());
    return r;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The batch against the exact evaluation at every frequency: relative 1e-12
// in magnitude, 1e-9 in the unwrapped phase, and where the exact magnitude
// is 0, infinite or NaN (a zero or a pole on the unit circle) the same bits.
// Returns the largest |phase|.
double expect_agreement(const Box &b, long first, long last, const std::vector<double> &w)
{
    Result r = many(b, first, last, w);
    double turned = 0;
    for (size_t j = 0; j < w.size(); ++j) {
        t_response e = tavlin_cascade_response(b.x, first, last, w[j]);
        if (std::isfinite(e.magnitude) && e.magnitude > 0) {
            EXPECT_NEAR(r.magnitude[j], e.magnitude, 1e-12 * e.magnitude) << first << ".." << last << " at w " << w[j];
            EXPECT_NEAR(r.phase[j], e.phase, 1e-9) << first << ".." << last << " at w " << w[j];
            turned = std::max(turned, std::fabs(e.phase));
        } else {
            EXPECT_TRUE(same_bits(r.magnitude[j], e.magnitude) && same_bits(r.phase[j], e.phase))
                << first << ".." << last << " at w " << w[j] << ": " << r.magnitude[j] << " " << r.phase[j]
                << " for " << e.magnitude << " " << e.phase;
        }
    }
    return turned;
}

// Every type in both gain modes and both flavours, with gains and Qs from
// a cut to a boost and from broad to sharp.
void fill_mixed(Box &b, double f0, double ratio)
{
    b.set("nfilters", "24");
    for (int i = 0; i < 24; ++i) {
        t_filtersection &s = b.section(i);
        s.mode = 1 + i % 9;
        s.gainmode = (i / 9) % 2;
        s.analog = (i / 3) % 2;
        s.freq = f0 * std::pow(ratio, i);
        s.gain = 0.2 + 0.45 * (i % 6);
        s.q = 0.4 + 1.3 * (i % 5);
    }
    tavlin_update(b.x, -1, 0, 0);
}

TEST(ResponseBatch, AgreesWithTheExactEvaluationForEveryType)
{
    std::vector<double> w = across(2000);
    struct Case {
        double f0, ratio;
    } cases[] = {{60, 1.31}, {25, 1.36}, {300, 1.17}};
    for (const Case &c : cases) {
        Box b;
        fill_mixed(b, c.f0, c.ratio);
        for (int i = 0; i < 24; ++i)
            expect_agreement(b, i, i, w);
        expect_agreement(b, 0, 23, w);
    }
}

TEST(ResponseBatch, EveryRangeOfSections)
{
    // Ranges that are and are not whole groups of four, one section, and an
    // empty range (magnitude 1, phase 0, whatever the frequency).
    Box b;
    fill_mixed(b, 60, 1.31);
    std::vector<double> w = across(300);
    for (long first : {0, 1, 5, 20, 23})
        for (long last : {first, first + 2, first + 3, first + 4, first + 7, 23L})
            if (last <= 23)
                expect_agreement(b, first, last, w);
    Result empty = many(b, 6, 5, w);
    for (size_t j = 0; j < w.size(); ++j) {
        EXPECT_EQ(empty.magnitude[j], 1);
        EXPECT_EQ(empty.phase[j], 0);
    }
}

TEST(ResponseBatch, AnyNumberOfFrequencies)
{
    // Counts around the batch's blocks, with frequencies in no order.
    Box b;
    fill_mixed(b, 40, 1.33);
    for (long n : {1L, 3L, 127L, 128L, 129L, 256L, 1000L}) {
        std::vector<double> w;
        for (long j = 0; j < n; ++j)
            w.push_back(std::fmod(0.7 + 2.399963 * (double)j, PI));
        expect_agreement(b, 0, 23, w);
    }
}

TEST(ResponseBatch, LongCascadePhaseRunsManyTurns)
{
    // Each allpass's phase falls from 0 through -pi to -2 pi, which its
    // principal value takes as a fall to -pi and a jump to +pi; 24 of them
    // near one another sum to many turns, and the batch must count every
    // wrap of its running product to give the same sum. A sum beyond 6 pi
    // takes at least three.
    struct Case {
        double f0, step, q;
        int gainmode;
    } cases[] = {{1000, 700, 0.7, 0}, {5000, 0, 0.7, 0}, {3000, 40, 2, 1}};
    for (const Case &c : cases) {
        Box b;
        b.set("nfilters", "24");
        for (int i = 0; i < 24; ++i) {
            t_filtersection &s = b.section(i);
            s.mode = MODE_ALLPASS;
            s.gainmode = c.gainmode;
            s.gain = 1.1;
            s.freq = c.f0 + c.step * i;
            s.q = c.q;
        }
        tavlin_update(b.x, -1, 0, 0);
        double turned = expect_agreement(b, 0, 23, across(3000));
        EXPECT_GT(turned, 6 * PI) << "the sum is unwrapped";
    }
}

TEST(ResponseBatch, PolesAndZerosAsTheExactEvaluation)
{
    // At a pole on the unit circle the exact evaluation gives NaN, after an
    // overflow infinity, at an exact zero 0; the batch gives the same, bit
    // for bit, and agrees everywhere else.
    struct Case {
        const char *cascade;
        double w;
        int kind;  // FP_NAN, FP_INFINITE or FP_ZERO at w
    } cases[] = {
        {"cascade 1 0 0 -1 0", 0, FP_NAN},                 // 1 / (1 - z^-1) at DC
        {"cascade 1 0 0 0 -1 0.5 0.2 0 0 0", 0, FP_NAN},    // (1 / (1 - z^-2)) at DC, then a section
        {"cascade 1 -1 0 0 0", 0, FP_ZERO},                // 1 - z^-1 at DC
        {"cascade 0.5 0.3 0.1 -0.2 0.1 1 0 -1 0 0", 0, FP_ZERO},  // 1 - z^-2 at DC, second
        {"cascade 1e200 0 0 0 0 1e200 0 0 0 0", 1, FP_INFINITE},  // the product overflows
    };
    for (const Case &c : cases) {
        Box b;
        b.send(c.cascade);
        long last = b.x->nfilters - 1;
        std::vector<double> w = across(500);
        w.push_back(c.w);
        Result r = many(b, 0, last, w);
        t_response e = tavlin_cascade_response(b.x, 0, last, c.w);
        ASSERT_EQ(std::fpclassify(e.magnitude), c.kind) << c.cascade << ": the case is what it says";
        EXPECT_EQ(std::fpclassify(r.magnitude.back()), c.kind) << c.cascade;
        EXPECT_EQ(same_bits(r.magnitude.back(), e.magnitude), true) << c.cascade;
        EXPECT_EQ(same_bits(r.phase.back(), e.phase), true) << c.cascade;
        w.pop_back();
        for (size_t j = 0; j < w.size(); ++j) {
            t_response x = tavlin_cascade_response(b.x, 0, last, w[j]);
            if (std::isfinite(x.magnitude) && x.magnitude > 0) {
                EXPECT_NEAR(r.magnitude[j], x.magnitude, 1e-12 * x.magnitude) << c.cascade << " at " << w[j];
                EXPECT_NEAR(r.phase[j], x.phase, 1e-9) << c.cascade << " at " << w[j];
            } else {
                EXPECT_EQ(std::fpclassify(r.magnitude[j]), std::fpclassify(x.magnitude)) << c.cascade << " at " << w[j];
            }
        }
    }
}

TEST(ResponseBatch, FrequenciesOutsideTheUsualRange)
{
    // Negative and large frequencies follow the exact evaluation; one that
    // is not finite gives what it gives there (NaN), bit for bit.
    Box b;
    fill_mixed(b, 60, 1.31);
    expect_agreement(b, 0, 23, {-3, -1e-3, 4, 10, 100.5, 1000.25, 60000, 70000, 1e9});
    std::vector<double> odd = {NAN, INFINITY, -INFINITY};
    Result r = many(b, 0, 23, odd);
    for (size_t j = 0; j < odd.size(); ++j) {
        t_response e = tavlin_cascade_response(b.x, 0, 23, odd[j]);
        EXPECT_EQ(same_bits(r.magnitude[j], e.magnitude), true) << odd[j];
        EXPECT_EQ(same_bits(r.phase[j], e.phase), true) << odd[j];
    }
}

TEST(ResponseBatch, FrequenciesMayBeAnOutputArray)
{
    Box b;
    fill_mixed(b, 60, 1.31);
    std::vector<double> w = across(400);
    Result apart = many(b, 0, 23, w);
    std::vector<double> inplace = w, phase(w.size());
    tavlin_cascade_response_many(b.x, 0, 23, inplace.data(), (long)w.size(), inplace.data(), phase.data());
    for (size_t j = 0; j < w.size(); ++j)
        EXPECT_TRUE(same_bits(inplace[j], apart.magnitude[j]) && same_bits(phase[j], apart.phase[j])) << w[j];
}

}  // namespace batch
