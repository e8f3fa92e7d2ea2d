// What a designed section's coefficients must be, worked out another way
// than the object's design: each cookbook type as its analog prototype
// H(s), taken to z by the bilinear transform prewarped at the section's
// frequency, and the imitation-analog types by the response they promise
// (the reference gain at DC, the peak gain at the centre).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "tavlin.h"

namespace fuzz {

struct Coefficients {
    double a0, a1, a2, b1, b2;
};

// H(s) = (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0), s normalised to the
// frequency w (radians per sample), with s = (1 - 1/z) / (u (1 + 1/z)),
// u = tan(w / 2). Every term is multiplied by u^2, so that a small u
// overflows nothing.
inline Coefficients bilinear(double n2, double n1, double n0, double d2, double d1, double d0, double w)
{
    double u = std::tan(w / 2), uu = u * u;
    double N0 = n2 + n1 * u + n0 * uu, N1 = 2 * (n0 * uu - n2), N2 = n2 - n1 * u + n0 * uu;
    double D0 = d2 + d1 * u + d0 * uu, D1 = 2 * (d0 * uu - d2), D2 = d2 - d1 * u + d0 * uu;
    return {N0 / D0, N1 / D0, N2 / D0, D1 / D0, D2 / D0};
}

// The cookbook design of s at the sample rate, for types 1, 2, 4, 6, 7, 8,
// 9 and for 3 and 5 without the analog flavour. Returns false for the
// others.
inline bool reference_design(const t_filtersection &s, double samplerate, Coefficients *c)
{
    const double w = 2 * M_PI * s.freq / samplerate, Q = s.q;
    const double g = s.gainmode ? s.gain : 1;
    switch (s.mode) {
    case MODE_LOWPASS: *c = bilinear(0, 0, g, 1, 1 / Q, 1, w); return true;
    case MODE_HIGHPASS: *c = bilinear(g, 0, 0, 1, 1 / Q, 1, w); return true;
    case MODE_BANDSTOP: *c = bilinear(g, 0, g, 1, 1 / Q, 1, w); return true;
    case MODE_RESONANT: *c = bilinear(0, g, 0, 1, 1 / Q, 1, w); return true;       // peak gain Q
    case MODE_ALLPASS: *c = bilinear(g, -g / Q, g, 1, 1 / Q, 1, w); return true;
    case MODE_BANDPASS:
        if (s.analog)
            return false;
        *c = bilinear(0, g / Q, 0, 1, 1 / Q, 1, w);  // peak gain 1
        return true;
    case MODE_PEAKNOTCH: {
        if (s.analog)
            return false;
        double A = std::sqrt(s.gain);
        *c = bilinear(1, A / Q, 1, 1, 1 / (A * Q), 1, w);
        return true;
    }
    case MODE_LOWSHELF: case MODE_HIGHSHELF: {
        // The slope S = Q gives the shelf's own 1/Q^2; a slope too steep
        // for the gain is held where the prototype is still damped, at a
        // Q of 100 sqrt(A): 1/Q^2 at least 0.0001 / A.
        double A = std::sqrt(s.gain);
        double inverse_q2 = (A + 1 / A) * (1 / Q - 1) + 2;
        double k = std::sqrt(A) * std::sqrt(std::max(inverse_q2, 0.0001 / A));
        if (s.mode == MODE_LOWSHELF)
            *c = bilinear(A, A * k, A * A, A, k, 1, w);
        else
            *c = bilinear(A * A, A * k, A, 1, k, A, w);
        return true;
    }
    default:
        return false;
    }
}

inline std::complex<double> response_at(const double c[5], double w)
{
    std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
}

// Whether the five numbers c are the design of s (not of type display);
// if not, what differs goes into why.
inline bool is_design_of(const t_filtersection &s, double samplerate, const double c[5], char *why, size_t size)
{
    Coefficients r;
    if (reference_design(s, samplerate, &r)) {
        const double want[5] = {r.a0, r.a1, r.a2, r.b1, r.b2};
        double scale = 1;
        for (double v : want)
            scale = std::max(scale, std::fabs(v));
        for (int j = 0; j < 5; ++j)
            if (!(std::fabs(c[j] - want[j]) <= 1e-7 * scale)) {
                std::snprintf(why, size, "coefficient %d is %.17g, its design %.17g", j, c[j], want[j]);
                return false;
            }
        return true;
    }
    if ((s.mode == MODE_BANDPASS || s.mode == MODE_PEAKNOTCH) && s.analog) {
        // At DC the reference gain, 0 for the bandpass and 1 for the peak;
        // at the centre the peak gain. The design takes differences of
        // nearly equal numbers where the centre lies within a thousandth
        // of a radian of either end, the band is narrower than a millionth
        // of a radian or the peak gain lies within a millionth of the
        // band-edge gain (a peak of nearly 1); there it promises only
        // finite coefficients, which the section check has seen.
        const double w = 2 * M_PI * s.freq / samplerate;
        const double edge2 = s.mode == MODE_BANDPASS ? s.gain * s.gain / 2 : s.gain;
        if (w < 1e-3 || w > M_PI - 1e-3 || w / s.q < 1e-6 ||
            std::fabs(s.gain * s.gain - edge2) < 1e-6 * s.gain * s.gain)
            return true;
        const double at_dc = std::abs(response_at(c, 0)), at_centre = std::abs(response_at(c, w));
        const double dc = s.mode == MODE_BANDPASS ? 0 : 1;
        if (!(std::fabs(at_dc - dc) <= 1e-6 * std::max(1.0, s.gain)) ||
            !(std::fabs(at_centre - s.gain) <= 1e-6 * s.gain)) {
            std::snprintf(why, size, "gain %.17g at DC (not %g) and %.17g at the centre (not %.17g)", at_dc, dc,
                          at_centre, s.gain);
            return false;
        }
        return true;
    }
    return true;  // types outside 1..9 keep what they held
}

}  // namespace fuzz
