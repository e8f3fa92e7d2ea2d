// The cascade's response at many frequencies at once, for callers that want a
// whole curve in one call and can take results equal to rounding (the paint
// keeps the per-section evaluation, whose every value it draws). Only the
// benchmarks (the comparison with a peer's batch evaluation) and the tests
// call it; the box itself never does.
//
// tavlin_cascade_response spends four trigonometric calls, a division, a
// square root and an arctangent on every section at every frequency. The
// batch gives the same magnitude and unwrapped phase sum with that work moved
// out of the section loop:
// - the sines and cosines of w and 2w come once per frequency from our own
//   polynomials (Taylor series on a quarter period, after a reduction by
//   pi/2 in three parts);
// - each section contributes N conj(D), which has the section's phase, to
//   one complex running product, and |D|^2 to one real product, so that the
//   magnitude is |product| / (product of |D|^2): one square root per
//   frequency;
// - the phase is the principal angle of the running product (one arctangent
//   of our own per frequency) plus 2 pi for every time that angle wrapped
//   while sections were multiplied in. A wrap is read from half-planes: two
//   factors in the upper half-plane whose product lands in the lower wrapped
//   upwards, two in the lower whose product lands in the upper wrapped
//   downwards, and a factor from each half cannot wrap. The half-plane is
//   the sign bit of the imaginary part, as for atan2, so the count agrees
//   with the final arctangent on the real axis too, signed zeros included.
// Sections run in the outer loop and frequencies in the inner one, in blocks
// that stay in the first-level cache, and nothing in the inner loops
// branches, so that the compiler vectorises across frequencies. This file is
// built without errno for the mathematical functions, which lets the square
// root vectorise; nothing here reads errno.
//
// Where it may differ from tavlin_cascade_response by more than rounding:
// - A section whose phase is within rounding of +-pi may land on either side
//   of the cut in either evaluation, and the two sums then differ by 2 pi:
//   the same angle. (The running product's own ties cannot do this: its
//   wraps are counted from the same rounded values as its final angle.)
// - A phase of zero may come out with the other sign of zero.
// - Where the product leaves the normal range of doubles (an exact zero or a
//   pole of a section on the unit circle, overflow, underflow), or w or 2w
//   is not finite or beyond BATCH_TRIG_LIMIT, that frequency is evaluated by
//   tavlin_cascade_response itself, and its answer is exactly the one there.
//   Our sines and cosines are exact at 0 and, near multiples of pi/2, as
//   good as correctly rounded, so zeros and poles at DC and at the Nyquist
//   frequency are met as there; a pole elsewhere that one evaluation meets
//   exactly and the other misses by a rounding gives NaN in one and a huge
//   value in the other. A running product that underflows and later grows
//   back into range is not caught; it takes sections that attenuate by some
//   300 decades before others amplify as much, or one within 1e-154 of a
//   pole.
// - Near an exact zero or pole of a section (a notch's centre, a highpass at
//   DC, a lowpass at the Nyquist frequency) both evaluations lose digits to
//   cancellation, about as many, but not the same ones: our sines and
//   cosines may differ from the library's in the last place.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "tavlin.h"

#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
// One copy for processors with AVX2 and one for the rest, picked when the
// plug-in loads; a tool chain without ifunc (the Windows one) builds one.
#define TAVLIN_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TAVLIN_CLONES
#define TAVLIN_CLONES
#endif

#if defined(__GNUC__)
#define TAVLIN_INLINE inline __attribute__((always_inline))
#else
#define TAVLIN_INLINE inline
#endif

static const long BATCH_BLOCK = 128;           // frequencies per block
static const double BATCH_TRIG_LIMIT = 65536;  // a |w| or |2w| beyond it: the exact path

