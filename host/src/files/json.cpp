// JSON with places. What files and pages commonly hold is read directly;
// anything else, and every fault, by nlohmann's parser, driven through its
// event interface over an input that counts what the parser has read, so
// each value knows its line. Dictionaries convert both ways.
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

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_length(std::string_view s, size_t i);

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

namespace pello::detail {

// Builds a JsonDocument, value by value, in the order they are written. The
// values of the containers still open wait on two stacks, one for items and
// one for members; when a container closes, its own are moved from the top
// of the stack to the document's storage in one piece, so that each value
// is copied once and nothing in the storage moves after.
class JsonBuilder {
public:
    JsonBuilder(std::string_view text, JsonDocument &doc) : doc_(doc)
    {
        // A string unescaped is never longer than it is written, so the
        // strings all fit in the text's length and none ever moves.
        doc_.strings_ = std::make_unique_for_overwrite<char[]>(text.size());
    }

    size_t depth() const { return open_.size(); }
    bool in_object() const { return !open_.empty() && open_.back().kind == JsonValue::Kind::object; }

    void null(uint32_t line) { put(JsonValue{}, line); }
    void boolean(bool v, uint32_t line)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::boolean;
        j.boolean_ = v;
        put(j, line);
    }
    void integer(t_atom_long v, uint32_t line)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::integer;
        j.integer_ = v;
        put(j, line);
    }
    void unsigned_integer(uint64_t v, uint32_t line)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::unsigned_integer;
        j.unsigned_integer_ = v;
        put(j, line);
    }
    void real(double v, uint32_t line)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::real;
        j.real_ = v;
        put(j, line);
    }
    // A string, or a key, is written into the document's storage at
    // unwritten() and then kept, as the next value or as the next key.
    char *unwritten() { return doc_.strings_.get() + strings_used_; }
    void string(size_t size, uint32_t line)
    {
        JsonValue j;
        j.kind = JsonValue::Kind::string;
        j.chars_ = keep(size);
        j.size_ = size;
        put(j, line);
    }
    void key(size_t size, uint32_t line)
    {
        key_ = std::string_view(keep(size), size);
        key_line_ = line;
    }

    void open(JsonValue::Kind kind, uint32_t line)
    {
        open_.push_back(Open{kind, line, key_, key_line_,
                             kind == JsonValue::Kind::array ? items_.size() : members_.size()});
    }

    // A container keeps the line where it opens.
    void close()
    {
        Open o = open_.back();
        open_.pop_back();
        JsonValue v;
        v.kind = o.kind;
        v.line = o.line;
        if (o.kind == JsonValue::Kind::array) {
            v.size_ = items_.size() - o.first;
            v.items_ = store(doc_.items_, items_, o.first);
        } else {
            v.size_ = members_.size() - o.first;
            v.members_ = store(doc_.members_, members_, o.first);
        }
        key_ = o.key;
        key_line_ = o.key_line;
        put(v, v.line);
    }

private:
    const char *keep(size_t size)
    {
        const char *at = unwritten();
        strings_used_ += size;
        return at;
    }

    void put(JsonValue v, uint32_t line)
    {
        v.line = line;
        if (open_.empty())
            doc_.top_ = v;
        else if (open_.back().kind == JsonValue::Kind::array)
            items_.push_back(v);
        else
            members_.push_back(JsonValue::Member{key_, key_line_, v});
    }

    // Moves what lies on `stack` from `first` on into the storage, together;
    // where it now lies (null when it is nothing).
    template <class T>
    static const T *store(std::vector<std::vector<T>> &pieces, std::vector<T> &stack, size_t first)
    {
        size_t n = stack.size() - first;
        if (n == 0)
            return nullptr;
        if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < n) {
            // Pieces grow with the text, so that a small one takes little
            // and a large one is in few pieces.
            size_t room = pieces.empty() ? 64 : std::min<size_t>(2 * pieces.back().capacity(), 1 << 16);
            pieces.emplace_back();
            pieces.back().reserve(std::max(n, room));
        }
        std::vector<T> &piece = pieces.back();
        const T *at = piece.data() + piece.size();
        piece.insert(piece.end(), stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        stack.resize(first);
        return at;
    }

    // A container being read, and the key it sits under in its parent.
    struct Open {
        JsonValue::Kind kind;
        uint32_t line;
        std::string_view key;
        uint32_t key_line;
        size_t first;  // where its items or members begin on their stack
    };

    JsonDocument &doc_;
    size_t strings_used_ = 0;
    std::vector<Open> open_;
    std::vector<JsonValue> items_;
    std::vector<JsonValue::Member> members_;
    std::string_view key_;
    uint32_t key_line_ = 1;
};

}  // namespace pello::detail

namespace {

// A text of more than 2^32 lines is not one anyone reads whole; its lines
// past that all name the last one a record can hold.
uint32_t line_number(size_t newlines_before)
{
    return static_cast<uint32_t>(std::min<size_t>(1 + newlines_before, UINT32_MAX));
}

// The parser's events, each given its line, for the builder; and the
// parser's errors in our own form.
class Events {
public:
    using json = nlohmann::json;

