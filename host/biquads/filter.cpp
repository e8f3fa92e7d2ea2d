/*
 * Plays the current one of two cascade slots and crossfades whenever the setting changes. Messages
 * only note what is wanted; process takes it up through begin_vector and apply_waiting before any
 * sample is computed, sends the vector through run_part in pieces of at most capacity_ samples,
 * then checks the states and closes a finished fade. During a fade to a new cascade the other slot
 * still runs the old one, so a further change waits until the fade is over. The constructor calls
 * start, so the scratch exists before the first process.
 */
#include "filter.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace biquads {

namespace {

constexpr double DEFAULT_RATE = 44100;
// The cap also keeps 2 * j + 1 and 2 * length in fade_weight within a 32-bit long.
constexpr long LONGEST_FADE = 100000000;
constexpr double PI = 3.141592653589793;
// (-1)^m / (2m + 1)!, for the sine's Taylor series up to x^19.
constexpr double C3 = -0.16666666666666666, C5 = 0.008333333333333333, C7 = -0.0001984126984126984,
                 C9 = 2.7557319223985893e-06, C11 = -2.505210838544172e-08, C13 = 1.6059043836821613e-10,
                 C15 = -7.647163731819816e-13, C17 = 2.8114572543455206e-15, C19 = -8.22063524662433e-18;

bool finite_row(const double *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(s[i]))
            return false;
    return true;
}

// A state that has decayed below the smallest normal double becomes 0: in
// silence rounding would hold it there for ever, a few units of the last
// place from zero, and arithmetic on subnormal numbers is slow on many
// processors. Zero is left as it is, sign and all.
void flush_subnormal(double *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] != 0 && std::fabs(s[i]) < std::numeric_limits<double>::min())
            s[i] = 0;
}

// The rows point into the block's memory, so they must be made again whenever the block is
// reallocated.
void point_rows(std::vector<double> &block, std::vector<double *> &rows, int channels, long stride)
{
    rows.resize((size_t)channels);
    for (int c = 0; c < channels; ++c)
        rows[(size_t)c] = block.data() + (size_t)c * (size_t)stride;
}

}  // namespace

// u runs symmetrically about 0 inside (-1/2, 1/2), and the weight is (1 + sin(pi u)) / 2. For
// length 4, j = 0 gives u = -3/8 and a weight near 0.038, j = 3 gives u = 3/8 and near 0.962. A
// fade of one sample has the weight 0.5.
double fade_weight(long j, long length)
{
    double u = (double)(2 * j + 1 - length) / (double)(2 * length);
    double x = PI * u;
    double x2 = x * x;
    // Horner's scheme from the highest term down. Grouping the operations differently would change
    // the rounding, and with it the exact doubles.
    double p = C19;
    p = p * x2 + C17;
    p = p * x2 + C15;
    p = p * x2 + C13;
    p = p * x2 + C11;
    p = p * x2 + C9;
    p = p * x2 + C7;
    p = p * x2 + C5;
    p = p * x2 + C3;
    double s = x + x * (x2 * p);
    return 0.5 + 0.5 * s;
}

long fade_length(double rate)
{
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(rate > 0) || !std::isfinite(rate))
        rate = DEFAULT_RATE;
    // Rounded to the nearest sample: 44100 gives 441, 22050 gives 220.5 and so 221. A rate of 40
    // gives 0, which becomes 1 below.
    double samples = std::floor(rate / 100 + 0.5);
    if (samples < 1)
        return 1;
    return samples > LONGEST_FADE ? LONGEST_FADE : (long)samples;
}

Filter::Filter(int channels, double rate, long vectorsize)
    : channels_(std::clamp(channels, 1, MAX_CHANNELS)), path_(fastest_path()), fade_length_(fade_length(rate))
{
    for (Cascade &c : slots_) {
        // Each channel gets room for the longest cascade whatever its section count, so a later
        // list never needs an allocation.
        c.states.assign((size_t)channels_ * STATES, 0.0);
        point_rows(c.states, c.rows, channels_, STATES);
    }
    start(rate, vectorsize);
}

void Filter::set_cascade(const Coefficients *k, int sections)
{
    // A second list before the next vector overwrites the first; only the last one is played.
    waiting_sections_ = std::clamp(sections, 0, TAVLIN_SECTIONS);
    std::copy(k, k + waiting_sections_, waiting_);
    list_waits_ = true;
}

