// What biquads~ plays when its cascade or bypass changes, when it is
// cleared and when a state overflows, against references built from the
// plain loop, the library cosine and sample positions worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "biquads.hpp"
#include "filter.hpp"

namespace {

using biquads::Coefficients;
using Cascade = std::vector<Coefficients>;
using Signal = std::vector<double>;

const double PI = 3.14159265358979323846;

// The raised cosine as written, from the library's cosine.
double raised_cosine(long j, long length) { return (1 - std::cos(PI * (j + 0.5) / (double)length)) / 2; }

Signal noise(unsigned seed, long n)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> d(0.0, 0.3);
    Signal x((size_t)n);
    for (double &v : x)
        v = d(rng);
    return x;
}

Signal sine(double hz, double rate, long n, double phase = 0)
{
    Signal x((size_t)n);
    for (long t = 0; t < n; ++t)
        x[(size_t)t] = std::cos(2 * PI * hz * (double)t / rate + phase);
    return x;
}

// A cascade run through the plain loop from some sample on, with states
// that can be handed to another.
struct Reference {
    explicit Reference(Cascade cascade) : k(std::move(cascade)) {}
    Cascade k;
    Signal state = Signal(biquads::STATES, 0.0);
    Signal out;  // as long as the input; 0 before `from`

    // Runs over x[from..to).
    void run(const Signal &x, long from, long to)
    {
        out.resize(x.size(), 0.0);
        biquads::run_scalar(k.data(), (int)k.size(), state.data(), x.data() + from, out.data() + from, to - from);
    }
    // Starts with the states that `from` has now, section by section.
    void take_states(const Reference &from)
    {
        size_t kept = 2 * std::min(k.size(), from.k.size());
        std::fill(state.begin(), state.end(), 0.0);
        std::copy(from.state.begin(), from.state.begin() + (long)kept, state.begin());
    }
};

// The filter fed one vector at a time.
struct Player {
    biquads::Filter filter;
    long vector;
    std::vector<Signal> in, out;
    long position = 0;

    Player(std::vector<Signal> signal, double rate, long vector_size)
        : filter((int)signal.size(), rate, vector_size), vector(vector_size), in(std::move(signal))
    {
        for (const Signal &s : in)
            out.emplace_back(s.size(), -1.0);
    }
    // Plays the next `vectors` vectors; returns the channels reported.
    std::vector<int> play(int vectors)
    {
        std::vector<int> reported;
        for (int v = 0; v < vectors; ++v) {
            std::vector<const double *> ins;
            std::vector<double *> outs;
            for (size_t c = 0; c < in.size(); ++c) {
                ins.push_back(in[c].data() + position);
                outs.push_back(out[c].data() + position);
            }
            biquads::Filter::Blowups b = filter.process(ins.data(), outs.data(), vector);
            for (int i = 0; i < b.count; ++i)
                reported.push_back(b.channel[i]);
            position += vector;
        }
        return reported;
    }
    void set(const Cascade &k) { filter.set_cascade(k.data(), (int)k.size()); }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// out[from..to) is exactly want[from..to).
void expect_exact(const Signal &out, const Signal &want, long from, long to, const char *what)
{
    for (long t = from; t < to; ++t)
        if (!same_bits(out[(size_t)t], want[(size_t)t])) {
            ADD_FAILURE() << what << ": sample " << t << " is " << out[(size_t)t] << ", not " << want[(size_t)t];
            return;
        }
}

// out[start..start+length) fades from `from` to `to` with the raised cosine.
void expect_fade(const Signal &out, const Signal &from, const Signal &to, long start, long length, const char *what)
{
    for (long j = 0; j < length; ++j) {
        size_t t = (size_t)(start + j);
        double want = from[t] + raised_cosine(j, length) * (to[t] - from[t]);
        double scale = std::max({1.0, std::fabs(from[t]), std::fabs(to[t])});
        if (!(std::fabs(out[t] - want) <= 1e-15 * scale)) {
            ADD_FAILURE() << what << ": sample " << t << " (fade sample " << j << ") is " << out[t] << ", not " << want;
            return;
        }
    }
}

// Two stable sections of a lowpass and a peak, a single gain, and three
// sections of other shapes: enough for changes between counts of sections.
const Cascade A = {{0.0675, 0.135, 0.0675, -1.1430, 0.4128}, {1.05, -1.8, 0.8, -1.8, 0.85}};
const Cascade B = {{0.8, -1.5, 0.72, -1.5, 0.72}, {0.3, 0.2, 0.1, -0.4, 0.2}, {1.2, -0.3, 0.05, -0.2, 0.03}};
const Cascade C = {{0.5, 0, 0, 0, 0}};
const Cascade D = {{0.9, -1.2, 0.5, -0.9, 0.3}};

}  // namespace

