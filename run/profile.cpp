// Equaliser profiles in and out of a tavlin~ box. The reader takes the form
// as its most common reader does; each filter becomes the box type whose
// design equals its cookbook biquad, or, where the box cannot hold it (a
// frequency beyond its ceiling, a gain beyond its limits, a slope its
// shelves refuse), a display section holding the exact coefficients.
#include "profile.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "runner.hpp"

namespace tavlin_profile {

namespace {

using tavlin_run::is_space;
using tavlin_run::trim;

constexpr int bank_size = 24;
constexpr double pi = 3.141592653589793;
// Larger profiles than this are not equaliser profiles.
constexpr std::uintmax_t largest_file = 1 << 20;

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

// A finite number, with a decimal comma read as a point and a leading '+'
// allowed.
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

// The shortest text that reads back as the same double.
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

// The gain a profile's decibels give; the writer finds decibels that come
// back through this very function as the gain it writes.
double from_db(double db) { return std::pow(10.0, db / 20.0); }
double slope_from_db(double db) { return db / 12.0; }
// The cookbook's shelf of gain G with this Q is its slope form with
// 1/Q^2 = (A + 1/A)(1/S - 1) + 2, A = sqrt(G).
double slope_from_q(double gain, double q)
{
    double a = std::sqrt(gain);
    return (a * a + 1) / (a / (q * q) + (a - 1) * (a - 1));
}

// The shortest text t with back(number(t)) == target exactly, starting from
// the estimate `guess`; the estimate's own shortest text when none is found
// (the profile form then cannot hold the value exactly).
template <class Back>
std::string exact_text(double guess, double target, Back back)
{
    for (int digits = 1; digits <= 17; ++digits) {
        std::string t = with_digits(guess, digits);
        if (back(*number(t)) == target)
            return t;
    }
    double up = guess, down = guess;
    for (int step = 0; step < 64; ++step) {
        up = std::nextafter(up, HUGE_VAL);
        down = std::nextafter(down, -HUGE_VAL);
        if (back(up) == target)
            return shortest(up);
        if (back(down) == target)
            return shortest(down);
    }
    return shortest(guess);
}

std::string db_text(double gain)
{
    return exact_text(20.0 * std::log10(gain), gain, from_db);
}

// ---- reading ------------------------------------------------------------------

struct TypeName {
    std::string_view name;
    Kind kind;
    bool corner;  // a shelf whose Fc is a corner, not the midpoint
};

const TypeName type_names[] = {
    {"PK", Kind::peak, false},     {"PEQ", Kind::peak, false},      {"Modal", Kind::peak, false},
    {"LP", Kind::lowpass, false},  {"LPQ", Kind::lowpass, false},   {"HP", Kind::highpass, false},
    {"HPQ", Kind::highpass, false}, {"BP", Kind::bandpass, false},  {"NO", Kind::notch, false},
    {"AP", Kind::allpass, false},  {"LS", Kind::lowshelf, true},    {"LSC", Kind::lowshelf, false},
    {"HS", Kind::highshelf, true}, {"HSC", Kind::highshelf, false}, {"IIR", Kind::iir, false},
};

const TypeName *find_type(std::string_view word)
{
    for (const TypeName &t : type_names)
        if (same_word(t.name, word))
            return &t;
    return nullptr;
}

bool is_shelf(Kind k) { return k == Kind::lowshelf || k == Kind::highshelf; }
bool takes_gain(Kind k) { return k == Kind::peak || is_shelf(k); }

// Why a line is skipped; the rest of the file still loads.
struct LineError {
    std::string what;
};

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

// Room-measurement programs write thousands with a separator, which the
// common reader takes back out: a number of five characters or more, with
// no exponent, whose fourth character from the end is the point, is that
// many thousands ("1.000" is 1000, "12.500" is 12500, and "105.000" 105000).
bool thousands(std::string_view text)
{
    return text.size() >= 5 && text.find_first_of("eE") == std::string_view::npos && text[text.size() - 4] == '.';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads a number that may carry its unit, attached ("-6dB") or as the next
// word ("-6 dB"); i is at the number and moves past what was read. Without
// `unit_required` the unit may be left out.
double field_number(const std::vector<std::string_view> &w, std::size_t &i, std::string_view field,
                    std::string_view unit, bool unit_required = false)
{
    if (i >= w.size())
        throw LineError{std::string(field) + " has no value"};
    std::string_view word = w[i++];
    std::string_view text = word;
    if (!unit.empty() && ends_with_word(text, unit))
        text.remove_suffix(unit.size());
    else if (!unit.empty() && i < w.size() && same_word(w[i], unit))
        ++i;
    else if (unit_required)
        throw LineError{std::string(field) + " " + shown(word) + " has no unit " + std::string(unit)};
    std::optional<double> v = number(text);
    if (!v)
        throw LineError{std::string(field) + ": " + shown(word) + " is not a number"};
    return *v;
}

// Fc, in hertz: "Hz" attached or as the next word, and, as the common
// reader's pattern allows, "H z". A non-breaking space inside the number
// (U+00A0 in a UTF-8 file, the byte A0 in any other) is a thousands
// separator and goes; then the thousands rule applies, with a note, since
// it changes what was written.
double frequency_field(const std::vector<std::string_view> &w, std::size_t &i, bool utf8,
                       std::vector<std::string> &notes)
{
    if (i >= w.size())
        throw LineError{"Fc has no value"};
    std::string_view word = w[i++];
    std::string text(word);
    const std::string_view nbsp = utf8 ? "\xC2\xA0" : "\xA0";
    for (std::size_t at; (at = text.find(nbsp)) != std::string::npos;)
        text.erase(at, nbsp.size());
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
        throw LineError{"Fc " + shown(word) + " has no unit Hz"};
    std::string written = text;
    std::replace(text.begin(), text.end(), ',', '.');
    std::optional<double> v = number(text);
    if (!v)
        throw LineError{"Fc: " + shown(word) + " is not a number"};
    if (thousands(text)) {
        *v *= 1000;
        if (!std::isfinite(*v))
            throw LineError{"Fc " + shown(written) + " in thousands is not finite"};
        notes.push_back("Fc " + shown(written) + " read as " + shortest(*v) + " Hz (the point taken for a thousands separator)");
    }
    return *v;
}

// The part after "Filter N:". Nothing when the filter is off or names no
// type ("None", as measurement programs write for an unused slot). A line
// the common reader would skip throws, saying why; `notes` gathers what
// loads but deserves a word.
std::optional<Filter> filter_line(std::string_view value, int line, bool utf8, std::vector<std::string> &notes)
{
    std::vector<std::string_view> w = words(value);
    if (w.empty() || !(same_word(w[0], "ON") || same_word(w[0], "OFF")))
        throw LineError{"a filter starts with ON or OFF"};
    if (same_word(w[0], "OFF"))
        return std::nullopt;
    if (w.size() < 2)
        throw LineError{"the filter has no type"};
    if (same_word(w[1], "None"))
        return std::nullopt;
    // The type is the word's letters: "HP1" is HP.
    std::size_t letters = 0;
    while (letters < w[1].size() && is_letter(w[1][letters]))
        ++letters;
    const TypeName *type = find_type(w[1].substr(0, letters));
    if (!type)
        throw LineError{"unknown filter type " + shown(w[1])};
    std::string type_word(type->name);

    Filter f;
    f.kind = type->kind;
    f.line = line;
    std::size_t i = 2;

    if (f.kind == Kind::iir) {
        std::optional<double> order;
        std::vector<double> c;
        bool have_coefficients = false;
        while (i < w.size()) {
            std::string_view key = w[i++];
            if (same_word(key, "Order") && !order) {
                order = field_number(w, i, "Order", "");
            } else if (same_word(key, "Coefficients") && !have_coefficients) {
                have_coefficients = true;
                while (i < w.size()) {
                    std::optional<double> v = number(w[i]);
                    if (!v)
                        throw LineError{"coefficient " + shown(w[i]) + " is not a number"};
                    c.push_back(*v);
                    ++i;
                }
            } else {
                throw LineError{"unknown or repeated word " + shown(key)};
            }
        }
        if (!order || (*order != 1 && *order != 2))
            throw LineError{"the box holds second-order sections: IIR needs Order 1 or 2"};
        std::size_t n = *order == 1 ? 2 : 3;
        if (c.size() != 2 * n)
            throw LineError{"IIR Order " + shortest(*order) + " takes " + std::to_string(2 * n) +
                            " coefficients (b0.. then a0..), not " + std::to_string(c.size())};
        double b[3] = {c[0], c[1], n == 3 ? c[2] : 0};
        double a[3] = {c[n], c[n + 1], n == 3 ? c[n + 2] : 0};
        if (a[0] == 0)
            throw LineError{"IIR: a0 is 0"};
        f.iir = {b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]};
        for (double v : f.iir)
            if (!std::isfinite(v))
                throw LineError{"IIR: the coefficients divided by a0 are not finite"};
        // 1 + b1 z^-1 + b2 z^-2 has both roots inside the unit circle iff
        // |b2| < 1 and |b1| < 1 + b2. The line is loaded as written all the
        // same: it is what the profile says.
        double b1 = f.iir[3], b2 = f.iir[4];
        if (!(std::fabs(b2) < 1 && std::fabs(b1) < 1 + b2))
            notes.push_back("the IIR filter is unstable (a pole on or outside the unit circle); loaded as written");
        return f;
    }

    // "LS Q" is LS with its Q given further on.
    if (i < w.size() && same_word(w[i], "Q") && !(i + 1 < w.size() && number(w[i + 1])))
        ++i;
    // A shelf's slope in dB per octave comes right after the type.
    std::optional<double> slope_db;
    if (is_shelf(f.kind) && i < w.size() &&
        (number(w[i]) || (ends_with_word(w[i], "dB") && number(w[i].substr(0, w[i].size() - 2))))) {
        slope_db = field_number(w, i, "the slope", "dB");
        if (!(*slope_db > 0))
            throw LineError{"the slope must be above 0 dB"};
    }

    std::optional<double> fc, gain, q, bw;
    while (i < w.size()) {
        std::string_view key = w[i++];
        auto twice = [&](const std::optional<double> &slot, std::string_view name) {
            if (slot)
                throw LineError{std::string(name) + " is given twice"};
        };
        if (same_word(key, "Fc")) {
            twice(fc, "Fc");
            fc = frequency_field(w, i, utf8, notes);
        } else if (same_word(key, "Gain")) {
            twice(gain, "Gain");
            gain = field_number(w, i, "Gain", "dB", true);
        } else if (same_word(key, "Q")) {
            twice(q, "Q");
            q = field_number(w, i, "Q", "");
        } else if (same_word(key, "BW")) {
            if (i < w.size() && same_word(w[i], "Oct"))
                ++i;
            else
                throw LineError{"BW takes \"Oct\" and a width in octaves"};
            twice(bw, "BW Oct");
            bw = field_number(w, i, "BW Oct", "");
        } else {
            throw LineError{"unknown word " + shown(key)};
        }
    }

    if (!fc)
        throw LineError{type_word + " needs an Fc"};
    if (!(*fc > 0))
        throw LineError{"Fc must be above 0 Hz"};
    if (takes_gain(f.kind) && !gain)
        throw LineError{type_word + " needs a Gain"};
    if (q && !(*q > 0))
        throw LineError{"Q must be above 0"};
    if (bw && !(*bw > 0))
        throw LineError{"BW Oct must be above 0"};
    f.freq = *fc;
    f.gain_db = takes_gain(f.kind) ? *gain : 0;

    if (is_shelf(f.kind)) {
        // A shelf has no bandwidth, and its slope outweighs a Q. Where
        // either is written, Fc is the corner the common reader takes: the
        // midpoint lies above it for LS, below it for HS, by a factor that
        // a Q's own slope sets. Where neither is, Fc is the midpoint.
        double s = 0.9;
        bool shaped = slope_db || q;
        if (slope_db)
            s = slope_from_db(*slope_db);
        else if (q)
            s = slope_from_q(from_db(f.gain_db), *q);
        f.q = s;
        if (type->corner && shaped) {
            double shift = std::pow(10.0, std::fabs(f.gain_db) / (80.0 * s));
            f.freq = f.kind == Kind::lowshelf ? f.freq * shift : f.freq / shift;
        }
        return f;
    }
    // A bandwidth outweighs a Q.
    if (bw) {
        f.bw_oct = *bw;
        return f;
    }
    switch (f.kind) {
    case Kind::peak:
    case Kind::allpass:
        if (!q)
            throw LineError{type_word + " needs a Q or a BW Oct"};
        f.q = *q;
        break;
    case Kind::notch:
        f.q = q.value_or(30);
        break;
    default:
        f.q = q.value_or(1 / std::sqrt(2.0));
        break;
    }
    return f;
}

double preamp_line(std::string_view value)
{
    std::vector<std::string_view> w = words(value);
    std::size_t i = 0;
    double db = field_number(w, i, "Preamp", "dB");
    if (i != w.size())
        throw LineError{"unexpected \"" + std::string(w[i]) + "\" after the preamp's gain"};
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

// ---- the box through the host --------------------------------------------------

t_symbol *sym(const char *s) { return gensym(s); }

// Holds what boxes send while the profile code talks to them, so that the
// runner does not print it; the caller's sink comes back at the end.
class Quiet {
public:
    explicit Quiet(const pello::EventSink &after) : after_(after)
    {
        pello::set_event_sink([this](const pello::Event &e) {
            if (e.kind == pello::Event::Kind::outlet)
                events.push_back(e);
        });
    }
    ~Quiet() { pello::set_event_sink(after_); }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
    std::vector<pello::Event> events;

private:
    pello::EventSink after_;
};

// Takes the cords from a box's outlets away while the profile code talks
// to it, so that what it says meanwhile reaches no other box, and puts them
// back as they were.
class Unplugged {
public:
    explicit Unplugged(t_object *box) : cords_(pello::cords(box))
    {
        for (const pello::Cord &c : cords_)
            pello::disconnect(c.from, c.outlet, c.to, c.inlet);
    }
    ~Unplugged()
    {
        for (const pello::Cord &c : cords_)
            pello::connect(c.from, c.outlet, c.to, c.inlet);
    }
    Unplugged(const Unplugged &) = delete;
    Unplugged &operator=(const Unplugged &) = delete;

private:
    std::vector<pello::Cord> cords_;
};

void send(t_object *box, long inlet, const char *selector, std::vector<t_atom> atoms = {})
{
    pello::send(box, inlet, sym(selector), atoms);
}

// The coefficient list the box last sent.
std::vector<double> last_coefficients(const Quiet &q, t_object *box)
{
    for (auto e = q.events.rbegin(); e != q.events.rend(); ++e)
        if (e->box == box && e->outlet == 0) {
            std::vector<double> out;
            for (const t_atom &a : e->atoms)
                out.push_back(atom_getfloat(&a));
            return out;
        }
    return {};
}

std::vector<t_atom> setfilter_record(int index, const Section &s)
{
    std::vector<t_atom> r = {pello::long_atom(index),     pello::long_atom(s.mode),
                             pello::long_atom(s.gainmode), pello::long_atom(s.analog),
                             pello::long_atom(s.displaydot), pello::float_atom(s.freq),
                             pello::float_atom(s.gain),   pello::float_atom(s.q)};
    // No constraints: the section must hold the profile's values as given.
    for (int i = 0; i < 6; ++i)
        r.push_back(pello::float_atom(0));
    return r;
}

// Designs agree when they differ by rounding only.
bool agree(const Coefficients &a, const double *b)
{
    for (int i = 0; i < 5; ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-12 * std::max(1.0, std::fabs(a[i]))))
            return false;
    return true;
}

int box_mode(Kind k)
{
    switch (k) {
    case Kind::lowpass: return 1;
    case Kind::highpass: return 2;
    case Kind::bandpass: return 3;
    case Kind::notch: return 4;
    case Kind::peak: return 5;
    case Kind::lowshelf: return 6;
    case Kind::highshelf: return 7;
    case Kind::allpass: return 9;
    default: return 0;
    }
}

// The sections a profile becomes at a rate: every filter first as the box
// type that designs it, then checked against its cookbook coefficients.
struct Planned {
    Section section;
    bool display;
};

}  // namespace

bool cookbook(Kind kind, double rate, double freq, double gain, double q, Coefficients &out)
{
    double w = 2 * pi * freq / rate;
    double c = std::cos(w), s = std::sin(w);
    double b0, b1, b2, a0, a1, a2;
    double alpha = s / (2 * q);
    double amp = std::sqrt(gain);
    switch (kind) {
    case Kind::preamp:
        out = {gain, 0, 0, 0, 0};
        return std::isfinite(gain);
    case Kind::iir:
        return false;
    case Kind::peak:
        b0 = 1 + alpha * amp, b1 = -2 * c, b2 = 1 - alpha * amp;
        a0 = 1 + alpha / amp, a1 = -2 * c, a2 = 1 - alpha / amp;
        break;
    case Kind::lowpass:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case Kind::highpass:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case Kind::bandpass:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case Kind::notch:
        b0 = 1, b1 = -2 * c, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case Kind::allpass:
        b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case Kind::lowshelf:
    case Kind::highshelf: {
        // q is the slope S here.
        double root = (amp + 1 / amp) * (1 / q - 1) + 2;
        if (!(root >= 0))
            return false;
        double k = 2 * std::sqrt(amp) * (s / 2 * std::sqrt(root));
        double p = amp + 1, m = amp - 1;
        if (kind == Kind::lowshelf) {
            b0 = amp * (p - m * c + k), b1 = 2 * amp * (m - p * c), b2 = amp * (p - m * c - k);
            a0 = p + m * c + k, a1 = -2 * (m + p * c), a2 = p + m * c - k;
        } else {
            b0 = amp * (p + m * c + k), b1 = -2 * amp * (m + p * c), b2 = amp * (p + m * c - k);
            a0 = p - m * c + k, a1 = 2 * (m - p * c), a2 = p - m * c - k;
        }
        break;
    }
    default:
        return false;
    }
    out = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    return std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); });
}