// Compared with bypass_ only in begin_vector, so switching on and off again between two vectors
// changes nothing.
void Filter::set_bypass(bool on) { wanted_bypass_ = on; }

void Filter::clear() { clear_waits_ = true; }

void Filter::start(double rate, long vectorsize)
{
    fade_length_ = fade_length(rate);
    // At least 1, because process steps through a vector by capacity_ and would not advance with
    // 0.
    long wanted = std::clamp(vectorsize, 1L, 8192L);
    // The scratch only grows; a smaller vector size later keeps the larger buffers and their rows.
    if (wanted > capacity_) {
        capacity_ = wanted;
        size_t size = (size_t)channels_ * (size_t)capacity_;
        dry_.assign(size, 0.0);
        wet_.assign(size, 0.0);
        old_wet_.assign(size, 0.0);
        weights_.assign((size_t)capacity_, 0.0);
        point_rows(dry_, dry_rows_, channels_, capacity_);
        point_rows(wet_, wet_rows_, channels_, capacity_);
        point_rows(old_wet_, old_wet_rows_, channels_, capacity_);
        in_rows_.resize((size_t)channels_);
        out_rows_.resize((size_t)channels_);
    }
    // The current cascade, the bypass and any waiting change survive a restart; only the states
    // and a running fade are dropped.
    for (Cascade &c : slots_)
        std::fill(c.states.begin(), c.states.end(), 0.0);
    fading_ = false;
    old_ = -1;
    started_ = false;
}

// The waiting change becomes the setting that plays; with a fade, the one
// that played stays as the old setting until the fade ends.
void Filter::apply_waiting()
{
    Cascade &from = slots_[current_];
    // When only the bypass changes, the slot stays the same and the fade runs between the dry
    // signal and the output of this one cascade.
    int next = current_;
    if (list_waits_) {
        // The other slot is free to overwrite: begin_vector does not come here while a fade is
        // still using it.
        next = 1 - current_;
        Cascade &to = slots_[next];
        to.sections = waiting_sections_;
        std::copy(waiting_, waiting_ + waiting_sections_, to.k);
        to.reported = false;
        // Sections present in both cascades carry their states on. Going from 3 sections to 5
        // copies 2 * 3 = 6 values and leaves the new sections at zero.
        int kept = std::min(from.sections, to.sections);
        for (int c = 0; c < channels_; ++c) {
            double *d = to.rows[(size_t)c];
            std::fill(d, d + STATES, 0.0);
            if (started_)
                std::copy(from.rows[(size_t)c], from.rows[(size_t)c] + 2 * kept, d);
        }
        list_waits_ = false;
    }
    if (started_) {
        fading_ = true;
        fade_position_ = 0;
        // The old setting is recorded before current_ and bypass_ are overwritten below.
        old_ = current_;
        old_bypass_ = bypass_;
    }
    current_ = next;
    bypass_ = wanted_bypass_;
}

void Filter::begin_vector()
{
    // Clearing comes before a change is applied, so that the new cascade copies states already at
    // zero.
    if (clear_waits_) {
        for (Cascade &c : slots_)
            std::fill(c.states.begin(), c.states.end(), 0.0);
        clear_waits_ = false;
    }
    bool waits = list_waits_ || wanted_bypass_ != bypass_;
    if (!started_) {
        if (waits)
            apply_waiting();
        started_ = true;
    } else if (!fading_ && waits) {
        apply_waiting();
    }
}

// Sends what is not finite out as 0: v - v is 0 exactly when v is finite.
static void finite_only(double *o, long n)
{
    for (long i = 0; i < n; ++i)
        o[i] = o[i] - o[i] == 0.0 ? o[i] : 0.0;
}

