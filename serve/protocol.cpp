// Reading a page's messages and writing the server's, as the protocol says.
#include "protocol.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "../run/runner.hpp"

namespace tavlin_serve {

namespace {

using nlohmann::json;
using tavlin_run::Error;
using tavlin_run::json_quote;

// The reader builds its tree without recursion, but a message nested this
// deep is nothing a page sends: refuse it before building anything.
constexpr int deepest = 32;
// Pointer coordinates and box sizes are in pixels; beyond these they are
// mistakes, and would only make a box paint for a long time.
constexpr double farthest = 1e6;
// The sections a box of the class keeps.
constexpr std::int64_t bank_sections = 24;
// Both ends count: read_resize takes a width or height of exactly 0 or exactly 16384.
constexpr double largest_box = 16384;

// Walks the raw text once, counting brackets outside strings and building nothing. It does not
// judge whether the text is JSON: an unmatched or wrong closer only lowers the count, and the
// parser, which decode runs next, refuses such text.
bool too_deep(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The count goes up before it is compared, so 32 nested brackets pass and the 33rd is
            // refused.
            if (++depth > deepest)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The result refers into `m` and holds only as long as `m` does. A missing key throws, and decode
// turns that into its error text; readers of optional fields therefore ask contains() or find()
// first.
const json &field(const json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end())
        throw Error{std::string("\"") + key + "\" is missing"};
    return *it;
}

// The parser stores whole numbers from 0 up as unsigned and negative ones as signed, hence two
// branches. Kind is judged before range: 1.5, 1.0 and "3" get the first error, while 0, -2 and
// 2147483648 get the one that says 1 or more.
int box_field(const json &m)
{
    const json &v = field(m, "box");
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared at 64 bits, before the cast: 4294967297 is refused here, where narrowing it
        // first would have made it box 1.
        if (n >= 1 && n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 1 && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
    } else {
        throw Error{"\"box\" must be a box number"};
    }
    throw Error{"\"box\" must be a box number, 1 or more"};
}

// Takes whole numbers and fractions alike; `least` and `most` are themselves allowed.
double number_field(const json &m, const char *key, double least, double most)
{
    const json &v = field(m, key);
    if (!v.is_number())
        throw Error{std::string("\"") + key + "\" must be a number"};
    double d = v.get<double>();
    // NaN compares false with both bounds, so it needs the test of its own.
    if (!std::isfinite(d) || d < least || d > most)
        throw Error{std::string("\"") + key + "\" is out of range"};
    return d;
}

// An empty string is accepted here; a reader that cannot use one, such as read_attr for its name,
// refuses it itself.
std::string string_field(const json &m, const char *key)
{
    const json &v = field(m, key);
    if (!v.is_string())
        throw Error{std::string("\"") + key + "\" must be a string"};
    return v.get<std::string>();
}

// Accepts the whole signed 64-bit range, so narrower limits are the caller's to check. 3.0 is
// refused, since the parser keeps it as a floating number.
std::int64_t integer_field(const json &m, const char *key)
{
    const json &v = field(m, key);
    if (!v.is_number_integer())
        throw Error{std::string("\"") + key + "\" must be an integer"};
    // Without this test a value above the signed range would wrap: 18446744073709551615 would be
    // read as -1.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw Error{std::string("\"") + key + "\" is out of range"};
    return v.get<std::int64_t>();
}

// Only JSON's own true and false count; 0, 1 and "true" are refused.
bool flag_field(const json &m, const char *key)
{
    const json &v = field(m, key);
    if (!v.is_boolean())
        throw Error{std::string("\"") + key + "\" must be true or false"};
    return v.get<bool>();
}

// Each action reads just its own fields: `slot` for store and recall; `from`, `to` and `position`
// for interp. Slots are checked here to be integers and no further.
void read_preset(const json &m, Request &r)
{
    std::string action = string_field(m, "action");
    if (action == "store" || action == "recall") {
        r.preset = action == "store" ? Request::Preset::store : Request::Preset::recall;
        r.slot = integer_field(m, "slot");
    } else if (action == "interp") {
        r.preset = Request::Preset::interp;
        r.from = integer_field(m, "from");
        r.to = integer_field(m, "to");
        // The bounds are the whole range of a double, so any finite position passes.
        r.position =
            number_field(m, "position", -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    } else {
        throw Error{"\"action\" must be store, recall or interp"};
    }
}

struct Name {
    std::string_view name;
    pello::MouseEvent event;
};
// read_mouse looks names up here by exact, case-sensitive match; its error text lists the same six
// names and has to be kept in step by hand.
constexpr Name mouse_events[] = {
    {"move", pello::MouseEvent::move}, {"enter", pello::MouseEvent::enter}, {"leave", pello::MouseEvent::leave},
    {"down", pello::MouseEvent::down}, {"drag", pello::MouseEvent::drag},   {"up", pello::MouseEvent::up},
};

// The field may be absent, which leaves the default a fresh Request has. If present it must be an
// integer, so an explicit null is refused.
void read_mods(const json &m, Request &r)
{
    if (m.contains("mods")) {
        const json &v = m["mods"];
        if (!v.is_number_integer())
            throw Error{"\"mods\" must be an integer"};
        // Each signedness is compared in its own type, so that a huge unsigned value is not
        // mistaken for a negative one. The upper limit also makes the cast below fit where long
        // has 32 bits.
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 0x7fffffffu
                                   : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0x7fffffff))
            throw Error{"\"mods\" is out of range"};
        r.mods = static_cast<long>(v.get<std::int64_t>());
    }
}

void read_mouse(const json &m, Request &r)
{
    r.box = box_field(m);
    std::string event = string_field(m, "event");
    bool known = false;
    for (const Name &n : mouse_events)
        if (n.name == event) {
            r.event = n.event;
            known = true;
        }
    if (!known)
        throw Error{"\"event\" must be move, enter, leave, down, drag or up"};
    // Leaving needs no point.
    if (r.event != pello::MouseEvent::leave || m.contains("x") || m.contains("y")) {
        // Any coordinate given makes both required: a leave with only "x" fails because "y" is
        // missing.
        r.x = number_field(m, "x", -farthest, farthest);
        r.y = number_field(m, "y", -farthest, farthest);
    }
    read_mods(m, r);
}

// A wheel turned this far in one event is no wheel.
constexpr double most_notches = 1000;

// All four numbers are required, so a purely vertical turn still sends "dx":0.
void read_wheel(const json &m, Request &r)
{
    r.box = box_field(m);
    r.x = number_field(m, "x", -farthest, farthest);
    r.y = number_field(m, "y", -farthest, farthest);
    r.dx = number_field(m, "dx", -most_notches, most_notches);
    r.dy = number_field(m, "dy", -most_notches, most_notches);
    read_mods(m, r);
}

void read_key(const json &m, Request &r)
{
    r.box = box_field(m);
    std::string name = string_field(m, "key");
    // The name is resolved while decoding, so a request that decodes holds a real key and an
    // unknown name comes back as an error.
    std::optional<pello::Key> key = pello::key_named(name);
    if (!key)
        throw Error{"\"key\" must name a key (left, tab, delete, space, one character, ...)"};
    r.key = *key;
    read_mods(m, r);
}

// Absent, `batch` keeps the Request's default; a hello needs no fields beyond its type.
void read_hello(const json &m, Request &r)
{
    if (auto batch = m.find("batch"); batch != m.end()) {
        if (!batch->is_boolean())
            throw Error{"\"batch\" must be true or false"};
        r.batch = batch->get<bool>();
    }
}

void read_line(const json &m, Request &r) { r.text = string_field(m, "text"); }

void read_attr(const json &m, Request &r)
{
    r.box = box_field(m);
    r.text = string_field(m, "name");
    if (r.text.empty())
        throw Error{"\"name\" must name an attribute"};
    // `given` tells a missing value from an empty one: "value":"" sets it, with an empty string.
    // The value itself has to be a string, so a bare 3 is refused.
    r.given = m.contains("value");
    if (r.given)
        r.value = string_field(m, "value");
}

void read_message(const json &m, Request &r)
{
    r.box = box_field(m);
    r.text = string_field(m, "selector");
    if (r.text.empty())
        throw Error{"\"selector\" must name a message"};
    // Absent and empty atoms come out the same here, a message without arguments; unlike in
    // read_attr and read_value, `given` is not set.
    if (m.contains("atoms"))
        r.value = string_field(m, "atoms");
}

void read_value(const json &m, Request &r)
{
    r.box = box_field(m);
    // As with an attribute, `given` keeps a request without atoms apart from one whose atoms are
    // an empty string.
    r.given = m.contains("atoms");
    if (r.given)
        r.value = string_field(m, "atoms");
}

void read_resize(const json &m, Request &r)
{
    r.box = box_field(m);
    r.width = number_field(m, "width", 0, largest_box);
    r.height = number_field(m, "height", 0, largest_box);
}

void read_box_only(const json &m, Request &r) { r.box = box_field(m); }

// Serves save, open, import, export and exists, and tells them apart by r.type, which read() must
// have set beforehand. On any type but open, a "replace" is ignored rather than refused.
void read_file(const json &m, Request &r)
{
    r.text = string_field(m, "name");
    if (r.type == Request::Type::open && m.contains("replace"))
        r.replace = flag_field(m, "replace");
}

void read_audio(const json &m, Request &r)
{
    r.on = flag_field(m, "on");
    // When turning audio off, a rate is not even looked at, so a malformed one beside "on":false
    // does no harm to the request.
    if (r.on && m.contains("rate"))
        r.rate = number_field(m, "rate", 0, std::numeric_limits<double>::max());
}

void read_audition(const json &m, Request &r)
{
    r.box = box_field(m);
    bool column = m.contains("x"), section = m.contains("section");
    // Equal flags mean both fields or neither were sent, and either is refused.
    if (column == section)
        throw Error{"an audition names its band by a column \"x\" or a \"section\", one of them"};
    if (column) {
        r.x = number_field(m, "x", -farthest, farthest);
        // -1 is no valid section, so it marks an audition that names its band by the column in
        // r.x.
        r.section = -1;
        return;
    }
    std::int64_t s = integer_field(m, "section");
    // The text spells out 0 to 23 by hand: changing bank_sections means changing it too.
    if (s < 0 || s >= bank_sections)
        throw Error{"\"section\" must be a section, 0 to 23"};
    r.section = static_cast<long>(s);
}

// Fills the table's slot for types without fields, so that read() can call every reader without a
// null test.
void read_nothing(const json &, Request &) {}

// Each type a page may send, and the reader of its fields.
struct Reader {
    std::string_view type;
    Request::Type is;
    void (*fields)(const json &m, Request &r);
};
// A new request type needs its row here, or read() refuses it as unknown. Order does not matter
// while the type names differ, since the first match is taken.
constexpr Reader readers[] = {
    {"hello", Request::Type::hello, read_hello},
    {"mouse", Request::Type::mouse, read_mouse},
    {"wheel", Request::Type::wheel, read_wheel},
    {"key", Request::Type::key, read_key},
    {"line", Request::Type::line, read_line},
    {"attr", Request::Type::attr, read_attr},
    {"message", Request::Type::message, read_message},
    {"value", Request::Type::value, read_value},
    {"resize", Request::Type::resize, read_resize},
    {"current", Request::Type::current, read_box_only},
    {"save", Request::Type::save, read_file},
    {"open", Request::Type::open, read_file},
    {"import", Request::Type::import_profile, read_file},
    {"export", Request::Type::export_profile, read_file},
    {"exists", Request::Type::exists, read_file},
    {"preset", Request::Type::preset, read_preset},
    {"audio", Request::Type::audio, read_audio},
    {"audition", Request::Type::audition, read_audition},
    {"undo", Request::Type::undo, read_nothing},
    {"redo", Request::Type::redo, read_nothing},
};

void read(const json &m, Request &r)
{
    if (!m.is_object())
        throw Error{"a message must be a JSON object"};
    // The id is read before anything about the type can fail, so that an error can still be
    // matched to its request. It is kept as JSON text, quotes included: 7 becomes 7 and "a" stays
    // "a" in quotes, ready to be written back unchanged.
    if (auto id = m.find("id"); id != m.end())
        r.id = id->dump();
    auto type = m.find("type");
    if (type == m.end() || !type->is_string())
        throw Error{"a message needs a \"type\""};
    const std::string &t = type->get_ref<const std::string &>();
    for (const Reader &reader : readers)
        if (reader.type == t) {
            // Set before the fields are read, because read_file decides by it whether "replace"
            // applies.
            r.type = reader.is;
            reader.fields(m, r);
            return;
        }
    throw Error{"unknown type \"" + t + "\""};
}

// The longest value, -9223372036854775808, takes 20 characters, so the buffer always suffices and
// `ec` needs no look.
void append_int(std::string &out, long long v)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}

