// The host commands of the pointer and the keyboard: mouse events, the
// wheel and keys, at points of the current box.
#include <limits>

#include "commands_parts.hpp"

namespace tavlin_run {

using namespace command_parts;

namespace {

long modifier_arg(const t_atom &a)
{
    t_atom_long m = int_arg(a, "the modifier bits");
    if (m < std::numeric_limits<long>::min() || m > std::numeric_limits<long>::max())
        throw Error{"the modifier bits must fit a long"};
    return static_cast<long>(m);
}

// A mouse event at a point of the current box; the box is painted first if
// it is due, as a patcher view would have painted it by then.
void mouse(Session &s, pello::MouseEvent kind, std::string_view rest, std::string_view usage, bool point)
{
    std::vector<t_atom> args = parse(rest);
    double x = 0, y = 0;
    long modifiers = 0;
    if (point) {
        expect_count(args, 2, 3, usage);
        x = number_arg(args[0], "x");
        y = number_arg(args[1], "y");
        if (args.size() == 3)
            modifiers = modifier_arg(args[2]);
    } else {
        expect_count(args, 0, 0, usage);
    }
    Box &box = s.current();
    std::string error;
    if (!pello::mouse_event(box.object, kind, x, y, modifiers, &error))
        s.print(Line("error").str("text", error), box.object);
}

}  // namespace

namespace command_parts {

void cmd_mousemove(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::move, rest, ":mousemove X Y", true);
}
void cmd_mouseenter(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::enter, rest, ":mouseenter X Y", true);
}
void cmd_mouseleave(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::leave, rest, ":mouseleave", false);
}
void cmd_mousedown(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::down, rest, ":mousedown X Y [MODS]", true);
}
void cmd_mousedrag(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::drag, rest, ":mousedrag X Y [MODS]", true);
}
void cmd_mouseup(Session &s, std::string_view rest)
{
    mouse(s, pello::MouseEvent::up, rest, ":mouseup X Y [MODS]", true);
}

void cmd_mousewheel(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 4, 5, ":mousewheel X Y DX DY [MODS]");
    double x = number_arg(args[0], "x");
    double y = number_arg(args[1], "y");
    double dx = number_arg(args[2], "dx");
    double dy = number_arg(args[3], "dy");
    long modifiers = args.size() == 5 ? modifier_arg(args[4]) : 0;
    Box &box = s.current();
    std::string error;
    if (!pello::mouse_wheel(box.object, x, y, dx, dy, modifiers, &error))
        s.print(Line("error").str("text", error), box.object);
}

// A key by name; a digit reads as a number, so it is taken back as the
// character it was typed as.
void cmd_key(Session &s, std::string_view rest)
{
    std::vector<t_atom> args = parse(rest);
    expect_count(args, 1, 2, ":key NAME [MODS]");
    std::string name = args[0].type == ATOM_LONG ? std::to_string(args[0].w.w_long)
                       : args[0].type == ATOM_SYM ? std::string(args[0].w.w_sym->name)
                                                  : pello::format_atom(args[0]);
    std::optional<pello::Key> key = pello::key_named(name);
    if (!key)
        throw Error{"no key \"" + name + "\" (a name such as left, tab or delete, or one character)"};
    long modifiers = args.size() == 2 ? modifier_arg(args[1]) : 0;
    Box &box = s.current();
    std::string error;
    if (!pello::key_event(box.object, *key, modifiers, &error))
        s.print(Line("error").str("text", error), box.object);
}

}  // namespace command_parts

}  // namespace tavlin_run