TEST(Fade, IsARaisedCosineOfTenMilliseconds)
{
    for (long length : {1L, 2L, 3L, 441L, 480L, 4410L})
        for (long j = 0; j < length; ++j)
            ASSERT_NEAR(biquads::fade_weight(j, length), raised_cosine(j, length), 3e-16) << j << " of " << length;
    struct Case {
        double rate;
        long samples;
    };
    // Rounded to the nearest sample, at least one; no usable rate counts as 44100.
    const Case cases[] = {{44100, 441}, {48000, 480}, {96000, 960}, {22050, 221}, {149, 1},   {150, 2},
                          {1, 1},       {0, 441},     {-48000, 441}, {NAN, 441},  {INFINITY, 441}};
    for (const Case &c : cases)
        EXPECT_EQ(biquads::fade_length(c.rate), c.samples) << "at " << c.rate;
}

// Before the first vector there is nothing to fade from: the cascade plays
// from its first sample, from zero states.
TEST(Filter, FirstCascadePlaysAtOnce)
{
    Signal x = noise(1, 64 * 4);
    Player p({x}, 48000, 64);
    p.set(C);
    p.set(A);  // the later list replaces the waiting one
    p.play(4);
    Reference a{A};
    a.run(x, 0, 256);
    expect_exact(p.out[0], a.out, 0, 256, "first cascade");
}

// A new list is heard from the next vector, fading in over 480 samples at
// 48 kHz from the states the old cascade had; lists that come during the
// fade wait for the first vector after it, and only the latest is heard.
TEST(Filter, NewCascadeFadesInAndTheLatestWaitingListFollows)
{
    std::vector<Signal> x = {noise(2, 64 * 20), noise(3, 64 * 20)};
    Player p(x, 48000, 64);
    p.set(A);
    p.play(2);
    p.set(B);  // fades in over samples 128..607, which end inside vector 9
    p.play(1);
    p.set(C);  // waits, and is replaced before it is heard
    p.play(2);
    p.set(D);  // starts at 640, the first vector after the fade
    p.play(15);
    for (size_t c = 0; c < x.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        Reference a{A}, b{B}, d{D};
        a.run(x[c], 0, 128);
        b.take_states(a);
        a.run(x[c], 128, 608);
        b.run(x[c], 128, 640);
        d.take_states(b);
        b.run(x[c], 640, 1120);
        d.run(x[c], 640, 1280);
        expect_exact(p.out[c], a.out, 0, 128, "before the change");
        expect_fade(p.out[c], a.out, b.out, 128, 480, "first fade");
        expect_exact(p.out[c], b.out, 608, 640, "between the fades");
        expect_fade(p.out[c], b.out, d.out, 640, 480, "second fade");
        expect_exact(p.out[c], d.out, 1120, 1280, "after the second fade");
    }
}

// Bypass fades to the input and back; the cascade runs on meanwhile, so
// that it comes back as if it had never stopped. A bypass taken back before
// the next vector changes nothing.
TEST(Filter, BypassFadesBothWaysAndTheCascadeRunsOn)
{
    Signal x = noise(4, 64 * 32);
    Player p({x}, 44100, 64);  // fades of 441 samples
    p.set(A);
    p.play(2);
    p.filter.set_bypass(true);
    p.filter.set_bypass(false);
    p.play(2);
    p.filter.set_bypass(true);  // fades out over 256..696
    p.play(12);
    p.filter.set_bypass(false);  // fades back over 1024..1464
    p.play(16);
    Reference a{A};
    a.run(x, 0, 64 * 32);
    expect_exact(p.out[0], a.out, 0, 256, "bypass taken back");
    expect_fade(p.out[0], a.out, x, 256, 441, "into bypass");
    expect_exact(p.out[0], x, 697, 1024, "bypassed");
    expect_fade(p.out[0], x, a.out, 1024, 441, "out of bypass");
    expect_exact(p.out[0], a.out, 1465, 64 * 32, "the cascade again");
}