// Writes a comma before each component, so it must follow an earlier element of an open array.
void append_colour(std::string &out, const t_rgba &c)
{
    for (double v : {c.red, c.green, c.blue, c.alpha}) {
        out += ',';
        append_number(out, v);
    }
}

// Flattens the path to three numbers a point, the third being 1 where `move` is set: (0,0) with it
// and (10,5) without give ,[0,0,1,10,5,0]. An empty path gives ,[] and so keeps its place in the
// call.
void append_points(std::string &out, const std::vector<pello::PathPoint> &path)
{
    out += ",[";
    bool first = true;
    for (const pello::PathPoint &p : path) {
        if (!first)
            out += ',';
        first = false;
        append_number(out, p.x);
        out += ',';
        append_number(out, p.y);
        out += p.move ? ",1" : ",0";
    }
    out += ']';
}

}  // namespace

// Resets `out` first, so nothing of an earlier request shows through. On false it may be partly
// filled: {"id":7,"type":"nope"} fails but leaves the id 7 for the answer. `error` may be null.
// Both Error and the JSON library's exceptions end here as a text.
bool decode(std::string_view message, Request &out, std::string *error)
{
    out = Request{};
    try {
        if (too_deep(message))
            throw Error{"the message is nested too deep"};
        // The last argument turns the parser's exceptions off; bad text yields a discarded value
        // instead, tested next.
        json m = json::parse(message, nullptr, false);
        if (m.is_discarded())
            throw Error{"the message is not JSON"};
        read(m, out);
        return true;
    } catch (const Error &e) {
        if (error)
            *error = e.what;
    } catch (const json::exception &e) {
        if (error)
            *error = e.what();
    }
    return false;
}

