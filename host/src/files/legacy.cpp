// The old text form of a patcher: one line a box or a message.
//
//   # a comment
//   #N box CLASS ARGS...      makes a box from its old-form arguments
//   #X MESSAGE ARGS...        a message to whatever "#X" is bound to
//   #X done                   the box has everything; it lets go of "#X"
//
// A box binds "#X" to itself when it is made, so the lines after a box
// reach it. The whole file is read and checked before any box is made.
#include "patcher.hpp"

using namespace pello::detail;

namespace {

struct TextLine {
    enum class Kind { box, message } kind;
    long number;
    std::vector<t_atom> atoms;  // box: the arguments; message: selector and arguments
    std::string classname;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool word_is(const t_atom &a, const char *word)
{
    return a.type == ATOM_SYM && std::string_view(atom_getsym(&a)->name) == word;
}

bool read_lines(const std::string &path, std::string_view text, std::vector<TextLine> &lines, std::string *error)
{
    long number = 0;
    bool any_box = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        std::string place = path + ":" + std::to_string(number) + ": ";
        std::string_view line = trim(raw);
        if (line.find('\0') != std::string_view::npos)
            return fail(error, place + "the line holds a NUL byte");
        if (line.empty() || line == "#" || (line[0] == '#' && blank(line[1])))
            continue;
        std::vector<t_atom> atoms;
        std::string why;
        if (!pello::parse_atoms(line, atoms, &why))
            return fail(error, place + why);
        if (word_is(atoms[0], "#N")) {
            if (atoms.size() < 3 || !word_is(atoms[1], "box") || atoms[2].type != ATOM_SYM)
                return fail(error, place + "a box line reads \"#N box CLASS ARGS...\"");
            std::string classname = atom_getsym(&atoms[2])->name;
            if (!pello::find_class(classname, &why))
                return fail(error, place + (why.empty() ? "no class \"" + classname + "\"" : why));
            lines.push_back(TextLine{TextLine::Kind::box, number, {atoms.begin() + 3, atoms.end()}, classname});
            any_box = true;
        } else if (word_is(atoms[0], "#X")) {
            if (atoms.size() < 2)
                return fail(error, place + "a message line reads \"#X MESSAGE ARGS...\"");
            if (!any_box)
                return fail(error, place + "a message line before any box line");
            lines.push_back(TextLine{TextLine::Kind::message, number, {atoms.begin() + 1, atoms.end()}, {}});
        } else {
            return fail(error, place + "a line is \"#N box ...\", \"#X ...\" or a comment (\"# ...\")");
        }
    }
    return true;
}

// The box as the old form describes it: through the class's reading of its
// arguments when it has one, else as if the arguments had been typed.
t_object *make_box(const TextLine &line, std::string *why)
{
    if (!pello::find_class(line.classname, why))
        return nullptr;
    t_dictionary *d = pello::legacy_dictionary(line.classname, line.atoms);
    if (!d)
        return pello::new_box(line.classname, line.atoms, why);
    t_object *box = pello::new_box_from_dictionary(line.classname, d, why);
    freeobject(reinterpret_cast<t_object *>(d));
    return box;
}

// A leading symbol is the selector; a number alone is an int or a float,
// numbers together a list.
void send_line(const std::string &path, const TextLine &line)
{
    const t_common_symbols &c = host().common;
    std::span<const t_atom> atoms(line.atoms);
    t_symbol *selector;
    if (atoms[0].type == ATOM_SYM) {
        selector = atoms[0].w.w_sym;
        atoms = atoms.subspan(1);
    } else if (atoms.size() > 1) {
        selector = c.sym_list;
    } else {
        selector = atoms[0].type == ATOM_LONG ? c.sym_int : c.sym_float;
    }
    std::string why;
    if (!pello::send_to_symbol(host().intern("#X"), selector, atoms, &why))
        report(pello::Event::Kind::error, nullptr, path + ":" + std::to_string(line.number) + ": " + why);
}

}  // namespace

namespace pello::detail {

std::optional<std::vector<t_object *>> open_text_patcher(const std::string &path, std::string_view text,
                                                         const pello::BoxMade &made, std::string *error)
{
    std::vector<TextLine> lines;
    if (!read_lines(path, text, lines, error))
        return std::nullopt;
    Opening opening(path, made);
    for (const TextLine &line : lines) {
        if (line.kind == TextLine::Kind::message) {
            send_line(path, line);
            continue;
        }
        std::string why;
        if (!opening.add(make_box(line, &why), line.number, why, error))
            return std::nullopt;
    }
    return opening.done();
}

}  // namespace pello::detail