TEST(Filter, ClearStartsTheStatesAgainAtTheNextVector)
{
    Signal x = noise(5, 64 * 8);
    Player p({x}, 48000, 64);
    p.set(B);
    p.play(3);
    p.filter.clear();
    p.play(5);
    Reference before{B}, after{B};
    before.run(x, 0, 192);
    after.run(x, 192, 512);
    expect_exact(p.out[0], before.out, 0, 192, "before clear");
    expect_exact(p.out[0], after.out, 192, 512, "after clear");
}

// Audio starting again forgets the states and plays a waiting list at once.
TEST(Filter, StartingAgainPlaysFromZeroWithoutAFade)
{
    Signal x = noise(6, 64 * 6);
    Player p({x}, 48000, 64);
    p.set(A);
    p.play(3);
    p.set(B);
    p.filter.start(48000, 64);
    p.play(3);
    Reference b{B};
    b.run(x, 192, 384);
    expect_exact(p.out[0], b.out, 192, 384, "after the start");
}

// A cascade with a double pole at 1.25 overflows again and again; each time
// its states start again from zero, nothing that is not finite comes out,
// and it is reported once, until another list comes.
TEST(Filter, OverflowIsResetAndReportedOncePerCascade)
{
    const Cascade unstable = {{1, 0, 0, -2.5, 1.5625}};
    std::vector<Signal> x = {noise(7, 64 * 600), Signal(64 * 600, 0.0)};
    Player p(x, 48000, 64);
    p.set(unstable);
    std::vector<int> reported = p.play(300);
    ASSERT_EQ(reported, std::vector<int>{0});  // the silent channel never overflows
    long resets = 0;
    for (long t = 0; t < 64 * 300; ++t) {
        ASSERT_TRUE(std::isfinite(p.out[0][(size_t)t])) << t;
        // After a reset the output starts again from the input's size.
        if (t > 0 && std::fabs(p.out[0][(size_t)t]) < 10 && std::fabs(p.out[0][(size_t)t - 1]) > 1e100)
            ++resets;
    }
    EXPECT_GT(resets, 2);
    p.set(unstable);
    EXPECT_EQ(p.play(300), std::vector<int>{0});
}

// A sample that is not finite in the input is not passed on, nor does it
// stay in the states.
TEST(Filter, InputThatIsNotFiniteGoesNoFurther)
{
    Signal x = noise(8, 64 * 4);
    x[70] = NAN;
    Player p({x}, 48000, 64);
    p.set(A);
    std::vector<int> reported = p.play(4);
    EXPECT_EQ(reported, std::vector<int>{0});
    Reference a{A}, after{A};
    a.run(x, 0, 64);
    after.run(x, 128, 256);
    expect_exact(p.out[0], a.out, 0, 64, "before");
    for (long t = 64; t < 128; ++t)
        EXPECT_TRUE(t < 70 ? p.out[0][(size_t)t] != 0 : p.out[0][(size_t)t] == 0) << t;
    expect_exact(p.out[0], after.out, 128, 256, "after the reset");

    Player bypassed({x}, 48000, 64);
    bypassed.filter.set_bypass(true);
    bypassed.play(2);
    EXPECT_EQ(bypassed.out[0][70], 0.0);
    EXPECT_EQ(bypassed.out[0][71], x[71]);
}

