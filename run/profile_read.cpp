// Reading a profile as its most common reader does: each line's words into
// a filter, as the type table says that type is written; a line that reader
// cannot play is skipped with a warning, never read as something else.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "profile_parts.hpp"
#include "runner.hpp"

namespace tavlin_profile {

using tavlin_run::is_space;
using tavlin_run::trim;

// ---- text -------------------------------------------------------------------

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::optional<double> number(std::string_view text)
{
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', '.');
    const char *begin = t.data();
    const char *end = t.data() + t.size();
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double v = 0;
    auto [stop, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || stop != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string shortest(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string with_digits(double v, int digits)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, end);
}

// Room-measurement programs write thousands with a separator, which the
// common reader takes back out: a number of five characters or more, with
// no exponent, whose fourth character from the end is the point, is that
// many thousands ("1.000" is 1000, "12.500" is 12500, and "105.000" 105000).
bool thousands(std::string_view text)
{
    return text.size() >= 5 && text.find_first_of("eE") == std::string_view::npos && text[text.size() - 4] == '.';
}

namespace {

bool ends_with_word(std::string_view s, std::string_view suffix)
{
    return s.size() > suffix.size() && same_word(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        std::size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word of the file as a message shows it: printable ASCII only, so that
// no byte of a file in another encoding reaches the console or a page, and
// short.
std::string shown(std::string_view word)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < word.size() && i < 40; ++i)
        out += word[i] >= 0x20 && word[i] < 0x7f ? word[i] : '?';
    return out + (word.size() > 40 ? "...\"" : "\"");
}

// ---- fields -------------------------------------------------------------------

using Words = std::vector<std::string_view>;

// Reads a number that may carry its unit, attached ("-6dB") or as the next
// word ("-6 dB"); i is at the number and moves past what was read. Without
// `unit_required` the unit may be left out.
double field_number(const Words &w, std::size_t &i, std::string_view field, std::string_view unit,
                    bool unit_required = false)
{
    if (i >= w.size())
        throw Error{std::string(field) + " has no value"};
    std::string_view word = w[i++];
    std::string_view text = word;
    if (!unit.empty() && ends_with_word(text, unit))
        text.remove_suffix(unit.size());
    else if (!unit.empty() && i < w.size() && same_word(w[i], unit))
        ++i;
    else if (unit_required)
        throw Error{std::string(field) + " " + shown(word) + " has no unit " + std::string(unit)};
    std::optional<double> v = number(text);
    if (!v)
        throw Error{std::string(field) + ": " + shown(word) + " is not a number"};
    return *v;
}

// Takes the unit off Fc's text: "Hz" attached or as the next word, and, as
// the common reader's pattern allows, "H z".
void frequency_unit(const Words &w, std::size_t &i, std::string_view word, std::string &text)
{
    auto next_is = [&](std::size_t k, std::string_view s) { return i + k < w.size() && same_word(w[i + k], s); };
    if (ends_with_word(text, "Hz"))
        text.resize(text.size() - 2);
    else if (ends_with_word(text, "H") && next_is(0, "z"))
        text.resize(text.size() - 1), i += 1;
    else if (next_is(0, "Hz"))
        i += 1;
    else if (next_is(0, "H") && next_is(1, "z"))
        i += 2;
    else
        throw Error{"Fc " + shown(word) + " has no unit Hz"};
}

// Fc, in hertz. A non-breaking space inside the number (U+00A0 in a UTF-8
// file, the byte A0 in any other) is a thousands separator and goes; then
// the thousands rule applies, with a note, since it changes what was
// written.
double frequency_field(const Words &w, std::size_t &i, bool utf8, std::vector<std::string> &notes)
{
    if (i >= w.size())
        throw Error{"Fc has no value"};
    std::string_view word = w[i++];
    std::string text(word);
    const std::string_view nbsp = utf8 ? "\xC2\xA0" : "\xA0";
    for (std::size_t at; (at = text.find(nbsp)) != std::string::npos;)
        text.erase(at, nbsp.size());
    frequency_unit(w, i, word, text);
    std::string written = text;
    std::replace(text.begin(), text.end(), ',', '.');
    std::optional<double> v = number(text);
    if (!v)
        throw Error{"Fc: " + shown(word) + " is not a number"};
    if (thousands(text)) {
        *v *= 1000;
        if (!std::isfinite(*v))
            throw Error{"Fc " + shown(written) + " in thousands is not finite"};
        notes.push_back("Fc " + shown(written) + " read as " + shortest(*v) +
                        " Hz (the point taken for a thousands separator)");
    }
    return *v;
}

// ---- a filter line ----------------------------------------------------------------

// The type a "Filter N:" line names, or nothing when the filter is off or
// names none ("None", as measurement programs write for an unused slot).
std::optional<TypeMatch> filter_type(const Words &w)
{
    if (w.empty() || !(same_word(w[0], "ON") || same_word(w[0], "OFF")))
        throw Error{"a filter starts with ON or OFF"};
    if (same_word(w[0], "OFF"))
        return std::nullopt;
    if (w.size() < 2)
        throw Error{"the filter has no type"};
    if (same_word(w[1], "None"))
        return std::nullopt;
    // The type is the word's letters: "HP1" is HP.
    std::size_t letters = 0;
    while (letters < w[1].size() && is_letter(w[1][letters]))
        ++letters;
    std::optional<TypeMatch> type = find_type(w[1].substr(0, letters));
    if (!type)
        throw Error{"unknown filter type " + shown(w[1])};
    return type;
}

// "Order N Coefficients b0.. a0..", each once and in either order.
std::optional<double> iir_words(const Words &w, std::vector<double> &c)
{
    std::optional<double> order;
    bool have_coefficients = false;
    for (std::size_t i = 2; i < w.size();) {
        std::string_view key = w[i++];
        if (same_word(key, "Order") && !order) {
            order = field_number(w, i, "Order", "");
        } else if (same_word(key, "Coefficients") && !have_coefficients) {
            have_coefficients = true;
            for (; i < w.size(); ++i) {
                std::optional<double> v = number(w[i]);
                if (!v)
                    throw Error{"coefficient " + shown(w[i]) + " is not a number"};
                c.push_back(*v);
            }
        } else {
            throw Error{"unknown or repeated word " + shown(key)};
        }
    }
    return order;
}

// An IIR line's coefficients, divided by a0 into the box's convention.
void iir_filter(const Words &w, Filter &f, std::vector<std::string> &notes)
{
    std::vector<double> c;
    std::optional<double> order = iir_words(w, c);
    if (!order || (*order != 1 && *order != 2))
        throw Error{"the box holds second-order sections: IIR needs Order 1 or 2"};
    std::size_t n = *order == 1 ? 2 : 3;
    if (c.size() != 2 * n)
        throw Error{"IIR Order " + shortest(*order) + " takes " + std::to_string(2 * n) +
                        " coefficients (b0.. then a0..), not " + std::to_string(c.size())};
    double b[3] = {c[0], c[1], n == 3 ? c[2] : 0};
    double a[3] = {c[n], c[n + 1], n == 3 ? c[n + 2] : 0};
    if (a[0] == 0)
        throw Error{"IIR: a0 is 0"};
    f.iir = {b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]};
    for (double v : f.iir)
        if (!std::isfinite(v))
            throw Error{"IIR: the coefficients divided by a0 are not finite"};
    // 1 + b1 z^-1 + b2 z^-2 has both roots inside the unit circle iff
    // |b2| < 1 and |b1| < 1 + b2. The line is loaded as written all the
    // same: it is what the profile says.
    double b1 = f.iir[3], b2 = f.iir[4];
    if (!(std::fabs(b2) < 1 && std::fabs(b1) < 1 + b2))
        notes.push_back("the IIR filter is unstable (a pole on or outside the unit circle); loaded as written");
}

// A shelf's slope in dB per octave, where it comes right after the type.
std::optional<double> shelf_slope(const Words &w, std::size_t &i)
{
    if (!(i < w.size() && (number(w[i]) || (ends_with_word(w[i], "dB") && number(w[i].substr(0, w[i].size() - 2))))))
        return std::nullopt;
    double slope_db = field_number(w, i, "the slope", "dB");
    if (!(slope_db > 0))
        throw Error{"the slope must be above 0 dB"};
    return slope_db;
}

// The named fields of a line, each at most once.
struct Fields {
    std::optional<double> slope_db, fc, gain, q, bw;
};

void named_fields(const Words &w, std::size_t i, bool utf8, std::vector<std::string> &notes, Fields &got)
{
    auto once = [](const std::optional<double> &slot, std::string_view name) {
        if (slot)
            throw Error{std::string(name) + " is given twice"};
    };
    while (i < w.size()) {
        std::string_view key = w[i++];
        if (same_word(key, "Fc")) {
            once(got.fc, "Fc");
            got.fc = frequency_field(w, i, utf8, notes);
        } else if (same_word(key, "Gain")) {
            once(got.gain, "Gain");
            got.gain = field_number(w, i, "Gain", "dB", true);
        } else if (same_word(key, "Q")) {
            once(got.q, "Q");
            got.q = field_number(w, i, "Q", "");
        } else if (same_word(key, "BW")) {
            if (i < w.size() && same_word(w[i], "Oct"))
                ++i;
            else
                throw Error{"BW takes \"Oct\" and a width in octaves"};
            once(got.bw, "BW Oct");
            got.bw = field_number(w, i, "BW Oct", "");
        } else {
            throw Error{"unknown word " + shown(key)};
        }
    }
}

void check_fields(const TypeMatch &type, const Fields &got)
{
    std::string word(type.word);
    if (!got.fc)
        throw Error{word + " needs an Fc"};
    if (!(*got.fc > 0))
        throw Error{"Fc must be above 0 Hz"};
    if (type.rule->gain && !got.gain)
        throw Error{word + " needs a Gain"};
    if (got.q && !(*got.q > 0))
        throw Error{"Q must be above 0"};
    if (got.bw && !(*got.bw > 0))
        throw Error{"BW Oct must be above 0"};
}

// A shelf has no bandwidth, and its slope outweighs a Q. Where either is
// written, Fc is the corner the common reader takes: the midpoint lies
// above it for LS, below it for HS, by a factor that a Q's own slope sets.
// Where neither is, Fc is the midpoint.
void shape_shelf(const TypeMatch &type, const Fields &got, Filter &f)
{
    double s = type.rule->default_q;
    if (got.slope_db)
        s = slope_from_db(*got.slope_db);
    else if (got.q)
        s = slope_from_q(from_db(f.gain_db), *got.q);
    f.q = s;
    if (type.corner && (got.slope_db || got.q)) {
        double shift = std::pow(10.0, std::fabs(f.gain_db) / (80.0 * s));
        f.freq = type.rule->corner_side > 0 ? f.freq * shift : f.freq / shift;
    }
}

// Any other type: a bandwidth outweighs a Q, and a type with no default
// must have one or the other.
void shape_band(const TypeMatch &type, const Fields &got, Filter &f)
{
    if (got.bw) {
        f.bw_oct = *got.bw;
        return;
    }
    if (!got.q && type.rule->default_q == 0)
        throw Error{std::string(type.word) + " needs a Q or a BW Oct"};
    f.q = got.q.value_or(type.rule->default_q);
}

}  // namespace

std::optional<Filter> filter_line(std::string_view value, int line, bool utf8, std::vector<std::string> &notes)
{
    Words w = words(value);
    std::optional<TypeMatch> type = filter_type(w);
    if (!type)
        return std::nullopt;
    Filter f;
    f.kind = type->rule->kind;
    f.line = line;
    if (f.kind == Kind::iir) {
        iir_filter(w, f, notes);
        return f;
    }
    std::size_t i = 2;
    // "LS Q" is LS with its Q given further on.
    if (i < w.size() && same_word(w[i], "Q") && !(i + 1 < w.size() && number(w[i + 1])))
        ++i;
    Fields got;
    if (type->rule->shelf)
        got.slope_db = shelf_slope(w, i);
    named_fields(w, i, utf8, notes, got);
    check_fields(*type, got);
    f.freq = *got.fc;
    f.gain_db = type->rule->gain ? *got.gain : 0;
    if (type->rule->shelf)
        shape_shelf(*type, got, f);
    else
        shape_band(*type, got, f);
    return f;
}

namespace {

double preamp_line(std::string_view value)
{
    Words w = words(value);
    std::size_t i = 0;
    double db = field_number(w, i, "Preamp", "dB");
    if (i != w.size())
        throw Error{"unexpected \"" + std::string(w[i]) + "\" after the preamp's gain"};
    return db;
}

// "Filter", "Filter 1", "Filter1", in any case.
bool is_filter_key(std::string_view key)
{
    if (key.size() < 6 || !same_word(key.substr(0, 6), "Filter"))
        return false;
    std::string_view rest = trim(key.substr(6));
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Valid UTF-8 throughout; a file that is not is in some one-byte encoding,
// where a non-breaking space is the byte A0.
bool is_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return false;
        i += n;
    }
    return true;
}

// Larger profiles than this are not equaliser profiles.
constexpr std::uintmax_t largest_file = 1 << 20;

// The whole text of the file, or nothing with "PATH: what" in `error`.
std::optional<std::string> file_text(const std::string &path, std::string &error)
{
    auto none = [&](const std::string &what) {
        error = path + ": " + what;
        return std::nullopt;
    };
    const char *too_large = "too large for a profile (over 1 MiB)";
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > largest_file)
        return none(too_large);
    if (std::filesystem::is_directory(path, ec))
        return none("cannot open: it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return none(std::string("cannot open: ") +
                    (std::filesystem::exists(path, ec) ? "cannot be read" : "no such file"));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return none("cannot read");
    std::string all = std::move(text).str();
    if (all.size() > largest_file)
        return none(too_large);
    return all;
}