void append_number(std::string &out, double v)
{
    // JSON has no infinity or NaN.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Below 2^53 whole values are written as integers: 3.0 gives 3, and 1e15 all its digits rather
    // than an exponent. The limit also keeps the cast within long long. Negative zero loses its
    // sign here.
    if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
        append_int(out, static_cast<long long>(v));
        return;
    }
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // 0.1 as 0.1; at most 24 characters, so the buffer suffices.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}

// The text depends on the arguments alone and its keys have a fixed order, so an unchanged box
// gives the same string again. encode_state takes such messages in whole.
std::string encode_box(int number, std::string_view classname, const BoxPlace &place, long cursor,
                       const std::vector<pello::AttrInfo> &attrs)
{
    std::string out = "{\"type\":\"box\",\"box\":";
    append_int(out, number);
    out += ",\"class\":" + json_quote(classname) + ",\"x\":";
    append_number(out, place.rect.x);
    out += ",\"y\":";
    append_number(out, place.rect.y);
    out += ",\"width\":";
    append_number(out, place.rect.width);
    out += ",\"height\":";
    append_number(out, place.rect.height);
    out += ",\"inlets\":";
    append_int(out, place.inlets);
    out += ",\"outlets\":";
    append_int(out, place.outlets);
    out += ",\"cords\":[";
    for (std::size_t i = 0; i < place.cords.size(); ++i) {
        const BoxPlace::Cord &c = place.cords[i];
        out += i ? ",{\"outlet\":" : "{\"outlet\":";
        append_int(out, c.outlet);
        out += ",\"box\":";
        append_int(out, c.box);
        out += ",\"inlet\":";
        append_int(out, c.inlet);
        out += '}';
    }
    out += "],\"cursor\":";
    append_int(out, cursor);
    out += ",\"attrs\":[";
    bool first = true;
    for (const pello::AttrInfo &a : attrs) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"name\":" + json_quote(a.name) + ",\"category\":" + json_quote(a.category) +
               ",\"label\":" + json_quote(a.label) + ",\"style\":" + json_quote(a.style) +
               ",\"value\":" + json_quote(pello::format_atoms(a.value)) + ",\"enumvals\":[";
        // The first enumvals entry settles the list, and both breaks end the search. If its text
        // does not parse, or there is no such entry, the page still gets an array, an empty one.
        for (const auto &[sub, text] : a.subattrs) {
            if (sub != "enumvals")
                continue;
            std::vector<t_atom> values;
            if (!pello::parse_atoms(text, values))
                break;
            bool first_value = true;
            for (const t_atom &v : values) {
                if (!first_value)
                    out += ',';
                first_value = false;
                // A symbol is sent as its bare name; numbers, and a symbol atom with a null
                // pointer, go through format_atom.
                out += json_quote(v.type == ATOM_SYM && v.w.w_sym ? std::string(v.w.w_sym->name)
                                                                  : pello::format_atom(v));
            }
            break;
        }
        out += "],\"disabled\":";
        out += a.disabled ? "true" : "false";
        out += ",\"type\":" + json_quote(a.type) + ",\"size\":";
        append_int(out, a.size);
        out += '}';
    }
    out += "]}";
    return out;
}