static const double TWO_OVER_PI = 2 * std::numbers::inv_pi;
// pi/2 in three parts; the first two have 33 significant bits, so that q
// times them is exact for every q the limit allows.
static const double PIO2_1 = 1.5707963267341256;
static const double PIO2_2 = 6.077100506303966e-11;
static const double PIO2_3 = 2.0222662487959506e-21;
static const double PIO2_HI = std::numbers::pi / 2, PIO2_LO = 6.123233995736766e-17;
static const double PI_HI = std::numbers::pi, PI_LO = 1.2246467991473532e-16;
static const double PI_4 = std::numbers::pi / 4;
static const double TWO_PI = 2 * std::numbers::pi;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
static const double ROUNDER = 6755399441055744.0;
// The arctangent is reduced around 0, tan(pi/8) and 1.
static const double TAN_PI_8 = 0.41421356237309503;
static const double ATAN_TAN_PI_8 = 0.39269908169872414;  // of the double above
static const double TAN_PI_16 = 0.198912367379658, TAN_3PI_16 = 0.6681786379192989;

static const uint64_t SIGN_BIT = 0x8000000000000000u;
static const uint64_t EXPONENT_BITS = 0x7ff0000000000000u;
static const uint64_t ONE_BITS = 0x3ff0000000000000u;

// The loops select with bit masks, not with branches or with selects that
// the compiler may turn back into branches.
static TAVLIN_INLINE uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }
static TAVLIN_INLINE double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
static TAVLIN_INLINE uint64_t mask_of(bool c) { return 0 - (uint64_t)c; }
// m ? a : b, for a mask of all ones or all zeros.
static TAVLIN_INLINE double pick(uint64_t m, double a, double b)
{
    return from_bits((bits_of(a) & m) | (bits_of(b) & ~m));
}

// The polynomials are evaluated in pairs of terms (Estrin's scheme), which
// shortens the chain of dependent operations that a vectorised loop waits on.

// Sine and cosine of r + tail, r in [-pi/4, pi/4] and tail below its last
// place: Taylor series to r^17 and r^16, whose next terms are below a
// fortieth of the last place. The small terms are summed first and the
// tail with them, so that near 0 the result is as good as rounded once.
static TAVLIN_INLINE void sincos_quarter(double r, double tail, double *s, double *c)
{
    double z = r * r, z2 = z * z, z4 = z2 * z2;
    double ps = ((-1.0 / 6 + z * (1.0 / 120)) + z2 * (-1.0 / 5040 + z * (1.0 / 362880)))
                + z4 * ((-1.0 / 39916800 + z * (1.0 / 6227020800))
                        + z2 * (-1.0 / 1307674368000 + z * (1.0 / 355687428096000)));
    double pc = ((1.0 / 24 + z * (-1.0 / 720)) + z2 * (1.0 / 40320 + z * (-1.0 / 3628800)))
                + z4 * ((1.0 / 479001600 + z * (-1.0 / 87178291200)) + z2 * (1.0 / 20922789888000));
    *s = r + (tail + r * z * ps);
    *c = 1 - ((0.5 * z + r * tail) - z2 * pc);
}

// Sine and cosine of w; NaN for a w that is not finite or beyond the limit.
static TAVLIN_INLINE void sincos_batch(double w, double *s, double *c)
{
    uint64_t inrange = mask_of(fabs(w) <= BATCH_TRIG_LIMIT);
    double v = pick(inrange, w, 0);
    // The nearest integer q to v / (pi/2) sits in the low bits of shifted,
    // in two's complement; its last two bits are the quadrant.
    double shifted = v * TWO_OVER_PI + ROUNDER;
    uint64_t quadrant = bits_of(shifted);
    double q = shifted - ROUNDER;
    // v - q pi/2 as r + tail: the first step is exact, the second keeps
    // what its rounding lost (a two-sum), the third is below both.
    double t = v - q * PIO2_1, p = q * PIO2_2;
    double r = t - p;
    double tp = r + p, rp = r - tp;
    double tail = ((t - tp) - (p + rp)) - q * PIO2_3;
    double sr, cr;
    sincos_quarter(r, tail, &sr, &cr);
    uint64_t odd = 0 - (quadrant & 1);
    // The sine is negative in quadrants 2 and 3, the cosine in 1 and 2.
    double sv = from_bits(bits_of(pick(odd, cr, sr)) ^ ((quadrant & 2) << 62));
    double cv = from_bits(bits_of(pick(odd, sr, cr)) ^ (((quadrant + 1) & 2) << 62));
    *s = pick(inrange, sv, NAN);
    *c = pick(inrange, cv, NAN);
}