// The filter of one line of the file, if it holds one that plays at the
// rate; what is skipped or changed goes to `notes`.
std::optional<Filter> line_filter(std::string_view l, int line, bool utf8, double rate, std::vector<std::string> &notes)
{
    std::size_t colon = l.find(':');
    std::string_view key = trim(l.substr(0, colon));
    std::string_view value = l.substr(colon + 1);
    std::optional<Filter> f;
    try {
        if (same_word(key, "Preamp")) {
            f = Filter{};
            f->kind = Kind::preamp;
            f->line = line;
            f->gain_db = preamp_line(value);
        } else if (is_filter_key(key)) {
            f = filter_line(value, line, utf8, notes);
        }
        if (f)
            design(*f, rate);
    } catch (const Error &e) {
        f.reset();
        notes.push_back("skipped: " + e.what);
    }
    return f;
}

}  // namespace

bool read_profile(const std::string &path, double rate, std::vector<Filter> &out, std::vector<std::string> &warnings,
                  std::string *error)
{
    std::string why;
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what;
        return false;
    };
    std::optional<std::string> all = file_text(path, why);
    if (!all)
        return fail(why);
    std::string_view rest = *all;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    const bool utf8 = is_utf8(rest);

    // A file of bad lines would otherwise bury the console in warnings:
    // the first ones are said, the rest counted in one line at the end.
    std::size_t said = 0, unsaid = 0;
    int first_unsaid = 0, last_unsaid = 0;
    auto note = [&](const std::string &n, int line) {
        if (said < most_warnings) {
            ++said;
            warnings.push_back(Error(n, path, line).located());
            return;
        }
        if (unsaid++ == 0)
            first_unsaid = line;
        last_unsaid = line;
    };
    auto say_unsaid = [&] {
        if (unsaid > 0)
            warnings.push_back(path + ": " + std::to_string(unsaid) + " more warning" + (unsaid == 1 ? "" : "s") +
                               " not shown, about lines " + std::to_string(first_unsaid) + " to " +
                               std::to_string(last_unsaid));
    };

    std::vector<Filter> filters;
    for (int line = 1; !rest.empty(); ++line) {
        std::size_t end = rest.find('\n');
        std::string_view l = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (l.empty() || l.front() == '#' || l.find(':') == std::string_view::npos)
            continue;
        std::vector<std::string> notes;
        std::optional<Filter> f = line_filter(l, line, utf8, rate, notes);
        for (const std::string &n : notes)
            note(n, line);
        if (!f)
            continue;
        if (filters.size() == TAVLIN_SECTIONS) {
            say_unsaid();
            return fail(Error("more than " + std::to_string(TAVLIN_SECTIONS) + " sections (the bank holds " +
                                  std::to_string(TAVLIN_SECTIONS) + ")",
                              path, line)
                            .located());
        }
        filters.push_back(*f);
    }
    say_unsaid();
    if (filters.empty())
        return fail(path + ": no filter or preamp to load");
    out = std::move(filters);
    return true;
}

}  // namespace tavlin_profile
