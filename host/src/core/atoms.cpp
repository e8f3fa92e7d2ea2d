// Atoms, and the host's text form of them: one line of words, where
// integer literals are ints, numbers with a point or an exponent floats,
// "" the empty symbol, "a b" a symbol with a space, anything else a symbol.
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "internal.hpp"

using namespace pello::detail;

namespace {

// A float as an integer: NaN is 0, beyond the range saturates.
t_atom_long to_long(double v)
{
    // NaN has to be caught first: it compares false with both bounds below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    // The largest integer, 2^63 - 1, has no exact double, so the upper test is against 2^63 itself
    // with >=. The lower bound -2^63 is exact, so that value passes the next test and casts
    // normally.
    if (v >= 0x1p63)
        return std::numeric_limits<t_atom_long>::max();
    if (v < -0x1p63)
        return std::numeric_limits<t_atom_long>::min();
    // The cast drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<t_atom_long>(v);
}

enum class Number { none, integer, real };

// The parser splits words on this same set that needs_quotes looks for, so a symbol written bare
// cannot fall apart when it is read back. The two uses must stay in step.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a bare word reads as: -?digits, or -?(digits.digits?|.digits)(e±digits)?
// or digits with an exponent; nan, inf and -inf are floats too.
Number classify(std::string_view w)
{
    if (w == "nan" || w == "inf" || w == "-inf")
        return Number::real;
    size_t i = 0, n = w.size();
    if (i < n && w[i] == '-')
        ++i;
    // Digits on both sides of the point share one count, so "5." and ".5" are numbers while "-"
    // and "." end with none and stay symbols.
    size_t digits = 0;
    while (i < n && is_digit(w[i]))
        ++i, ++digits;
    bool real = false;
    if (i < n && w[i] == '.') {
        real = true;
        ++i;
        while (i < n && is_digit(w[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return Number::none;
    if (i < n && (w[i] == 'e' || w[i] == 'E')) {
        real = true;
        ++i;
        if (i < n && (w[i] == '+' || w[i] == '-'))
            ++i;
        // An exponent needs at least one digit: "1e5" is a float, "1e" and "1e+" are symbols.
        size_t exp = 0;
        while (i < n && is_digit(w[i]))
            ++i, ++exp;
        if (exp == 0)
            return Number::none;
    }
    // Anything left over makes the whole word a symbol, as in "12ab" or "1.2.3".
    if (i != n)
        return Number::none;
    return real ? Number::real : Number::integer;
}

// Expects a word that classify accepted; the parse result is checked for range only, not for bad
// syntax.
double read_real(std::string_view w)
{
    if (w == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (w == "inf")
        return std::numeric_limits<double>::infinity();
    if (w == "-inf")
        return -std::numeric_limits<double>::infinity();
    double v = 0;
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // from_chars leaves v alone when the value is out of range, so without this branch "1e999"
    // would read as 0 instead of infinity.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: read it as strtod would in the C
        // locale, which gives the infinity or the zero it rounds to.
        std::string text(w);
#if defined(_WIN32)
        static _locale_t c_locale = _create_locale(LC_ALL, "C");
        v = c_locale ? _strtod_l(text.c_str(), nullptr, c_locale) : 0.0;
#else
        // Made on the first use and kept for later calls.
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        v = c_locale ? strtod_l(text.c_str(), nullptr, c_locale) : 0.0;
#endif
    }
    return v;
}

t_atom word_atom(std::string_view w)
{
    t_atom a{};
    switch (classify(w)) {
    case Number::integer: {
        t_atom_long v = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        // The word is already known to be all digits after an optional sign, so only overflow can
        // fail here: 9223372036854775808 is one too many and becomes a float.
        if (r.ec == std::errc())
            atom_setlong(&a, v);
        else  // too long for an integer: keep its magnitude as a float
            atom_setfloat(&a, read_real(w));
        break;
    }
    case Number::real:
        atom_setfloat(&a, read_real(w));
        break;
    case Number::none:
        atom_setsym(&a, host().intern(w));
        break;
    }
    return a;
}

// Tells whether a symbol written bare would read back as something else: an empty name would
// vanish and "12" would return as an integer. A backslash alone needs no quotes, since bare words
// have no escapes.
bool needs_quotes(std::string_view name)
{
    if (name.empty() || classify(name) != Number::none)
        return true;
    for (char c : name)
        if (is_space(c) || c == '"')
            return true;
    return false;
}

}  // namespace

t_atom_long atom_getlong(const t_atom *a)
{
    if (!a)
        return 0;
    switch (a->type) {
    case ATOM_LONG:
        return a->w.w_long;
    case ATOM_FLOAT:
        return to_long(a->w.w_float);
    default:
        return 0;
    }
}

double atom_getfloat(const t_atom *a)
{
    if (!a)
        return 0.0;
    switch (a->type) {
    case ATOM_LONG:
        // Integers beyond 2^53 may be rounded, as a double cannot hold them all.
        return static_cast<double>(a->w.w_long);
    case ATOM_FLOAT:
        return a->w.w_float;
    default:
        return 0.0;
    }
}

t_symbol *atom_getsym(const t_atom *a)
{
    // A null atom, another type or a null symbol all give the empty symbol, which lets the
    // formatting code below read the name without a check.
    if (a && a->type == ATOM_SYM && a->w.w_sym)
        return a->w.w_sym;
    return host().common.sym_nothing;
}

t_result atom_setlong(t_atom *a, t_atom_long v)
{
    if (!a)
        return RESULT_INVALID_PTR;
    a->type = ATOM_LONG;
    a->w.w_long = v;
    return RESULT_OK;
}

t_result atom_setfloat(t_atom *a, double v)
{
    if (!a)
        return RESULT_INVALID_PTR;
    a->type = ATOM_FLOAT;
    a->w.w_float = v;
    return RESULT_OK;
}

t_result atom_setsym(t_atom *a, t_symbol *s)
{
    if (!a)
        return RESULT_INVALID_PTR;
    a->type = ATOM_SYM;
    a->w.w_sym = s ? s : host().common.sym_nothing;
    return RESULT_OK;
}

// Supplies room for one atom only when the caller brings none. The flag, if asked for, is 1 when
// the memory was allocated here and 0 when the caller's own array is used; the count becomes 1 in
// both cases.
t_result atom_alloc(long *ac, t_atom **av, char *alloc)
{
    if (!ac || !av)
        return RESULT_INVALID_PTR;
    if (!*av) {
        *av = static_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom)));
        if (!*av)
            return RESULT_OUT_OF_MEMORY;
        if (alloc)
            *alloc = 1;
    } else if (alloc) {
        *alloc = 0;
    }
    *ac = 1;
    return RESULT_OK;
}

namespace pello::detail {

// Text for reading, not for parsing back: symbols go in without quotes or escapes, so the one
// symbol "a b" looks like two words.
std::string plain_text(std::span<const t_atom> atoms)
{
    std::string out;
    for (const t_atom &a : atoms) {
        if (a.type == ATOM_NOTHING)
            continue;
        if (!out.empty())
            out += ' ';
        out += a.type == ATOM_SYM ? atom_getsym(&a)->name : pello::format_atom(a);
    }
    return out;
}

AtomBuffer::AtomBuffer(std::span<const t_atom> atoms) : size_(static_cast<long>(atoms.size()))
{
    // A short list is kept inside the object itself and needs no heap; ptr_ then points into this
    // very object.
    if (atoms.size() <= std::size(inline_)) {
        ptr_ = inline_;
    } else {
        heap_.resize(atoms.size());
        ptr_ = heap_.data();
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!atoms.empty())
        std::memcpy(ptr_, atoms.data(), atoms.size() * sizeof(t_atom));
}

}  // namespace pello::detail

namespace pello {

PELLO_EXPORT bool parse_atoms(std::string_view line, std::vector<t_atom> &out, std::string *error)
{
    // Atoms gather in a local list, so a line that fails leaves the caller's vector as it was. A
    // blank line succeeds and empties it.
    std::vector<t_atom> atoms;
    size_t i = 0, n = line.size();
    while (true) {
        while (i < n && is_space(line[i]))
            ++i;
        if (i == n)
            break;
        if (line[i] == '"') {
            size_t open = i++;
            std::string text;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\'))
                    c = line[i++];
                text += c;
            }
            if (!closed) {
                if (error)
                    *error = "unterminated quote at column " + std::to_string(open + 1);
                return false;
            }
            // Refuses input such as "a"b, where it would be unclear whether one word or two were
            // meant.
            if (i < n && !is_space(line[i])) {
                if (error)
                    *error = "a closing quote must end the word (column " + std::to_string(i + 1) + ")";
                return false;
            }
            // Quoted text skips the number test, so "12" in quotes is a symbol while a bare 12 is
            // an integer.
            t_atom a{};
            atom_setsym(&a, host().intern(text));
            atoms.push_back(a);
        } else {
            // A quote inside a bare word is an ordinary character: ab"c is one symbol.
            size_t start = i;
            while (i < n && !is_space(line[i]))
                ++i;
            atoms.push_back(word_atom(line.substr(start, i - start)));
        }
    }
    out = std::move(atoms);
    return true;
}

PELLO_EXPORT std::string format_atom(const t_atom &a)
{
    switch (a.type) {
    case ATOM_LONG: {
        // The longest integer, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room.
        std::array<char, 24> buf;
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a.w.w_long);
        return std::string(buf.data(), r.ptr);
    }
    case ATOM_FLOAT: {
        double v = a.w.w_float;
        if (std::isnan(v))
            return "nan";
        if (std::isinf(v))
            return v > 0 ? "inf" : "-inf";
        std::array<char, 40> buf;
        // Without a precision, to_chars writes the shortest digits that read back as the same
        // double: 0.1 stays "0.1".
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
        std::string text(buf.data(), r.ptr);
        // Always show that it is a float: "40." rather than "40".
        if (text.find_first_of(".e") == std::string::npos)
            text += '.';
        return text;
    }
    case ATOM_SYM: {
        std::string_view name = atom_getsym(&a)->name;
        if (!needs_quotes(name))
            return std::string(name);
        std::string text = "\"";
        // Escapes exactly the two characters that parse_atoms unescapes.
        for (char c : name) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
        return text;
    }
    default:
        return {};
    }
}

PELLO_EXPORT std::string format_atoms(std::span<const t_atom> atoms)
{
    // An empty atom has no text form; it is left out.
    std::string out;
    for (const t_atom &a : atoms) {
        // Skipped before the separator is added, so an empty atom between 1 and 2 still gives "1
        // 2" with a single space.
        if (a.type != ATOM_LONG && a.type != ATOM_FLOAT && a.type != ATOM_SYM)
            continue;
        if (!out.empty())
            out += ' ';
        out += format_atom(a);
    }
    return out;
}

}  // namespace pello
