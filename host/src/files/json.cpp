// JSON with places: the parser is nlohmann's, driven through its event
// interface over an input that counts what the parser has read, so each
// value knows its line. Dictionaries convert both ways.
#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

using namespace pello::detail;

namespace {

// An input iterator over the text that records how far the parser has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    CountingIterator(const char *p, const char **read) : p_(p), read_(read) {}
    reference operator*() const { return *p_; }
    CountingIterator &operator++()
    {
        *read_ = ++p_;
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator &o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator &o) const { return p_ != o.p_; }

private:
    const char *p_;
    const char **read_;
};

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Builds JsonValues from the parser's events.
class Builder {
public:
    using json = nlohmann::json;

    Builder(std::string_view text, const char **read) : text_(text), read_(read)
    {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                newlines_.push_back(i);
    }

    JsonValue result;
    std::string error;

    bool null() { return add(JsonValue{}, false); }
    bool boolean(bool v)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::boolean;
        j.boolean = v;
        return add(std::move(j), false);
    }
    bool number_integer(json::number_integer_t v)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::integer;
        j.integer = v;
        return add(std::move(j), true);
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        JsonValue j;
        if (v <= static_cast<uint64_t>(std::numeric_limits<t_atom_long>::max())) {
            j.kind = JsonValue::Kind::integer;
            j.integer = static_cast<t_atom_long>(v);
        } else {
            j.kind = JsonValue::Kind::unsigned_integer;
            j.unsigned_integer = v;
        }
        return add(std::move(j), true);
    }
    bool number_float(json::number_float_t v, const std::string &)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::real;
        j.real = v;
        return add(std::move(j), true);
    }
    bool string(std::string &v)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::string;
        j.string = std::move(v);
        return add(std::move(j), false);
    }
    bool binary(json::binary_t &) { return false; }  // never produced by JSON text
    bool start_object(std::size_t) { return open(JsonValue::Kind::object); }
    bool key(std::string &k)
    {
        key_ = std::move(k);
        key_line_ = line_of_last(false);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e)
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: what":
        // the place is given in our own form, so only the what stays.
        std::string what = e.what();
        if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos)
            what = what.substr(what.find("] ") + 2);
        if (what.rfind("parse error", 0) == 0 && what.find(": ") != std::string::npos)
            what = what.substr(what.find(": ") + 2);
        // The parser counts the character it stopped at; report that one.
        error = place(position > 0 ? position - 1 : 0) + what;
        return false;
    }

private:
    // "LINE:COLUMN: " of the character at offset `at`.
    std::string place(size_t at) const
    {
        at = std::min(at, text_.size());
        size_t line_start = 0;
        long line = 1;
        for (size_t nl : newlines_) {
            if (nl >= at)
                break;
            ++line;
            line_start = nl + 1;
        }
        return std::to_string(line) + ":" + std::to_string(at - line_start + 1) + ": ";
    }

    // The line of the last token read. After a number the parser has read
    // one character more, to see where the number ends.
    long line_of_last(bool number)
    {
        size_t read = static_cast<size_t>(*read_ - text_.data());
        size_t last = read > 0 ? read - 1 : 0;
        if (number && last > 0 && last < text_.size() && !number_char(text_[last]))
            --last;
        // The parser reads forward, so the newlines before `last` are those
        // before the previous token's and a few more.
        while (before_ > 0 && newlines_[before_ - 1] >= last)
            --before_;
        while (before_ < newlines_.size() && newlines_[before_] < last)
            ++before_;
        return 1 + static_cast<long>(before_);
    }

    bool add(JsonValue v, bool number)
    {
        v.line = line_of_last(number);
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        JsonValue *top = stack_.back();
        if (top->kind == JsonValue::Kind::array)
            top->items.push_back(std::move(v));
        else
            top->members.push_back(JsonValue::Member{std::move(key_), key_line_, std::move(v)});
        return true;
    }

    bool open(JsonValue::Kind kind)
    {
        // Whatever walks a value later (the dictionaries made from it, their
        // copies, freeing them) goes down one call a level, so a text nested
        // deeper is refused here, before it can take the stack.
        if (stack_.size() == max_json_depth) {
            size_t read = static_cast<size_t>(*read_ - text_.data());
            error = place(read > 0 ? read - 1 : 0) + "lists and objects nest more than " +
                    std::to_string(max_json_depth) + " deep";
            return false;
        }
        JsonValue v;
        v.kind = kind;
        add(std::move(v), false);
        JsonValue *made = &result;
        if (!stack_.empty()) {
            JsonValue *top = stack_.back();
            made = top->kind == JsonValue::Kind::array ? &top->items.back() : &top->members.back().value;
        }
        stack_.push_back(made);
        return true;
    }

    // A container keeps the line where it opens.
    bool close()
    {
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const char **read_;
    std::vector<size_t> newlines_;
    size_t before_ = 0;  // newlines before the last token that line_of_last looked at
    std::vector<JsonValue *> stack_;  // the open containers; each lives in its parent, which does not grow meanwhile
    std::string key_;
    long key_line_ = 1;
};

