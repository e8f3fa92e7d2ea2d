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

// The first field in which two boxes' banks differ, bit for bit, or ""
// when none does (tavlin_same_bank says what the bank holds).
inline std::string bank_difference(const t_tavlin &a, const t_tavlin &b)
{
    char why[256];
    return tavlin_same_bank(&a, &b, why, sizeof why) ? std::string() : std::string(why);
}

}  // namespace fuzz