namespace {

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

// A filter as a section of a box at `rate`: its Q from a bandwidth and its
// cookbook coefficients. Throws, saying why, where it has no sound design
// there.
Section design(const Filter &f, double rate)
{
    Section s;
    bool designed = f.kind != Kind::iir && f.kind != Kind::preamp;
    s.freq = designed ? f.freq : 1000;
    s.gain = takes_gain(f.kind) || f.kind == Kind::preamp ? from_db(f.gain_db) : 1;
    s.q = designed ? f.q : 1;
    if (designed) {
        // From half the rate up, the cookbook's poles leave the unit circle.
        if (!(f.freq > 0 && f.freq < rate / 2))
            throw LineError{"designed at " + with_digits(f.freq, 7) + " Hz, not below half the rate (" +
                            shortest(rate / 2) + " Hz)"};
        if (f.bw_oct > 0) {
            // The cookbook's digital bandwidth: 1/(2Q) = sinh(ln 2 / 2 * BW * w / sin w).
            double w = 2 * pi * f.freq / rate;
            s.q = 1 / (2 * std::sinh(std::log(2.0) / 2 * f.bw_oct * w / std::sin(w)));
            if (!(s.q > 0) || !std::isfinite(s.q))
                throw LineError{"BW Oct " + shortest(f.bw_oct) + " gives no Q at this frequency"};
        }
    }
    // Decibels beyond about ±6000 make a gain no double holds.
    if (!(s.gain > 0) || !std::isfinite(s.gain))
        throw LineError{"a gain of " + shortest(f.gain_db) + " dB is out of range"};
    if (f.kind == Kind::iir)
        s.coeffs = f.iir;
    else if (!cookbook(f.kind, rate, s.freq, s.gain, s.q, s.coeffs))
        throw LineError{is_shelf(f.kind) ? "the slope is too steep for this gain (the cookbook has no value)"
                                         : "the filter's coefficients are not finite"};
    s.mode = box_mode(f.kind);
    return s;
}

}  // namespace

