// A tavlin~ box made through the real host for the benchmarks, with the
// class registered once as loading the plug-in would, at 44100 Hz and with
// no event sink (the outlets cost what they cost with nothing connected).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pello/host.hpp"
#include "tavlin.h"

namespace bench {

// The class, registered once as loading the plug-in would.
inline void register_class()
{
    static bool registered = false;
    if (!registered) {
        pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
        registered = true;
    }
}

// Null, with the reason on standard error, when the box cannot be made.
inline t_tavlin *new_box(int sections)
{
    register_class();
    pello::set_samplerate(44100);
    pello::set_event_sink(nullptr);
    std::vector<t_atom> args;
    std::string error;
    t_object *box = pello::new_box("tavlin~", args, &error);
    if (!box) {
        std::fprintf(stderr, "cannot make tavlin~: %s\n", error.c_str());
        return nullptr;
    }
    t_tavlin *x = reinterpret_cast<t_tavlin *>(box);
    tavlin_set_nfilters(x, sections, 0);
    return x;
}

}  // namespace bench
