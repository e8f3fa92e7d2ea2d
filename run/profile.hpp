// Equaliser profiles: the common text form ("Preamp: -6 dB", "Filter 1: ON
// PK Fc 105 Hz Gain 5.6 dB Q 0.7") read into a tavlin~ box as messages, and
// a box written back out as a profile, as second-order sections in CSV for
// scipy, or as a JSON document. Everything here reaches the box through the
// host's tool interface, as the runner does; nothing reads the object's
// memory.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pello/host.hpp"

namespace tavlin_profile {

// The kinds of line a profile holds that become a section.
enum class Kind { preamp, peak, lowpass, highpass, bandpass, notch, allpass, lowshelf, highshelf, iir };

// One section a profile asks for, in file order, as read: the shelves'
// frequency is already their midpoint and their q the slope S; a bandwidth
// in octaves waits for the rate to become a Q.
struct Filter {
    Kind kind = Kind::peak;
    int line = 0;
    double freq = 0;
    double gain_db = 0;
    double q = 0;          // Q, or S for the shelves; 0 while bw_oct holds the width
    double bw_oct = 0;
    std::array<double, 5> iir{};  // a0 a1 a2 b1 b2, the box's convention
};

// The five coefficients in the box's convention:
// H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2).
using Coefficients = std::array<double, 5>;

// Reads a profile file for a box at `rate`. A line that cannot be played
// there (an unknown type or word, a missing field or unit, a design at or
// above half the rate, numbers or coefficients that are not finite) is
// skipped and the rest read: each such line adds "PATH:LINE: skipped: why"
// to `warnings`, as does "PATH:LINE: what" a line that loads but is not
// quite as written (a point read as a thousands separator, an unstable IIR
// line). Only the first `most_warnings` are given one by one; when there
// are more, `warnings` ends with "PATH: N more warnings not shown, about
// lines FIRST to LAST". The whole file is refused, with nothing in `out` and "PATH:LINE:
// what" (or "PATH: what" when no line is to blame) in *error, when it
// cannot be read, is over 1 MiB, holds a 25th section or none.
constexpr std::size_t most_warnings = 100;
bool read_profile(const std::string &path, double rate, std::vector<Filter> &out, std::vector<std::string> &warnings,
                  std::string *error);

// The cookbook coefficients of a filter at a rate, with the gain linear
// (as the box holds it) and Q, or S for the shelves. False when the
// cookbook formula has no value there (a shelf slope too steep for its
// gain).
bool cookbook(Kind kind, double rate, double freq, double gain, double q, Coefficients &out);

// A section as the box holds it.
struct Section {
    int mode = 5, gainmode = 1, analog = 0, displaydot = 0;
    double freq = 0, gain = 1, q = 1;
    Coefficients coeffs{};
    // The box's own name for the mode, as its inspector lists the section
    // types ("peaknotch"); "undesigned" for a mode beyond them. Set by
    // read_box; the JSON export writes it.
    std::string type;
};

// Loads a profile into a tavlin~ box running at `rate`: the file is read
// and checked whole first, so that on failure the box is left as it was
// and *error says why. The reader's warnings go to `after` first, as
// warning events of the box, whether or not the file loads. What the box
// sends meanwhile is not reported; when done, `after` becomes the host's
// event sink again (the caller's own).
bool import_profile(t_object *box, double rate, const std::string &path, const pello::EventSink &after,
                    std::string *error);

// Reads the sections in use back from the box (through its stored value,
// `params` and `bang`), reporting what it sends to nobody; `after` is the
// sink again afterwards.
std::vector<Section> read_box(t_object *box, const pello::EventSink &after);

// Writes the sections to PATH in the form its extension names (.txt, .csv
// or .json, in any case), through a temporary file renamed when complete.
// False with "PATH: what" in *error when the form cannot hold a section or
// the file cannot be written; nothing is then left at PATH.
bool write_export(const std::string &path, double rate, const std::vector<Section> &bank, std::string *error);

// The profile line of a section ("Preamp: ..." or "Filter N: ON ..."), with
// numbers that read back as the same section; empty when the profile form
// has none (non-finite coefficients).
std::string profile_line(const Section &s, double rate, int number);
// The profile lines of a bank, its filters numbered from 1 as a profile does.
std::vector<std::string> profile_lines(const std::vector<Section> &bank, double rate);

}  // namespace tavlin_profile