bool read_profile(const std::string &path, double rate, std::vector<Filter> &out, std::vector<std::string> &warnings,
                  std::string *error)
{
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what;
        return false;
    };
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > largest_file)
        return fail(path + ": too large for a profile (over 1 MiB)");
    if (std::filesystem::is_directory(path, ec))
        return fail(path + ": cannot open: it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::string reason = std::filesystem::exists(path, ec) ? "cannot be read" : "no such file";
        return fail(path + ": cannot open: " + reason);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return fail(path + ": cannot read");
    std::string all = text.str();
    if (all.size() > largest_file)
        return fail(path + ": too large for a profile (over 1 MiB)");
    std::string_view rest = all;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    const bool utf8 = is_utf8(rest);

    std::vector<Filter> filters;
    int line = 0;
    while (!rest.empty()) {
        ++line;
        std::size_t end = rest.find('\n');
        std::string_view l = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::size_t colon = l.find(':');
        if (l.empty() || l.front() == '#' || colon == std::string_view::npos)
            continue;
        std::string_view key = trim(l.substr(0, colon));
        std::string_view value = l.substr(colon + 1);
        std::string where = path + ":" + std::to_string(line) + ": ";
        std::vector<std::string> notes;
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
        } catch (const LineError &e) {
            f.reset();
            notes.push_back("skipped: " + e.what);
        }
        for (const std::string &n : notes)
            warnings.push_back(where + n);
        if (!f)
            continue;
        if (filters.size() == bank_size)
            return fail(where + "more than " + std::to_string(bank_size) + " sections (the bank holds " +
                        std::to_string(bank_size) + ")");
        filters.push_back(*f);
    }
    if (filters.empty())
        return fail(path + ": no filter or preamp to load");
    out = std::move(filters);
    return true;
}