std::string in_quotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

bool place_error(std::string *error, long line, std::string what)
{
    return fail(error, std::to_string(line) + ": " + std::move(what));
}

// An element of an array, or a member's one value, as an atom.
bool json_atom(const JsonValue &v, std::string_view key, bool in_array, t_atom &out, std::string *error)
{
    out = t_atom{};
    switch (v.kind) {
    case JsonValue::Kind::null:
        return true;  // the empty atom
    case JsonValue::Kind::integer:
        atom_setlong(&out, v.integer);
        return true;
    case JsonValue::Kind::unsigned_integer:
        // Beyond the range of an int: the magnitude as a float, as the text form does.
        atom_setfloat(&out, static_cast<double>(v.unsigned_integer));
        return true;
    case JsonValue::Kind::real:
        atom_setfloat(&out, v.real);
        return true;
    case JsonValue::Kind::string:
        // A symbol's name ends at a NUL; what followed would be lost.
        if (v.string.find('\0') != std::string::npos)
            return place_error(error, v.line, in_quotes(key) + " holds a string with a NUL character");
        atom_setsym(&out, host().intern(v.string));
        return true;
    case JsonValue::Kind::object: {
        const JsonValue *f = v.member("float");
        if (in_array && v.members.size() == 1 && f && f->kind == JsonValue::Kind::string) {
            const double inf = std::numeric_limits<double>::infinity();
            const std::pair<const char *, double> named[] = {
                {"nan", std::numeric_limits<double>::quiet_NaN()}, {"inf", inf}, {"-inf", -inf}};
            for (const auto &[name, value] : named) {
                if (f->string == name) {
                    atom_setfloat(&out, value);
                    return true;
                }
            }
        }
        if (in_array)
            return place_error(error, v.line,
                               in_quotes(key) + " holds an object; inside a list only {\"float\": \"nan\"}, "
                                             "{\"float\": \"inf\"} and {\"float\": \"-inf\"} are allowed");
        break;
    }
    default:
        break;
    }
    return place_error(error, v.line,
                       in_quotes(key) + " holds " + json_kind(v) + ", which is not a number, a string or null");
}

bool fill_dictionary(Dictionary *d, const JsonValue &object, std::string *error)
{
    d->entries.reserve(object.members.size());
    d->index.reserve(object.members.size());
    for (const JsonValue::Member &m : object.members) {
        if (m.key.find('\0') != std::string::npos)
            return place_error(error, m.line, "a key holds a NUL character");
        t_symbol *key = host().intern(m.key);
        // Keys without a NUL are symbols one for one, so the dictionary
        // itself knows whether the key came earlier.
        if (dictionary_entry(d, key))
            return place_error(error, m.line, "the key " + in_quotes(m.key) + " appears twice");
        if (m.value.kind == JsonValue::Kind::object) {
            Dictionary *child = new_dictionary();
            if (!fill_dictionary(child, m.value, error)) {
                free_dictionary(child);
                return false;
            }
            dictionary_appenddictionary(handle(d), key, handle(child));
            continue;
        }
        std::vector<t_atom> atoms;
        if (m.value.kind == JsonValue::Kind::array) {
            for (const JsonValue &item : m.value.items) {
                if (item.kind == JsonValue::Kind::array)
                    return place_error(error, item.line, in_quotes(m.key) + " holds a list inside a list");
                t_atom a;
                if (!json_atom(item, m.key, true, a, error))
                    return false;
                atoms.push_back(a);
            }
        } else {
            t_atom a;
            if (!json_atom(m.value, m.key, false, a, error))
                return false;
            atoms.push_back(a);
        }
        dictionary_appendatoms(handle(d), key, static_cast<long>(atoms.size()), atoms.data());
    }
    return true;
}

