// How events and replies look on standard output, as text and as JSON.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "runner.hpp"

namespace tavlin_run {

namespace {

// The shortest digits that read back as the same double.
std::string shortest(double v)
{
    // The shortest form of a double needs at most 24 characters, so 64 leave ample room.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (ec != std::errc())
        return "0";
    // to_chars writes no terminating null, so the string is built from the range it reports.
    return std::string(buffer, end);
}

// A number that is not an atom (a box size): integral values print without
// a point, so that a size reads "64 32".
std::string plain_number(double v)
{
    // Below 2^53 an integral double converts to long long exactly, and the bound keeps the cast in
    // range. The finite test comes first because an infinity equals its own floor. 64.0 prints
    // "64"; 0.5 falls through to the shortest digits.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(v));
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    return shortest(v);
}

std::string json_number(double v)
{
    if (!std::isfinite(v))
        return "null";  // JSON has no infinities; null keeps the line readable
    return plain_number(v);
}

// Length of the UTF-8 sequence starting at s[i], or 0 if it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and so is refused as overlong; surrogates are refused too.
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string json_quote(std::string_view s)
{
    std::string out = "\"";
    // The loop has no step of its own: each branch must advance i, and the `continue` statements
    // in the switch go on with this loop.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        // A byte that does not start valid UTF-8 would make the line
        // unreadable to a JSON parser; it becomes U+FFFD.
        std::size_t n = utf8_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so valid text right after a bad byte survives. A lone
            // E2 82 at the end gives two replacement characters.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string json_atom(const t_atom &a)
{
    switch (a.type) {
    case ATOM_LONG:
        return std::to_string(a.w.w_long);
    case ATOM_FLOAT: {
        if (!std::isfinite(a.w.w_float))
            return "null";
        std::string digits = shortest(a.w.w_float);
        // A float stays a float for the reader: it always shows a point or
        // an exponent.
        if (digits.find_first_of(".e") == std::string::npos)
            digits += ".0";
        return digits;
    }
    case ATOM_SYM:
        // A null symbol or a null name is written as an empty JSON string.
        return json_quote(a.w.w_sym && a.w.w_sym->name ? a.w.w_sym->name : "");
    default:
        return "null";
    }
}

std::string one_line(std::string_view s)
{
    std::string out(s);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as negative
    // and be blanked.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return out;
}

// The head replaces the event's name in the text form only; json() reports the event either way.
Line::Line(std::string_view event, std::string_view head) : event_(event)
{
    words_.emplace_back(head.empty() ? event : head);
}

// Goes to the text form alone and is stored as given, without the control character replacement
// that str() applies.
Line &Line::word(std::string_view text)
{
    words_.emplace_back(text);
    return *this;
}

Line &Line::str(std::string_view key, std::string_view value)
{
    words_.push_back(one_line(value));
    return json_str(key, value);
}

Line &Line::integer(std::string_view key, long long value)
{
    words_.push_back(std::to_string(value));
    // Each member brings its own leading comma, which is valid because json() puts "event" before
    // them all.
    json_ += "," + json_quote(key) + ":" + std::to_string(value);
    return *this;
}

Line &Line::number(std::string_view key, double value)
{
    words_.push_back(plain_number(value));
    json_ += "," + json_quote(key) + ":" + json_number(value);
    return *this;
}

// An empty span adds no words but still writes the key with [], so a JSON reader finds the field.
Line &Line::numbers(std::string_view key, std::span<const double> values)
{
    json_ += "," + json_quote(key) + ":[";
    bool first = true;
    for (double v : values) {
        words_.push_back(plain_number(v));
        if (!first)
            json_ += ',';
        json_ += json_number(v);
        first = false;
    }
    json_ += ']';
    return *this;
}

Line &Line::atoms(std::string_view key, std::span<const t_atom> values)
{
    json_ += "," + json_quote(key) + ":[";
    bool first = true;
    for (const t_atom &a : values) {
        // The two forms format an atom separately: control characters become spaces in the text,
        // while json_atom keeps them as escapes.
        words_.push_back(one_line(pello::format_atom(a)));
        if (!first)
            json_ += ',';
        json_ += json_atom(a);
        first = false;
    }
    json_ += ']';
    return *this;
}

Line &Line::strings(std::string_view key, const std::vector<std::string> &values)
{
    json_ += "," + json_quote(key) + ":[";
    bool first = true;
    for (const std::string &v : values) {
        words_.push_back(one_line(v));
        if (!first)
            json_ += ',';
        json_ += json_quote(v);
        first = false;
    }
    json_ += ']';
    return *this;
}

Line &Line::text_only(std::string_view text)
{
    words_.emplace_back(text);
    return *this;
}

// Leaves the words alone, so a field can appear in JSON only; str() adds its word first and then
// calls this.
Line &Line::json_str(std::string_view key, std::string_view value)
{
    json_ += "," + json_quote(key) + ":" + json_quote(value);
    return *this;
}

Line &Line::json_flag(std::string_view key, bool value)
{
    json_ += "," + json_quote(key) + (value ? ":true" : ":false");
    return *this;
}

std::string Line::text(int box) const
{
    std::string out;
    // A box number of zero or less means no box: the text gets no "[3] " style prefix and the JSON
    // no "box" member.
    if (box > 0)
        out = "[" + std::to_string(box) + "] ";
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += words_[i];
    }
    return out;
}

std::string Line::json(int box) const
{
    std::string out = "{\"event\":" + json_quote(event_);
    if (box > 0)
        out += ",\"box\":" + std::to_string(box);
    return out + json_ + "}";
}

}  // namespace tavlin_run