namespace {

// Plans every filter, each read already and known to have a design.
bool plan(t_object *box, double rate, const std::vector<Filter> &filters, const pello::EventSink &after,
          std::vector<Planned> &out, std::string *error)
{
    std::vector<Planned> planned;
    for (const Filter &f : filters) {
        Section s = design(f, rate);
        planned.push_back({s, s.mode == 0});
    }

    // Each box type is tried on a box of its own at the same rate: where its
    // design is not the cookbook's (the box limits a value), the section
    // holds the cookbook coefficients instead.
    Quiet quiet(after);
    double host_rate = pello::samplerate();
    pello::set_samplerate(rate);
    t_object *scratch = pello::new_box(object_classname(box)->name, {});
    pello::set_samplerate(host_rate);
    if (!scratch) {
        if (error)
            *error = "cannot make a box to try the profile's sections on";
        return false;
    }
    for (Planned &p : planned) {
        if (p.display)
            continue;
        quiet.events.clear();
        send(scratch, 0, "setfilter", setfilter_record(0, p.section));
        send(scratch, 0, "bang");
        std::vector<double> designed = last_coefficients(quiet, scratch);
        if (designed.size() < 5 || !agree(p.section.coeffs, designed.data()))
            p.display = true;
    }
    pello::free_box(scratch);
    for (Planned &p : planned)
        if (p.display)
            p.section.mode = 0;
    out = std::move(planned);
    return true;
}

}  // namespace

