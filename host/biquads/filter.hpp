// What biquads~ plays: a setting (a cascade with its states, and the bypass
// flag), the change that waits for the next vector, the crossfade from one
// setting to the next, clear, the reset of a state that overflows and of
// one that has decayed below the normal doubles.
// docs/sound.md describes every step; this is that description as code.
// Plain C++: nothing here knows the host.
#pragma once

#include <vector>

#include "biquads.hpp"

namespace biquads {

// The crossfade's weight of the new setting at sample j (0 <= j < length)
// of a fade of length samples: a raised cosine, (1 - cos(pi (j + 1/2) /
// length)) / 2, computed from a polynomial so that every language that
// rounds each operation gets the same double.
double fade_weight(long j, long length);

// The fade's length at a sample rate: 10 ms, at least one sample. A rate
// that is not a positive finite number counts as 44100.
long fade_length(double rate);

class Filter {
public:
    // Allocates all that the filter will use for vectors of up to
    // vectorsize samples; longer vectors are processed in parts.
    Filter(int channels, double rate, long vectorsize = 64);

    int channels() const { return channels_; }
    long fade_samples() const { return fade_length_; }

    // Messages. None of them allocates. A cascade waits for the next vector
    // (see docs/sound.md); sections is 0 to TAVLIN_SECTIONS.
    void set_cascade(const Coefficients *k, int sections);
    void set_bypass(bool on);
    void clear();

    // Audio starts at a rate with vectors of up to vectorsize samples: every
    // state is zero and the next vector applies a waiting change without a
    // fade. May allocate.
    void start(double rate, long vectorsize);

    // Channels that overflowed during a vector and are to be reported (the
    // first time for their cascade).
    struct Blowups {
        int count = 0;
        int channel[2] = {0, 0};
    };

    // One vector of n samples per channel. An out array may be any in array.
    // Allocates nothing.
    Blowups process(const double *const *in, double *const *out, long n);

    // The path the cascades run on (the fastest there is, unless a test
    // picks another).
    void set_path(Path p) { path_ = p; }

private:
    struct Cascade {
        int sections = 0;
        Coefficients k[TAVLIN_SECTIONS] = {};
        bool reported = false;
        std::vector<double> states;  // channels * STATES
        std::vector<double *> rows;  // each channel's states
    };

    void begin_vector();
    void apply_waiting();
    void run_part(const double *const *in, double *const *out, long offset, long n, bool direct);
    // The end of a vector for one cascade that ran: a channel whose states
    // are not all finite starts again from zero (channel says which, when
    // the cascade has not reported one before: then true); otherwise its
    // subnormal states become zero.
    bool check_states(Cascade &c, int &channel);

    int channels_;
    Path path_;
    long fade_length_;
    long capacity_ = 0;

    Cascade slots_[2];
    int current_ = 0;
    int old_ = -1;  // the old setting's cascade during a fade, or -1
    bool fading_ = false;
    long fade_position_ = 0;
    bool bypass_ = false, old_bypass_ = false;

    bool list_waits_ = false;
    int waiting_sections_ = 0;
    Coefficients waiting_[TAVLIN_SECTIONS] = {};
    bool wanted_bypass_ = false;

    bool clear_waits_ = false;
    bool started_ = false;  // a vector has run since start()

    // Scratch, channel by channel: the input (copied when it is heard), the
    // new and the old setting's cascade output; and the fade's weights for
    // one part of a vector.
    std::vector<double> dry_, wet_, old_wet_, weights_;
    std::vector<double *> dry_rows_, wet_rows_, old_wet_rows_;
    // One part of a vector: where each channel's input and output begin.
    std::vector<const double *> in_rows_;
    std::vector<double *> out_rows_;
};

}  // namespace biquads
