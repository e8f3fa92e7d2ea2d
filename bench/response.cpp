// Speed of the response of a 24-section cascade at 1024 and 8192
// frequencies: the batch evaluation, and the exact one called per frequency.
#include <benchmark/benchmark.h>

#include <vector>

#include "cascade.hpp"

namespace {

// Every iteration passes the whole frequency list in one call over sections 0 to TAVLIN_SECTIONS -
// 1. BM_ResponsePerFrequency covers the same span, so their rates per item compare directly.
void BM_ResponseBatch(benchmark::State &state)
{
    t_tavlin *x = bench::make_cascade();
    if (!x) {
        // SkipWithError only records the failure and does not leave the function; the return keeps
        // the null x from being used below.
        state.SkipWithError("cannot make the cascade");
        return;
    }
    // Made before the loop, so the allocations are not timed. The call gets raw pointers and one
    // count, so mag and phase must be as long as w.
    std::vector<double> w = bench::frequencies(state.range(0)), mag(w.size()), phase(w.size());
    for (auto _ : state) {
        tavlin_cascade_response_many(x, 0, TAVLIN_SECTIONS - 1, w.data(), (long)w.size(), mag.data(), phase.data());
        benchmark::DoNotOptimize(mag.data());
        benchmark::DoNotOptimize(phase.data());
        benchmark::ClobberMemory();
    }
    // One item is one frequency: ten iterations at 1024 count 10240 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_ResponseBatch)->ArgName("freqs")->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_ResponsePerFrequency(benchmark::State &state)
{
    t_tavlin *x = bench::make_cascade();
    if (!x) {
        state.SkipWithError("cannot make the cascade");
        return;
    }
    std::vector<double> w = bench::frequencies(state.range(0)), mag(w.size()), phase(w.size());
    for (auto _ : state) {
        for (size_t i = 0; i < w.size(); ++i) {
            // Both results go into arrays like the batch's, so that the two benchmarks store the
            // same output.
            t_response r = tavlin_cascade_response(x, 0, TAVLIN_SECTIONS - 1, w[i]);
            mag[i] = r.magnitude;
            phase[i] = r.phase;
        }
        benchmark::DoNotOptimize(mag.data());
        benchmark::DoNotOptimize(phase.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_ResponsePerFrequency)->ArgName("freqs")->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace
