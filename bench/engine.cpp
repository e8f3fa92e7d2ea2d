// Speed of the designs and of the update step over a full bank.
#include <benchmark/benchmark.h>

#include "box.hpp"

namespace {

// Times tavlin_design alone: the mode and analog flag come from the arguments, and
// tavlin_clamp_and_derive runs once, before the timed loop.
void BM_Design(benchmark::State &state)
{
    t_tavlin *x = bench::new_box(1);
    t_filtersection &s = x->bank[0];
    s.mode = (int32_t)state.range(0);
    s.analog = (int32_t)state.range(1);
    s.gain = 2;
    tavlin_clamp_and_derive(x, &s, 1000);
    for (auto _ : state) {
        tavlin_design(&s);
        benchmark::DoNotOptimize(s.a0);
    }
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_Design)->ArgNames({"mode", "analog"})
    ->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({3, 1})->Args({4, 0})->Args({5, 0})
    ->Args({5, 1})->Args({6, 0})->Args({7, 0})->Args({8, 0})->Args({9, 0});

void BM_UpdateBank(benchmark::State &state)
{
    t_tavlin *x = bench::new_box(24);
    // Modes cycle through 1 to 9: section 8 gets 9, section 9 starts again at 1, section 23 ends
    // on 6.
    for (int i = 0; i < 24; ++i)
        x->bank[i].mode = 1 + i % 9;
    pello::set_event_sink(nullptr);
    for (auto _ : state)
        tavlin_update(x, -1, 1, 1);
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_UpdateBank);

}  // namespace

// Defines main, so this cannot link with the compare programs, which define their own.
BENCHMARK_MAIN();
