// Speed of the served session's drag: one page's mouse message read,
// handed to the box, and the box's news (events, inspector, paint) written
// for two pages, against the same drag without a server (BM_DragEvent);
// and the parts: writing a paint, and the inspector's list.
#include <benchmark/benchmark.h>

#include "box.hpp"
#include "hub.hpp"
#include "files.hpp"

namespace {

// A page that counts what it is sent and keeps none of it, so the timings hold no transport. Only
// paints have their bytes summed.
struct Sink : tavlin_serve::Peer {
    std::size_t paints = 0, paint_bytes = 0, messages = 0;
    void send(tavlin_serve::Message) override { ++messages; }
    void event(tavlin_serve::Message) override { ++messages; }
    void batch_events(bool) override {}
    void paint(int, tavlin_serve::Message m) override
    {
        ++paints;
        paint_bytes += m->size();
    }
};

// The hub is built from the session and the session from the options, so these three members must
// stay declared in this order.
struct Served {
    tavlin_run::Options options = [] {
        tavlin_run::Options o;
        o.echo = false;
        return o;
    }();
    tavlin_run::Session session{options};
    tavlin_serve::Hub hub{session, tavlin_serve::starting_directory()};
    Sink a, b;
    t_tavlin *x = nullptr;
    Served()
    {
        bench::register_class();
        pello::set_samplerate(44100);
        tavlin_run::run_line(session, ":new tavlin~ @nfilters 24");
        tavlin_run::run_line(session, ":size 1024 512");
        // Borrowed from the session, which holds the box; the benchmarks therefore never free it
        // themselves.
        x = reinterpret_cast<t_tavlin *>(session.boxes().front().object);
        hub.join(&a);
        hub.join(&b);
        hub.settle();
    }
    void mouse(const char *event, double px, double py)
    {
        // Room to spare: 45 fixed characters, an event name of up to four and two numbers of up to
        // 24 make 97 and the terminator. Seventeen digits carry a double through text unchanged.
        char text[160];
        std::snprintf(text, sizeof text, R"({"type":"mouse","box":1,"event":"%s","x":%.17g,"y":%.17g})", event, px, py);
        hub.receive(a, text);
    }
};

void BM_ServedDragEvent(benchmark::State &state)
{
    Served s;
    double x0 = (double)(long)tavlin_freq_to_x(s.x, s.x->bank[0].freq);
    s.mouse("down", x0, 200);
    s.mouse("drag", x0, 200);
    // Taken after the press and a first drag, so that the averages below leave out what the setup
    // sent.
    std::size_t paints = s.a.paints, bytes = s.a.paint_bytes;
    double step = 0;
    for (auto _ : state) {
        // Runs 1 to 400, then back to 0, so no two messages in a row name the same point. At step
        // 400 the mouse is at x0 + 400 and y = 200 - 100 = 100.
        step = step < 400 ? step + 1 : 0;
        s.mouse("drag", x0 + step, 200 - step / 4);
    }
    state.counters["bytes_per_paint"] =
        s.a.paints > paints ? double(s.a.paint_bytes - bytes) / double(s.a.paints - paints) : 0;
    state.counters["paints_per_event"] = double(s.a.paints - paints) / double(state.iterations());
    s.mouse("up", x0, 200);
}
BENCHMARK(BM_ServedDragEvent)->Unit(benchmark::kMillisecond);

void BM_WritePaint(benchmark::State &state)
{
    Served s;
    t_object *box = s.session.boxes().front().object;
    // The box's last paint, encoded anew in each iteration: the drawing itself is not timed.
    const std::vector<pello::DrawCall> &calls = pello::last_paint(box);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = tavlin_serve::encode_paint(1, 1, 1024, 512, calls);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["calls"] = double(calls.size());
}
BENCHMARK(BM_WritePaint)->Unit(benchmark::kMicrosecond);

void BM_InspectorList(benchmark::State &state)
{
    Served s;
    t_object *box = s.session.boxes().front().object;
    for (auto _ : state) {
        // Place and attributes are gathered inside the loop, so the time covers asking the box as
        // well as writing the text.
        tavlin_serve::BoxPlace place{pello::box_rect(box), pello::inlet_count(box), pello::outlet_count(box), {}};
        std::string text = tavlin_serve::encode_box(1, "tavlin~", place, 1, pello::inspect(box));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_InspectorList)->Unit(benchmark::kMicrosecond);

}  // namespace
