// Arbitrary page messages, one a line, to the protocol's reader and the
// session behind it, as a served runner gets them from its pages. After
// each message every box's bank must be sound and everything sent to the
// pages a JSON object with a type; at the end nothing may be left over.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "files.hpp"
#include "hub.hpp"
#include "outbox.hpp"
#include "patchers.hpp"
#include "tavlin.h"

namespace {

fuzz::Scratch *scratch;

// A page that checks what it is sent, through an outbox as a connection
// has one.
struct Page : tavlin_serve::Peer {
    tavlin_serve::Outbox outbox;
    void send(tavlin_serve::Message m) override { outbox.push(std::move(m)); }
    void event(tavlin_serve::Message m) override { outbox.push(std::move(m), true); }
    void paint(int box, tavlin_serve::Message m) override { outbox.paint(box, std::move(m)); }
    void batch_events(bool on) override { outbox.batch_events(on); }
    void drain()
    {
        while (tavlin_serve::Message m = outbox.next()) {
            nlohmann::json j = nlohmann::json::parse(*m, nullptr, false);
            if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string())
                fuzz::fault("a page was sent what is not a message: %.200s", m->c_str());
        }
        if (outbox.bytes() != 0)
            fuzz::fault("an empty outbox counts %zu bytes", outbox.bytes());
    }
};

// Writing images costs the fuzzer its speed and shows nothing of the
// protocol: :paint lines are left out, and so are boxes far larger than a
// screen, which only make each paint slow.
bool skipped(std::string_view message)
{
    tavlin_serve::Request r;
    if (!tavlin_serve::decode(message, r, nullptr))
        return false;
    if (r.type == tavlin_serve::Request::Type::resize)
        return r.width > 2048 || r.height > 2048;
    for (std::string_view word : {":paint", ":size", "patching_rect", "presentation_rect"})
        if (r.text.find(word) != std::string::npos || r.value.find(word) != std::string::npos)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
    scratch = new fuzz::Scratch;
    std::atexit([] { delete scratch; });
    pello::set_plugin_path({scratch->path("plugins").string()});
    // Files the session saves and opens are those of the directory it runs
    // in, as for the runner.
    if (chdir(scratch->path("").c_str()) != 0)
        fuzz::fault("cannot work in %s", scratch->path("").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    long blocks = pello::sysmem_outstanding(), drawing = pello::draw_objects_outstanding();
    pello::set_samplerate(44100);
    std::string_view input(reinterpret_cast<const char *>(data), size);
    {
        tavlin_run::Options options;
        options.echo = false;
        tavlin_run::Session session(options);
        tavlin_serve::Hub hub(session, tavlin_serve::starting_directory());
        Page a, b;
        hub.join(&a);
        hub.join(&b);
        for (int n = 0; n < 64 && !input.empty(); ++n) {
            std::size_t end = input.find('\n');
            std::string_view message = input.substr(0, end);
            input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
            if (skipped(message))
                continue;
            hub.receive(n % 2 ? b : a, message);
            // One page reads as it goes, the other only now and then.
            a.drain();
            if (n % 4 == 3)
                b.drain();
            for (const tavlin_run::Box &box : session.boxes())
                fuzz::check_bank(box.object);
        }
        hub.leave(&a);
        hub.leave(&b);
    }
    scratch->clear();
    if (pello::sysmem_outstanding() != blocks)
        fuzz::fault("%ld blocks from sysmem_newptr not freed", pello::sysmem_outstanding() - blocks);
    if (pello::draw_objects_outstanding() != drawing)
        fuzz::fault("%ld drawing objects not freed", pello::draw_objects_outstanding() - drawing);
    return 0;
}
