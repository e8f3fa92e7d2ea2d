// The filter types of a profile, one row each, with the cookbook biquads
// they design: the one place that says what a type takes, how it is read,
// which box type holds it and how it is written back.
#include <algorithm>
#include <cmath>

#include "profile_parts.hpp"

namespace tavlin_profile {

namespace {

bool peak(const Angles &g, double b[3], double a[3])
{
    b[0] = 1 + g.alpha * g.amp, b[1] = -2 * g.c, b[2] = 1 - g.alpha * g.amp;
    a[0] = 1 + g.alpha / g.amp, a[1] = -2 * g.c, a[2] = 1 - g.alpha / g.amp;
    return true;
}

// The poles every type but the peak and the shelves shares.
void plain_poles(const Angles &g, double a[3]) { a[0] = 1 + g.alpha, a[1] = -2 * g.c, a[2] = 1 - g.alpha; }

bool lowpass(const Angles &g, double b[3], double a[3])
{
    b[0] = (1 - g.c) / 2, b[1] = 1 - g.c, b[2] = (1 - g.c) / 2;
    plain_poles(g, a);
    return true;
}

bool highpass(const Angles &g, double b[3], double a[3])
{
    b[0] = (1 + g.c) / 2, b[1] = -(1 + g.c), b[2] = (1 + g.c) / 2;
    plain_poles(g, a);
    return true;
}

bool bandpass(const Angles &g, double b[3], double a[3])
{
    b[0] = g.alpha, b[1] = 0, b[2] = -g.alpha;
    plain_poles(g, a);
    return true;
}

bool notch(const Angles &g, double b[3], double a[3])
{
    b[0] = 1, b[1] = -2 * g.c, b[2] = 1;
    plain_poles(g, a);
    return true;
}

bool allpass(const Angles &g, double b[3], double a[3])
{
    b[0] = 1 - g.alpha, b[1] = -2 * g.c, b[2] = 1 + g.alpha;
    plain_poles(g, a);
    return true;
}

// The shelves in the cookbook's slope form: k is 2 sqrt(A) alpha, with
// alpha taken from the slope S that q holds.
bool shelf_k(const Angles &g, double &k)
{
    double root = (g.amp + 1 / g.amp) * (1 / g.q - 1) + 2;
    if (!(root >= 0))
        return false;
    k = 2 * std::sqrt(g.amp) * (g.s / 2 * std::sqrt(root));
    return true;
}

bool lowshelf(const Angles &g, double b[3], double a[3])
{
    double k, amp = g.amp, c = g.c, p = amp + 1, m = amp - 1;
    if (!shelf_k(g, k))
        return false;
    b[0] = amp * (p - m * c + k), b[1] = 2 * amp * (m - p * c), b[2] = amp * (p - m * c - k);
    a[0] = p + m * c + k, a[1] = -2 * (m + p * c), a[2] = p + m * c - k;
    return true;
}

bool highshelf(const Angles &g, double b[3], double a[3])
{
    double k, amp = g.amp, c = g.c, p = amp + 1, m = amp - 1;
    if (!shelf_k(g, k))
        return false;
    b[0] = amp * (p + m * c + k), b[1] = -2 * amp * (m + p * c), b[2] = amp * (p + m * c - k);
    a[0] = p - m * c + k, a[1] = 2 * (m - p * c), a[2] = p - m * c - k;
    return true;
}

// A broadband gain.
bool preamp(const Angles &g, double b[3], double a[3])
{
    b[0] = g.gain, b[1] = 0, b[2] = 0;
    a[0] = 1, a[1] = 0, a[2] = 0;
    return true;
}

constexpr double butterworth = 1 / std::numbers::sqrt2;

// A mode is the box type's code in the setfilter record, which is where its
// name stands in the box's own list of section types (the labels of its
// edit_mode attribute). Its resonant type has no profile form.
// clang-format off
const TypeRule rules[] = {
    // kind            names                    corner    side  written gain   shelf  default Q    mode digital design
    {Kind::peak,      {"PK", "PEQ", "Modal"},   {},        0,   "PK",   true,  false, 0,           5,   true,  peak},
    {Kind::lowpass,   {"LP", "LPQ"},            {},        0,   "LPQ",  false, false, butterworth, 1,   false, lowpass},
    {Kind::highpass,  {"HP", "HPQ"},            {},        0,   "HPQ",  false, false, butterworth, 2,   false, highpass},
    {Kind::bandpass,  {"BP"},                   {},        0,   "BP",   false, false, butterworth, 3,   true,  bandpass},
    {Kind::notch,     {"NO"},                   {},        0,   "NO",   false, false, 30,          4,   false, notch},
    {Kind::allpass,   {"AP"},                   {},        0,   "AP",   false, false, 0,           9,   false, allpass},
    {Kind::lowshelf,  {"LSC"},                  "LS",     +1,   "LSC",  true,  true,  0.9,         6,   false, lowshelf},
    {Kind::highshelf, {"HSC"},                  "HS",     -1,   "HSC",  true,  true,  0.9,         7,   false, highshelf},
    {Kind::preamp,    {},                       {},        0,   {},     true,  false, 0,           0,   false, preamp},
    {Kind::iir,       {"IIR"},                  {},        0,   {},     false, false, 0,           0,   false, nullptr},
};
// clang-format on

}  // namespace

std::span<const TypeRule> type_rules() { return rules; }

const TypeRule &rule(Kind kind)
{
    return *std::find_if(std::begin(rules), std::end(rules), [kind](const TypeRule &r) { return r.kind == kind; });
}

std::optional<TypeMatch> find_type(std::string_view word)
{
    for (const TypeRule &r : rules) {
        for (std::string_view name : r.names)
            if (!name.empty() && same_word(name, word))
                return TypeMatch{&r, name, false};
        if (!r.corner_name.empty() && same_word(r.corner_name, word))
            return TypeMatch{&r, r.corner_name, true};
    }
    return std::nullopt;
}

double from_db(double db) { return std::pow(10.0, db / 20.0); }
double slope_from_db(double db) { return db / 12.0; }

// The cookbook's shelf of gain G with this Q is its slope form with
// 1/Q^2 = (A + 1/A)(1/S - 1) + 2, A = sqrt(G).
double slope_from_q(double gain, double q)
{
    double a = std::sqrt(gain);
    return (a * a + 1) / (a / (q * q) + (a - 1) * (a - 1));
}

bool cookbook(Kind kind, double rate, double freq, double gain, double q, Coefficients &out)
{
    const TypeRule &r = rule(kind);
    if (!r.design)
        return false;
    double w = 2 * pi * freq / rate;
    Angles g{std::cos(w), std::sin(w), 0, gain, std::sqrt(gain), q};
    g.alpha = g.s / (2 * q);
    double b[3], a[3];
    if (!r.design(g, b, a))
        return false;
    out = {b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]};
    return std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace tavlin_profile