bool import_profile(t_object *box, double rate, const std::string &path, const pello::EventSink &after,
                    std::string *error)
{
    std::vector<Filter> filters;
    std::vector<std::string> warnings;
    bool read = read_profile(path, rate, filters, warnings, error);
    // What was skipped or changed is said whether or not the file loads.
    if (after)
        for (const std::string &w : warnings) {
            pello::Event e;
            e.kind = pello::Event::Kind::warning;
            e.box = box;
            e.text = w;
            after(e);
        }
    if (!read)
        return false;
    std::vector<Planned> planned;
    if (!plan(box, rate, filters, after, planned, error))
        return false;

    Quiet quiet(after);
    Unplugged unplugged(box);
    send(box, 0, "nfilters", {pello::long_atom(static_cast<t_atom_long>(planned.size()))});
    for (std::size_t i = 0; i < planned.size(); ++i)
        send(box, 0, "setfilter", setfilter_record(static_cast<int>(i), planned[i].section));
    // Display sections take their coefficients through the coefficient
    // inlets, which act on the current section and which no design undoes.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (!planned[i].display)
            continue;
        send(box, 0, "whichfilt", {pello::long_atom(static_cast<t_atom_long>(i))});
        for (int k = 0; k < 5; ++k)
            send(box, k, "float", {pello::float_atom(planned[i].section.coeffs[k])});
    }
    send(box, 0, "whichfilt", {pello::long_atom(0)});
    return true;
}

std::vector<Section> read_box(t_object *box, const pello::EventSink &after)
{
    std::vector<Section> bank;
    std::optional<std::vector<t_atom>> value = pello::getvalueof(box);
    if (!value || value->empty())
        return bank;
    long n = static_cast<long>(atom_getlong(&(*value)[0]));
    n = std::clamp(n, 0L, static_cast<long>(bank_size));
    bank.resize(static_cast<std::size_t>(n));
    for (long k = 0; k < n && 1 + 8 * (k + 1) <= static_cast<long>(value->size()); ++k) {
        const t_atom *r = value->data() + 1 + 8 * k;
        Section &s = bank[static_cast<std::size_t>(k)];
        s.mode = static_cast<int>(atom_getlong(&r[1]));
        s.gainmode = static_cast<int>(atom_getlong(&r[2]));
        s.analog = static_cast<int>(atom_getlong(&r[3]));
        s.displaydot = static_cast<int>(atom_getlong(&r[4]));
    }

    Quiet quiet(after);
    Unplugged unplugged(box);
    // The stored value holds single precision; `params` sends the doubles.
    send(box, 0, "params");
    long index = -1;
    for (const pello::Event &e : quiet.events) {
        if (e.box != box || e.atoms.empty())
            continue;
        double v = atom_getfloat(&e.atoms[0]);
        if (e.outlet == 6)
            index = static_cast<long>(atom_getlong(&e.atoms[0]));
        if (index < 0 || index >= n)
            continue;
        Section &s = bank[static_cast<std::size_t>(index)];
        if (e.outlet == 3)
            s.q = v;
        else if (e.outlet == 2)
            s.gain = v;
        else if (e.outlet == 1)
            s.freq = v;
    }
    quiet.events.clear();
    send(box, 0, "bang");
    std::vector<double> list = last_coefficients(quiet, box);
    for (long k = 0; k < n && 5 * (k + 1) <= static_cast<long>(list.size()); ++k)
        for (int i = 0; i < 5; ++i)
            bank[static_cast<std::size_t>(k)].coeffs[static_cast<std::size_t>(i)] = list[static_cast<std::size_t>(5 * k + i)];
    return bank;
}

// ---- writing ---------------------------------------------------------------------

