// Speed of a whole paint of 24 sections with one focused, at three box
// sizes: the object's drawing into the host's canvas and recording, and,
// separately, writing the picture out as a PNG.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "box.hpp"

namespace {

t_tavlin *make_box(double width, double height)
{
    t_tavlin *x = bench::new_box(TAVLIN_SECTIONS);
    tavlin_selectfilt(x, 5);
    pello::resize_box(&x->box.ob, width, height);
    return x;
}

void BM_Paint(benchmark::State &state)
{
    t_tavlin *x = make_box((double)state.range(0), (double)state.range(1));
    for (auto _ : state) {
        jbox_redraw(&x->box);
        pello::paint_if_due(&x->box.ob);
    }
    state.counters["calls"] = (double)pello::last_paint(&x->box.ob).size();
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_Paint)->ArgNames({"w", "h"})->Args({256, 128})->Args({1024, 512})->Args({8192, 4096})
    ->Unit(benchmark::kMillisecond);

// The phase display draws the phase and evaluates the magnitude beside it,
// for the peak gain the box publishes.
void BM_PaintPhase(benchmark::State &state)
{
    t_tavlin *x = make_box((double)state.range(0), (double)state.range(1));
    x->phasespect = 1;
    for (auto _ : state) {
        jbox_redraw(&x->box);
        pello::paint_if_due(&x->box.ob);
    }
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_PaintPhase)->ArgNames({"w", "h"})->Args({256, 128})->Args({1024, 512})->Unit(benchmark::kMillisecond);

void BM_PaintToPng(benchmark::State &state)
{
    t_tavlin *x = make_box((double)state.range(0), (double)state.range(1));
    auto file = std::filesystem::temp_directory_path() / ("tavlin-bench-" + std::to_string(getpid()) + ".png");
    for (auto _ : state) {
        jbox_redraw(&x->box);
        if (!pello::paint_box(&x->box.ob, file.string()))
            state.SkipWithError("could not write the picture");
    }
    std::filesystem::remove(file);
    pello::free_box(&x->box.ob);
}
BENCHMARK(BM_PaintToPng)->ArgNames({"w", "h"})->Args({256, 128})->Args({1024, 512})->Args({8192, 4096})
    ->Unit(benchmark::kMillisecond);

}  // namespace
