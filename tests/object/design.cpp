// Coefficient designs checked against responses worked out from first
// principles: the analog prototypes each design is the bilinear image of,
// and a few coefficient sets computed by hand.
#include <algorithm>
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "box.hpp"

namespace {

const double PI = 3.14159265358979323846;
const double SR = 44100;

// H(e^{iw}) straight from the coefficients, in complex arithmetic.
std::complex<double> response(const t_filtersection &s, double w)
{
    std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (s.a0 + s.a1 * z1 + s.a2 * z2) / (1.0 + s.b1 * z1 + s.b2 * z2);
}

double gain_at(const t_filtersection &s, double w) { return std::abs(response(s, w)); }

// Designs section 0 of a fresh box with the given parameters.
struct Designed {
    Box box;
    t_filtersection &s;
    double w0;
    Designed(int mode, int gainmode, int analog, double freq, double gain, double q)
        : s(box.section(0)), w0(freq * 2 * PI / SR)
    {
        s.mode = mode;
        s.gainmode = gainmode;
        s.analog = analog;
        s.freq = freq;
        s.gain = gain;
        s.q = q;
        tavlin_update(box.x, 0, 0, 0);
    }
};

struct GainCase {
    const char *what;
    int mode, gainmode, analog;
    double freq, gain, q;
    double dc, centre, nyquist;  // expected |H|
};

// Expected gains: the cookbook prototypes have |H| = Q at the cutoff of
// the low- and highpass, unity (times G) at the centre of the bandpass,
// Q (times G) for the constant-skirt resonant one, G at the centre of the
// peak, sqrt(G) at the shelf frequency, and G everywhere for the allpass.
const GainCase gain_cases[] = {
    {"lowpass", 1, 0, 0, 1000, 1, 0.7, 1, 0.7, 0},
    {"lowpass with gain", 1, 1, 0, 1000, 3, 2, 3, 6, 0},
    {"lowpass, gain off forces 1", 1, 0, 0, 1000, 3, 2, 1, 2, 0},
    {"highpass", 2, 0, 0, 2000, 1, 0.5, 0, 0.5, 1},
    {"highpass with gain", 2, 1, 0, 2000, 0.5, 3, 0, 1.5, 0.5},
    {"bandpass", 3, 0, 0, 5000, 1, 4, 0, 1, 0},
    {"bandpass with gain", 3, 1, 0, 5000, 2.5, 4, 0, 2.5, 0},
    {"bandstop", 4, 0, 0, 800, 1, 1.5, 1, 0, 1},
    {"bandstop with gain", 4, 1, 0, 800, 0.25, 1.5, 0.25, 0, 0.25},
    {"peaknotch boost", 5, 0, 0, 3000, 4, 2, 1, 4, 1},
    {"peaknotch cut, gain mode ignored", 5, 1, 0, 3000, 0.125, 1, 1, 0.125, 1},
    {"lowshelf", 6, 1, 0, 300, 4, 1, 4, 2, 1},
    {"highshelf", 7, 0, 0, 6000, 9, 0.8, 1, 3, 9},
    {"resonant", 8, 0, 0, 1500, 1, 6, 0, 6, 0},
    {"resonant with gain", 8, 1, 0, 1500, 0.5, 6, 0, 3, 0},
    {"allpass", 9, 0, 0, 1200, 1, 3, 1, 1, 1},
    {"allpass with gain", 9, 1, 0, 1200, 2, 3, 2, 2, 2},
    {"allpass, gain off", 9, 0, 0, 1200, 2, 3, 1, 1, 1},
    {"analog peaknotch, flat at unity", 5, 1, 1, 2000, 1, 2, 1, 1, 1},
};

TEST(Design, GainsAtDcCentreAndNyquist)
{
    for (const GainCase &c : gain_cases) {
        SCOPED_TRACE(c.what);
        Designed d(c.mode, c.gainmode, c.analog, c.freq, c.gain, c.q);
        EXPECT_NEAR(gain_at(d.s, 0), c.dc, 1e-9 * (1 + c.dc));
        EXPECT_NEAR(gain_at(d.s, d.w0), c.centre, 1e-9 * (1 + c.centre));
        EXPECT_NEAR(gain_at(d.s, PI), c.nyquist, 1e-9 * (1 + c.nyquist));
    }
}

TEST(Design, GainOffStoresUnityGain)
{
    Designed d(1, 0, 0, 1000, 3, 0.7);
    EXPECT_EQ(d.s.gain, 1.0);
    double c = std::cos(d.w0), al = std::sin(d.w0) / (2 * 0.7);
    EXPECT_NEAR(d.s.a0, (1 - c) / 2 / (1 + al), 1e-15);
}

TEST(Design, GainModeDoesNotTouchPeakOrShelfGain)
{
    for (int mode : {5, 6, 7}) {
        Designed d(mode, 0, 0, 1000, 3, 0.7);
        EXPECT_EQ(d.s.gain, 3.0) << "mode " << mode;
    }
}

// The bandpass is the bilinear image, prewarped at w0, of
// (s/Q) / (s^2 + s/Q + 1), whose half-power points lie at
// sqrt(1 + 1/4Q^2) -+ 1/2Q; they map to 2 atan(W tan(w0/2)).
TEST(Design, BandpassHalfPowerPointsFollowTheAnalogPrototype)
{
    for (double q : {0.7, 2.0, 8.0}) {
        Designed d(3, 1, 0, 4000, 2, q);
        double k = std::tan(d.w0 / 2), r = std::sqrt(1 + 1 / (4 * q * q));
        for (double edge : {r - 1 / (2 * q), r + 1 / (2 * q)})
            EXPECT_NEAR(gain_at(d.s, 2 * std::atan(edge * k)), 2 / std::sqrt(2.0), 1e-9) << "Q " << q;
    }
}

// Coefficients at a quarter of the sample rate (cos w = 0, sin w = 1) with
// Q = 1/2 (alpha = 1), worked out by hand.
TEST(Design, HandComputedAtQuarterRate)
{
    struct Case {
        const char *what;
        int mode, gainmode;
        double gain;
        double a0, a1, a2, b1, b2;
    } cases[] = {
        {"lowpass", 1, 0, 1, 0.25, 0.5, 0.25, 0, 0},
        {"highpass", 2, 0, 1, 0.25, -0.5, 0.25, 0, 0},
        {"bandpass", 3, 0, 1, 0.5, 0, -0.5, 0, 0},
        {"bandstop", 4, 0, 1, 0.5, 0, 0.5, 0, 0},
        // A = 2: d = 1/(1 + 1/2) = 2/3
        {"peaknotch gain 4", 5, 1, 4, 2, 0, -2.0 / 3, 0, 1.0 / 3},
        // the gain factor 1/(alpha/G + 1/G) = 1
        {"allpass with gain 2", 9, 1, 2, 0, 0, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Designed d(c.mode, c.gainmode, 0, SR / 4, c.gain, 0.5);
        EXPECT_NEAR(d.s.a0, c.a0, 1e-12);
        EXPECT_NEAR(d.s.a1, c.a1, 1e-12);
        EXPECT_NEAR(d.s.a2, c.a2, 1e-12);
        EXPECT_NEAR(d.s.b1, c.b1, 1e-12);
        EXPECT_NEAR(d.s.b2, c.b2, 1e-12);
    }
}

TEST(Design, UnityPeakAndShelvesAreFlat)
{
    for (int mode : {5, 6, 7}) {
        Designed d(mode, 1, 0, 700, 1, 1.3);
        EXPECT_NEAR(d.s.a0, 1, 1e-15) << mode;
        EXPECT_NEAR(d.s.a1, d.s.b1, 1e-15) << mode;
        EXPECT_NEAR(d.s.a2, d.s.b2, 1e-15) << mode;
    }
}

// The larger modulus of the roots of z^2 + b1 z + b2: the section's poles.
long double pole_radius(const t_filtersection &s)
{
    long double b1 = s.b1, b2 = s.b2, disc = b1 * b1 - 4 * b2;
    if (disc < 0)
        return std::sqrt(b2);  // a conjugate pair, |p|^2 = b2
    long double r = std::sqrt(disc);
    return std::max(std::fabs((-b1 + r) / 2), std::fabs((-b1 - r) / 2));
}

// A slope too steep for the gain ((A^2 + 1)/S < (A - 1)^2) would leave the
// shelf undamped, its poles on the unit circle. Across the gain and slope
// limits, and frequencies up to the ceiling, every shelf stays inside it.
// (At the floor of 0.0001 Hz cos w rounds to 1 and every cookbook design's
// denominator has a root at z = 1 in doubles, whatever its slope: that is
// the frequency's precision, not the slope's.)
TEST(Design, EveryShelfWithinTheLimitsIsStable)
{
    const double nyq = 22049.998046875;
    for (int mode : {6, 7})
        for (double gain : {0.0001, 0.01, 0.5, 1.0, 2.0, 10.0, 1000.0, 10000.0})
            for (double slope : {0.0001, 0.5, 1.0, 2.5, 100.0, nyq})
                for (double freq : {0.001, 1.0, 22.5, 40.0, 1000.0, nyq}) {
                    Designed d(mode, 1, 0, freq, gain, slope);
                    SCOPED_TRACE(testing::Message() << mode << " gain " << gain << " slope " << slope << " at "
                                                    << freq);
                    for (double c : {d.s.a0, d.s.a1, d.s.a2, d.s.b1, d.s.b2})
                        ASSERT_TRUE(std::isfinite(c));
                    EXPECT_LT(pole_radius(d.s), 1.0L);
                }
    // A = 4: 17 / 4 - 9 < 0, undamped as given; the section keeps its slope.
    Designed steep(6, 1, 0, 1000, 16, 4);
    EXPECT_LT(pole_radius(steep.s), 1.0L);
    EXPECT_EQ(steep.s.q, 4);
}

// Between its ends a shelf's gain depends on its slope S. The cookbook
// shelves are the bilinear images of, with A = sqrt(G) and
// 1/Q^2 = (A + 1/A)(1/S - 1) + 2,
//   low:  A (s^2 + (sqrt(A)/Q) s + A) / (A s^2 + (sqrt(A)/Q) s + 1)
//   high: A (A s^2 + (sqrt(A)/Q) s + 1) / (s^2 + (sqrt(A)/Q) s + A)
// at s = j tan(w/2) / tan(w0/2).
TEST(Design, ShelfGainBetweenItsEndsFollowsTheSlope)
{
    struct Case {
        int mode;
        double gain, slope;
    } cases[] = {{6, 4, 0.5}, {6, 4, 1}, {6, 0.25, 2}, {7, 9, 0.7}, {7, 4, 1}, {7, 0.1, 1.5}};
    const double freq = 1000;
    for (const Case &c : cases) {
        Designed d(c.mode, 1, 0, freq, c.gain, c.slope);
        double A = std::sqrt(c.gain), k = std::sqrt(A) * std::sqrt((A + 1 / A) * (1 / c.slope - 1) + 2);
        for (double ratio : {0.25, 0.5, 0.8, 1.25, 2.0, 4.0}) {
            double w = d.w0 * ratio;
            std::complex<double> s(0, std::tan(w / 2) / std::tan(d.w0 / 2));
            std::complex<double> h = c.mode == 6 ? A * (s * s + k * s + A) / (A * s * s + k * s + 1.0)
                                                 : A * (A * s * s + k * s + 1.0) / (s * s + k * s + A);
            EXPECT_NEAR(gain_at(d.s, w), std::abs(h), 1e-9 * std::abs(h))
                << "type " << c.mode << ", gain " << c.gain << ", slope " << c.slope << ", at " << ratio << " f0";
        }
    }
}

// The analog-matched designs meet the analog prototype at DC, at the
// centre and at the Nyquist frequency. The prototype with reference gain
// g0, peak gain G and band-edge gain gb over bandwidth dw has
// |H(jW)|^2 = (g0^2 (W^2 - w0^2)^2 + G^2 B^2 W^2) / ((W^2 - w0^2)^2 + B^2 W^2)
// with B^2 = dw^2 (gb^2 - g0^2) / (G^2 - gb^2).
double prototype_nyquist_gain(double g0, double g, double gb2, double w0, double q)
{
    double dw = w0 / q, b2 = dw * dw * (gb2 - g0 * g0) / (g * g - gb2);
    double u = (PI * PI - w0 * w0) * (PI * PI - w0 * w0);
    return std::sqrt((g0 * g0 * u + g * g * b2 * PI * PI) / (u + b2 * PI * PI));
}

TEST(Design, AnalogFlavourMatchesThePrototype)
{
    struct Case {
        const char *what;
        int mode, gainmode;
        double freq, gain, q;
        double g0, peak, gb2;
    } cases[] = {
        {"peaknotch boost", 5, 1, 8000, 4, 2, 1, 4, 4},
        {"peaknotch cut", 5, 1, 12000, 0.25, 1.5, 1, 0.25, 0.25},
        {"peaknotch just above unity", 5, 1, 3000, 1.000001, 2, 1, 1.000001, 1.000001},
        {"bandpass with gain", 3, 1, 9000, 2, 3, 0, 2, 2},
        {"bandpass, gain off", 3, 0, 15000, 5, 1, 0, 1, 0.5},
        // Narrow and tall: the Nyquist gain lies within 1e-4 of the
        // reference gain, where the design's steps cancel.
        {"peaknotch, narrow and tall", 5, 1, 15000, 100, 20000, 1, 100, 100},
        {"peaknotch, narrow and tall near half the rate", 5, 1, 17225.824865731975, 10000, 22049.998046875, 1,
         10000, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Designed d(c.mode, c.gainmode, 1, c.freq, c.gain, c.q);
        EXPECT_NEAR(gain_at(d.s, 0), c.g0, 1e-9);
        EXPECT_NEAR(gain_at(d.s, d.w0), c.peak, 1e-9 * std::max(1.0, c.peak));
        EXPECT_NEAR(gain_at(d.s, PI), prototype_nyquist_gain(c.g0, c.peak, c.gb2, d.w0, c.q), 1e-9);
    }
}

TEST(Design, UnknownTypeKeepsItsCoefficients)
{
    Designed d(12, 1, 0, 1000, 2, 1);
    d.s.a0 = 0.5;
    d.s.b2 = 0.25;
    tavlin_update(d.box.x, 0, 0, 0);
    EXPECT_EQ(d.s.a0, 0.5);
    EXPECT_EQ(d.s.b2, 0.25);
    EXPECT_EQ(d.box.x->coefflist[0].w.w_float, 0.5);
}

}  // namespace
