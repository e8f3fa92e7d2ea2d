// The host's audio chain, without a filter in it: a row of boxes whose
// perform routine copies its inlet to its outlet, run a vector at a time
// through pello::run_audio. What it costs is the host's own work per box and
// vector (silencing the inlet buffer, adding the cord in, calling the
// routine). Items are samples through the whole row.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "pello/host.hpp"

namespace {

struct t_copy {
    t_box box;
    t_outlet *out;
};

t_class *copy_class;

void *copy_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_copy *>(object_alloc(copy_class));
    jbox_new(&x->box, 0, 0, nullptr);
    z_jbox_dsp_setup(&x->box, 1);
    x->out = signalout(&x->box.ob);
    jbox_ready(&x->box);
    return x;
}

void copy_free(t_copy *x)
{
    z_jbox_dsp_free(&x->box);
    jbox_free(&x->box);
}

void copy_perform(t_object *, t_object *, double **ins, long, double **outs, long, long frames, long, void *)
{
    for (long k = 0; k < frames; ++k)
        outs[0][k] = ins[0][k];
}

void copy_dsp64(t_copy *x, t_object *chain, short *, double, long, long)
{
    dsp_add64(chain, &x->box.ob, &copy_perform, 0, nullptr);
}

void copy_main(void *)
{
    copy_class = class_new("benchcopy~", reinterpret_cast<method>(&copy_new), reinterpret_cast<method>(&copy_free),
                           sizeof(t_copy), nullptr, ARG_MESSAGE, 0);
    jbox_initclass(copy_class, 0);
    class_dspinitjbox(copy_class);
    class_addmethod(copy_class, reinterpret_cast<method>(&copy_dsp64), "dsp64", ARG_PRIVATE, 0);
    class_register(gensym("box"), copy_class);
}

// Arguments: boxes in the row, samples a call.
void BM_ChainOfCopies(benchmark::State &state)
{
    if (!copy_class)
        pello::register_static_module("benchcopy~", &copy_main);
    pello::set_event_sink(nullptr);
    const long boxes = state.range(0);
    const long frames = state.range(1);
    std::vector<t_object *> row;
    for (long i = 0; i < boxes; ++i) {
        row.push_back(pello::new_box("benchcopy~", {}));
        if (i > 0)
            pello::connect(row[i - 1], 0, row[i], 0);
    }
    std::vector<double> in(static_cast<size_t>(frames), 0.25), out(static_cast<size_t>(frames));
    const double *ins[] = {in.data()};
    double *outs[] = {out.data()};
    pello::start_audio(48000);
    for (auto _ : state) {
        // The samples go in and out at the last box, after the silence the
        // boxes before it pass along; every box does its work all the same.
        bool ok = pello::run_audio(row.back(), ins, outs, frames);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    pello::stop_audio();
    state.SetItemsProcessed(state.iterations() * frames);
    for (t_object *b : row)
        pello::free_box(b);
}

BENCHMARK(BM_ChainOfCopies)->Args({1, 64})->Args({8, 64})->Args({8, 4096})->Args({64, 4096});

}  // namespace
