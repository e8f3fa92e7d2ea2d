// The filter takes messages and plays, through changes, fades and overflows,
// without allocating.
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filter.hpp"

namespace {
// Counts calls to the replaced global operator new while a flag is set, and demands none while a
// filter plays. The operators and the test share the counter: the test builds its buffers and
// filter first, then turns counting on for 400 vectors of changes.
long allocations = 0;
bool counting = false;
}  // namespace

// Every form of operator new and delete, so that all of them meet.
static void *counted(std::size_t n) noexcept
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which the throwing forms would turn into bad_alloc, so a request
    // for 0 bytes asks for 1.
    return std::malloc(n ? n : 1);
}
void *operator new(std::size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms hand a null back to the caller instead of throwing.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
// Not inlined, so that the compiler does not take the free for a mismatch
// with the library's own operator new.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

TEST(Allocation, FilterPlaysAndChangesWithoutAllocating)
{
    const int channels = 5;
    const long vector = 64;
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<std::vector<double>> in(channels, std::vector<double>(vector)), out = in;
    std::vector<const double *> ins;
    std::vector<double *> outs;
    for (int c = 0; c < channels; ++c) {
        for (double &v : in[c])
            v = noise(rng);
        ins.push_back(in[c].data());
        outs.push_back(out[c].data());
    }
    std::vector<biquads::Coefficients> stable(24, {0.9, -1.2, 0.5, -0.9, 0.3});
    // A double pole at 1.25, as z*z - 2.5z + 1.5625 is (z - 1.25) squared: the states grow until
    // they overflow.
    const biquads::Coefficients unstable = {1, 0, 0, -2.5, 1.5625};
    biquads::Filter f(channels, 48000, vector);

    allocations = 0;
    counting = true;
    for (int v = 0; v < 400; ++v) {
        // The section count jumps about: v = 0, 37, 74 give 1, 14, 3 sections.
        if (v % 37 == 0)
            f.set_cascade(stable.data(), 1 + v % 24);
        if (v % 53 == 0)
            f.set_cascade(&unstable, 1);
        if (v % 41 == 0)
            f.set_bypass(v % 2);
        if (v % 97 == 0)
            f.clear();
        f.process(ins.data(), outs.data(), vector);
    }
    // Off before the check, since the test library may allocate on its own.
    counting = false;
    EXPECT_EQ(allocations, 0);
}
