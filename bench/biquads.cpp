// biquads~'s cascade over the benchmark's 24 sections: each path over
// vectors of 64 samples (and of 4096) for 1, 2 and 8 channels, and the box's whole
// filter (copies, output check and all) on the fastest path. Items are
// samples of one channel, so items per second are samples per second times
// channels.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "biquads.hpp"
#include "cascade_bench.hpp"
#include "filter.hpp"

namespace {

const long VECTOR = 64;
const long LONG_VECTOR = 4096;

struct Signals {
    std::vector<std::vector<double>> in, out, state;
    std::vector<const double *> ins;
    std::vector<double *> outs, states;
    explicit Signals(int channels, long frames = VECTOR)
    {
        std::mt19937_64 rng(1);
        std::normal_distribution<double> noise(0.0, 1.0);
        for (int c = 0; c < channels; ++c) {
            in.emplace_back(frames);
            for (double &v : in.back())
                v = noise(rng);
            out.emplace_back(frames);
            state.emplace_back(biquads::STATES, 0.0);
        }
        for (int c = 0; c < channels; ++c) {
            ins.push_back(in[c].data());
            outs.push_back(out[c].data());
            states.push_back(state[c].data());
        }
    }
};

void BM_Cascade(benchmark::State &st, biquads::Path path)
{
    if (!biquads::path_available(path)) {
        st.SkipWithError("this processor cannot run the path");
        return;
    }
    static const std::vector<biquads::Coefficients> k = bench::cascade_coefficients();
    int channels = (int)st.range(0);
    long frames = st.range(1);
    Signals s(channels, frames);
    for (auto _ : st) {
        biquads::run(path, k.data(), (int)k.size(), s.states.data(), s.ins.data(), s.outs.data(), channels, frames);
        benchmark::DoNotOptimize(s.out[0][0]);
    }
    st.SetItemsProcessed(st.iterations() * frames * channels);
}

void BM_Filter(benchmark::State &st)
{
    static const std::vector<biquads::Coefficients> k = bench::cascade_coefficients();
    int channels = (int)st.range(0);
    Signals s(channels);
    biquads::Filter f(channels, 48000, VECTOR);
    f.set_cascade(k.data(), (int)k.size());
    for (auto _ : st) {
        f.process(s.ins.data(), s.outs.data(), VECTOR);
        benchmark::DoNotOptimize(s.out[0][0]);
    }
    st.SetItemsProcessed(st.iterations() * VECTOR * channels);
}

// A peak of -12 dB at 20 Hz, Q 50, at 48 kHz, from the cookbook formulas:
// poles so close to the unit circle that after a loud part its states take
// some five minutes of silence to decay into the subnormal range.
biquads::Coefficients slow_peak()
{
    const double w = 2 * 3.141592653589793 * 20 / 48000, amp = std::pow(10, -12.0 / 40), alpha = std::sin(w) / 100;
    const double a0 = 1 + alpha / amp;
    return {(1 + alpha * amp) / a0, -2 * std::cos(w) / a0, (1 - alpha * amp) / a0, -2 * std::cos(w) / a0,
            (1 - alpha / amp) / a0};
}

// The box's filter on the slow peak in vectors of 64: with range 0, over
// a second of loud noise again and again; with range 1, over the silence
// that follows a loud second once the states have decayed as far as they
// go (twenty minutes of it, played once before the timing). The silent
// tail should cost no more than the loud part. The counter "subnormal" is
// the share of the last vector's output that was subnormal.
void BM_SilentTail(benchmark::State &st)
{
    const bool silent = st.range(0) == 1;
    const long second = 48000 / VECTOR * VECTOR;
    const biquads::Coefficients k = slow_peak();
    Signals loud(1, second);
    std::vector<double> quiet((size_t)VECTOR, 0.0), out((size_t)VECTOR);
    const double *in = quiet.data();
    double *o = out.data();
    biquads::Filter f(1, 48000, VECTOR);
    f.set_cascade(&k, 1);
    for (long t = 0; t < second; t += VECTOR) {
        in = loud.in[0].data() + t;
        f.process(&in, &o, VECTOR);
    }
    in = quiet.data();
    if (silent)
        for (long t = 0; t < 20 * 60 * 48000L; t += VECTOR)
            f.process(&in, &o, VECTOR);
    long t = 0;
    for (auto _ : st) {
        in = silent ? quiet.data() : loud.in[0].data() + t;
        f.process(&in, &o, VECTOR);
        benchmark::DoNotOptimize(out[0]);
        t = (t + VECTOR) % second;
    }
    long subnormal = 0;
    for (double v : out)
        subnormal += std::fpclassify(v) == FP_SUBNORMAL;
    st.counters["subnormal"] = (double)subnormal / VECTOR;
    st.SetItemsProcessed(st.iterations() * VECTOR);
}

}  // namespace

// Channels, and samples a call: the host's vector, and a long one that
// shows what the pipeline's start and end cost at each call.
#define SHAPES ArgsProduct({{1, 2, 8}, {1, 8, VECTOR, LONG_VECTOR}})
BENCHMARK_CAPTURE(BM_Cascade, scalar, biquads::Path::scalar)->SHAPES;
BENCHMARK_CAPTURE(BM_Cascade, generic, biquads::Path::generic)->SHAPES;
BENCHMARK_CAPTURE(BM_Cascade, avx2, biquads::Path::avx2)->SHAPES;
BENCHMARK(BM_Filter)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_SilentTail)->ArgName("silent")->Arg(0)->Arg(1);
