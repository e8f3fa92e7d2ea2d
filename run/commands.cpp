// The host commands of a script: the lines that start with a colon. One row
// a command; the dispatcher and --help both read the table.
//
// Here are the table, the readers of arguments and the commands of boxes,
// attributes, classes and drawing; the others are in commands_audio.cpp,
// commands_files.cpp and commands_input.cpp.
#include <cmath>
#include <limits>

#include "commands_parts.hpp"

namespace tavlin_run {

namespace command_parts {

// Runs the text through one_line, then puts a backslash before each double quote and backslash, so
// a quote inside the text cannot be taken for the closing one: say "hi" comes out as "say \"hi\"".
// It serves the plain-text half of a line; callers pass the JSON half the raw string.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : one_line(text)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Prints the refusal as an error line tied to the box instead of throwing, so the calling command
// returns normally.
void print_refusal(Session &s, const Error &e, t_object *box)
{
    s.print(Line("error").str("text", e.what), box);
}

// Both bounds are inclusive: 0, 0 refuses any argument and 2, 2 wants exactly two. Commands call
// this, or make their own size test, before they index args, so args[0] is there when they read
// it. The "usage: " prefix is added here; callers pass the bare form.
void expect_count(const std::vector<t_atom> &args, std::size_t least, std::size_t most, std::string_view usage)
{
    if (args.size() < least || args.size() > most)
        throw Error{"usage: " + std::string(usage)};
}

// Takes integer and float atoms alike and widens them to double; a symbol is refused with its text
// in the message.
double number_arg(const t_atom &a, std::string_view what)
{
    double v;
    if (a.type == ATOM_LONG)
        v = static_cast<double>(a.w.w_long);
    else if (a.type == ATOM_FLOAT)
        v = a.w.w_float;
    else
        throw Error{std::string(what) + " must be a number, not \"" + pello::format_atom(a) + "\""};
    // Only a float atom can get this far as infinity or NaN. Stopping it here means callers such
    // as cmd_size pass on finite numbers.
    if (!std::isfinite(v))
        throw Error{std::string(what) + " must be a finite number"};
    return v;
}

// Strict about type: a float atom is refused even when its value is whole, so 2.0 is not taken as
// 2. The range is left to the caller, which must test it before narrowing the result to int or
// long.
t_atom_long int_arg(const t_atom &a, std::string_view what)
{
    if (a.type != ATOM_LONG)
        throw Error{std::string(what) + " must be an integer, not \"" + pello::format_atom(a) + "\""};
    return a.w.w_long;
}

t_symbol *symbol_arg(const t_atom &a, std::string_view what)
{
    if (a.type != ATOM_SYM)
        throw Error{std::string(what) + " must be a name, not \"" + pello::format_atom(a) + "\""};
    return a.w.w_sym;
}

// The class a command names, or that of the current box.
t_class *class_arg(Session &s, const std::vector<t_atom> &args, std::string_view usage)
{
    // The count is tested first because the next statement treats any non-empty list as holding
    // the class name.
    expect_count(args, 0, 1, usage);
    // The current box is asked for only when no class is named, so a command with an explicit
    // class does not depend on there being one.
    std::string name = args.empty() ? object_classname(s.current().object)->name
                                    : symbol_arg(args[0], "the class")->name;
    std::string error;
    t_class *c = pello::find_class(name, &error);
    // An empty error means that the lookup simply found nothing; otherwise the lookup's own reason
    // is passed on.
    if (!c)
        throw Error{error.empty() ? "no class \"" + name + "\"" : error};
    return c;
}

}  // namespace command_parts

using namespace command_parts;

namespace {

void cmd_new(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    if (args.empty())
        throw Error{"usage: :new CLASS [ARGS...] [@ATTR VALUES...]"};
    t_symbol *classname = symbol_arg(args[0], "the class");
    // Everything after the class name goes to make_box unsplit, attributes included. The span
    // points into args, which lives until the call returns, and it is empty when only a class was
    // given.
    s.make_box(classname->name, std::span<const t_atom>(args).subspan(1));
}

void cmd_free(Session &s, std::string_view rest)
{
    // The arguments are checked before anything is freed, so a line with a stray word leaves the
    // box alone.
    expect_count(parse(rest), 0, 0, ":free");
    s.free_current();
}

void cmd_box(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":box K");
    t_atom_long k = int_arg(args[0], "the box number");
    // The upper bound protects the cast below: with a 32-bit int, 4294967297 would typically
    // narrow to 1 and choose the first box. Whether a box with an in-range number exists is left
    // to choose.
    if (k < 1 || k > std::numeric_limits<int>::max())
        throw Error{"there is no box " + std::to_string(k)};
    s.choose(static_cast<int>(k));
}

void cmd_attr(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    if (args.empty())
        throw Error{"usage: :attr NAME [VALUES...]"};
    t_symbol *name = symbol_arg(args[0], "the attribute");
    Box &box = s.current();
    // The value is read before the command decides between printing and setting, so an unknown
    // attribute name is refused in the same way by both forms.
    std::optional<std::vector<t_atom>> value = pello::attr_get(box.object, name);
    if (!value)
        throw Error{"the box has no attribute \"" + std::string(name->name) + "\""};
    // One argument is the name alone, which asks for the value just read; any further atoms are
    // the new value.
    if (args.size() == 1) {
        s.print(Line("attr").str("name", name->name).atoms("values", *value), box.object);
        return;
    }
    // A refused set comes back as a value and is printed against the box, while a wrong name above
    // is thrown. A set that succeeds prints nothing here.
    if (std::optional<Error> refused = set_attribute(s, box, name, std::span<const t_atom>(args).subspan(1)))
        print_refusal(s, *refused, box.object);
}

void cmd_attrs(Session &s, std::string_view rest)
{
    expect_count(parse(rest), 0, 0, ":attrs");
    Box &box = s.current();
    for (const pello::AttrInfo &a : pello::inspect(box.object)) {
        Line line("attrs");
        // Each text_only piece is decoration for the plain line, and the json_str after it carries
        // the same value undecorated. Changing what one form shows means changing both calls of
        // the pair.
        line.str("name", a.name)
            .text_only("[" + one_line(a.category) + "]")
            .json_str("category", a.category)
            .text_only(quoted(a.label))
            .json_str("label", a.label)
            .word("=")
            .atoms("values", a.value)
            .json_flag("disabled", a.disabled);
        // The JSON flag above is given for both states, while the plain line gets a word only when
        // the attribute is disabled.
        if (a.disabled)
            line.text_only("(disabled)");
        s.print(line, box.object);
    }
}

void cmd_size(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 2, 2, ":size WIDTH HEIGHT");
    // Both numbers are read before resize is called, so a bad height leaves the box at its old
    // size.
    double width = number_arg(args[0], "the width");
    double height = number_arg(args[1], "the height");
    resize(s, s.current(), width, height);
}