// A null `mapping` leaves the key out, while one with no usable pair is written as {}. The calls
// keep their order, which decides what is drawn over what.
std::string encode_paint(int number, long seq, int width, int height, const std::vector<pello::DrawCall> &calls,
                         const std::vector<t_atom> *mapping)
{
    std::string out;
    // About 60 bytes a call, more for regions: one allocation for most paints.
    out.reserve(96 + calls.size() * 64);
    out += "{\"type\":\"paint\",\"box\":";
    append_int(out, number);
    out += ",\"seq\":";
    append_int(out, seq);
    out += ",\"width\":";
    append_int(out, width);
    out += ",\"height\":";
    append_int(out, height);
    if (mapping) {
        out += ",\"mapping\":{";
        bool first = true;
        // Atoms are taken as name and value pairs. Testing i + 1 drops an odd atom at the end and
        // copes with an empty list, where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < mapping->size(); i += 2) {
            const t_atom &name = (*mapping)[i], &value = (*mapping)[i + 1];
            // A pair that is not a symbol and a number is passed over whole, so the rest stay in
            // step: a 1 b foo c 2.5 gives {"a":1,"c":2.5}.
            if (name.type != ATOM_SYM || !(value.type == ATOM_LONG || value.type == ATOM_FLOAT))
                continue;
            if (!first)
                out += ',';
            first = false;
            out += json_quote(name.w.w_sym->name) + ':';
            append_number(out, atom_getfloat(&value));
        }
        out += '}';
    }
    out += ",\"calls\":[";
    bool first = true;
    for (const pello::DrawCall &c : calls) {
        if (!first)
            out += ',';
        first = false;
        // The op is written without escaping, so its name must hold no quote, backslash or control
        // character.
        out += "[\"";
        out += c.op;
        out += '"';
        // The layout depends on the op, and a page must read it by position. Regions are op, four
        // colour numbers, then the array of points; all others are op, x0, y0, x1, y1, then the
        // colour, with text adding its string, font, size and justification.
        if (c.op == "paint_region" || c.op == "frame_region") {
            append_colour(out, c.color);
            append_points(out, c.path);
        } else {
            for (double v : {c.x0, c.y0, c.x1, c.y1}) {
                out += ',';
                append_number(out, v);
            }
            append_colour(out, c.color);
            if (c.op == "text") {
                out += ',' + json_quote(c.text) + ',' + json_quote(c.font) + ',';
                append_number(out, c.font_size);
                out += ',';
                append_int(out, c.justification);
            }
        }
        out += ']';
    }
    out += "]}";
    return out;
}

