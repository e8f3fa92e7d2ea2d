// Writing a box out: its sections read back through the host, each as the
// profile line that reads back as the same section (the type table's
// words, or its exact coefficients), as second-order sections for scipy,
// or as a JSON document.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "profile_parts.hpp"
#include "runner.hpp"

namespace tavlin_profile {

namespace {

// ---- numbers that read back ----------------------------------------------------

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

std::string db_text(double gain) { return exact_text(20.0 * std::log10(gain), gain, from_db); }

// One digit more where the common reader would read thousands ("1234.567"
// is 1234567 Hz to it, "1234.5670" is not).
std::string fc_text(double freq)
{
    std::string text = shortest(freq);
    if (thousands(text))
        text += '0';
    return text;
}

bool positive(double v) { return v > 0 && std::isfinite(v); }

// ---- profile lines ---------------------------------------------------------------

std::string iir_line(const Section &s, int nth)
{
    return "Filter " + std::to_string(nth) + ": ON IIR Order 2 Coefficients " + shortest(s.coeffs[0]) + " " +
           shortest(s.coeffs[1]) + " " + shortest(s.coeffs[2]) + " 1 " + shortest(s.coeffs[3]) + " " +
           shortest(s.coeffs[4]);
}

// A shelf: its slope in dB per octave, or else a Q, whichever reads back as
// the very slope the section holds.
std::string shelf_line(const std::string &head, const std::string &fc, const Section &s)
{
    std::string db = db_text(s.gain);
    double gain = from_db(*number(db));
    std::string slope = exact_text(12 * s.q, s.q, slope_from_db);
    if (slope_from_db(*number(slope)) != s.q) {
        double a = std::sqrt(gain);
        double t = (a * a + 1) / s.q - (a - 1) * (a - 1);
        if (t > 0) {
            std::string q = exact_text(std::sqrt(a / t), s.q, [gain](double v) { return slope_from_q(gain, v); });
            if (slope_from_q(gain, *number(q)) == s.q)
                return head + fc + " Gain " + db + " dB Q " + q;
        }
    }
    return head + " " + slope + " dB" + fc + " Gain " + db + " dB";
}

// The line a section would be written as in the given type, or empty when
// its values do not fit one.
std::string typed_line(const TypeRule &r, const Section &s, int nth)
{
    if (r.box_mode == 0 || !positive(s.freq) || !positive(s.q) || (r.gain && !positive(s.gain)))
        return {};
    std::string head = "Filter " + std::to_string(nth) + ": ON " + std::string(r.written);
    std::string fc = " Fc " + fc_text(s.freq) + " Hz";
    if (r.shelf)
        return shelf_line(head, fc, s);
    return head + fc + (r.gain ? " Gain " + db_text(s.gain) + " dB" : "") + " Q " + shortest(s.q);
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
    } catch (const Error &) {
        return std::nullopt;
    }
}

// A display section: a preamp when it is a plain gain; the cookbook filter
// its values describe when it holds exactly that filter's coefficients (as
// an import leaves one the box could not design); else its coefficients.
std::string display_line(const Section &s, double rate, int nth)
{
    const Coefficients &c = s.coeffs;
    if (c[1] == 0 && c[2] == 0 && c[3] == 0 && c[4] == 0 && c[0] > 0) {
        std::string db = db_text(c[0]);
        if (from_db(*number(db)) == c[0])
            return "Preamp: " + db + " dB";
    }
    for (const TypeRule &r : type_rules()) {
        if (r.box_mode == 0 || (!r.gain && s.gain != 1))
            continue;
        Coefficients mine;
        if (!cookbook(r.kind, rate, s.freq, s.gain, s.q, mine) || mine != c)
            continue;
        std::string line = typed_line(r, s, nth);
        std::optional<Section> back = line.empty() ? std::nullopt : read_back(line, rate);
        if (back && back->coeffs == c && back->freq == s.freq && back->gain == s.gain && back->q == s.q)
            return line;
    }
    return iir_line(s, nth);
}

// The type a designed section is written as: the row of its box type,
// where that type has a profile form with the section's switches.
const TypeRule *written_type(const Section &s)
{
    bool gain_free = s.gainmode == 0 || s.gain == 1;
    for (const TypeRule &r : type_rules())
        if (r.box_mode == s.mode && (r.gain || gain_free) && (!r.digital_only || s.analog == 0))
            return &r;
    return nullptr;
}

}  // namespace

