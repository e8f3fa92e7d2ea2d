// A fresh tavlin~ box made through the real host, with the events it
// causes collected, for the object's tests.
#pragma once

#include <string>
#include <vector>

#include "pello/host.hpp"
#include "tavlin.h"

struct Box {
    t_tavlin *x = nullptr;
    std::vector<pello::Event> events;
    // At the end the bank must be sound (soundness.h); a test that writes
    // the record directly, into a state no message makes, turns this off.
    bool check_at_end = true;

    // args is a creation line in the host's text form, e.g. "@nfilters 3".
    explicit Box(const std::string &args = "", double samplerate = 44100);
    ~Box();
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    t_object *ob() const { return &x->box.ob; }
    t_filtersection &section(int i) { return x->bank[i]; }

    // A message line in the host's text form ("freq 1000", "3.", "1 2 3")
    // into an inlet. Returns false when nothing takes it.
    bool send(const std::string &line, long inlet = 0);
    // Sets an attribute from text, as the inspector does.
    bool set(const std::string &name, const std::string &values);
    std::vector<t_atom> get(const std::string &name);

    // The events collected since the last call, and forget them.
    std::vector<pello::Event> take();
    // Only the outlet events, as "N int V" / "N float V" / "N list ..." lines.
    std::vector<std::string> outputs();
};

// Registers the class once per process, as loading the plug-in would.
void register_tavlin();

std::vector<t_atom> atoms(const std::string &text);