namespace {

bool finite(const Coefficients &c)
{
    return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

std::string iir_line(const Section &s, int nth)
{
    return "Filter " + std::to_string(nth) + ": ON IIR Order 2 Coefficients " + shortest(s.coeffs[0]) + " " +
           shortest(s.coeffs[1]) + " " + shortest(s.coeffs[2]) + " 1 " + shortest(s.coeffs[3]) + " " +
           shortest(s.coeffs[4]);
}

// The line a section would be written as in the given kind, or empty when
// its values do not fit one.
std::string kind_line(Kind k, const Section &s, int nth)
{
    std::string head = "Filter " + std::to_string(nth) + ": ON ";
    // One digit more where the common reader would read thousands
    // ("1234.567" is 1234567 Hz to it, "1234.5670" is not).
    std::string fc_text = shortest(s.freq);
    if (thousands(fc_text))
        fc_text += '0';
    std::string fc = " Fc " + fc_text + " Hz";
    if (!(s.freq > 0) || !std::isfinite(s.freq) || !(s.q > 0) || !std::isfinite(s.q))
        return {};
    switch (k) {
    case Kind::peak:
        if (!(s.gain > 0) || !std::isfinite(s.gain))
            return {};
        return head + "PK" + fc + " Gain " + db_text(s.gain) + " dB Q " + shortest(s.q);
    case Kind::lowpass:
        return head + "LPQ" + fc + " Q " + shortest(s.q);
    case Kind::highpass:
        return head + "HPQ" + fc + " Q " + shortest(s.q);
    case Kind::bandpass:
        return head + "BP" + fc + " Q " + shortest(s.q);
    case Kind::notch:
        return head + "NO" + fc + " Q " + shortest(s.q);
    case Kind::allpass:
        return head + "AP" + fc + " Q " + shortest(s.q);
    case Kind::lowshelf:
    case Kind::highshelf:
        if (!(s.gain > 0) || !std::isfinite(s.gain))
            return {};
    {
        // The slope in dB per octave, or else the Q, whichever reads back as
        // the very slope the section holds.
        std::string type = k == Kind::lowshelf ? "LSC " : "HSC ";
        std::string db = db_text(s.gain);
        double gain = from_db(*number(db));
        std::string slope = exact_text(12 * s.q, s.q, slope_from_db);
        if (slope_from_db(*number(slope)) != s.q) {
            double a = std::sqrt(gain);
            double t = (a * a + 1) / s.q - (a - 1) * (a - 1);
            if (t > 0) {
                std::string q = exact_text(std::sqrt(a / t), s.q, [gain](double v) { return slope_from_q(gain, v); });
                if (slope_from_q(gain, *number(q)) == s.q)
                    return head + type.substr(0, 3) + fc + " Gain " + db + " dB Q " + q;
            }
        }
        return head + type + slope + " dB" + fc + " Gain " + db + " dB";
    }
    default:
        return {};
    }
}

// What a profile line reads back as, at a rate: its section values and
// coefficients as an import makes them. Nothing for a line the import
// would skip or warn about.
std::optional<Section> read_back(const std::string &line, double rate)
{
    std::string_view value = std::string_view(line).substr(line.find(':') + 1);
    try {
        std::vector<std::string> notes;
        std::optional<Filter> f = filter_line(value, 1, true, notes);
        if (!f || !notes.empty())
            return std::nullopt;
        return design(*f, rate);
    } catch (const LineError &) {
        return std::nullopt;
    }
}

bool same(const Coefficients &a, const Coefficients &b) { return a == b; }

}  // namespace

std::string profile_line(const Section &s, double rate, int nth)
{
    if (!finite(s.coeffs))
        return {};
    const Coefficients &c = s.coeffs;
    bool display = s.mode < 1 || s.mode > 9;
    if (display) {
        if (c[1] == 0 && c[2] == 0 && c[3] == 0 && c[4] == 0 && c[0] > 0) {
            std::string db = db_text(c[0]);
            if (from_db(*number(db)) == c[0])
                return "Preamp: " + db + " dB";
        }
        // A display section that holds exactly the cookbook filter its values
        // describe (as an import leaves one the box could not design) is
        // written as that filter.
        static const Kind kinds[] = {Kind::peak,  Kind::lowpass,  Kind::highpass,  Kind::bandpass,
                                     Kind::notch, Kind::allpass, Kind::lowshelf, Kind::highshelf};
        for (Kind k : kinds) {
            if (!takes_gain(k) && s.gain != 1)
                continue;
            Coefficients mine;
            if (!cookbook(k, rate, s.freq, s.gain, s.q, mine) || !same(mine, c))
                continue;
            std::string line = kind_line(k, s, nth);
            std::optional<Section> back = line.empty() ? std::nullopt : read_back(line, rate);
            if (back && same(back->coeffs, c) && back->freq == s.freq && back->gain == s.gain && back->q == s.q)
                return line;
        }
        return iir_line(s, nth);
    }

    std::optional<Kind> kind;
    bool gain_free = s.gainmode == 0 || s.gain == 1;
    switch (s.mode) {
    case 1: if (gain_free) kind = Kind::lowpass; break;
    case 2: if (gain_free) kind = Kind::highpass; break;
    case 3: if (gain_free && s.analog == 0) kind = Kind::bandpass; break;
    case 4: if (gain_free) kind = Kind::notch; break;
    case 5: if (s.analog == 0) kind = Kind::peak; break;
    case 6: kind = Kind::lowshelf; break;
    case 7: kind = Kind::highshelf; break;
    case 9: if (gain_free) kind = Kind::allpass; break;
    default: break;  // the resonant type has no profile form
    }
    if (kind) {
        std::string line = kind_line(*kind, s, nth);
        std::optional<Section> back = line.empty() ? std::nullopt : read_back(line, rate);
        if (back && agree(back->coeffs, c.data()))
            return line;
    }
    return iir_line(s, nth);
}

namespace {

std::string json_number(double v) { return std::isfinite(v) ? shortest(v) : "null"; }

const char *type_name(int mode)
{
    static const char *const names[] = {"display",  "lowpass",  "highpass",  "bandpass", "bandstop",
                                        "peaknotch", "lowshelf", "highshelf", "resonant", "allpass"};
    return mode >= 0 && mode <= 9 ? names[mode] : "undesigned";
}

std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool write_text(const std::string &path, const std::string &text, std::string *error)
{
    return pello::write_file(path, text, error);
}

std::string extension(const std::string &path)
{
    std::string name = std::filesystem::path(path).filename().string();
    std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char &c : ext)
        c = lower(c);
    return ext;
}

}  // namespace

