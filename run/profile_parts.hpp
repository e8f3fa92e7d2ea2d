// What the parts of the profile code share: the table of filter types that
// reading (profile_read.cpp), planning (profile_plan.cpp) and writing
// (profile_write.cpp) all consult, the text helpers of the form, and the
// ways they talk to a box. Not for use outside the profile code: the runner
// sees profile.hpp.
#pragma once

#include <array>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "profile.hpp"

namespace tavlin_profile {

constexpr int TAVLIN_SECTIONS = 24;
constexpr double pi = std::numbers::pi;

// Why a line is skipped; the rest of the file still loads.
// What is wrong with a line; the reader adds the file and the line.
using tavlin_run::Error;

// ---- the filter types ---------------------------------------------------------

// What every cookbook design starts from: cos w, sin w, alpha = sin w / 2Q,
// the gain (linear) and A = sqrt(gain), and the Q itself (the slope S for
// the shelves).
struct Angles {
    double c, s, alpha, gain, amp, q;
};
// Fills the numerator b and denominator a; false where the formula has no
// value (a shelf slope too steep for its gain).
using Design = bool (*)(const Angles &, double b[3], double a[3]);

// Everything about a filter type that differs from one type to another,
// one row a type (profile_types.cpp). The rows of box types come first, in
// the order an export tries them on a display section.
struct TypeRule {
    Kind kind;
    std::array<std::string_view, 3> names;  // the words a profile writes it with (unused ones empty)
    std::string_view corner_name;           // the shelf's word whose Fc is a corner, not the midpoint
    int corner_side;                        // the midpoint lies above the corner (+1, LS) or below it (-1, HS)
    std::string_view written;               // the word an export writes it with
    bool gain;                              // it takes a Gain
    bool shelf;                             // a slope may follow the type, a Q means a slope, a BW is ignored
    double default_q;                       // where no Q is written (the slope S for the shelves); 0: a Q or BW must be
    int box_mode;                           // the box type that designs it (setfilter's mode); 0: a display section
    bool digital_only;                      // that box type designs it only with analog off
    Design design;                          // the cookbook biquad; null for coefficients given as they are
};

std::span<const TypeRule> type_rules();
const TypeRule &rule(Kind kind);

// A type word of a profile as the table knows it: the row, the table's own
// spelling of the word, and whether it is the corner form of a shelf.
struct TypeMatch {
    const TypeRule *rule;
    std::string_view word;
    bool corner;
};
std::optional<TypeMatch> find_type(std::string_view word);

// The gain a profile's decibels give; the writer finds decibels that come
// back through this very function as the gain it writes.
double from_db(double db);
double slope_from_db(double db);
// The slope S of the cookbook shelf of this gain (linear) and Q.
double slope_from_q(double gain, double q);

// ---- text (profile_read.cpp) ---------------------------------------------------

char lower(char c);
bool same_word(std::string_view a, std::string_view b);
// A finite number, with a decimal comma read as a point and a leading '+'
// allowed.
std::optional<double> number(std::string_view text);
// The shortest text that reads back as the same double.
std::string shortest(double v);
std::string with_digits(double v, int digits);
// A frequency written so that the common reader takes its point for a
// thousands separator ("1.000" is 1000 to it).
bool thousands(std::string_view text);

// The part of a line after "Filter N:". Nothing when the filter is off or
// names no type. A line the common reader would skip throws Error,
// saying why; `notes` gathers what loads but deserves a word.
std::optional<Filter> filter_line(std::string_view value, int line, bool utf8, std::vector<std::string> &notes);

// ---- planning (profile_plan.cpp) -----------------------------------------------

// A filter as a section of a box at `rate`: its Q from a bandwidth and its
// cookbook coefficients. Throws Error, saying why, where it has no
// sound design there.
Section design(const Filter &f, double rate);
// Designs agree when they differ by rounding only.
bool agree(const Coefficients &a, const double *b);

// ---- the box -------------------------------------------------------------------

// Holds what boxes send while the profile code talks to them, so that the
// runner does not print it; the caller's sink comes back at the end.
class Quiet {
public:
    explicit Quiet(const pello::EventSink &after);
    ~Quiet();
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
    explicit Unplugged(t_object *box);
    ~Unplugged();
    Unplugged(const Unplugged &) = delete;
    Unplugged &operator=(const Unplugged &) = delete;

private:
    std::vector<pello::Cord> cords_;
};

void send(t_object *box, long inlet, const char *selector, std::vector<t_atom> atoms = {});
// The coefficient list the box last sent.
std::vector<double> last_coefficients(const Quiet &q, t_object *box);

}  // namespace tavlin_profile