// The crossfade takes the step out of a change: the largest jump from one
// sample to the next where the cascade changes stays near the signal's own,
// where switching at once jumps many times further.
TEST(Filter, FadeRemovesTheStepOfAChange)
{
    struct Case {
        const char *what;
        double hz;
        Cascade from, to;
        double step;  // at once, the jump is at least this many times the signal's own
    };
    // A peak of +12 dB at 100 Hz, Q 1, at 48 kHz, from the usual cookbook
    // formulas; and its mirror, -12 dB.
    auto peak = [](double db) {
        double w = 2 * PI * 100 / 48000, amp = std::pow(10, db / 40), alpha = std::sin(w) / 2;
        double a0 = 1 + alpha / amp;
        return Cascade{{(1 + alpha * amp) / a0, -2 * std::cos(w) / a0, (1 - alpha * amp) / a0, -2 * std::cos(w) / a0,
                        (1 - alpha / amp) / a0}};
    };
    const Case cases[] = {
        {"gain 1 to 0.25 on 100 Hz", 100, {{1, 0, 0, 0, 0}}, {{0.25, 0, 0, 0, 0}}, 20},
        {"polarity turned on 1 kHz", 1000, {{1, 0, 0, 0, 0}}, {{-1, 0, 0, 0, 0}}, 10},
        // The states handed over soften this one's step at once.
        {"peak +12 dB to -12 dB on 100 Hz", 100, peak(12), peak(-12), 1.5},
    };
    const long change = 64 * 40, n = 64 * 80;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The change comes at a crest of the sine, where a step is largest.
        Signal x = sine(c.hz, 48000, n, -2 * PI * c.hz * (double)change / 48000);
        Player p({x}, 48000, 64);
        p.set(c.from);
        p.play(40);
        p.set(c.to);
        p.play(40);
        // The same change made at once, with the states handed over.
        Reference from{c.from}, to{c.to};
        from.run(x, 0, change);
        to.take_states(from);
        from.run(x, change, n);
        to.run(x, change, n);
        auto largest_jump = [](const Signal &s, long a, long b) {
            double m = 0;
            for (long t = a + 1; t < b; ++t)
                m = std::max(m, std::fabs(s[(size_t)t] - s[(size_t)t - 1]));
            return m;
        };
        double own = std::max(largest_jump(from.out, change - 1024, change), largest_jump(to.out, n - 1024, n));
        Signal at_once = from.out;
        std::copy(to.out.begin() + change, to.out.end(), at_once.begin() + change);
        double stepped = largest_jump(at_once, change - 64, change + 64);
        double faded = largest_jump(p.out[0], change - 64, change + 480 + 64);
        std::printf("%s: the signal's own largest jump %.4f, at once %.4f, with the fade %.4f\n", c.what, own,
                    stepped, faded);
        EXPECT_GT(stepped, c.step * own);
        EXPECT_LT(faded, 1.25 * own);
    }
}

// The host may hand the box an out array that is another channel's in
// array (or its own): what comes out is the same as from separate arrays,
// while filtering, fading and bypassed.
TEST(Filter, OutputsOverInputsChangeNothing)
{
    const long vector = 64, vectors = 24;
    std::vector<Signal> x = {noise(9, vector * vectors), noise(10, vector * vectors), noise(11, vector * vectors)};
    // Channel c's output lands where channel c + shift's input was: over
    // another channel's, or over its own.
    for (int shift : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        Player apart(x, 48000, vector);
        biquads::Filter shared(3, 48000, vector);
        std::vector<Signal> y(3, Signal(vector * vectors));
        for (long v = 0; v < vectors; ++v) {
            if (v == 2) {
                apart.set(A);
                shared.set_cascade(A.data(), (int)A.size());
            }
            if (v == 8) {
                apart.filter.set_bypass(true);
                shared.set_bypass(true);
            }
            if (v == 18) {
                apart.filter.set_bypass(false);
                shared.set_bypass(false);
            }
            apart.play(1);
            std::vector<Signal> buffers;
            for (int c = 0; c < 3; ++c)
                buffers.emplace_back(x[c].begin() + v * vector, x[c].begin() + (v + 1) * vector);
            const double *ins[3];
            double *outs[3];
            for (int c = 0; c < 3; ++c) {
                ins[c] = buffers[c].data();
                outs[c] = buffers[(c + shift) % 3].data();
            }
            shared.process(ins, outs, vector);
            for (int c = 0; c < 3; ++c)
                std::copy(outs[c], outs[c] + vector, y[c].begin() + v * vector);
        }
        for (int c = 0; c < 3; ++c)
            expect_exact(y[c], apart.out[c], 0, vector * vectors, "an output over an input");
    }
}