std::string encode_freed(int number)
{
    std::string out = "{\"type\":\"freed\",\"box\":";
    append_int(out, number);
    return out + '}';
}

std::string encode_cursor(int number, long cursor)
{
    std::string out = "{\"type\":\"cursor\",\"box\":";
    append_int(out, number);
    out += ",\"cursor\":";
    append_int(out, cursor);
    return out + '}';
}

std::string encode_current(int number)
{
    std::string out = "{\"type\":\"current\",\"box\":";
    append_int(out, number);
    return out + '}';
}

// `text` is quoted here, but `json` goes in as it is and must already be one complete JSON value;
// inside this function the name hides the library's type. A gesture of 0 or less means none, and
// its key is left out.
std::string encode_event(std::string_view text, std::string_view json, long gesture)
{
    std::string out = "{\"type\":\"event\",\"text\":" + json_quote(text) + ",\"json\":";
    out += json;
    if (gesture > 0) {
        out += ",\"gesture\":";
        append_int(out, gesture);
    }
    return out + '}';
}

// No values gives an empty array, so a page can tell that the outlet was heard.
std::string encode_list(int number, long outlet, const std::vector<t_atom> &values)
{
    std::string out = "{\"type\":\"list\",\"box\":";
    append_int(out, number);
    out += ",\"outlet\":";
    append_int(out, outlet);
    out += ",\"values\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += tavlin_run::json_atom(values[i]);
    }
    return out + "]}";
}