    Events(std::string_view text, const char **read, JsonBuilder &b) : text_(text), read_(read), b_(b)
    {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                newlines_.push_back(i);
    }

    std::string error;

    bool null()
    {
        b_.null(line_of_last(false));
        return true;
    }
    bool boolean(bool v)
    {
        b_.boolean(v, line_of_last(false));
        return true;
    }
    bool number_integer(json::number_integer_t v)
    {
        b_.integer(v, line_of_last(true));
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        if (v <= static_cast<uint64_t>(std::numeric_limits<t_atom_long>::max()))
            b_.integer(static_cast<t_atom_long>(v), line_of_last(true));
        else
            b_.unsigned_integer(v, line_of_last(true));
        return true;
    }
    bool number_float(json::number_float_t v, const std::string &)
    {
        b_.real(v, line_of_last(true));
        return true;
    }
    bool string(std::string &v)
    {
        std::copy(v.begin(), v.end(), b_.unwritten());
        b_.string(v.size(), line_of_last(false));
        return true;
    }
    bool binary(json::binary_t &) { return false; }  // never produced by JSON text
    bool start_object(std::size_t) { return open(JsonValue::Kind::object); }
    bool key(std::string &k)
    {
        std::copy(k.begin(), k.end(), b_.unwritten());
        b_.key(k.size(), line_of_last(false));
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
    uint32_t line_of_last(bool number)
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
        return line_number(before_);
    }

    bool open(JsonValue::Kind kind)
    {
        // Whatever walks a value later (the dictionaries made from it, their
        // copies, freeing them) goes down one call a level, so a text nested
        // deeper is refused here, before it can take the stack.
        if (b_.depth() == max_json_depth) {
            size_t read = static_cast<size_t>(*read_ - text_.data());
            error = place(read > 0 ? read - 1 : 0) + "lists and objects nest more than " +
                    std::to_string(max_json_depth) + " deep";
            return false;
        }
        b_.open(kind, line_of_last(false));
        return true;
    }

    bool close()
    {
        b_.close();
        return true;
    }

    std::string_view text_;
    const char **read_;
    JsonBuilder &b_;
    std::vector<size_t> newlines_;
    size_t before_ = 0;  // newlines before the last token that line_of_last looked at
};

// What patchers and dictionaries hold, read straight from the text: UTF-8
// strings with the short escapes (not \u), integers of up to 18 digits,
// numbers with a fraction or an exponent that a double holds, nesting
// within the limit. Anything else, a fault in the text included, it gives
// up on (false), and the text is read again by the parser above, which
// reads all of JSON and says what is wrong where. Whatever it reads, it
// reads as that parser does.
class QuickReader {
public:
    QuickReader(std::string_view text, JsonBuilder &b) : p_(text.data()), end_(text.data() + text.size()), b_(b) {}

    bool read()
    {
        blank();
        for (;;) {
            if (!value())
                return false;
            // After a value: the end, a comma, or the end of its container.
            for (;;) {
                blank();
                if (b_.depth() == 0)
                    return p_ == end_;
                if (p_ == end_)
                    return false;
                char c = *p_;
                if (c == ',') {
                    ++p_;
                    blank();
                    if (b_.in_object() && !member_key())
                        return false;
                    break;
                }
                if (c != (b_.in_object() ? '}' : ']'))
                    return false;
                ++p_;
                b_.close();
            }
        }
    }

private:
    void blank()
    {
        for (; p_ != end_; ++p_) {
            if (*p_ == '\n')
                ++newlines_;
            else if (*p_ != ' ' && *p_ != '\t' && *p_ != '\r')
                break;
        }
    }

    // A value; a container that opens only opens, unless it is empty.
    bool value()
    {
        if (p_ == end_)
            return false;
        uint32_t line = line_number(newlines_);
        switch (*p_) {
        case '{':
        case '[': {
            bool object = *p_ == '{';
            if (b_.depth() == max_json_depth)
                return false;
            ++p_;
            b_.open(object ? JsonValue::Kind::object : JsonValue::Kind::array, line);
            blank();
            if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                ++p_;
                b_.close();
                return true;
            }
            // Down one call a level, no more deep than the containers may nest.
            if (object && !member_key())
                return false;
            return value();
        }
        case '"': {
            size_t size;
            if (!quoted(size))
                return false;
            b_.string(size, line);
            return true;
        }
        case 't':
            return literal("true") && (b_.boolean(true, line), true);
        case 'f':
            return literal("false") && (b_.boolean(false, line), true);
        case 'n':
            return literal("null") && (b_.null(line), true);
        default:
            return number(line);
        }
    }