std::string profile_line(const Section &s, double rate, int nth)
{
    if (!std::all_of(s.coeffs.begin(), s.coeffs.end(), [](double v) { return std::isfinite(v); }))
        return {};
    if (s.mode < 1 || s.mode > 9)
        return display_line(s, rate, nth);
    if (const TypeRule *r = written_type(s)) {
        std::string line = typed_line(*r, s, nth);
        std::optional<Section> back = line.empty() ? std::nullopt : read_back(line, rate);
        if (back && agree(back->coeffs, s.coeffs.data()))
            return line;
    }
    return iir_line(s, nth);
}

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

// ---- the box read back ---------------------------------------------------------------

namespace {

// The box's names for its type codes, in code order, as its inspector
// lists them for the section's type.
std::vector<std::string> box_type_names(t_object *box)
{
    std::vector<std::string> names;
    for (const pello::AttrInfo &a : pello::inspect(box)) {
        if (a.name != "edit_mode")
            continue;
        for (const auto &[sub, text] : a.subattrs) {
            std::vector<t_atom> atoms;
            if (sub == "enumvals" && pello::parse_atoms(text, atoms))
                for (const t_atom &v : atoms)
                    names.push_back(v.type == ATOM_SYM && v.w.w_sym ? v.w.w_sym->name : pello::format_atom(v));
        }
    }
    return names;
}

// The sections in use with their switches, from the box's stored value:
// the count, then eight atoms a section (index, mode, gainmode, analog,
// displaydot, then values the stored value holds in single precision).
// Nothing when the box has no stored value.
std::optional<std::vector<Section>> stored_sections(t_object *box)
{
    std::optional<std::vector<t_atom>> value = pello::getvalueof(box);
    if (!value || value->empty())
        return std::nullopt;
    std::vector<Section> bank;
    long n = static_cast<long>(atom_getlong(&(*value)[0]));
    n = std::clamp(n, 0L, static_cast<long>(TAVLIN_SECTIONS));
    bank.resize(static_cast<std::size_t>(n));
    for (long k = 0; k < n && 1 + 8 * (k + 1) <= static_cast<long>(value->size()); ++k) {
        const t_atom *r = value->data() + 1 + 8 * k;
        Section &s = bank[static_cast<std::size_t>(k)];
        s.mode = static_cast<int>(atom_getlong(&r[1]));
        s.gainmode = static_cast<int>(atom_getlong(&r[2]));
        s.analog = static_cast<int>(atom_getlong(&r[3]));
        s.displaydot = static_cast<int>(atom_getlong(&r[4]));
    }
    return bank;
}

// The values in double precision, as `params` sends them: each section's
// index on outlet 6, then its frequency, gain and Q on outlets 1 to 3.
void take_params(const Quiet &quiet, t_object *box, std::vector<Section> &bank)
{
    long index = -1;
    for (const pello::Event &e : quiet.events) {
        if (e.box != box || e.atoms.empty())
            continue;
        double v = atom_getfloat(&e.atoms[0]);
        if (e.outlet == 6)
            index = static_cast<long>(atom_getlong(&e.atoms[0]));
        if (index < 0 || index >= static_cast<long>(bank.size()))
            continue;
        Section &s = bank[static_cast<std::size_t>(index)];
        if (e.outlet == 3)
            s.q = v;
        else if (e.outlet == 2)
            s.gain = v;
        else if (e.outlet == 1)
            s.freq = v;
    }
}

}  // namespace

std::vector<Section> read_box(t_object *box, const pello::EventSink &after)
{
    std::optional<std::vector<Section>> stored = stored_sections(box);
    if (!stored)
        return {};
    std::vector<Section> &bank = *stored;
    Quiet quiet(after);
    Unplugged unplugged(box);
    std::vector<std::string> names = box_type_names(box);
    for (Section &s : bank)
        s.type = s.mode >= 0 && s.mode < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(s.mode)]
                                                                        : "undesigned";
    send(box, 0, "params");
    take_params(quiet, box, bank);
    quiet.events.clear();
    send(box, 0, "bang");
    std::vector<double> list = last_coefficients(quiet, box);
    for (std::size_t k = 0; k < bank.size() && 5 * (k + 1) <= list.size(); ++k)
        for (std::size_t i = 0; i < 5; ++i)
            bank[k].coeffs[i] = list[5 * k + i];
    return std::move(bank);
}