// After a loud second, a -12 dB peak at 20 Hz, Q 50, decays in silence
// into the subnormal range, where rounding alone would hold its states for
// ever. At the end of each vector a subnormal state becomes zero, so the
// output is that of the plain loop with that rule, bit for bit, on every
// path and in both of the paths' pipelines (four channels side by side and
// one left over), and ends exactly 0: with no input, a vector of zeros out
// means both states are zero.
TEST(Filter, SubnormalStatesBecomeZeroAtTheEndOfAVector)
{
    const double w = 2 * PI * 20 / 48000, amp = std::pow(10, -12.0 / 40), alpha = std::sin(w) / (2 * 50);
    const double a0 = 1 + alpha / amp;
    const Cascade peak = {{(1 + alpha * amp) / a0, -2 * std::cos(w) / a0, (1 - alpha * amp) / a0,
                           -2 * std::cos(w) / a0, (1 - alpha / amp) / a0}};
    const int channels = 5;
    const long vector = 64, loud = 48000 / vector, silent = 290 * 48000 / vector;
    std::vector<Signal> x;
    for (int c = 0; c < channels; ++c)
        x.push_back(noise(20 + (unsigned)c, loud * vector));
    const Signal quiet((size_t)vector, 0.0);
    auto subnormal = [](double v) { return std::fpclassify(v) == FP_SUBNORMAL; };

    // The three paths side by side, each against the plain loop with the
    // rule; and channel 0 through the plain loop without it.
    std::vector<biquads::Path> paths;
    std::vector<std::unique_ptr<biquads::Filter>> filters;
    for (biquads::Path path : {biquads::Path::scalar, biquads::Path::generic, biquads::Path::avx2})
        if (biquads::path_available(path)) {
            paths.push_back(path);
            filters.push_back(std::make_unique<biquads::Filter>(channels, 48000, vector));
            filters.back()->set_path(path);
            filters.back()->set_cascade(peak.data(), 1);
        }
    std::vector<Signal> flushed(channels, Signal(2, 0.0));
    Signal kept(2, 0.0), unflushed((size_t)vector);
    std::vector<Signal> out(channels, Signal((size_t)vector)), want = out;
    long first_zero = -1;
    for (long v = 0; v < loud + silent; ++v) {
        const double *ins[channels];
        double *outs[channels];
        bool zero = true;
        for (int c = 0; c < channels; ++c) {
            ins[c] = v < loud ? x[c].data() + v * vector : quiet.data();
            outs[c] = out[c].data();
            biquads::run_scalar(peak.data(), 1, flushed[c].data(), ins[c], want[c].data(), vector);
            for (double &s : flushed[c])
                s = subnormal(s) ? 0.0 : s;
            zero = zero && std::memcmp(want[c].data(), quiet.data(), sizeof(double) * (size_t)vector) == 0;
        }
        biquads::run_scalar(peak.data(), 1, kept.data(), ins[0], unflushed.data(), vector);
        for (size_t p = 0; p < filters.size(); ++p) {
            filters[p]->process(ins, outs, vector);
            for (int c = 0; c < channels; ++c)
                if (std::memcmp(out[c].data(), want[c].data(), sizeof(double) * (size_t)vector) != 0) {
                    expect_exact(out[c], want[c], 0, vector, "a vector");
                    FAIL() << "path " << (int)paths[p] << ", channel " << c << ", vector " << v;
                }
        }
        if (zero && first_zero < 0 && v >= loud)
            first_zero = v;
    }
    EXPECT_TRUE(subnormal(kept[0]) && subnormal(kept[1])) << kept[0] << " " << kept[1];
    EXPECT_TRUE(subnormal(unflushed.back())) << unflushed.back();
    ASSERT_GE(first_zero, 0) << "the output never became 0";
    std::printf("exactly 0 from %.1f s of silence on, on %zu paths\n", (double)((first_zero - loud) * vector) / 48000,
                paths.size());
}
