// What every fuzz target checks after each step: the bank of a tavlin~ box
// is sound. A fault aborts, so that the fuzzer keeps the input.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "pello/host.hpp"
#include "soundness.h"
#include "tavlin.h"

namespace fuzz {

[[noreturn]] inline void fault(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

inline bool within_bank(int32_t i) { return i >= 0 && i < TAVLIN_SECTIONS; }

// The bank as soundness.h says. Boxes of other classes are left alone.
inline void check_bank(t_object *box)
{
    static t_symbol *const tavlin = gensym("tavlin~");
    if (object_classname(box) != tavlin)
        return;
    char why[256];
    if (!tavlin_bank_sound(reinterpret_cast<const t_tavlin *>(box), why, sizeof why))
        fault("%s", why);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_atom(const t_atom &a, const t_atom &b)
{
    if (a.type != b.type)
        return false;
    if (a.type == ATOM_FLOAT)
        return same_bits(a.w.w_float, b.w.w_float);
    if (a.type == ATOM_SYM)
        return a.w.w_sym == b.w.w_sym;
    return a.type == ATOM_NOTHING || a.w.w_long == b.w.w_long;
}

// The first field in which two boxes' banks differ, bit for bit, or ""
// when none does. The handle rectangles (the last paint's), the pointer's
// state and whether the next paint shows the high-order curve are not part
// of the bank.
inline std::string bank_difference(const t_tavlin &a, const t_tavlin &b)
{
    const int32_t choice_a[] = {a.nfilters, a.current, a.selected, a.editindex, a.activegroup, a.nextgroup};
    const int32_t choice_b[] = {b.nfilters, b.current, b.selected, b.editindex, b.activegroup, b.nextgroup};
    static const char *const choices[] = {"nfilters", "current", "selected", "editindex", "activegroup", "nextgroup"};
    for (size_t k = 0; k < std::size(choice_a); ++k)
        if (choice_a[k] != choice_b[k])
            return std::string(choices[k]) + " " + std::to_string(choice_b[k]) + ", not " +
                   std::to_string(choice_a[k]);
    for (int i = 0; i < TAVLIN_SECTIONS; ++i) {
        const t_filtersection &s = a.bank[i], &t = b.bank[i];
        std::string at = "section " + std::to_string(i) + ": ";
        if (a.zorder[i] != b.zorder[i])
            return "zorder " + std::to_string(i);
        if (s.mode != t.mode || s.gainmode != t.gainmode || s.analog != t.analog || s.displaydot != t.displaydot ||
            s.group != t.group)
            return at + "its flags or group";
        static const char *const names[] = {"freq", "freqratio", "q", "qratio", "bandwidth", "gain", "gainratio",
                                            "omega", "alpha", "cosw", "a0", "a1", "a2", "b1", "b2", "amplow",
                                            "amphigh", "freqlow", "freqhigh", "qlow", "qhigh"};
        const double sv[] = {s.freq, s.freqratio, s.q, s.qratio, s.bandwidth, s.gain, s.gainratio, s.omega,
                             s.alpha, s.cosw, s.a0, s.a1, s.a2, s.b1, s.b2,
                             s.amplow, s.amphigh, s.freqlow, s.freqhigh, s.qlow, s.qhigh};
        const double tv[] = {t.freq, t.freqratio, t.q, t.qratio, t.bandwidth, t.gain, t.gainratio, t.omega,
                             t.alpha, t.cosw, t.a0, t.a1, t.a2, t.b1, t.b2,
                             t.amplow, t.amphigh, t.freqlow, t.freqhigh, t.qlow, t.qhigh};
        for (size_t k = 0; k < std::size(sv); ++k)
            if (!same_bits(sv[k], tv[k])) {
                char text[96];
                std::snprintf(text, sizeof text, "%s %.17g, not %.17g", names[k], tv[k], sv[k]);
                return at + text;
            }
        for (int k = 0; k < 2; ++k)
            if (!same_atom(s.fconstrain[k], t.fconstrain[k]) || !same_atom(s.aconstrain[k], t.aconstrain[k]) ||
                !same_atom(s.qconstrain[k], t.qconstrain[k]))
                return at + "a constraint";
    }
    for (int j = 0; j < TAVLIN_COEFFS; ++j)
        if (!same_atom(a.coefflist[j], b.coefflist[j]))
            return "coefflist " + std::to_string(j);
    if (a.hocount != b.hocount)
        return "the high-order count";
    for (int j = 0; j < TAVLIN_HOCOEFS; ++j)
        if (!same_bits(a.hocoefs[j], b.hocoefs[j]))
            return "hocoefs " + std::to_string(j);
    return "";
}

}  // namespace fuzz