    // A member's key and its colon; the value follows.
    bool member_key()
    {
        if (p_ == end_ || *p_ != '"')
            return false;
        uint32_t line = line_number(newlines_);
        size_t size;
        if (!quoted(size))
            return false;
        b_.key(size, line);
        blank();
        if (p_ == end_ || *p_ != ':')
            return false;
        ++p_;
        blank();
        return true;
    }

    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // The string at p_, unescaped into the builder's storage.
    bool quoted(size_t &size)
    {
        char *out = b_.unwritten();
        char *first = out;
        for (++p_; p_ != end_; ++p_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                size = static_cast<size_t>(out - first);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                // The parser takes the same sequences, no others.
                size_t n = utf8_length(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
                if (n == 0)
                    return false;
                out = std::copy(p_, p_ + n, out);
                p_ += n - 1;
                continue;
            }
            if (c == '\\') {
                if (++p_ == end_)
                    return false;
                switch (*p_) {
                case '"':
                case '\\':
                case '/':
                    c = static_cast<unsigned char>(*p_);
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    return false;
                }
            }
            *out++ = static_cast<char>(c);
        }
        return false;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(uint32_t line)
    {
        const char *first = p_;
        bool negative = p_ != end_ && *p_ == '-';
        if (negative)
            ++p_;
        const char *digits = p_;
        if (p_ != end_ && *p_ == '0')
            ++p_;
        else if (p_ != end_ && *p_ >= '1' && *p_ <= '9')
            while (p_ != end_ && digit(*p_))
                ++p_;
        else
            return false;
        size_t whole = static_cast<size_t>(p_ - digits);
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            if (++p_ == end_ || !digit(*p_))
                return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            if (++p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !digit(*p_))
                return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        if (integral) {
            if (whole > 18)
                return false;
            t_atom_long v = 0;
            for (const char *d = digits; d != p_; ++d)
                v = 10 * v + (*d - '0');
            b_.integer(negative ? -v : v, line);
            return true;
        }
        // Correctly rounded, as the parser's strtod is; what is beyond a
        // double's range either way is left to the parser to judge.
        double v;
        auto [end, ec] = std::from_chars(first, p_, v);
        if (ec != std::errc() || end != p_)
            return false;
        b_.real(v, line);
        return true;
    }

    const char *p_;
    const char *end_;
    JsonBuilder &b_;
    size_t newlines_ = 0;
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
        atom_setlong(&out, v.integer());
        return true;
    case JsonValue::Kind::unsigned_integer:
        // Beyond the range of an int: the magnitude as a float, as the text form does.
        atom_setfloat(&out, static_cast<double>(v.unsigned_integer()));
        return true;
    case JsonValue::Kind::real:
        atom_setfloat(&out, v.real());
        return true;
    case JsonValue::Kind::string:
        // A symbol's name ends at a NUL; what followed would be lost.
        if (v.string().find('\0') != std::string_view::npos)
            return place_error(error, v.line, in_quotes(key) + " holds a string with a NUL character");
        atom_setsym(&out, host().intern(v.string()));
        return true;
    case JsonValue::Kind::object: {
        const JsonValue *f = v.member("float");
        if (in_array && v.members().size() == 1 && f && f->kind == JsonValue::Kind::string) {
            const double inf = std::numeric_limits<double>::infinity();
            const std::pair<const char *, double> named[] = {
                {"nan", std::numeric_limits<double>::quiet_NaN()}, {"inf", inf}, {"-inf", -inf}};
            for (const auto &[name, value] : named) {
                if (f->string() == name) {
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
    d->entries.reserve(object.members().size());
    d->index.reserve(object.members().size());
    std::vector<t_atom> atoms;
    for (const JsonValue::Member &m : object.members()) {
        if (m.key.find('\0') != std::string_view::npos)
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
        atoms.clear();
        if (m.value.kind == JsonValue::Kind::array) {
            atoms.reserve(m.value.items().size());
            for (const JsonValue &item : m.value.items()) {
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
    out.reserve(out.size() + list.items().size());
    for (const JsonValue &item : list.items()) {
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
    for (const Member &m : members())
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
        return v.boolean() ? "true" : "false";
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

bool parse_json(std::string_view text, JsonDocument &out, std::string *error)
{
    {
        JsonDocument doc;
        JsonBuilder builder(text, doc);
        if (QuickReader(text, builder).read()) {
            // Moving the storage keeps where each piece of it lies.
            out = std::move(doc);
            return true;
        }
    }
    const char *read = text.data();
    JsonDocument doc;
    JsonBuilder builder(text, doc);
    Events events(text, &read, builder);
    CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
    bool ok = nlohmann::json::sax_parse(first, last, &events);
    if (!ok)
        return fail(error, events.error.empty() ? "1:1: not JSON" : events.error);
    out = std::move(doc);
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
    JsonDocument doc;
    std::string place;
    if (!parse_json(text, doc, &place)) {
        fail(error, std::string(name) + ":" + place);
        return nullptr;
    }
    Dictionary *d = json_dictionary(doc.top(), &place);
    if (!d) {
        fail(error, std::string(name) + ":" + place);
        return nullptr;
    }
    return handle(d);
}

}  // namespace pello