// ---- writing ----------------------------------------------------------------------

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_length(std::string_view s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void json_float(double v, std::string &out)
{
    if (std::isnan(v)) {
        out += "{\"float\": \"nan\"}";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "{\"float\": \"inf\"}" : "{\"float\": \"-inf\"}";
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string digits = ec == std::errc() ? std::string(buffer, end) : "0";
    // A float reads back as a float only with a point or an exponent.
    if (digits.find_first_of(".e") == std::string::npos)
        digits += ".0";
    out += digits;
}

bool write_dictionary(const Dictionary &d, int depth, std::string &out, std::string *error);

}  // namespace

namespace pello::detail {

bool atoms_json(std::span<const t_atom> atoms, std::string &out)
{
    out += '[';
    for (size_t k = 0; k < atoms.size(); ++k) {
        if (k)
            out += ", ";
        const t_atom &a = atoms[k];
        switch (a.type) {
        case ATOM_LONG:
            out += std::to_string(a.w.w_long);
            break;
        case ATOM_FLOAT:
            json_float(a.w.w_float, out);
            break;
        case ATOM_SYM:
            if (!json_string(atom_getsym(&a)->name, out))
                return false;
            break;
        default:
            out += "null";
            break;
        }
    }
    out += ']';
    return true;
}

bool json_atoms(const JsonValue &list, std::string_view key, std::vector<t_atom> &out, std::string *error)
{
    if (list.kind != JsonValue::Kind::array)
        return place_error(error, list.line, in_quotes(key) + " must be a list, not " + json_kind(list));
    for (const JsonValue &item : list.items) {
        if (item.kind == JsonValue::Kind::array)
            return place_error(error, item.line, in_quotes(key) + " holds a list inside a list");
        t_atom a;
        if (!json_atom(item, key, true, a, error))
            return false;
        out.push_back(a);
    }
    return true;
}

}  // namespace pello::detail

namespace {

bool write_dictionary(const Dictionary &d, int depth, std::string &out, std::string *error)
{
    if (d.entries.empty()) {
        out += "{}";
        return true;
    }
    std::string indent(static_cast<size_t>(2 * (depth + 1)), ' ');
    out += "{\n";
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const Dictionary::Entry &e = d.entries[i];
        out += indent;
        if (!json_string(e.key->name, out))
            return fail(error, "the key \"" + std::string(e.key->name) + "\" is not UTF-8 text");
        out += ": ";
        if (e.child) {
            if (!write_dictionary(*e.child, depth + 1, out, error))
                return false;
        } else {
            if (!atoms_json(e.atoms, out))
                return fail(error, "\"" + std::string(e.key->name) + "\" holds a name that is not UTF-8 text");
        }
        out += i + 1 < d.entries.size() ? ",\n" : "\n";
    }
    out += std::string(static_cast<size_t>(2 * depth), ' ') + "}";
    return true;
}

}  // namespace

namespace pello::detail {

const JsonValue *JsonValue::member(std::string_view key) const
{
    for (const Member &m : members)
        if (m.key == key)
            return &m.value;
    return nullptr;
}

std::string json_kind(const JsonValue &v)
{
    switch (v.kind) {
    case JsonValue::Kind::null:
        return "null";
    case JsonValue::Kind::boolean:
        return v.boolean ? "true" : "false";
    case JsonValue::Kind::integer:
    case JsonValue::Kind::unsigned_integer:
    case JsonValue::Kind::real:
        return "a number";
    case JsonValue::Kind::string:
        return "a string";
    case JsonValue::Kind::array:
        return "a list";
    case JsonValue::Kind::object:
        return "an object";
    }
    return "a value";
}

bool parse_json(std::string_view text, JsonValue &out, std::string *error)
{
    const char *read = text.data();
    Builder builder(text, &read);
    CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
    bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (!ok)
        return fail(error, builder.error.empty() ? "1:1: not JSON" : builder.error);
    out = std::move(builder.result);
    return true;
}

Dictionary *json_dictionary(const JsonValue &object, std::string *error)
{
    if (object.kind != JsonValue::Kind::object) {
        place_error(error, object.line, "expected an object, not " + json_kind(object));
        return nullptr;
    }
    Dictionary *d = new_dictionary();
    if (!fill_dictionary(d, object, error)) {
        free_dictionary(d);
        return nullptr;
    }
    return d;
}

bool dictionary_json(const Dictionary &d, std::string &out, std::string *error)
{
    return write_dictionary(d, 0, out, error);
}

bool json_string(std::string_view s, std::string &out)
{
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else {
            size_t n = utf8_length(s, i);
            if (n == 0)
                return false;
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return true;
}

}  // namespace pello::detail

namespace pello {

PELLO_EXPORT t_dictionary *dictionary_from_json(std::string_view text, std::string_view name, std::string *error)
{
    JsonValue top;
    std::string place;
    if (!parse_json(text, top, &place)) {
        fail(error, std::string(name) + ":" + place);
        return nullptr;
    }
    Dictionary *d = json_dictionary(top, &place);
    if (!d) {
        fail(error, std::string(name) + ":" + place);
        return nullptr;
    }
    return handle(d);
}

}  // namespace pello
