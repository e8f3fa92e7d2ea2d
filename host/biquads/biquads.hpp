// The cascade of biquad sections that biquads~ runs, in transposed direct
// form II, on signals of doubles. Plain C++: nothing here knows the host.
//
// Every section takes x to y by
//     y  = a0 x + s1
//     s1 = (a1 x - b1 y) + s2
//     s2 = a2 x - b2 y
// in that order of operations, each rounded on its own (these files are
// built with floating-point contraction off), and section k's y is section
// k+1's x. The fast paths give exactly the numbers of run_scalar, bit for
// bit: they only do the same operations on more samples at once.
#pragma once

namespace biquads {

// The longest cascade, a tavlin~ box's whole bank; the same name as the
// box's own, so that one name counts sections everywhere.
constexpr int TAVLIN_SECTIONS = 24;
constexpr int MAX_CHANNELS = 64;
// Two states a section, s1 then s2, for each section of a channel.
constexpr int STATES = 2 * TAVLIN_SECTIONS;

// One section of H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2).
struct Coefficients {
    double a0, a1, a2, b1, b2;
};

// The plain loop: one sample at a time through every section in turn.
// state holds 2 * sections values (s1, s2 of section 0, then of 1, ...);
// in and out may be the same array.
void run_scalar(const Coefficients *k, int sections, double *state, const double *in, double *out,
                long n);

// The ways of running a cascade over several channels at once. Every one
// gives run_scalar's numbers on each channel.
enum class Path {
    scalar,   // run_scalar channel by channel
    generic,  // groups of four channels as below, in the compiler's plain vector
              // code; channels left over through run_scalar
    avx2,     // both pipelines below, built for AVX2 (only where the processor has it)
};

// The best path this processor can run.
Path fastest_path();
bool path_available(Path p);

// Runs the cascade over channels channels of n samples: channel c reads
// in[c], writes out[c] and keeps its states in state[c] (2 * sections
// values, as for run_scalar). An out array must not be the in array of
// another channel; it may be its own channel's. Allocates nothing. The
// avx2 path must be available.
//
// Groups of four channels run side by side, one channel in each lane of a
// vector, with the sections as a pipeline in time: while section k takes
// sample t, section k+1 takes sample t-1, so that the 24 recurrences of one
// step do not wait for each other. Channels left over run one at a time,
// with their sections spread over the lanes of up to six vectors and
// pipelined much the same way (pipeline.hpp says how).
void run(Path path, const Coefficients *k, int sections, double *const *state,
         const double *const *in, double *const *out, int channels, long n);

}  // namespace biquads
