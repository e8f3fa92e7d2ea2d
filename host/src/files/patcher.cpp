// Patcher files: what a patcher saves of each box, writing a patcher whole
// or not at all, and opening one again, in the JSON form (below) or the old
// text form (legacy.cpp). docs/patcher-format.md describes both.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "files.hpp"
#include "json.hpp"
#include "patcher.hpp"

using namespace pello::detail;

namespace {

using JSave = void (*)(t_object *, t_dictionary *);
using LoadBang = void (*)(t_object *);
using StdArgs = t_result (*)(t_dictionary *, t_symbol *, long, t_atom *);

// save_patcher writes this number and check_patcher accepts no other, so raising it makes every
// file saved before unreadable unless the check learns the older number too.
constexpr long format_version = 1;
// Larger files than this are not patchers anyone made; refusing them
// before they are read keeps a stray file from taking the memory.
constexpr std::uintmax_t largest_patcher = std::uintmax_t{64} << 20;

// Shared by both size checks in open_patcher. The number in the message is spelled out by hand and
// has to follow largest_patcher.
bool too_large(const std::string &path, std::string *error)
{
    return fail(error, path + ": too large for a patcher (over 64 MiB)");
}

// Symbols are interned, one per name, so comparing pointers compares names.
bool is_number_type(t_symbol *type)
{
    const t_common_symbols &c = host().common;
    return type == c.sym_long || type == c.sym_float32 || type == c.sym_float64 || type == c.sym_char;
}

// For errors whose line is known as a number. Errors from the JSON readers begin with their own
// "LINE: ", so those get only the path and a colon in front.
std::string at(const std::string &path, long line) { return path + ":" + std::to_string(line) + ": "; }

// One box of a JSON patcher, checked and ready to be made.
struct SavedBox {
    t_class *cls;
    std::string classname;
    std::vector<t_atom> args;
    // Owned, but by hand: the struct has no destructor and copies share the pointer.
    // open_json_patcher frees it once for each entry in its list.
    Dictionary *dictionary;
    long line;
};

// Checks one entry of "boxes"; on success *out owns a new dictionary.
bool check_box(const std::string &path, const JsonValue &entry, SavedBox &out, std::string *error)
{
    if (entry.kind != JsonValue::Kind::object)
        return fail(error, at(path, entry.line) + "a box must be an object, not " + json_kind(entry));
    // An unknown key is an error rather than skipped, so a misspelt "args" cannot silently lose a
    // box its arguments.
    for (const JsonValue::Member &m : entry.members())
        if (m.key != "class" && m.key != "args" && m.key != "dictionary")
            return fail(error, at(path, m.line) + "a box holds \"class\", \"args\" and \"dictionary\", not \"" +
                                   std::string(m.key) + "\"");
    const JsonValue *cls = entry.member("class");
    const JsonValue *dict = entry.member("dictionary");
    // A name with a NUL inside would be cut short wherever it is read as a C string, so it is
    // refused along with a missing or non-string one. The error names the value's line, or the
    // box's when there is no value.
    if (!cls || cls->kind != JsonValue::Kind::string || cls->string().find('\0') != std::string_view::npos)
        return fail(error, at(path, cls ? cls->line : entry.line) + "a box needs \"class\", a string");
    if (!dict || dict->kind != JsonValue::Kind::object)
        return fail(error, at(path, dict ? dict->line : entry.line) + "a box needs \"dictionary\", an object");
    std::vector<t_atom> args;
    // Without "args" the list stays empty, which is how save_patcher leaves a box that was made
    // without any.
    if (const JsonValue *list = entry.member("args")) {
        std::string place;
        if (!json_atoms(*list, "args", args, &place))
            return fail(error, path + ":" + place);
    }
    std::string why;
    t_class *c = pello::find_class(cls->string(), &why);
    if (!c)
        return fail(error,
                    at(path, cls->line) + (why.empty() ? "no class \"" + std::string(cls->string()) + "\"" : why));
    // What the class's attributes will be given must suit their types.
    for (const JsonValue::Member &m : dict->members()) {
        // A key that names no attribute passes unchecked and stays in the dictionary, since a
        // class's "jsave" may have put entries of its own there.
        Attr *a = class_attr(c, host().intern(m.key));
        if (!a)
            continue;
        if (m.value.kind == JsonValue::Kind::object)
            return fail(error, at(path, m.line) + "\"" + std::string(m.key) + "\" must hold atoms, not an object");
        if (!is_number_type(a->type))
            continue;
        // The first unsuitable value, so that the error names its line: in [1, "a", null] it is
        // "a". An object inside the array is not caught here, because {"float": "nan"} is a
        // number; json_dictionary judges it later.
        const JsonValue *bad = nullptr;
        if (m.value.kind == JsonValue::Kind::array) {
            for (const JsonValue &item : m.value.items())
                if (item.kind == JsonValue::Kind::string || item.kind == JsonValue::Kind::null)
                    bad = bad ? bad : &item;
        } else if (m.value.kind == JsonValue::Kind::string || m.value.kind == JsonValue::Kind::null) {
            bad = &m.value;
        }
        if (bad)
            return fail(error, at(path, bad->line) + "\"" + std::string(m.key) + "\" must hold numbers");
    }
    std::string place;
    // Made last, after every other check, so none of the failing returns above has a dictionary to
    // free.
    Dictionary *d = json_dictionary(*dict, &place);
    if (!d)
        return fail(error, path + ":" + place);
    out = SavedBox{c, std::string(cls->string()), std::move(args), d, entry.line};
    return true;
}

// One cord of a JSON patcher: boxes by their place in "boxes", from 1.
struct SavedCord {
    // Boxes count from 1. The outlet and inlet are handed on as written and may be 0.
    long from, outlet, to, inlet;
    long line;
};

// `boxes` is how many boxes the file lists. Whether the outlets and inlets exist cannot be told
// yet, so only the shape and the box numbers are checked.
bool check_cords(const std::string &path, const JsonValue &list, size_t boxes, std::vector<SavedCord> &cords,
                 std::string *error)
{
    if (list.kind != JsonValue::Kind::array)
        return fail(error, at(path, list.line) + "\"cords\" must be a list, not " + json_kind(list));
    const std::string shape = "a cord is [FROM, OUTLET, TO, INLET], four integers";
    for (const JsonValue &entry : list.items()) {
        if (entry.kind != JsonValue::Kind::array || entry.items().size() != 4)
            return fail(error, at(path, entry.line) + shape);
        long v[4];
        for (size_t i = 0; i < 4; ++i) {
            const JsonValue &item = entry.items()[i];
            // The upper limit makes the cast below exact even where long has 32 bits. A number
            // written 1.0 is of kind real and is refused.
            if (item.kind != JsonValue::Kind::integer || item.integer() < 0 || item.integer() > INT32_MAX)
                return fail(error, at(path, item.line) + shape + " (none negative)");
            v[i] = static_cast<long>(item.integer());
        }
        // With three boxes, [1, 0, 4, 0] fails on the 4 and [0, 0, 2, 0] on the first 0.
        for (long box : {v[0], v[2]})
            if (box < 1 || static_cast<size_t>(box) > boxes)
                return fail(error, at(path, entry.line) + "a cord names box " + std::to_string(box) +
                                       ", but the boxes are numbered 1 to " + std::to_string(boxes));
        cords.push_back(SavedCord{v[0], v[1], v[2], v[3], entry.line});
    }
    return true;
}

// On failure `boxes` may already hold entries from before the bad one. Their dictionaries are
// still the caller's to free.
bool check_patcher(const std::string &path, const JsonValue &top, std::vector<SavedBox> &boxes,
                   std::vector<SavedCord> &cords, std::string *error)
{
    if (top.kind != JsonValue::Kind::object)
        return fail(error, at(path, top.line) + "a patcher is an object, not " + json_kind(top));
    for (const JsonValue::Member &m : top.members())
        if (m.key != "version" && m.key != "boxes" && m.key != "cords")
            return fail(error, at(path, m.line) + "a patcher holds \"version\", \"boxes\" and \"cords\", not \"" +
                                   std::string(m.key) + "\"");
    const JsonValue *version = top.member("version");
    if (!version || version->kind != JsonValue::Kind::integer || version->integer() != format_version)
        return fail(error, at(path, version ? version->line : top.line) + "\"version\" must be " +
                               std::to_string(format_version));
    const JsonValue *list = top.member("boxes");
    if (!list || list->kind != JsonValue::Kind::array)
        return fail(error, at(path, list ? list->line : top.line) + "a patcher needs \"boxes\", a list");
    boxes.reserve(list->items().size());
    for (const JsonValue &entry : list->items()) {
        // Its pointers are unset until check_box succeeds, so it must not reach the list before
        // then: the caller frees every dictionary it finds there.
        SavedBox b;
        if (!check_box(path, entry, b, error))
            return false;
        boxes.push_back(b);
    }
    // Every listed box has passed by now, so boxes.size() is also the length of the list in the
    // file. "cords" may be left out.
    if (const JsonValue *list = top.member("cords"))
        return check_cords(path, *list, boxes.size(), cords, error);
    return true;
}

// Takes the text by value so that it can be let go as soon as it is parsed. Everything is checked
// before the first box is made, so a mistake anywhere in the file makes none; what can still fail
// later is making a box or connecting a cord.
std::optional<std::vector<t_object *>> open_json_patcher(const std::string &path, std::string text,
                                                         const pello::BoxMade &made, std::string *error)
{
    auto doc = std::make_unique<JsonDocument>();
    std::string place;
    bool parsed = parse_json(text, *doc, &place);
    // Neither the tree nor an error refers to the text any more.
    std::string().swap(text);
    if (!parsed) {
        fail(error, path + ":" + place);
        return std::nullopt;
    }
    // The dictionaries of the boxes checked so far are freed however it ends.
    std::vector<SavedBox> boxes;
    std::vector<SavedCord> cords;
    bool ok = check_patcher(path, doc->top(), boxes, cords, error);
    // What the boxes are made from is all in `boxes` now; the text's tree
    // would only add to what a large patcher holds while they are made.
    doc.reset();
    // Frees the boxes made so far when this function returns without reaching done().
    Opening opening(path, made);
    // Runs to the end even after a failure: the remaining boxes are no longer made, but their
    // dictionaries still have to be freed.
    for (SavedBox &b : boxes) {
        if (ok) {
            std::string why;
            t_object *box = pello::new_box_from_dictionary(b.classname, b.args, handle(b.dictionary), &why);
            ok = opening.add(box, b.line, why, error);
        }
        free_dictionary(b.dictionary);
    }
    // Whether an outlet or an inlet is there is known only once the box is
    // made; the cords are in place before "loadbang", so what the boxes send
    // then travels along them.
    for (const SavedCord &c : cords) {
        if (!ok)
            break;
        // The file counts boxes from 1 and Opening from 0, so the cord [1, 0, 2, 1] becomes
        // connect(0, 0, 1, 1).
        ok = opening.connect(c.from - 1, c.outlet, c.to - 1, c.inlet, c.line, error);
    }
    if (!ok)
        return std::nullopt;
    return opening.done();
}

// Unlike its namesake in legacy.cpp this counts a newline as blank, since it skips whole lines at
// the start of a file.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

namespace pello::detail {

// Undoes an opening that never reached done(). After done() the boxes belong to the caller and
// nothing is freed here.
Opening::~Opening()
{
    if (kept_)
        return;
    // The newest first, as they were made.
    std::vector<t_object *> newest_first(boxes_.rbegin(), boxes_.rend());
    pello::free_boxes(newest_first);
}

// From here on the box is freed with the opening if a later step fails. A null box becomes an
// error at its line, with a general message when `why` is empty.
bool Opening::add(t_object *box, long line, const std::string &why, std::string *error)
{
    if (!box)
        return fail(error, at(path_, line) + (why.empty() ? "the box could not be made" : why));
    // A box's position here is what connect() takes as its number, so boxes must be added in file
    // order with none left out.
    boxes_.push_back(box);
    if (made_)
        made_(box);
    return true;
}

// `from` and `to` are positions in the order of add(), from 0. Both boxes must have been added
// already.
bool Opening::connect(long from, long outlet, long to, long inlet, long line, std::string *error)
{
    auto index = [this](long i) { return i >= 0 && static_cast<size_t>(i) < boxes_.size(); };
    if (!index(from) || !index(to))
        return fail(error, at(path_, line) + "a cord names a box that was not made");
    std::string why;
    if (!pello::connect(boxes_[static_cast<size_t>(from)], outlet, boxes_[static_cast<size_t>(to)], inlet, &why))
        return fail(error, at(path_, line) + why);
    return true;
}

std::vector<t_object *> Opening::done()
{
    // Set before any "loadbang" runs, because from then on the boxes are no longer the
    // destructor's to free.
    kept_ = true;
    // A "loadbang" can send messages that free other boxes, so each one is looked up again just
    // before its turn.
    for (t_object *box : boxes_)
        if (find_instance(box))
            pello::loadbang(box);
    // A second pass is needed because a later box's "loadbang" may have freed one whose turn was
    // already over.
    std::vector<t_object *> alive;
    for (t_object *box : boxes_)
        if (find_instance(box))
            alive.push_back(box);
    return alive;
}

}  // namespace pello::detail

namespace pello {

// Returns a new dictionary that the caller must free, or null when the object is not a living box.
PELLO_EXPORT t_dictionary *saved_dictionary(t_object *box)
{
    Instance *inst = find_instance(box);
    if (!inst || !inst->cls->box)
        return nullptr;
    Host &h = host();
    Dictionary *d = new_dictionary();
    for (Attr *a : class_attrs(inst->cls)) {
        // The box's rectangle is saved even without the "save" flag; other attributes need it.
        if (a->name != h.common.sym_patching_rect && !subattr_flag(instance_subattr(*inst, a, h.common.sym_save)))
            continue;
        if (std::optional<std::vector<t_atom>> value = attr_value(*inst, a))
            dictionary_appendatoms(handle(d), a->name, static_cast<long>(value->size()), value->data());
    }
    // Called after the attributes are in, so the class finds them in the dictionary and can add to
    // them or replace them.
    if (method fn = private_method(inst->cls, h.intern("jsave")))
        reinterpret_cast<JSave>(fn)(box, handle(d));
    return handle(d);
}

// The caller frees the result. Null means either an unknown class or one without "stdargs";
// make_box in legacy.cpp looks the class up first, so there it can only mean the second, and the
// arguments are used as typed.
PELLO_EXPORT t_dictionary *legacy_dictionary(std::string_view classname, std::span<const t_atom> args,
                                             std::string *error)
{
    t_class *c = find_class(classname, error);
    if (!c)
        return nullptr;
    method fn = private_method(c, host().intern("stdargs"));
    if (!fn) {
        fail(error, std::string(class_name(c)->name) + ": the class reads no old-form arguments");
        return nullptr;
    }
    Dictionary *d = new_dictionary();
    AtomBuffer buf(args);
    reinterpret_cast<StdArgs>(fn)(handle(d), host().intern(classname), buf.size(), buf.data());
    return handle(d);
}

// True says only that the class has the method and it was called. The box is not touched
// afterwards, as the call may have freed it.
PELLO_EXPORT bool loadbang(t_object *box)
{
    Instance *inst = find_instance(box);
    method fn = inst ? private_method(inst->cls, host().intern("loadbang")) : nullptr;
    if (!fn)
        return false;
    reinterpret_cast<LoadBang>(fn)(box);
    return true;
}

// The whole text is built in memory and written by the last statement, so a box that cannot be
// saved leaves the file at `path` as it was.
PELLO_EXPORT bool save_patcher(const std::string &path, std::span<t_object *const> boxes, std::string *error)
{
    std::string text = "{\n  \"version\": " + std::to_string(format_version) + ",\n  \"boxes\": [";
    for (size_t i = 0; i < boxes.size(); ++i) {
        Instance *inst = find_instance(boxes[i]);
        t_dictionary *saved = saved_dictionary(boxes[i]);
        if (!inst || !saved)
            return fail(error, path + ": cannot save: item " + std::to_string(i + 1) + " is not a box");
        std::string dict, why;
        // The result is kept until the dictionary is freed, so the failing return below does not
        // leak it.
        bool ok = dictionary_json(*find_dictionary(saved), dict, &why);
        freeobject(reinterpret_cast<t_object *>(saved));
        if (!ok)
            return fail(error, path + ": cannot save box " + std::to_string(i + 1) + ": " + why);
        // The box's dictionary, indented to sit inside the list.
        std::string indented;
        // Six spaces after every newline put the closing brace under the "dictionary" key. Strings
        // are not altered, since JSON allows no raw newline inside one.
        for (char c : dict) {
            indented += c;
            if (c == '\n')
                indented += "      ";
        }
        std::string name;
        if (!json_string(inst->cls->name->name, name))
            return fail(error, path + ": cannot save box " + std::to_string(i + 1) + ": its class name is not UTF-8 text");
        text += i ? ",\n" : "\n";
        // Arguments only when the box has them, so that a file of boxes made
        // without any reads as before.
        std::string args;
        // The text ends in a comma because "dictionary" always follows; without arguments it stays
        // empty and "class" runs straight on to "dictionary".
        if (!inst->args.empty()) {
            args = "\n      \"args\": ";
            if (!atoms_json(inst->args, args))
                return fail(error, path + ": cannot save box " + std::to_string(i + 1) +
                                       ": its arguments hold a name that is not UTF-8 text");
            args += ",";
        }
        text += "    {\n      \"class\": " + name + "," + args + "\n      \"dictionary\": " + indented + "\n    }";
    }
    text += boxes.empty() ? "]" : "\n  ]";
    // Cords between the boxes saved, by their places in the list; a file
    // without any has no "cords", as before cords were saved.
    std::string listed;
    for (size_t i = 0; i < boxes.size(); ++i)
        for (const Cord &c : cords(boxes[i])) {
            // A cord to a box outside the list is left out, as it would have no number. With boxes
            // A and B, a cord from A's outlet 0 to B's inlet 1 is written [1, 0, 2, 1].
            auto to = std::find(boxes.begin(), boxes.end(), c.to);
            if (to == boxes.end())
                continue;
            listed += listed.empty() ? "\n" : ",\n";
            listed += "    [" + std::to_string(i + 1) + ", " + std::to_string(c.outlet) + ", " +
                     std::to_string(to - boxes.begin() + 1) + ", " + std::to_string(c.inlet) + "]";
        }
    if (!listed.empty())
        text += ",\n  \"cords\": [" + listed + "\n  ]";
    text += "\n}\n";
    return write_file(path, text, error);
}

// Nullopt is a failure. An empty list is a success: the patcher holds no boxes, or none outlived
// its "loadbang".
PELLO_EXPORT std::optional<std::vector<t_object *>> open_patcher(const std::string &path, const BoxMade &made,
                                                                 std::string *error)
{
    // The size is known before reading when the file is a plain one; the
    // text is measured again in case it grew meanwhile.
    std::error_code ec;
    // On failure this returns the largest possible value, so `ec` has to be tested before the
    // size. A missing file or a pipe then goes on to read_file, which decides.
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > largest_patcher) {
        too_large(path, error);
        return std::nullopt;
    }
    std::string text;
    if (!read_file(path, text, error))
        return std::nullopt;
    if (text.size() > largest_patcher) {
        too_large(path, error);
        return std::nullopt;
    }
    // Only looked past, not cut off: the readers get the whole text, so the lines in their errors
    // count the blank ones at the top.
    size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    if (first == text.size()) {
        fail(error, path + ": the file is empty");
        return std::nullopt;
    }
    // No line of the old form starts with either character. A list is no patcher, but sending it
    // to the JSON reader gives an error that says so.
    if (text[first] == '{' || text[first] == '[')
        return open_json_patcher(path, std::move(text), made, error);
    return open_text_patcher(path, text, made, error);
}

}  // namespace pello
