/*
 * Drives one tavlin~ object through the host for a test: text is parsed into atoms and sent as
 * messages or attribute values, and what the object emits gathers in events through the host's
 * sink. The constructor registers the class and sets the sample rate before making the object.
 */
#include "box.hpp"

#include <gtest/gtest.h>

#include "soundness.h"

void register_tavlin()
{
    static bool done = false;
    if (!done) {
        pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
        done = true;
    }
}

std::vector<t_atom> atoms(const std::string &text)
{
    std::vector<t_atom> out;
    std::string error;
    // Not fatal: the test is marked failed but carries on with whatever out holds.
    if (!pello::parse_atoms(text, out, &error))
        ADD_FAILURE() << "bad atoms '" << text << "': " << error;
    return out;
}

Box::Box(const std::string &args, double samplerate)
{
    register_tavlin();
    pello::set_samplerate(samplerate);
    pello::set_event_sink([this](const pello::Event &e) { events.push_back(e); });
    std::vector<t_atom> a = atoms(args);
    std::string error;
    x = reinterpret_cast<t_tavlin *>(pello::new_box("tavlin~", a, &error));
    if (!x)
        throw std::runtime_error("could not make tavlin~: " + error);
    events.clear();
}

// Whatever a test did to the box, its bank must be sound at the end.
Box::~Box()
{
    char why[256];
    if (check_at_end && !tavlin_bank_sound(x, why, sizeof why))
        ADD_FAILURE() << "the bank is not sound at the end of the test: " << why;
    // Comes after the soundness check, which reads x, and before the sink is cleared, as events
    // can still take whatever freeing emits.
    pello::free_box(ob());
    pello::set_event_sink(nullptr);
}

bool Box::send(const std::string &line, long inlet)
{
    std::vector<t_atom> a = atoms(line);
    if (a.empty())
        return false;
    t_common_symbols *c = common_symbols_gettable();
    t_symbol *sel;
    // A leading symbol becomes the selector and leaves the arguments: "freq 1000" sends freq with
    // one atom, while "1 2 3" keeps all three under list.
    if (a[0].type == ATOM_SYM) {
        sel = a[0].w.w_sym;
        a.erase(a.begin());
    } else if (a.size() > 1) {
        sel = c->sym_list;
    } else {
        sel = a[0].type == ATOM_LONG ? c->sym_int : c->sym_float;
    }
    return pello::send(ob(), inlet, sel, a);
}

bool Box::set(const std::string &name, const std::string &values)
{
    return pello::attr_set(ob(), gensym(name.c_str()), atoms(values));
}

std::vector<t_atom> Box::get(const std::string &name)
{
    auto v = pello::attr_get(ob(), gensym(name.c_str()));
    return v ? *v : std::vector<t_atom>{};
}

std::vector<pello::Event> Box::take()
{
    std::vector<pello::Event> out;
    out.swap(events);
    return out;
}

std::vector<std::string> Box::outputs()
{
    std::vector<std::string> out;
    // Emptying the store here also discards the events that are not outlet output.
    for (const pello::Event &e : take())
        if (e.kind == pello::Event::Kind::outlet)
            out.push_back(std::to_string(e.outlet) + " " + e.selector->name + " " + pello::format_atoms(e.atoms));
    return out;
}
