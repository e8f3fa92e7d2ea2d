// The host commands of what is kept: patcher files, equaliser profiles,
// presets, a box's stored value and named dictionaries.
#include "commands_parts.hpp"
#include "profile.hpp"

namespace tavlin_run {

using namespace command_parts;

namespace {

// A file name is the rest of the line, as typed.
std::string path_arg(std::string_view rest, std::string_view usage)
{
    // The text is not parsed into atoms, so a name with spaces in it stays one path and any quotes
    // typed around it remain part of the name.
    if (rest.empty())
        throw Error{"usage: " + std::string(usage)};
    return std::string(rest);
}

// Profiles are for tavlin~ boxes: they speak of its types and its bank.
Box &profile_box(Session &s)
{
    Box &box = s.current();
    // The name is wrapped in a string_view so that the comparison is of characters, not of
    // pointers.
    if (std::string_view(object_classname(box.object)->name) != "tavlin~")
        throw Error{"the current box is a " + std::string(object_classname(box.object)->name) +
                          ", not a tavlin~"};
    return box;
}

}  // namespace

namespace command_parts {

void cmd_save(Session &s, std::string_view rest) { save_patcher(s, path_arg(rest, ":save FILE")); }

void cmd_open(Session &s, std::string_view rest) { open_patcher(s, path_arg(rest, ":open FILE")); }

void cmd_import(Session &s, std::string_view rest) { import_profile(s, path_arg(rest, ":import FILE")); }

void cmd_export(Session &s, std::string_view rest) { export_profile(s, path_arg(rest, ":export FILE")); }

void cmd_preset(Session &s, std::string_view rest)
{
    constexpr std::string_view usage = ":preset store|recall|show N, or :preset interp A B POS";
    std::vector<t_atom> args = parse(rest);
    // Has to come before args[0] is read: a bare ":preset" gives no atoms.
    if (args.empty())
        throw Error{"usage: " + std::string(usage)};
    std::string_view what = symbol_arg(args[0], "the first argument (store, recall, show or interp)")->name;
    if (what == "interp") {
        expect_count(args, 4, 4, usage);
        t_atom_long a = int_arg(args[1], "the first slot");
        t_atom_long b = int_arg(args[2], "the second slot");
        // The Error that comes back as a value is printed against the box and the command returns
        // normally, so the script reads on. Wrong arguments throw instead.
        if (std::optional<Error> refused = interpolate_presets(s, a, b, number_arg(args[3], "the position")))
            print_refusal(s, *refused, s.current().object);
        return;
    }
    if (what != "store" && what != "recall" && what != "show")
        throw Error{"usage: " + std::string(usage)};
    expect_count(args, 2, 2, usage);
    t_atom_long slot = int_arg(args[1], "the slot");
    if (what == "store") {
        store_preset(s, slot);
    } else if (what == "recall") {
        recall_preset(s, slot);
    } else {
        // One line is printed for each key of the stored dictionary, so a preset without keys
        // prints nothing. ac and av start afresh for each key, so nothing of the previous key's
        // values carries over.
        t_dictionary *d = s.preset(slot);
        for (t_symbol *key : pello::dictionary_keys(d)) {
            long ac = 0;
            t_atom *av = nullptr;
            dictionary_getatoms(d, key, &ac, &av);
            s.print(Line("preset").integer("slot", slot).atoms("values", std::span<const t_atom>(av, static_cast<std::size_t>(ac))));
        }
    }
}

void cmd_getvalueof(Session &s, std::string_view rest)
{
    expect_count(parse(rest), 0, 0, ":getvalueof");
    Box &box = s.current();
    std::string error;
    std::optional<std::vector<t_atom>> value = pello::getvalueof(box.object, &error);
    // A box that gives no value is answered with a printed error rather than a throw, so the
    // command still returns normally.
    if (!value)
        s.print(Line("error").str("text", error), box.object);
    else
        s.print(Line("value").atoms("values", *value), box.object);
}

void cmd_setvalueof(Session &s, std::string_view rest)
{
    // No count is checked here: however many atoms the line holds, they go to the box, whose
    // refusal is printed below.
    std::vector<t_atom> value = parse(rest);
    Box &box = s.current();
    std::string error;
    if (!pello::setvalueof(box.object, value, &error))
        s.print(Line("error").str("text", error), box.object);
}

void cmd_dict(Session &s, std::string_view rest)
{
    constexpr std::string_view usage = ":dict NAME JSON";
    // Only the name is parsed into atoms; the JSON is kept as raw text. ":dict eq {"a": 1}" splits
    // into the name "eq" and the rest " {"a": 1}", whose leading blank is skipped before it is
    // read.
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t')
        ++end;
    std::vector<t_atom> name = parse(rest.substr(0, end));
    std::string_view json = rest.substr(end);
    // The test for a rest of nothing but blanks also protects the substr below, which would throw
    // std::out_of_range if given npos.
    if (name.size() != 1 || json.find_first_not_of(" \t") == std::string_view::npos)
        throw Error{"usage: " + std::string(usage)};
    t_symbol *sym = symbol_arg(name[0], "the dictionary's name");
    std::string error;
    t_dictionary *d = pello::dictionary_from_json(json.substr(json.find_first_not_of(" \t")), "<json>", &error);
    if (!d)
        throw Error{error};
    s.register_dictionary(sym, d);
}

}  // namespace command_parts

void save_patcher(Session &s, const std::string &path)
{
    std::vector<t_object *> boxes;
    for (const Box &b : s.boxes())
        boxes.push_back(b.object);
    std::string error;
    if (!pello::save_patcher(path, boxes, &error))
        throw Error{error};
}

// Each of these is one step of undo, as a line is, also when a page asks
// for it by a typed request rather than a line.
void open_patcher(Session &s, const std::string &path, bool replace)
{
    // current() would make a default box where there is none, and opening a file should not add
    // one. The step is then opened with a null object. It lives until the function returns, so the
    // whole opening falls inside it.
    Box *current = s.current_if_any();
    pello::Action step(current ? current->object : nullptr);
    s.open_patcher(path, replace);
}

void import_profile(Session &s, const std::string &path)
{
    // The class is checked before the step is opened, so a box of another class is refused without
    // one. The step then spans both the import and the bang, and a failed import throws before the
    // bang is sent.
    Box &box = profile_box(s);
    pello::Action step(box.object);
    pello::EventSink session = [&s](const pello::Event &e) { s.on_event(e); };
    std::string error;
    if (!tavlin_profile::import_profile(box.object, box.rate, path, session, &error))
        throw Error{error};
    // The new bank goes out once, as a bang sends it.
    pello::send(box.object, 0, gensym("bang"), {});
}

void export_profile(Session &s, const std::string &path)
{
    Box &box = profile_box(s);
    pello::EventSink session = [&s](const pello::Event &e) { s.on_event(e); };
    // The bank is read from the box itself, and events raised by the reading go on to the session
    // through the sink. The file is written only afterwards, at the box's own rate.
    std::vector<tavlin_profile::Section> bank = tavlin_profile::read_box(box.object, session);
    std::string error;
    if (!tavlin_profile::write_export(path, box.rate, bank, &error))
        throw Error{error};
}

void store_preset(Session &s, t_atom_long slot) { s.store_preset(slot); }

void recall_preset(Session &s, t_atom_long slot)
{
    t_dictionary *d = s.preset(slot);
    pello::Action step(s.current().object);
    pello::recall_preset(s.current().object, d);
}

std::optional<Error> interpolate_presets(Session &s, t_atom_long a, t_atom_long b, double position)
{
    t_dictionary *first = s.preset(a);
    t_dictionary *second = s.preset(b);
    Box &box = s.current();
    pello::Action step(box.object);
    // A false result is returned, not thrown, so that the caller chooses how to show it:
    // cmd_preset prints it. The position is passed on as given, with no range check here.
    if (!pello::interpolate_presets(box.object, first, second, position))
        return Error{std::string(object_classname(box.object)->name) + ": no presetinterp"};
    return std::nullopt;
}

}  // namespace tavlin_run
