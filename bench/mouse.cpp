// Speed of one drag event end to end on a 1024 x 512 box with 24 sections
// in use: the host paints what the last event asked for, then the drag
// moves the section, runs the update step and sends every outlet (nothing
// connected) and asks for the next paint.
#include <benchmark/benchmark.h>

#include "box.hpp"

namespace {

void BM_DragEvent(benchmark::State &state)
{
    t_tavlin *x = bench::new_box(TAVLIN_SECTIONS);
    t_object *box = &x->box.ob;
    pello::resize_box(box, 1024, 512);
    // Section 0 at 40 Hz has its frequency line at x = 97 on this plot.
    pello::paint_if_due(box);
    double x0 = (double)(long)tavlin_freq_to_x(x, x->bank[0].freq);
    pello::mouse_event(box, pello::MouseEvent::down, x0, 200);
    pello::mouse_event(box, pello::MouseEvent::drag, x0, 200);
    double step = 0;
    for (auto _ : state) {
        step = step < 400 ? step + 1 : 0;
        pello::mouse_event(box, pello::MouseEvent::drag, x0 + step, 200 - step / 4);
    }
    pello::mouse_event(box, pello::MouseEvent::up, x0, 200);
    state.counters["freq"] = x->bank[0].freq;
    pello::free_box(box);
}
BENCHMARK(BM_DragEvent)->Unit(benchmark::kMillisecond);

}  // namespace