void cmd_assist(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 2, 2, ":assist in|out N");
    std::string_view kind = symbol_arg(args[0], "the first argument (in or out)")->name;
    if (kind != "in" && kind != "out")
        throw Error{"usage: :assist in|out N"};
    t_atom_long index = int_arg(args[1], "the inlet or outlet number");
    // The test comes before the cast to long, which on some platforms is 32 bits wide and would
    // cut a larger index down to a different one.
    if (index < 0 || index > std::numeric_limits<long>::max())
        throw Error{"the inlet or outlet number cannot be negative"};
    Box &box = s.current();
    // The host's convention for assist messages is 1 for an inlet and 2 for an outlet. The check
    // above leaves "out" as the only other value of kind.
    std::string text = pello::assist(box.object, kind == "in" ? 1 : 2, static_cast<long>(index));
    Line line("assist");
    line.str("kind", kind).integer("index", index);
    // With no help text the plain line ends after the index, but the JSON form still gets its text
    // key, as an empty string.
    if (text.empty())
        line.json_str("text", "");
    else
        line.str("text", text);
    s.print(line, box.object);
}

void cmd_methods(Session &s, std::string_view rest)
{
    // The class may have been named without any box being involved, so the lines below are printed
    // with no box attached.
    t_class *c = class_arg(s, parse(rest), ":methods [CLASS]");
    for (const pello::MethodInfo &m : pello::class_methods(c))
        s.print(Line("method").str("name", m.name).integer("form", m.form).strings("marks", m.marks));
}

void cmd_info(Session &s, std::string_view rest)
{
    t_class *c = class_arg(s, parse(rest), ":info [CLASS]");
    pello::ClassInfo info = pello::class_info(c);
    // Prints one line for each key and value. A key can repeat: a class with two aliases gives two
    // alias lines.
    auto item = [&](std::string_view key, std::string_view value) {
        s.print(Line("info").str("key", key).str("value", value));
    };
    item("class", info.name);
    for (const std::string &alias : info.aliases)
        item("alias", alias);
    // An empty path or property string gives no line at all, so a reader of the output must treat
    // these keys as optional.
    if (!info.module_path.empty())
        item("module", info.module_path);
    if (!info.properties.empty())
        item("properties", info.properties);
}

