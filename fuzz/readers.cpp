// Arbitrary bytes to the readers: patcher files, in the JSON form and the
// old text form, and dictionaries given as JSON text.
//
// The first byte chooses the reader: 'd' the dictionary reader, anything
// else the patcher reader, which tells the form from the text itself. The
// rest is the text.
//
// A patcher is written to a file and opened. Every box made must be sound
// as soon as it is made and once the opening is over; a failed opening must
// say which file, and leave no box alive. An opened patcher of up to eight
// boxes is saved and opened again, and must come back as it was saved. A
// dictionary that reads is walked, made into a box as its saved dictionary
// and loaded into a box at the inlets that take designs. Whatever happens,
// every block the boxes took from the host must have come back when all is
// freed.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchers.hpp"

namespace {

namespace fs = std::filesystem;

fuzz::Scratch *scratch;

// Through the host's writer, as every file of ours: a fresh temporary
// renamed over the input of the last run.
void write_file(const fs::path &path, std::string_view text)
{
    std::string error;
    if (!pello::write_file(path.string(), text, &error))
        fuzz::fault("%s", error.c_str());
}

bool starts_with(const std::string &s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

void free_boxes(const std::vector<t_object *> &boxes)
{
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        pello::free_box(*it);
}

// Opens the file; every box is checked as it is made and at the end. A
// failure must name the file and take every box made with it.
std::optional<std::vector<t_object *>> open_checked(const fs::path &file, std::string *error)
{
    std::vector<t_object *> made;
    auto boxes = pello::open_patcher(
        file.string(),
        [&made](t_object *box) {
            fuzz::check_bank(box);
            made.push_back(box);
        },
        error);
    if (!boxes) {
        if (!starts_with(*error, file.string() + ":"))
            fuzz::fault("a failed opening says \"%s\", which does not name the file", error->c_str());
        // The host knows a box by its pointer, so asking about a freed one is safe.
        for (t_object *box : made)
            if (t_dictionary *d = pello::saved_dictionary(box)) {
                freeobject(reinterpret_cast<t_object *>(d));
                fuzz::fault("a failed opening left a box alive: %s", error->c_str());
            }
        return std::nullopt;
    }
    for (t_object *box : *boxes)
        fuzz::check_bank(box);
    return boxes;
}

// Saves the boxes, frees them and opens what was saved. Nothing when the
// boxes hold a name that is not UTF-8 text: JSON holds only such text, and
// the old form any bytes.
std::optional<std::vector<t_object *>> reopen(const std::vector<t_object *> &boxes)
{
    const fs::path saved = scratch->path("saved.json");
    std::string error;
    bool wrote = pello::save_patcher(saved.string(), boxes, &error);
    free_boxes(boxes);
    if (!wrote) {
        if (error.find("is not UTF-8 text") == std::string::npos)
            fuzz::fault("saving what was opened fails: %s", error.c_str());
        return std::nullopt;
    }
    auto again = open_checked(saved, &error);
    if (!again)
        fuzz::fault("a saved patcher does not open: %s", error.c_str());
    if (again->size() != boxes.size())
        fuzz::fault("%zu boxes saved, %zu opened again", boxes.size(), again->size());
    return again;
}

void read_patcher(std::string_view text)
{
    const fs::path input = scratch->path("input");
    write_file(input, text);
    std::string error;
    auto boxes = open_checked(input, &error);
    if (!boxes)
        return;
    // Each box costs three more makings and two saves; past a few boxes the
    // round trip only slows the search down.
    if (boxes->size() > 8) {
        free_boxes(*boxes);
        return;
    }

    // The first save may settle what the readers let through: a setter that
    // is given equal ends keeps the pair it has, so a range of 0 to 0 that
    // the old form's arguments made opens again as the default. Once
    // reopened, a box must save and open again without losing anything.
    auto first = reopen(*boxes);
    if (!first)
        return;
    std::vector<std::string> before;
    for (t_object *box : *first)
        before.push_back(fuzz::saved_text(box));
    auto second = reopen(*first);
    if (!second)
        fuzz::fault("a reopened patcher cannot be saved");
    for (size_t i = 0; i < before.size(); ++i) {
        std::string after = fuzz::saved_text((*second)[i]);
        if (after != before[i])
            fuzz::fault("box %zu saves otherwise once reopened:\n  %s\n  %s", i + 1, before[i].c_str(),
                        after.c_str());
    }
    free_boxes(*second);
}

void read_dictionary(std::string_view text)
{
    std::string error;
    t_dictionary *d = pello::dictionary_from_json(text, "<fuzz>", &error);
    if (!d) {
        if (!starts_with(error, "<fuzz>:"))
            fuzz::fault("a dictionary that does not read says \"%s\", which does not name it", error.c_str());
        return;
    }
    fuzz::describe(d);

    // As the saved dictionary of a box: no reader checks it first.
    if (t_object *box = pello::new_box_from_dictionary("tavlin~", d)) {
        fuzz::check_bank(box);
        pello::free_box(box);
    }

    // As a design at the inlets that take one, and one that does not.
    t_symbol *name = gensym("fuzzdesign");
    if (dictobj_register(d, name) != RESULT_OK)
        fuzz::fault("a new dictionary cannot be registered");
    t_object *box = pello::new_box("tavlin~", {});
    if (!box)
        fuzz::fault("a tavlin~ box cannot be made");
    t_atom arg;
    atom_setsym(&arg, name);
    for (long inlet : {0, 5, 1}) {
        pello::send(box, inlet, gensym("dictionary"), std::span<const t_atom>(&arg, 1));
        fuzz::check_bank(box);
    }
    pello::free_box(box);
    freeobject(reinterpret_cast<t_object *>(d));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratch = new fuzz::Scratch;
    std::atexit([] { delete scratch; });
    pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
    // A class name in the input never loads a plug-in from the disk: the
    // one directory searched is never made.
    pello::set_plugin_path({scratch->path("plugins").string()});
    pello::set_samplerate(44100);
    // A sink makes the host put its reports into words.
    pello::set_event_sink([](const pello::Event &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    long outstanding = pello::sysmem_outstanding();
    if (!input.empty() && input[0] == 'd')
        read_dictionary(input.substr(1));
    else
        read_patcher(input.empty() ? input : input.substr(1));
    scratch->clear();
    if (pello::sysmem_outstanding() != outstanding)
        fuzz::fault("%ld blocks from sysmem_newptr not freed", pello::sysmem_outstanding() - outstanding);
    return 0;
}