// ---- files ---------------------------------------------------------------------------

namespace {

std::string json_number(double v) { return std::isfinite(v) ? shortest(v) : "null"; }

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

// The profile form; false, with *error, when a section has none.
bool profile_text(const std::string &path, double rate, const std::vector<Section> &bank, std::string &text,
                  std::string *error)
{
    std::vector<std::string> lines = profile_lines(bank, rate);
    text = "# " + std::to_string(bank.size()) + " sections of a tavlin~ box at " + shortest(rate) + " Hz\n";
    for (std::size_t k = 0; k < bank.size(); ++k) {
        if (lines[k].empty()) {
            if (error)
                *error =
                    path + ": section " + std::to_string(k) + " has no profile form (its coefficients are not finite)";
            return false;
        }
        text += lines[k] + "\n";
    }
    return true;
}

std::string sos_text(double rate, const std::vector<Section> &bank)
{
    std::string text = "# b0,b1,b2,a0,a1,a2: second-order sections at " + shortest(rate) + " Hz, one a row\n";
    for (const Section &s : bank)
        text += shortest(s.coeffs[0]) + "," + shortest(s.coeffs[1]) + "," + shortest(s.coeffs[2]) + ",1," +
                shortest(s.coeffs[3]) + "," + shortest(s.coeffs[4]) + "\n";
    return text;
}

std::string json_section(std::size_t k, const Section &s, const std::string &line)
{
    const Coefficients &c = s.coeffs;
    auto flag = [](int v) { return std::to_string(v != 0); };
    return "{\"index\": " + std::to_string(k) + ", \"type\": " + tavlin_run::json_quote(s.type) +
           ", \"mode\": " + std::to_string(s.mode) + ", \"frequency\": " + json_number(s.freq) +
           ", \"gain\": " + json_number(s.gain) +
           ", \"gain_db\": " + json_number(s.gain > 0 ? 20 * std::log10(s.gain) : NAN) +
           ", \"q\": " + json_number(s.q) + ", \"flags\": {\"gainmode\": " + flag(s.gainmode) +
           ", \"analog\": " + flag(s.analog) + ", \"displaydot\": " + flag(s.displaydot) + "}" +
           ", \"coefficients\": {\"a0\": " + json_number(c[0]) + ", \"a1\": " + json_number(c[1]) +
           ", \"a2\": " + json_number(c[2]) + ", \"b1\": " + json_number(c[3]) + ", \"b2\": " + json_number(c[4]) +
           "}" + ", \"sos\": [" + json_number(c[0]) + ", " + json_number(c[1]) + ", " + json_number(c[2]) + ", 1, " +
           json_number(c[3]) + ", " + json_number(c[4]) + "]" +
           ", \"profile\": " + (line.empty() ? std::string("null") : tavlin_run::json_quote(line)) + "}";
}

std::string json_text(double rate, const std::vector<Section> &bank)
{
    std::vector<std::string> lines = profile_lines(bank, rate);
    std::string text = "{\n  \"samplerate\": " + json_number(rate) + ",\n  \"sections\": [";
    for (std::size_t k = 0; k < bank.size(); ++k)
        text += (k ? ",\n    " : "\n    ") + json_section(k, bank[k], lines[k]);
    return text + "\n  ]\n}\n";
}

}  // namespace

bool write_export(const std::string &path, double rate, const std::vector<Section> &bank, std::string *error)
{
    std::string ext = extension(path);
    std::string text;
    if (ext == "txt") {
        if (!profile_text(path, rate, bank, text, error))
            return false;
    } else if (ext == "csv") {
        text = sos_text(rate, bank);
    } else if (ext == "json") {
        text = json_text(rate, bank);
    } else {
        if (error)
            *error = path + ": the name must end in .txt, .csv or .json";
        return false;
    }
    return write_text(path, text, error);
}

}  // namespace tavlin_profile