void cmd_send(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    if (args.size() < 2)
        throw Error{"usage: :send NAME MESSAGE"};
    t_symbol *target = symbol_arg(args[0], "the receiver");
    // The size test above guarantees at least one atom after the name, so split_message is not
    // handed an empty span.
    Message m = split_message(std::span<const t_atom>(args).subspan(1));
    // The box the name is bound to, if it is one, is part of the line's step.
    pello::Action step(static_cast<t_object *>(target->thing));
    std::string error;
    // The step declared above lives until the function returns, so the send and whatever it sets
    // off happen inside it. A failed send prints a line rather than throwing, with a general text
    // when no reason was given.
    if (!pello::send_to_symbol(target, m.selector, m.args, &error))
        s.print(Line("error").str("text", error.empty() ? "nothing takes the message" : error));
}

void cmd_wait(Session &, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":wait MS");
    t_atom_long ms = int_arg(args[0], "the time");
    // Zero is accepted and passed on as an advance of 0. The upper bound keeps the cast to long
    // from changing the number.
    if (ms < 0 || ms > std::numeric_limits<long>::max())
        throw Error{"the time cannot be negative"};
    pello::advance_clock(static_cast<long>(ms));
}

void cmd_trace(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":trace on|off");
    std::string_view mode = symbol_arg(args[0], "the argument (on or off)")->name;
    // The comparison is exact, so "On" is refused. With only two words left, the single test below
    // is enough to tell them apart.
    if (mode != "on" && mode != "off")
        throw Error{"usage: :trace on|off"};
    s.set_trace(mode == "on");
}

void cmd_paint(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 1, ":paint FILE.png|FILE.svg");
    std::string path = symbol_arg(args[0], "the file name")->name;
    Box &box = s.current();
    std::string error;
    if (!pello::paint_box(box.object, path, &error))
        throw Error{error};
    // The size is read after the painting has succeeded, so the line reports the picture just
    // written; a failure has already thrown.
    auto [width, height] = pello::last_paint_size(box.object);
    s.print(Line("paint").str("file", path).integer("width", width).integer("height", height), box.object);
}

void cmd_drawing(Session &s, std::string_view rest)
{
    expect_count(parse(rest), 0, 0, ":drawing");
    Box &box = s.current();
    // This must come before last_paint, or the list could show the calls from before a paint that
    // is still due.
    pello::paint_if_due(box.object);
    for (const pello::DrawCall &c : pello::last_paint(box.object)) {
        // All four coordinates are printed for every call, whatever its op, so the line has the
        // same leading fields throughout.
        const double coords[] = {c.x0, c.y0, c.x1, c.y1};
        const double colour[] = {c.color.red, c.color.green, c.color.blue, c.color.alpha};
        Line line("draw");
        line.str("op", c.op).numbers("coords", coords).word("color").numbers("color", colour);
        if (c.op == "text")
            line.text_only(quoted(c.text)).json_str("text", c.text);
        // For a path only the number of its points is printed, not the points: one with 300 gives
        // points 300.
        if (!c.path.empty())
            line.word("points").integer("points", static_cast<long long>(c.path.size()));
        s.print(line, box.object);
    }
}

// The marks after the help text: whether a live session allows it, the
// lines it answers with, and which arguments are files.
}  // namespace

// Undo and redo share undo_step, and the flag gives the direction: false goes back, true goes
// forward. Both functions stand outside the unnamed namespace, unlike the cmd_ functions here, so
// they have external linkage.
void undo_command(Session &s, std::string_view rest)
{
    expect_count(parse(rest), 0, 0, ":undo");
    s.undo_step(false);
}

void redo_command(Session &s, std::string_view rest)
{
    expect_count(parse(rest), 0, 0, ":redo");
    s.undo_step(true);
}

