// Planning an import: each filter read becomes the box type whose design
// equals its cookbook biquad, or, where the box cannot hold it (a frequency
// beyond its ceiling, a gain beyond its limits, a slope its shelves
// refuse), a display section holding the exact coefficients; then the plan
// is sent to the box as messages.
#include <algorithm>
#include <cmath>

#include "profile_parts.hpp"

namespace tavlin_profile {

// ---- the box through the host --------------------------------------------------

Quiet::Quiet(const pello::EventSink &after) : after_(after)
{
    pello::set_event_sink([this](const pello::Event &e) {
        if (e.kind == pello::Event::Kind::outlet)
            events.push_back(e);
    });
}

Quiet::~Quiet() { pello::set_event_sink(after_); }

Unplugged::Unplugged(t_object *box) : cords_(pello::cords(box))
{
    for (const pello::Cord &c : cords_)
        pello::disconnect(c.from, c.outlet, c.to, c.inlet);
}

Unplugged::~Unplugged()
{
    for (const pello::Cord &c : cords_)
        pello::connect(c.from, c.outlet, c.to, c.inlet);
}

void send(t_object *box, long inlet, const char *selector, std::vector<t_atom> atoms)
{
    pello::send(box, inlet, gensym(selector), atoms);
}

std::vector<double> last_coefficients(const Quiet &q, t_object *box)
{
    for (auto e = q.events.rbegin(); e != q.events.rend(); ++e)
        if (e->box == box && e->outlet == 0) {
            std::vector<double> out;
            for (const t_atom &a : e->atoms)
                out.push_back(atom_getfloat(&a));
            return out;
        }
    return {};
}

bool agree(const Coefficients &a, const double *b)
{
    for (int i = 0; i < 5; ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-12 * std::max(1.0, std::fabs(a[i]))))
            return false;
    return true;
}

namespace {

std::vector<t_atom> setfilter_record(int index, const Section &s)
{
    std::vector<t_atom> r = {pello::long_atom(index),    pello::long_atom(s.mode),       pello::long_atom(s.gainmode),
                             pello::long_atom(s.analog), pello::long_atom(s.displaydot), pello::float_atom(s.freq),
                             pello::float_atom(s.gain),  pello::float_atom(s.q)};
    // No constraints: the section must hold the profile's values as given.
    for (int i = 0; i < 6; ++i)
        r.push_back(pello::float_atom(0));
    return r;
}

// The Q a designed filter has at the rate: a bandwidth in octaves becomes
// one here. Throws where the rate has no sound design.
double design_q(const Filter &f, double rate)
{
    // From half the rate up, the cookbook's poles leave the unit circle.
    if (!(f.freq > 0 && f.freq < rate / 2))
        throw Error{"designed at " + with_digits(f.freq, 7) + " Hz, not below half the rate (" +
                        shortest(rate / 2) + " Hz)"};
    if (!(f.bw_oct > 0))
        return f.q;
    // The cookbook's digital bandwidth: 1/(2Q) = sinh(ln 2 / 2 * BW * w / sin w).
    double w = 2 * pi * f.freq / rate;
    double q = 1 / (2 * std::sinh(std::log(2.0) / 2 * f.bw_oct * w / std::sin(w)));
    if (!(q > 0) || !std::isfinite(q))
        throw Error{"BW Oct " + shortest(f.bw_oct) + " gives no Q at this frequency"};
    return q;
}

// A section the plan holds, and whether it must be a display section.
struct Planned {
    Section section;
    bool display;
};

// Plans every filter, each read already and known to have a design.
bool plan(t_object *box, double rate, const std::vector<Filter> &filters, const pello::EventSink &after,
          std::vector<Planned> &out, std::string *error)
{
    std::vector<Planned> planned;
    for (const Filter &f : filters) {
        Section s = design(f, rate);
        planned.push_back({s, s.mode == 0});
    }

    // Each box type is tried on a box of its own at the same rate: where its
    // design is not the cookbook's (the box limits a value), the section
    // holds the cookbook coefficients instead.
    Quiet quiet(after);
    double host_rate = pello::samplerate();
    pello::set_samplerate(rate);
    t_object *scratch = pello::new_box(object_classname(box)->name, {});
    pello::set_samplerate(host_rate);
    if (!scratch) {
        if (error)
            *error = "cannot make a box to try the profile's sections on";
        return false;
    }
    for (Planned &p : planned) {
        if (p.display)
            continue;
        quiet.events.clear();
        send(scratch, 0, "setfilter", setfilter_record(0, p.section));
        send(scratch, 0, "bang");
        std::vector<double> designed = last_coefficients(quiet, scratch);
        if (designed.size() < 5 || !agree(p.section.coeffs, designed.data()))
            p.display = true;
    }
    pello::free_box(scratch);
    for (Planned &p : planned)
        if (p.display)
            p.section.mode = 0;
    out = std::move(planned);
    return true;
}

// Sends the box the warnings of its import.
void warn(t_object *box, const std::vector<std::string> &warnings, const pello::EventSink &after)
{
    if (!after)
        return;
    for (const std::string &w : warnings) {
        pello::Event e;
        e.kind = pello::Event::Kind::warning;
        e.box = box;
        e.text = w;
        after(e);
    }
}

}  // namespace

Section design(const Filter &f, double rate)
{
    const TypeRule &r = rule(f.kind);
    bool designed = r.box_mode != 0;
    Section s;
    s.mode = r.box_mode;
    s.freq = designed ? f.freq : 1000;
    s.gain = r.gain ? from_db(f.gain_db) : 1;
    s.q = designed ? design_q(f, rate) : 1;
    // Decibels beyond about ±6000 make a gain no double holds.
    if (!(s.gain > 0) || !std::isfinite(s.gain))
        throw Error{"a gain of " + shortest(f.gain_db) + " dB is out of range"};
    if (f.kind == Kind::iir)
        s.coeffs = f.iir;
    else if (!cookbook(f.kind, rate, s.freq, s.gain, s.q, s.coeffs))
        throw Error{r.shelf ? "the slope is too steep for this gain (the cookbook has no value)"
                                : "the filter's coefficients are not finite"};
    return s;
}

bool import_profile(t_object *box, double rate, const std::string &path, const pello::EventSink &after,
                    std::string *error)
{
    std::vector<Filter> filters;
    std::vector<std::string> warnings;
    bool read = read_profile(path, rate, filters, warnings, error);
    // What was skipped or changed is said whether or not the file loads.
    warn(box, warnings, after);
    if (!read)
        return false;
    std::vector<Planned> planned;
    if (!plan(box, rate, filters, after, planned, error))
        return false;

    Quiet quiet(after);
    Unplugged unplugged(box);
    send(box, 0, "nfilters", {pello::long_atom(static_cast<t_atom_long>(planned.size()))});
    for (std::size_t i = 0; i < planned.size(); ++i)
        send(box, 0, "setfilter", setfilter_record(static_cast<int>(i), planned[i].section));
    // Display sections take their coefficients through the coefficient
    // inlets, which act on the current section and which no design undoes.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (!planned[i].display)
            continue;
        send(box, 0, "whichfilt", {pello::long_atom(static_cast<t_atom_long>(i))});
        for (int k = 0; k < 5; ++k)
            send(box, k, "float", {pello::float_atom(planned[i].section.coeffs[k])});
    }
    send(box, 0, "whichfilt", {pello::long_atom(0)});
    return true;
}

}  // namespace tavlin_profile
