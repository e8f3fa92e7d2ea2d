// The bank checker; see soundness.h for what it checks.
#include "soundness.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Checks filter bank records by reading them only, and reports through one convention: a checker
// returns 1, or stops at its first failed test and returns the 0 that unsound hands back after
// formatting the message. One checker covers the whole record, one a single section against its
// limits, and one compares two records. Tests that bound a number come before the code that
// indexes with it, so a corrupt record is reported rather than read out of bounds. Stored values
// that must agree are compared by their bits, not with ==.
static int unsound(char *why, size_t size, const char *fmt, ...)
{
    // With size 0 the buffer is never touched; otherwise vsnprintf cuts a long message to size - 1
    // characters and terminates it.
    if (size > 0) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(why, size, fmt, ap);
        va_end(ap);
    }
    return 0;
}

// The bound is the whole bank, not nfilters, so index 23 passes even when one section is in use.
static int within_bank(int32_t i) { return i >= 0 && i < TAVLIN_SECTIONS; }

// Not a number is in no order, so it fails the comparison. An end may be
// infinite: a value beyond float32 is stored as the infinity it rounds to.
static int ordered_pair(const float pair[2]) { return pair[0] <= pair[1]; }

// The clamp of the update step leaves a value within [low, high], or at
// low or high when low lies above high.
static int within_limits(double v, float low, float high)
{
    // The float limits widen exactly to double, so v must hold the widened value: a limit of 0.1f
    // is about 0.1000000015, and a v of 0.1 falls below it. NaN fails both branches.
    if (low <= high)
        return v >= low && v <= high;
    // With low 10 and high 5, a v of 10 or 5 passes and 7 fails.
    return v == low || v == high;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bit pattern.
static int same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int tavlin_section_sound(const t_tavlin *x, int i, char *why, size_t size)
{
    // Emptied first, so a successful check leaves an empty string.
    if (size > 0)
        why[0] = '\0';
    // Must precede taking the section's address, since i comes straight from the caller.
    if (!within_bank(i))
        return unsound(why, size, "no section %d", i);
    const t_filtersection *s = &x->bank[i];
    struct Parameter {
        const char *name;
        double value;
        float low, high;
    } parameters[3] = {{"freq", s->freq, s->freqlow, s->freqhigh},
                       {"gain", s->gain, s->amplow, s->amphigh},
                       {"q", s->q, s->qlow, s->qhigh}};
    // Iterates by reference because the gain entry is recognised by its address; a copy would
    // never equal &parameters[1], and a forced gain of 1 would be held to its limits.
    for (const Parameter &p : parameters) {
        // The designs that force the gain to 1 do so after the clamp.
        if (p.value == 1 && &p == &parameters[1] && tavlin_forces_unity_gain(s))
            continue;
        if (!within_limits(p.value, p.low, p.high))
            return unsound(why, size, "section %d (type %d): %s %.17g outside its limits %.9g..%.9g", i, s->mode,
                           p.name, p.value, (double)p.low, (double)p.high);
    }
    // The three parameters are absent here: the limit test above already rejects NaN, and infinity
    // too while the limits are finite, which tavlin_bank_sound checks.
    const double numbers[9] = {s->bandwidth, s->omega, s->alpha, s->cosw, s->a0, s->a1, s->a2, s->b1, s->b2};
    // Must keep the order of numbers, as j indexes both.
    static const char *const names[9] = {"bandwidth", "omega", "alpha", "cosw", "a0", "a1", "a2", "b1", "b2"};
    for (int j = 0; j < 9; ++j)
        if (!std::isfinite(numbers[j]))
            return unsound(why, size, "section %d (type %d, gainmode %d, analog %d, freq %.17g, gain %.17g, q %.17g): "
                           "%s is %g", i, s->mode, s->gainmode, s->analog, s->freq, s->gain, s->q, names[j],
                           numbers[j]);
    return 1;
}

int tavlin_bank_sound(const t_tavlin *x, char *why, size_t size)
{
    if (size > 0)
        why[0] = '\0';
    // Comes before the zorder loop, which uses nfilters as its bound for both zorder and seen.
    if (x->nfilters < 1 || x->nfilters > TAVLIN_SECTIONS)
        return unsound(why, size, "nfilters is %d", x->nfilters);
    if (!within_bank(x->current) || !within_bank(x->selected) || !within_bank(x->editindex))
        return unsound(why, size, "current %d, selected %d, editindex %d: not all within the bank", x->current,
                       x->selected, x->editindex);
    if (x->focus) {
        // Compared as integers because ordering pointers into unrelated objects is not defined by
        // the language. The remainder test rejects an address inside a section rather than at its
        // start.
        uintptr_t f = reinterpret_cast<uintptr_t>(x->focus), first = reinterpret_cast<uintptr_t>(&x->bank[0]);
        if (f < first || f >= first + sizeof x->bank || (f - first) % sizeof x->bank[0] != 0)
            return unsound(why, size, "the focus is not a section of the bank");
    }
    // The largest count accepted is 98 / 2 = 49.
    if (x->hocount < 0 || x->hocount > TAVLIN_HOCOEFS / 2)
        return unsound(why, size, "hocount is %d", x->hocount);

    bool seen[TAVLIN_SECTIONS] = {};
    for (int32_t i = 0; i < x->nfilters; ++i) {
        int32_t z = x->zorder[i];
        // The range test must come first, as z then indexes seen. In-range entries without repeats
        // must cover every section in use: with nfilters 3, 2 0 1 passes, while 2 0 2 fails at the
        // third entry.
        if (z < 0 || z >= x->nfilters || seen[z])
            return unsound(why, size, "zorder[%d] is %d with %d sections in use: not a permutation", i, z,
                           x->nfilters);
        seen[z] = true;
    }

    // Written as a negated condition so that NaN fails as well.
    if (!(std::isfinite(x->samplerate) && x->samplerate > 0))
        return unsound(why, size, "the sample rate is %g", x->samplerate);
    if (!ordered_pair(x->domain) || !ordered_pair(x->range))
        return unsound(why, size, "domain %g %g, range %g %g: not each a minimum and a maximum",
                       (double)x->domain[0], (double)x->domain[1], (double)x->range[0], (double)x->range[1]);

    // Covers all 24 sections, including those beyond nfilters.
    for (int32_t i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection *s = &x->bank[i];
        const float limits[6] = {s->freqlow, s->freqhigh, s->amplow, s->amphigh, s->qlow, s->qhigh};
        for (float v : limits)
            if (!(std::isfinite(v) && v > 0))
                return unsound(why, size, "section %d: a limit is %g", i, (double)v);
    }

    for (int32_t i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection *s = &x->bank[i];
        const double coefficients[5] = {s->a0, s->a1, s->a2, s->b1, s->b2};
        static const char *const names[5] = {"a0", "a1", "a2", "b1", "b2"};
        for (int j = 0; j < 5; ++j) {
            // The list is flat, five atoms per section in the order of names: b1 of section 2 is
            // entry 5 * 2 + 3 = 13.
            const t_atom *a = &x->coefflist[5 * i + j];
            // The type is tested before the float is read; an atom of another type is reported as
            // NaN.
            if (a->type != ATOM_FLOAT || !same_bits(a->w.w_float, coefficients[j]))
                return unsound(why, size, "section %d (type %d): the list holds %.17g as %s, the section %.17g", i,
                               s->mode, a->type == ATOM_FLOAT ? a->w.w_float : NAN, names[j], coefficients[j]);
        }
    }
    return 1;
}

// Types must match first, so an integer 1 and a float 1.0 differ. Symbols compare by pointer, and
// two empty atoms are equal whatever their payload holds.
static int same_atom(const t_atom &a, const t_atom &b)
{
    if (a.type != b.type)
        return 0;
    if (a.type == ATOM_FLOAT)
        return same_bits(a.w.w_float, b.w.w_float);
    if (a.type == ATOM_SYM)
        return a.w.w_sym == b.w.w_sym;
    return a.type == ATOM_NOTHING || a.w.w_long == b.w.w_long;
}

// Treats a as the expected record and b as the one under test. The focus is not compared: it
// points into its own record's bank, so equal boxes would hold different addresses.
int tavlin_same_bank(const t_tavlin *a, const t_tavlin *b, char *why, size_t size)
{
    if (size > 0)
        why[0] = '\0';
    const int32_t choice_a[] = {a->nfilters, a->current, a->selected, a->editindex, a->activegroup, a->nextgroup};
    const int32_t choice_b[] = {b->nfilters, b->current, b->selected, b->editindex, b->activegroup, b->nextgroup};
    static const char *const choices[] = {"nfilters", "current", "selected", "editindex", "activegroup", "nextgroup"};
    // A field added to one of the three arrays must go into all of them at the same position.
    for (size_t k = 0; k < sizeof choice_a / sizeof choice_a[0]; ++k)
        if (choice_a[k] != choice_b[k])
            return unsound(why, size, "%s %d, not %d", choices[k], choice_b[k], choice_a[k]);
    static const char *const names[] = {"freq", "freqratio", "q", "qratio", "bandwidth", "gain", "gainratio",
                                        "omega", "alpha", "cosw", "a0", "a1", "a2", "b1", "b2", "amplow",
                                        "amphigh", "freqlow", "freqhigh", "qlow", "qhigh"};
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection &s = a->bank[i], &t = b->bank[i];
        // Compared for the entries past nfilters too, although those need not form a permutation.
        if (a->zorder[i] != b->zorder[i])
            return unsound(why, size, "zorder %d", i);
        if (s.mode != t.mode || s.gainmode != t.gainmode || s.analog != t.analog || s.displaydot != t.displaydot ||
            s.group != t.group)
            return unsound(why, size, "section %d: its flags or group", i);
        // Same order as names and tv. The float limits widen without rounding, so two that differ
        // still differ as doubles.
        const double sv[] = {s.freq, s.freqratio, s.q, s.qratio, s.bandwidth, s.gain, s.gainratio, s.omega,
                             s.alpha, s.cosw, s.a0, s.a1, s.a2, s.b1, s.b2,
                             s.amplow, s.amphigh, s.freqlow, s.freqhigh, s.qlow, s.qhigh};
        const double tv[] = {t.freq, t.freqratio, t.q, t.qratio, t.bandwidth, t.gain, t.gainratio, t.omega,
                             t.alpha, t.cosw, t.a0, t.a1, t.a2, t.b1, t.b2,
                             t.amplow, t.amphigh, t.freqlow, t.freqhigh, t.qlow, t.qhigh};
        for (size_t k = 0; k < sizeof sv / sizeof sv[0]; ++k)
            if (!same_bits(sv[k], tv[k]))
                return unsound(why, size, "section %d: %s %.17g, not %.17g", i, names[k], tv[k], sv[k]);
        for (int k = 0; k < 2; ++k)
            if (!same_atom(s.fconstrain[k], t.fconstrain[k]) || !same_atom(s.aconstrain[k], t.aconstrain[k]) ||
                !same_atom(s.qconstrain[k], t.qconstrain[k]))
                return unsound(why, size, "section %d: a constraint", i);
    }
    for (int j = 0; j < TAVLIN_COEFFS; ++j)
        if (!same_atom(a->coefflist[j], b->coefflist[j]))
            return unsound(why, size, "coefflist %d", j);
    if (a->hocount != b->hocount)
        return unsound(why, size, "the high-order count %d, not %d", (int)b->hocount, (int)a->hocount);
    // Compares all 98 entries, not just those hocount covers, so leftovers beyond the count also
    // make two boxes differ.
    for (int j = 0; j < TAVLIN_HOCOEFS; ++j)
        if (!same_bits(a->hocoefs[j], b->hocoefs[j]))
            return unsound(why, size, "hocoefs %d", j);
    return 1;
}