void Filter::run_part(const double *const *in, double *const *out, long offset, long n, bool direct)
{
    // fading_ stays set until the end of process, so when a fade ends in an early part, the
    // position tells the later parts to skip the mix and the old cascade.
    bool fading = fading_ && fade_position_ < fade_length_;
    // The input is copied only when the dry signal is heard: the cascades
    // have read all of it before any output is written.
    bool dry_heard = bypass_ || (fading && old_bypass_);
    for (int c = 0; c < channels_; ++c) {
        in_rows_[(size_t)c] = in[c] + offset;
        out_rows_[(size_t)c] = out[c] + offset;
        if (dry_heard) {
            std::copy(in[c] + offset, in[c] + offset + n, dry_rows_[(size_t)c]);
            in_rows_[(size_t)c] = dry_rows_[(size_t)c];
        }
    }
    // With nothing to mix and no out array over another channel's input,
    // the cascade writes straight into the outputs.
    direct = direct && !fading && !bypass_;
    Cascade &now = slots_[current_];
    double *const *wet = direct ? out_rows_.data() : wet_rows_.data();
    run(path_, now.k, now.sections, now.rows.data(), in_rows_.data(), wet, channels_, n);
    if (direct) {
        for (int c = 0; c < channels_; ++c)
            finite_only(out_rows_[(size_t)c], n);
        return;
    }
    double *const *old_wet = wet;
    // When both settings share a slot, the cascade must run only once: a second run would advance
    // its states twice for the same samples.
    if (fading && old_ != current_) {
        Cascade &before = slots_[old_];
        run(path_, before.k, before.sections, before.rows.data(), in_rows_.data(), old_wet_rows_.data(), channels_,
            n);
        old_wet = old_wet_rows_.data();
    }
    long faded = 0;
    if (fading) {
        // A fade may end inside a part. With a length of 441, position 384 and n = 64, 57 samples
        // are mixed and the last 7 come from the new setting alone.
        faded = std::min(n, fade_length_ - fade_position_);
        for (long i = 0; i < faded; ++i)
            weights_[(size_t)i] = fade_weight(fade_position_ + i, fade_length_);
    }
    for (int c = 0; c < channels_; ++c) {
        const double *dry = in_rows_[(size_t)c];
        const double *now_side = bypass_ ? dry : wet[c];
        const double *old_side = old_bypass_ ? dry : old_wet[c];
        double *o = out_rows_[(size_t)c];
        for (long i = 0; i < faded; ++i) {
            double d = now_side[i] - old_side[i];
            d = weights_[(size_t)i] * d;
            o[i] = old_side[i] + d;
        }
        for (long i = faded; i < n; ++i)
            o[i] = now_side[i];
        finite_only(o, n);
    }
    if (fading)
        fade_position_ += faded;
}

// Every bad channel is reset, but only the first is named, and only once per cascade;
// apply_waiting lifts the mark when a new list arrives. channel is written only when the result is
// true.
bool Filter::check_states(Cascade &c, int &channel)
{
    bool report = false;
    for (int ch = 0; ch < channels_; ++ch) {
        double *s = c.rows[(size_t)ch];
        if (finite_row(s, 2 * c.sections)) {
            flush_subnormal(s, 2 * c.sections);
            continue;
        }
        std::fill(s, s + STATES, 0.0);
        if (!c.reported && !report) {
            report = true;
            channel = ch;
        }
    }
    if (report)
        c.reported = true;
    return report;
}

Filter::Blowups Filter::process(const double *const *in, double *const *out, long n)
{
    Blowups blown;
    if (n <= 0)
        return blown;
    begin_vector();
    // Whether an out array lies over another channel's input.
    bool crossed = false;
    // std::less orders pointers into unrelated arrays, for which the plain < promises nothing.
    std::less<const double *> before;
    for (int j = 0; j < channels_ && !crossed; ++j)
        for (int i = 0; i < channels_ && !crossed; ++i)
            crossed = i != j && before(out[j], in[i] + n) && before(in[i], out[j] + n);
    // With a capacity of 64, a vector of 150 runs as 64, 64 and 22 samples.
    for (long offset = 0; offset < n; offset += capacity_)
        run_part(in, out, offset, std::min(capacity_, n - offset), !crossed);

    int channel = 0;
    if (check_states(slots_[current_], channel))
        blown.channel[blown.count++] = channel;
    // The old cascade is checked before the fade is closed below, since old_ is then lost. Two
    // cascades with one report each are what Blowups has room for.
    if (fading_ && old_ != current_ && check_states(slots_[old_], channel))
        blown.channel[blown.count++] = channel;
    if (fading_ && fade_position_ >= fade_length_) {
        fading_ = false;
        old_ = -1;
    }
    return blown;
}

}  // namespace biquads