// `id` is JSON text as decode kept it, and is written without quoting. `band` has three states:
// unset leaves the key out, set but empty writes null, and a band inside writes its section and
// coefficients.
std::string encode_reply(std::string_view id, const std::vector<std::string> &lines, std::optional<bool> used,
                         const std::optional<std::optional<pello::AuditionBand>> &band)
{
    std::string out = "{\"type\":\"reply\",\"id\":";
    out += id.empty() ? "null" : id;
    out += ",\"text\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += ',';
        out += json_quote(lines[i]);
    }
    out += ']';
    if (used)
        out += *used ? ",\"used\":true" : ",\"used\":false";
    // The empty inner value is tested first, which is what lets the next branch dereference twice.
    if (band && !*band) {
        out += ",\"band\":null";
    } else if (band) {
        out += ",\"band\":{\"section\":";
        append_int(out, (*band)->section);
        out += ",\"list\":[";
        for (std::size_t i = 0; i < (*band)->coefficients.size(); ++i) {
            if (i > 0)
                out += ',';
            append_number(out, (*band)->coefficients[i]);
        }
        out += "]}";
    }
    return out + "}";
}

std::string encode_error(std::string_view id, std::string_view message)
{
    std::string out = "{\"type\":\"error\"";
    // With no id the key is left out, where encode_reply would write null.
    if (!id.empty()) {
        out += ",\"id\":";
        out += id;
    }
    return out + ",\"message\":" + json_quote(message) + '}';
}

// The pointers must not be null, and each string must be a complete JSON message, since it is
// copied in unquoted. Boxes and console lines keep the order of their vectors.
std::string encode_state(const std::vector<const std::string *> &boxes, int current,
                         const std::vector<const std::string *> &console)
{
    std::string out = "{\"type\":\"state\",\"boxes\":[";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i > 0)
            out += ',';
        out += *boxes[i];
    }
    out += "],\"current\":";
    append_int(out, current);
    out += ",\"console\":[";
    for (std::size_t i = 0; i < console.size(); ++i) {
        if (i > 0)
            out += ',';
        out += *console[i];
    }
    return out + "]}";
}

}  // namespace tavlin_serve