namespace {

// Several rows may share a name, as the three preset rows do to give each form its own help.
// find_command returns the first of them, so such rows must agree on the function and the marks. A
// row that marks files but has no answer lines passes an empty string to reach the last field.
const Command table[] = {
    {"new", "CLASS [ARGS] [@A V]", cmd_new, "make a box; it becomes the current box", true},
    {"free", "", cmd_free, "free the current box; the newest left is current", true},
    {"box", "K", cmd_box, "make box K (1: the first made) current", true},
    {"samplerate", "RATE", cmd_samplerate, "rate for boxes made from now on (0: none known)", true},
    {"dsp", "[RATE]", cmd_dsp, "start audio at RATE (default: the host's rate)", true},
    {"vectorsize", "N", cmd_vectorsize, "samples the audio chain runs at a time (default 64)", true},
    {"connect", "A OUTLET B INLET", cmd_connect, "connect an outlet of box A to an inlet of box B", true},
    {"disconnect", "A OUTLET B INLET", cmd_disconnect, "take that cord away", true},
    {"render", "IN OUT", cmd_render, "play sound file IN through the current box into OUT", true, "render",
     FileArgs::names},
    {"at", "SECONDS LINE", cmd_at, "run LINE that far into the next :render", true},
    {"attr", "NAME [VALUES]", cmd_attr, "print an attribute, or set it as the inspector does", true, "attr"},
    {"attrs", "", cmd_attrs, "print every attribute, as the inspector shows it", true, "attrs"},
    {"size", "W H", cmd_size, "resize through the box's size limit; print the size", true, "size"},
    {"paint", "FILE", cmd_paint, "write what the box draws as FILE.png or FILE.svg", true, "paint", FileArgs::names},
    {"drawing", "", cmd_drawing, "print every drawing call of the box's last paint", true, "draw"},
    {"mousemove", "X Y", cmd_mousemove, "move the pointer over the box to X Y (box coordinates)", false},
    {"mouseenter", "X Y", cmd_mouseenter, "the pointer enters the box at X Y", false},
    {"mouseleave", "", cmd_mouseleave, "the pointer leaves the box", false},
    {"mousedown", "X Y [MODS]", cmd_mousedown, "press the button at X Y, with modifier bits MODS", false},
    {"mousedrag", "X Y [MODS]", cmd_mousedrag, "drag with the button held to X Y", false},
    {"mouseup", "X Y [MODS]", cmd_mouseup, "release the button at X Y", false},
    {"mousewheel", "X Y DX DY [MODS]", cmd_mousewheel, "turn the wheel at X Y by DX DY notches", false},
    {"key", "NAME [MODS]", cmd_key, "press a key (left, tab, delete, [, ...) while the box has focus", false},
    {"assist", "in|out N", cmd_assist, "print the help text of an inlet or outlet", true, "assist"},
    {"methods", "[CLASS]", cmd_methods, "print the method table with its marks", true, "method"},
    {"info", "[CLASS]", cmd_info, "print class, aliases, module and properties", true, "info"},
    {"send", "NAME MESSAGE", cmd_send, "send to whatever NAME is bound to", true},
    {"undo", "", undo_command, "take back the last step (a line, a gesture, an open...)", true},
    {"redo", "", redo_command, "take the last undone step again", true},
    {"wait", "MS", cmd_wait, "advance the host's clock", false},
    {"trace", "on|off", cmd_trace, "turn --trace on or off from here on", true},
    {"save", "FILE", cmd_save, "save every box to a patcher file", true, "", FileArgs::rest},
    {"open", "FILE", cmd_open, "open a patcher file (JSON or the old text form)", true, "", FileArgs::rest},
    {"import", "FILE", cmd_import, "load an equaliser profile into the current box", true, "", FileArgs::rest},
    {"export", "FILE", cmd_export, "write the current box as FILE.txt (profile), .csv or .json", true, "",
     FileArgs::rest},
    {"preset", "store|recall N", cmd_preset, "store the current box's preset in slot N, or recall it", true, "preset"},
    {"preset", "show N", cmd_preset, "print the lines of the preset in slot N", true, "preset"},
    {"preset", "interp A B POS", cmd_preset, "recall between the presets in slots A and B", true, "preset"},
    {"getvalueof", "", cmd_getvalueof, "print the current box's stored value", true, "value"},
    {"setvalueof", "ATOMS", cmd_setvalueof, "give the current box a stored value", true},
    {"dict", "NAME JSON", cmd_dict, "register a dictionary made from a JSON object", true},
};

}  // namespace

std::optional<Error> set_attribute(Session &, Box &box, t_symbol *name, std::span<const t_atom> values)
{
    // Opened before the set so that the change falls inside the step, which ends when the function
    // returns, whether or not the box accepted the value.
    pello::Action step(box.object);
    std::string error;
    if (!pello::attr_set(box.object, name, values, &error))
        return Error{error.empty() ? "cannot set " + std::string(name->name) : error};
    return std::nullopt;
}

void resize(Session &s, Box &box, double width, double height)
{
    pello::Action step(box.object);
    t_boxrect r = pello::resize_box(box.object, width, height);
    // Prints the size that resize_box returned, not the one asked for, so a box that limits its
    // size shows the result it settled on.
    s.print(Line("size").number("width", r.width).number("height", r.height), box.object);
}

// The span refers to the static table, so it stays valid for the whole run.
std::span<const Command> commands() { return table; }

// Compares with the answer field, not the command's name: "draw" and "method" are answers,
// "drawing" and "methods" are not. Without the test for an empty answer, an empty event would
// match every command that has no answer lines.
bool is_answer(std::string_view event)
{
    for (const Command &c : table)
        if (!c.answer.empty() && c.answer == event)
            return true;
    return false;
}

// Expects the exact name as the table has it, without the colon. The result points into the static
// table and must not be freed; an unknown name gives null, which the caller has to test for.
const Command *find_command(std::string_view name)
{
    for (const Command &c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

}  // namespace tavlin_run
