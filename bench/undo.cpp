// Speed of taking back one step that changed all 24 sections of a box, and
// of doing it again: the host compares the box's saved attributes with the
// kept ones and hands it the kept bank, which the box sends (nothing
// connected). Each iteration is one undo and one redo, so one undo costs
// about half an iteration.
#include <string>

#include <benchmark/benchmark.h>

#include "box.hpp"

namespace {

void BM_UndoRedo24Sections(benchmark::State &state)
{
    t_tavlin *x = bench::new_box(TAVLIN_SECTIONS);
    t_object *box = &x->box.ob;
    pello::enable_undo(true);
    {
        pello::Action step(box);
        for (long n = 0; n < TAVLIN_SECTIONS; ++n) {
            t_atom a[4] = {pello::long_atom(n), pello::float_atom(100.0 + 700.1 * n), pello::float_atom(1.5),
                           pello::float_atom(2.25)};
            pello::send(box, 0, gensym("params"), a);
        }
    }
    if (pello::undo_steps() != 1) {
        state.SkipWithError("the change was not one step");
        return;
    }
    for (auto _ : state) {
        pello::undo();
        pello::redo();
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["freq23"] = x->bank[23].freq;
    pello::enable_undo(false);
    pello::free_box(box);
}
BENCHMARK(BM_UndoRedo24Sections)->Unit(benchmark::kMicrosecond);

}  // namespace