// atan2(y, x) for finite arguments, with atan2's signs and half-planes; (0, 0)
// gives a zero.
static TAVLIN_INLINE double atan2_batch(double y, double x)
{
    double ax = fabs(x), ay = fabs(y);
    uint64_t steep = mask_of(ay > ax);
    double num = pick(steep, ax, ay), den = pick(steep, ay, ax);  // num / den in 0..1
    uint64_t high = mask_of(num > TAN_3PI_16 * den), middle = mask_of(num > TAN_PI_16 * den);
    double centre = pick(high, 1, pick(middle, TAN_PI_8, 0));
    double base = pick(high, PI_4, pick(middle, ATAN_TAN_PI_8, 0));
    // (t - centre) / (1 + t centre) for t = num / den, within tan(pi/16).
    double below = den + centre * num;
    double u = (num - centre * den) / pick(mask_of(below > DBL_MIN), below, DBL_MIN);
    double z = u * u;
    double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    double p = ((-1.0 / 3 + z * (1.0 / 5)) + z2 * (-1.0 / 7 + z * (1.0 / 9)))
               + z4 * ((-1.0 / 11 + z * (1.0 / 13)) + z2 * (-1.0 / 15 + z * (1.0 / 17)))
               + z8 * ((-1.0 / 19 + z * (1.0 / 21)) + z2 * (-1.0 / 23));
    double a = base + (u + u * z * p);  // 0..pi/4
    a = pick(steep, (PIO2_HI - a) + PIO2_LO, a);
    a = pick(0 - (bits_of(x) >> 63), (PI_HI - a) + PI_LO, a);
    return from_bits(bits_of(a) | (bits_of(y) & SIGN_BIT));
}

// The trigonometry and running products of one block of frequencies.
struct t_batchblock {
    alignas(32) double c1[BATCH_BLOCK];
    alignas(32) double s1[BATCH_BLOCK];
    alignas(32) double c2[BATCH_BLOCK];
    alignas(32) double s2[BATCH_BLOCK];
    alignas(32) double re[BATCH_BLOCK];     // the product of N conj(D)
    alignas(32) double im[BATCH_BLOCK];
    alignas(32) double den[BATCH_BLOCK];    // the product of |D|^2
    alignas(32) double turns[BATCH_BLOCK];  // wraps of the product's angle
};

// One section multiplied into the running products of one frequency.
static TAVLIN_INLINE void multiply_section(const double *k, double c1, double s1, double c2, double s2,
                                           double *re, double *im, double *den, double *turns)
{
    // The expressions of tavlin_section_response, so that where the
    // trigonometry agrees the factors agree, signed zeros included.
    double nr = k[0] + k[1] * c1 + k[2] * c2, ns = k[1] * s1 + k[2] * s2;
    double dr = 1 + k[3] * c1 + k[4] * c2, ds = k[3] * s1 + k[4] * s2;
    double gr = nr * dr + ns * ds;
    double gi = -(dr * ns - ds * nr);
    double pr = *re * gr - *im * gi;
    double pi = *re * gi + *im * gr;
    // A wrap: the factors' imaginary parts have one sign and the product's
    // the other. It counts +1 from the upper half-plane, -1 from the lower.
    uint64_t a = bits_of(*im);
    uint64_t wrap = ~(a ^ bits_of(gi)) & (a ^ bits_of(pi));
    uint64_t counts = 0 - (wrap >> 63);
    *turns += from_bits((ONE_BITS | (a & SIGN_BIT)) & counts);
    *re = pr;
    *im = pi;
    *den *= dr * dr + ds * ds;
}

