// Arbitrary bytes as an equaliser profile, imported into a box that holds a
// bank already.
//
// A profile that is refused must say which file, and leave the box exactly
// as it was. One that loads must leave a sound bank, export in all three
// forms, and, written as a profile and imported into a fresh box, come back
// as the same sections: the same types, and coefficients equal to rounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "patchers.hpp"
#include "profile.hpp"

namespace {

// Made once in LLVMFuzzerInitialize, emptied after each input and deleted at exit.
fuzz::Scratch *scratch;
// The host, both imports and the exports share this rate, so a change of rate cannot account for a
// coefficient that differs.
constexpr double rate = 48000;

void send(t_object *box, long inlet, const char *selector, std::vector<t_atom> atoms)
{
    pello::send(box, inlet, gensym(selector), atoms);
}

// Gives the import a bank to overwrite: three sections, two with their types set, so that a
// refused profile which still wrote something shows up in describe().
t_object *busy_box()
{
    t_object *box = pello::new_box("tavlin~", {});
    if (!box)
        fuzz::fault("a tavlin~ box cannot be made");
    send(box, 0, "nfilters", {pello::long_atom(3)});
    send(box, 0, "mode", {pello::long_atom(1), pello::long_atom(8)});
    send(box, 0, "mode", {pello::long_atom(2), pello::long_atom(0)});
    send(box, 0, "whichfilt", {pello::long_atom(2)});
    send(box, 3, "float", {pello::float_atom(0.25)});
    return box;
}

// Joins the box's own value with the sections as read_box sees them, eight numbers each: freq,
// gain, q, then the five coefficients at a[3] to a[7]. import() compares two such texts for
// equality.
std::string describe(t_object *box)
{
    std::string out = pello::format_atoms(*pello::getvalueof(box));
    for (const tavlin_profile::Section &s : tavlin_profile::read_box(box, {})) {
        t_atom a[8] = {pello::float_atom(s.freq), pello::float_atom(s.gain), pello::float_atom(s.q)};
        for (int i = 0; i < 5; ++i)
            a[3 + i] = pello::float_atom(s.coeffs[static_cast<std::size_t>(i)]);
        out += " | " + pello::format_atoms(a);
    }
    return out;
}

// The tolerance is absolute up to 1 and relative to a beyond it: 1e-12 for a = 0.5, 2e-9 for a =
// 2000. The a == b test also accepts equal infinities, whose difference is NaN.
bool close(double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(a)); }

void import(std::string_view text)
{
    const std::string input = scratch->path("input.txt").string();
    std::string error;
    if (!pello::write_file(input, text, &error))
        fuzz::fault("%s", error.c_str());
    t_object *box = busy_box();
    // Must be read before the import, as it is the only record of the box's earlier state.
    std::string before = describe(box);
    if (!tavlin_profile::import_profile(box, rate, input, {}, &error)) {
        // rfind from position 0 can match only at the start, so the message has to begin with the
        // path and a colon.
        if (error.rfind(input + ":", 0) != 0)
            fuzz::fault("a refused profile says \"%s\", which does not name the file", error.c_str());
        if (describe(box) != before)
            fuzz::fault("a refused profile (%s) changed the box", error.c_str());
        pello::free_box(box);
        return;
    }
    fuzz::check_bank(box);
    std::vector<tavlin_profile::Section> bank = tavlin_profile::read_box(box, {});
    // Only the name differs between the three calls, so it alone selects the form. out.txt is the
    // one read back below.
    for (const char *name : {"out.csv", "out.json", "out.txt"})
        if (!tavlin_profile::write_export(scratch->path(name).string(), rate, bank, &error))
            fuzz::fault("a loaded profile does not export: %s", error.c_str());

    // A fresh box, not the first one again, so that sections already held there cannot pass for
    // ones that were loaded.
    t_object *again = pello::new_box("tavlin~", {});
    if (!tavlin_profile::import_profile(again, rate, scratch->path("out.txt").string(), {}, &error))
        fuzz::fault("an exported profile does not load: %s", error.c_str());
    std::vector<tavlin_profile::Section> back = tavlin_profile::read_box(again, {});
    // Has to come before the loop, which indexes back by bank's positions; fault does not return.
    if (back.size() != bank.size())
        fuzz::fault("%zu sections exported, %zu loaded again", bank.size(), back.size());
    for (std::size_t k = 0; k < bank.size(); ++k) {
        // Types must match exactly, coefficients only within close(). The freq, gain and q of the
        // sections are not compared.
        if (back[k].mode != bank[k].mode)
            fuzz::fault("section %zu: type %d comes back as %d", k, bank[k].mode, back[k].mode);
        for (std::size_t i = 0; i < 5; ++i)
            if (!close(bank[k].coeffs[i], back[k].coeffs[i]))
                fuzz::fault("section %zu: coefficient %zu is %.17g, comes back as %.17g", k, i, bank[k].coeffs[i],
                            back[k].coeffs[i]);
    }
    pello::free_box(again);
    pello::free_box(box);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratch = new fuzz::Scratch;
    std::atexit([] { delete scratch; });
    pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
    pello::set_plugin_path({scratch->path("plugins").string()});
    pello::set_samplerate(rate);
    pello::set_event_sink([](const pello::Event &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The balance is taken per input, so blocks held since before this run do not count as leaks.
    // import() must free its boxes on both of its ways out.
    long outstanding = pello::sysmem_outstanding();
    import(std::string_view(reinterpret_cast<const char *>(data), size));
    scratch->clear();
    if (pello::sysmem_outstanding() != outstanding)
        fuzz::fault("%ld blocks from sysmem_newptr not freed", pello::sysmem_outstanding() - outstanding);
    return 0;
}