// The profile lines of a bank, numbering the filters as a profile does.
std::vector<std::string> profile_lines(const std::vector<Section> &bank, double rate)
{
    std::vector<std::string> lines;
    int number = 0;
    for (const Section &s : bank) {
        lines.push_back(profile_line(s, rate, number + 1));
        if (lines.back().rfind("Filter", 0) == 0)
            ++number;
    }
    return lines;
}

bool write_export(const std::string &path, double rate, const std::vector<Section> &bank, std::string *error)
{
    std::string ext = extension(path);
    std::string text;
    std::vector<std::string> lines = profile_lines(bank, rate);
    if (ext == "txt") {
        text = "# " + std::to_string(bank.size()) + " sections of a tavlin~ box at " + shortest(rate) + " Hz\n";
        for (std::size_t k = 0; k < bank.size(); ++k) {
            if (lines[k].empty()) {
                if (error)
                    *error = path + ": section " + std::to_string(k) +
                             " has no profile form (its coefficients are not finite)";
                return false;
            }
            text += lines[k] + "\n";
        }
    } else if (ext == "csv") {
        text = "# b0,b1,b2,a0,a1,a2: second-order sections at " + shortest(rate) + " Hz, one a row\n";
        for (const Section &s : bank)
            text += shortest(s.coeffs[0]) + "," + shortest(s.coeffs[1]) + "," + shortest(s.coeffs[2]) + ",1," +
                    shortest(s.coeffs[3]) + "," + shortest(s.coeffs[4]) + "\n";
    } else if (ext == "json") {
        text = "{\n  \"samplerate\": " + json_number(rate) + ",\n  \"sections\": [";
        for (std::size_t k = 0; k < bank.size(); ++k) {
            const Section &s = bank[k];
            const Coefficients &c = s.coeffs;
            const std::string &line = lines[k];
            text += k ? ",\n    {" : "\n    {";
            text += "\"index\": " + std::to_string(k) + ", \"type\": " + json_string(type_name(s.mode)) +
                    ", \"mode\": " + std::to_string(s.mode) + ", \"frequency\": " + json_number(s.freq) +
                    ", \"gain\": " + json_number(s.gain) + ", \"gain_db\": " +
                    json_number(s.gain > 0 ? 20 * std::log10(s.gain) : NAN) + ", \"q\": " + json_number(s.q) +
                    ", \"flags\": {\"gainmode\": " + std::to_string(s.gainmode != 0) +
                    ", \"analog\": " + std::to_string(s.analog != 0) +
                    ", \"displaydot\": " + std::to_string(s.displaydot != 0) + "}" +
                    ", \"coefficients\": {\"a0\": " + json_number(c[0]) + ", \"a1\": " + json_number(c[1]) +
                    ", \"a2\": " + json_number(c[2]) + ", \"b1\": " + json_number(c[3]) +
                    ", \"b2\": " + json_number(c[4]) + "}" + ", \"sos\": [" + json_number(c[0]) + ", " +
                    json_number(c[1]) + ", " + json_number(c[2]) + ", 1, " + json_number(c[3]) + ", " +
                    json_number(c[4]) + "]" + ", \"profile\": " +
                    (line.empty() ? std::string("null") : json_string(line)) + "}";
        }
        text += "\n  ]\n}\n";
    } else {
        if (error)
            *error = path + ": the name must end in .txt, .csv or .json";
        return false;
    }
    return write_text(path, text, error);
}

}  // namespace tavlin_profile