// Sections s[0..G-1] into every frequency of the block.
template <int G>
static TAVLIN_INLINE void multiply_sections(t_batchblock *b, const t_filtersection *s)
{
    double k[G][5];
    for (int g = 0; g < G; ++g) {
        k[g][0] = s[g].a0;
        k[g][1] = s[g].a1;
        k[g][2] = s[g].a2;
        k[g][3] = s[g].b1;
        k[g][4] = s[g].b2;
    }
    for (long j = 0; j < BATCH_BLOCK; ++j) {
        double c1 = b->c1[j], s1 = b->s1[j], c2 = b->c2[j], s2 = b->s2[j];
        double re = b->re[j], im = b->im[j], den = b->den[j], turns = b->turns[j];
        for (int g = 0; g < G; ++g)
            multiply_section(k[g], c1, s1, c2, s2, &re, &im, &den, &turns);
        b->re[j] = re;
        b->im[j] = im;
        b->den[j] = den;
        b->turns[j] = turns;
    }
}

// count (at most a block) frequencies from w, sections first..last.
TAVLIN_CLONES static void batch_block(const t_tavlin *x, long first, long last, const double *w, long count,
                                      double *magnitude, double *phase)
{
    // A copy of the frequencies, so that w may also be an output array; the
    // rest of the block repeats the last one.
    double ws[BATCH_BLOCK];
    for (long j = 0; j < count; ++j)
        ws[j] = w[j];
    for (long j = count; j < BATCH_BLOCK; ++j)
        ws[j] = w[count - 1];

    t_batchblock b;
    for (long j = 0; j < BATCH_BLOCK; ++j) {
        sincos_batch(ws[j], &b.s1[j], &b.c1[j]);
        sincos_batch(ws[j] + ws[j], &b.s2[j], &b.c2[j]);
        b.re[j] = 1;
        b.im[j] = 0;
        b.den[j] = 1;
        b.turns[j] = 0;
    }

    long i = first;
    for (; i + 3 <= last; i += 4)
        multiply_sections<4>(&b, &x->bank[i]);
    for (; i <= last; ++i)
        multiply_sections<1>(&b, &x->bank[i]);

    // The product's components are scaled by a power of two near the larger
    // one, exactly, so that their squares neither overflow nor underflow. A
    // product out of range gets a scale of 0, and its frequency the exact
    // evaluation.
    uint64_t missed = 0;
    for (long j = 0; j < BATCH_BLOCK; ++j) {
        double re = b.re[j], im = b.im[j], den = b.den[j];
        double m = pick(mask_of(fabs(re) > fabs(im)), fabs(re), fabs(im));
        uint64_t ok = mask_of(m >= DBL_MIN) & mask_of(m <= 0x1p1000)
                      & mask_of(den >= DBL_MIN) & mask_of(den <= DBL_MAX);
        uint64_t exponent = bits_of(pick(ok, m, 1)) & EXPONENT_BITS;
        double down = from_bits((2046ull << 52) - exponent);  // m down in [1, 2)
        double up = from_bits(exponent);
        double u = re * down, v = im * down;
        double mag = pick(ok, up / den, 0) * sqrt(u * u + v * v);
        missed |= mask_of(!(mag >= DBL_MIN)) | mask_of(!(mag <= DBL_MAX));
        b.c1[j] = mag;
        b.s1[j] = atan2_batch(im, re) + TWO_PI * b.turns[j];
    }
    for (long j = 0; j < count; ++j) {
        magnitude[j] = b.c1[j];
        phase[j] = b.s1[j];
    }
    if (missed) {
        for (long j = 0; j < count; ++j) {
            if (magnitude[j] >= DBL_MIN && magnitude[j] <= DBL_MAX)
                continue;
            t_response r = tavlin_cascade_response(x, first, last, ws[j]);
            magnitude[j] = r.magnitude;
            phase[j] = r.phase;
        }
    }
}

void tavlin_cascade_response_many(const t_tavlin *x, long first, long last, const double *w, long n,
                                  double *magnitude, double *phase)
{
    if (!x || !w || !magnitude || !phase)
        return;
    if (first < 0)
        first = 0;
    if (last > TAVLIN_SECTIONS - 1)
        last = TAVLIN_SECTIONS - 1;
    for (long j = 0; j < n; j += BATCH_BLOCK) {
        long count = n - j < BATCH_BLOCK ? n - j : BATCH_BLOCK;
        batch_block(x, first, last, w + j, count, magnitude + j, phase + j);
    }
}
