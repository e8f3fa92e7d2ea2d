// Arbitrary sequences of what a patch, a user and the host do to one
// tavlin~ box: messages at its inlets, attribute writes and reads, mouse
// events and whole press-drag-release gestures (with alt, the wheel, keys
// and double-clicks among them), paints (after a resize or a
// change of the display settings), audio starting at any rate, the clock,
// stored values, presets, filter-design dictionaries, a reload from the
// box's own saved dictionary or through a patcher file, and messages that
// come back into the box while it sends, as from an object connected to
// one of its outlets.
//
// The first byte of an input picks creation attributes; every step after
// it starts with a byte that picks its kind, and the bytes after that say
// what the step does (see the decoders below). An input that runs out is
// read as zeros, so every prefix of an input is an input.
//
// After each step the bank must be sound (check.hpp), every paint must
// have given back the drawing objects it made, and what left the outlets
// must make sense:
// - the sections that an update sends (each section's index, bandwidth,
//   Q, gain and frequency, followed by the coefficient list) were clamped
//   just before, so for a section that is not of type display all four are
//   finite and above 0. The `params` message sends the stored values
//   without an update (no list follows), a display section is never
//   clamped, and what is sent after a message has come back into the box
//   is what that message left; none of these is checked.
// - the coefficient list holds five numbers for each section in use, and
//   for each section of types 1 to 9 that the update has just designed,
//   the section is sound on its own (soundness.h) and the list holds its
//   design as reference.hpp works it out.
// - a query answer is two finite numbers.
// A box that has been through a patcher file twice must come back the
// same from a third time.
//
// Built with FUZZ_UNDO (the `undo` target, fuzz/undo.cpp), each step is
// one action of the host's undo, and two more kinds of step take the
// newest step back or do it again: the box must then be as it was after
// the step before, or after the step redone, bit for bit (check.hpp's
// bank_difference, and what it saves). The step kinds are then read from
// the same bytes into a longer table, so the two targets keep corpora of
// their own.
// When the input is over the box is freed, and every block it took from
// the host's allocator and every drawing object must have come back.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patchers.hpp"
#include "reference.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// ---- reading the input ------------------------------------------------------------

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    template <typename T> T raw()
    {
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t &b : bytes)
            b = byte();
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    template <typename T, size_t N> const T &pick(const T (&table)[N]) { return table[byte() % N]; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// ---- tables -----------------------------------------------------------------------------

// Every selector the box takes: its methods (the host's own entry points
// among them, which no message reaches), the catch-all's selectors, the
// attributes, and some it does not know.
const char *const selectors[] = {
    "bang", "int", "float", "list", "set", "dictionary", "whichfilt", "selectfilt", "mode", "display",
    "lowpass", "highpass", "bandpass", "resonant", "bandstop", "peaknotch", "lowshelf", "highshelf", "allpass",
    "gainmode", "analog", "displaydot", "flat", "options", "setoptions", "params", "setparams", "constraints",
    "setconstraints", "setfilter", "mousemode", "markers", "cascade", "highorder", "query", "color", "rgb",
    "rgb4", "done", "preset", "signal",
    "dsp", "dsp64", "paint", "oksize", "mousedown", "mousedrag", "mouseup", "mouseenter", "mousemove",
    "mouseleave", "jsave", "getvalueof", "setvalueof", "loadbang", "presetinterp", "info", "assist", "notify",
    "stdargs", "anything",
    "gainlpass", "gainhpass", "gainbpass", "gainbstop", "gainresonant", "gainapass", "rgbcolor", "freq", "gain",
    "Q", "fconstrain", "aconstrain", "qconstrain", "lin", "log", "log2", "amp", "phase", "spectrum", "scale",
    "mouse", "mousescale",
    "domain", "logfreq", "linmarkers", "logmarkers", "range", "logamp", "phasespect", "fullspect", "numdisplay",
    "dbdisplay", "autoout", "nfilters", "edit_filter", "edit_mode", "edit_gainmode", "edit_analog",
    "edit_displaydot", "edit_freq", "edit_amp", "edit_Q", "edit_minfreq", "edit_maxfreq", "edit_minamp",
    "edit_maxamp", "edit_minQ", "edit_maxQ", "display_flat", "bgcolor", "curvecolor", "markercolor",
    "textcolor", "hcurvecolor", "brgb", "rgb2", "rgb3", "rgb7", "fontsize", "fontname",
    "nonsense", "", "<none>", "Freq",
    "setcoeffs", "sethighorder", "link", "unlink",
};

// Every attribute, the invisible ones included, and one that is not there.
const char *const attributes[] = {
    "domain", "logfreq", "linmarkers", "logmarkers", "range", "logamp", "phasespect", "fullspect",
    "numdisplay", "dbdisplay", "autoout", "nfilters", "edit_filter", "edit_mode", "edit_gainmode",
    "edit_analog", "edit_displaydot", "edit_freq", "edit_amp", "edit_Q", "edit_minfreq", "edit_maxfreq",
    "edit_minamp", "edit_maxamp", "edit_minQ", "edit_maxQ", "display_flat", "bgcolor", "curvecolor",
    "markercolor", "textcolor", "hcurvecolor", "brgb", "rgb2", "rgb3", "rgb7", "patching_rect", "fontname",
    "fontsize", "fontface", "style", "bordercolor", "bwidthcolor", "fgcolor", "hbwidthcolor", "hfgcolor",
    "valuepopup", "valuepopuplabel", "nonesuch",
};

// The display settings that change how the plot maps frequencies and gains.
const char *const display_settings[] = {"domain", "range", "logfreq", "logamp", "phasespect", "fullspect"};

const char *const symbols[] = {
    "<none>", "", "foo", "fuzzdesign", "filterdesign", "list", "lowpass", "gainlpass", "set", "float",
    "int", "freq", "Q", "setparams", "#X", "_preset", "none", "setcoeffs", "sethighorder", "linked",
};

const double special_floats[] = {
    NaN, -NaN, Inf, -Inf, 1e300, -1e300, 4.9e-324, 1e-310, -0.0, 0.0,
    3.4028234663852886e38, 3.5e38, 1e39, 1e-40, 1e-45, 0.5, 1.0, 2.0, 22050.0, 44100.0,
    0.0001, 1e-5, 10000.0, 20000.0, 1e6, 0.7071067811865476, 2.5, -1.0, 100.0, 16777217.0,
};

const t_atom_long special_ints[] = {
    0, 1, 2, 3, 4, 5, 9, 10, 23, 24, 25, -1, -2,
    INT32_MAX, INT32_MIN, int64_t(INT32_MAX) + 1, int64_t(INT32_MIN) - 1,
    std::numeric_limits<t_atom_long>::max(), std::numeric_limits<t_atom_long>::min(), (1 << 24) + 1, 120,
};

// Long lists the messages read in whole records: cascades, setfilter and
// stored-value records, the high-order data.
const int long_counts[] = {14, 15, 21, 24, 25, 27, 28, 60, 97, 98, 99, 119, 120, 121, 125, 200};

const double sample_rates[] = {
    0, -1, NaN, Inf, -Inf, 1e300, 1e-300, 4.9e-324, 1, 2, 100, 8000, 22050, 44100, 48000,
    96000, 192000, 3.4e38, 1e39, 0.0002,
};

const long clock_steps[] = {0, 1, 100, 399, 400, 401, 1000, 60000, 1 << 20};

const double press_positions[] = {-Inf, 0.0, 0.25, 0.49, 0.5, 0.51, 0.99, 1.0, Inf, NaN};

// ---- atoms --------------------------------------------------------------------------

using pello::float_atom;
using pello::long_atom;
using pello::sym_atom;

t_atom decode_atom(Input &in)
{
    switch (in.byte() % 8) {
    case 0: return long_atom(static_cast<int8_t>(in.byte()));
    case 1: return long_atom(in.pick(special_ints));
    case 2: return float_atom(in.pick(special_floats));
    case 3: return float_atom(in.raw<double>());
    case 4: return float_atom(20 * std::exp2(in.byte() / 25.0));  // 20 Hz to about 23 kHz
    case 5: return sym_atom(in.pick(symbols));
    case 6: return float_atom(static_cast<int8_t>(in.byte()) / 8.0);
    default: return long_atom(in.raw<int32_t>());
    }
}

std::vector<t_atom> decode_atoms(Input &in)
{
    uint8_t c = in.byte();
    int count = c < 240 ? c % 16 : in.pick(long_counts);
    std::vector<t_atom> atoms;
    for (int i = 0; i < count; ++i)
        atoms.push_back(decode_atom(in));
    return atoms;
}

// A box at the largest size paints a surface of 128 MB; the size limit
// itself is tested on its own, so the sizes given here stay small.
void tame_extents(std::vector<t_atom> &rect)
{
    for (size_t i = 2; i < rect.size() && i < 4; ++i) {
        double v = atom_getfloat(&rect[i]);
        if (v > 1024)
            atom_setfloat(&rect[i], 1024);
    }
}

// ---- tracing ---------------------------------------------------------------------------------

// With TAVLIN_FUZZ_TRACE set, each step says what it does on standard
// error, in the runner's words where it has them.
bool tracing = false;

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...)
{
    if (!tracing)
        return;
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string text(std::span<const t_atom> atoms) { return tracing ? pello::format_atoms(atoms) : std::string(); }

// ---- what left the outlets ------------------------------------------------------------------

const t_tavlin *as_tavlin(t_object *box)
{
    static t_symbol *const tavlin = gensym("tavlin~");
    return box && object_classname(box) == tavlin ? reinterpret_cast<const t_tavlin *>(box) : nullptr;
}

// One section's values as an update sends them: index, then bandwidth, Q,
// gain and frequency.
struct SentSection {
    int32_t index;
    bool designed;  // not of type display when it was sent
    int values;
    double value[4];
};

std::vector<SentSection> sent;  // since the last coefficient list

// A message that a connected object sends back into the box while the box
// sends: armed by a step, it goes to the box on the chosen outlet event.
struct Callback {
    bool armed = false;
    int countdown = 0;
    t_symbol *selector = nullptr;
    long inlet = 0;
    std::vector<t_atom> atoms;
};
Callback callback;
// Set once a callback has run in the middle of an update's sends: the
// sections sent after it hold whatever the callback left, which need not
// have been clamped, until the update's coefficient list ends its sends.
bool disturbed = false;
// Set while undo or redo runs: the box sends the sections it restored as
// they were kept, which need not have been clamped (a constraint message
// changes the limits, and only the next update clamps to them) nor hold
// their own design (coefficients given through the inlets).
bool restoring = false;

void check_coefficient_list(const t_tavlin *x, const std::vector<t_atom> &list)
{
    if (list.size() != static_cast<size_t>(5 * x->nfilters))
        fuzz::fault("a coefficient list of %zu numbers with %d sections in use", list.size(), x->nfilters);
    for (const SentSection &s : sent) {
        if (!s.designed)
            continue;
        if (s.values != 4)
            fuzz::fault("section %d was sent with %d values", s.index, s.values);
        static const char *const names[4] = {"bandwidth", "Q", "gain", "frequency"};
        for (int j = 0; j < 4; ++j)
            if (!(std::isfinite(s.value[j]) && s.value[j] > 0))
                fuzz::fault("section %d (type %d) was sent with %s %g", s.index, x->bank[s.index].mode,
                            names[j], s.value[j]);
    }
    // Each section the update has just designed is sound on its own, and
    // the list holds its design.
    for (const SentSection &s : sent) {
        const t_filtersection &f = x->bank[s.index];
        if (!s.designed || f.mode < MODE_LOWPASS || f.mode > MODE_ALLPASS)
            continue;
        char why[256];
        if (!tavlin_section_sound(x, s.index, why, sizeof why))
            fuzz::fault("%s", why);
        double c[5];
        for (int j = 0; j < 5; ++j)
            c[j] = atom_getfloat(&list[5 * static_cast<size_t>(s.index) + j]);
        if (!fuzz::is_design_of(f, x->samplerate, c, why, sizeof why))
            fuzz::fault("section %d (type %d, analog %d, gainmode %d, freq %.17g, gain %.17g, q %.17g, rate %.17g): %s",
                        s.index, f.mode, f.analog, f.gainmode, f.freq, f.gain, f.q, x->samplerate, why);
    }
    sent.clear();
    disturbed = false;
}

// The callback's own sends are checked on their own; what the box sends
// after it, in the send it interrupted, is not checked for clamping.
void call_back(t_object *box, bool after_list)
{
    callback.armed = false;
    std::vector<SentSection> interrupted = std::move(sent);
    sent.clear();
    trace("  (while sending) %ld: %s %s", callback.inlet, callback.selector->name, text(callback.atoms).c_str());
    pello::send(box, callback.inlet, callback.selector, callback.atoms);
    fuzz::check_bank(box);
    for (SentSection &s : interrupted)
        s.designed = false;
    sent = std::move(interrupted);
    disturbed = !after_list;
}

void hear(const pello::Event &e)
{
    if (e.kind != pello::Event::Kind::outlet)
        return;
    const t_tavlin *x = as_tavlin(e.box);
    if (!x)
        return;
    switch (e.outlet) {
    case OUTLET_INDEX: {
        t_atom_long i = e.atoms.empty() ? -1 : atom_getlong(&e.atoms[0]);
        if (!fuzz::within_bank(static_cast<int32_t>(i)) || i != static_cast<int32_t>(i))
            fuzz::fault("section index %lld sent", static_cast<long long>(i));
        sent.push_back(SentSection{static_cast<int32_t>(i), x->bank[i].mode != MODE_DISPLAY && !disturbed && !restoring, 0, {}});
        break;
    }
    case OUTLET_BANDWIDTH: case OUTLET_Q: case OUTLET_GAIN: case OUTLET_FREQ: {
        if (sent.empty())
            fuzz::fault("outlet %ld sent before any section index", e.outlet);
        SentSection &s = sent.back();
        int expected = OUTLET_BANDWIDTH - static_cast<int>(e.outlet);
        if (s.values != expected || e.atoms.size() != 1)
            fuzz::fault("section %d: outlet %ld out of order", s.index, e.outlet);
        s.value[s.values++] = atom_getfloat(&e.atoms[0]);
        break;
    }
    case OUTLET_COEFFS:
        check_coefficient_list(x, e.atoms);
        break;
    case OUTLET_QUERY:
        if (e.atoms.size() != 2 || !std::isfinite(atom_getfloat(&e.atoms[0])) ||
            !std::isfinite(atom_getfloat(&e.atoms[1])))
            fuzz::fault("a query answered with %zu atoms, not two finite numbers", e.atoms.size());
        break;
    default:
        fuzz::fault("outlet %ld sent something", e.outlet);
    }
    if (callback.armed && callback.countdown-- == 0)
        call_back(e.box, e.outlet == OUTLET_COEFFS);
}

// ---- the steps ------------------------------------------------------------------------------

struct Session {
    t_object *box = nullptr;
    t_dictionary *presets[2] = {};
    t_dictionary *design = nullptr;  // registered as "fuzzdesign"
    t_point last = {0, 0};
};

const t_tavlin *tavlin(const Session &s) { return reinterpret_cast<const t_tavlin *>(s.box); }

void message(Session &s, Input &in)
{
    t_symbol *selector = gensym(in.pick(selectors));
    long inlet = in.byte() % 9;  // 8 is no inlet
    std::vector<t_atom> atoms = decode_atoms(in);
    trace("%ld: %s %s", inlet, selector->name, text(atoms).c_str());
    pello::send(s.box, inlet, selector, atoms);
}

void write_attribute(Session &s, Input &in)
{
    const char *name = in.pick(attributes);
    std::vector<t_atom> atoms = decode_atoms(in);
    if (std::strcmp(name, "patching_rect") == 0)
        tame_extents(atoms);
    trace(":attr %s %s", name, text(atoms).c_str());
    pello::attr_set(s.box, gensym(name), atoms);
}

void read_attribute(Session &s, Input &in)
{
    const char *name = in.pick(attributes);
    trace(":attr %s", name);
    pello::attr_get(s.box, gensym(name));
}

// A point in the box's coordinates: anywhere on the plot, on or beside a
// section's handle or its flat button, beside the last point, or a value no
// pointer has.
t_point decode_point(Session &s, Input &in)
{
    t_boxrect r = pello::box_rect(s.box);
    const t_tavlin *x = tavlin(s);
    auto fraction = [&in](double extent) { return in.byte() * extent / 255; };
    t_point p = s.last;
    switch (in.byte() % 8) {
    case 0: case 6:
        p = {fraction(r.width), fraction(r.height)};
        break;
    case 1: {
        const t_qrect &h = x->bank[in.byte() % TAVLIN_SECTIONS].handle;
        const double columns[3] = {double(h.left), double(h.right), (h.left + h.right) / 2.0};
        p = {in.pick(columns) + static_cast<int8_t>(in.byte()) / 16.0, fraction(r.height)};
        break;
    }
    case 2: {
        const t_filtersection &f = x->bank[in.byte() % TAVLIN_SECTIONS];
        double xf = tavlin_pixel(tavlin_freq_to_x(x, f.freq));
        p = {xf + static_cast<int8_t>(in.byte()) / 32.0, r.height - 13 + static_cast<int8_t>(in.byte()) / 32.0};
        break;
    }
    case 3: {
        static const double odd[] = {NaN, Inf, -Inf, 1e300, -1e300, -0.0, 32767.5, 32768, -32769,
                                     2147483648.0, -5, 4.9e-324, 1e10};
        p = {in.pick(odd), in.byte() & 1 ? in.pick(odd) : fraction(r.height)};
        break;
    }
    case 4:
        p = {in.raw<double>(), in.raw<double>()};
        break;
    default:
        p = {s.last.x + static_cast<int8_t>(in.byte()), s.last.y + static_cast<int8_t>(in.byte())};
        break;
    }
    s.last = p;
    return p;
}

void mouse(Session &s, pello::MouseEvent kind, t_point p, long modifiers = 0)
{
    static const char *const names[] = {"move", "enter", "leave", "down", "drag", "up"};
    trace(":mouse%s %.17g %.17g %ld", names[static_cast<int>(kind)], p.x, p.y, modifiers);
    pello::mouse_event(s.box, kind, p.x, p.y, modifiers);
}

// A turn of the wheel at a point: whole notches either way, fractions, and
// deltas no wheel gives.
void wheel(Session &s, Input &in)
{
    static const double deltas[] = {1, -1, 0.25, -0.5, 3, 0, 40, -1e6, 1e300, 4.9e-324};
    t_point p = decode_point(s, in);
    double dx = in.byte() & 1 ? in.pick(deltas) : 0, dy = in.pick(deltas);
    long modifiers = in.byte() & 0x0e;
    trace(":mousewheel %.17g %.17g %.17g %.17g %ld", p.x, p.y, dx, dy, modifiers);
    pello::mouse_wheel(s.box, p.x, p.y, dx, dy, modifiers);
}

// A key, among them every key the box uses, with any modifier bits.
void key(Session &s, Input &in)
{
    static const char *const names[] = {"left", "right", "up", "down", "[", "]", "delete", "backspace",
                                        "tab", "return", "escape", "space", "a"};
    const char *name = in.pick(names);
    long modifiers = in.byte() & 0x0e;
    trace(":key %s %ld", name, modifiers);
    pello::key_event(s.box, *pello::key_named(name), modifiers);
}

void mouse_step(Session &s, Input &in)
{
    static const pello::MouseEvent kinds[] = {pello::MouseEvent::move, pello::MouseEvent::enter,
                                              pello::MouseEvent::leave, pello::MouseEvent::down,
                                              pello::MouseEvent::drag, pello::MouseEvent::up};
    pello::MouseEvent kind = in.pick(kinds);
    mouse(s, kind, decode_point(s, in));
}

// A press, drags, and a release; sometimes a second press soon after the
// first, which makes a double-click (on empty space it adds a band). The
// other bits of the shape hold alt through the drags, or let go of it and
// take it again mid-drag, and turn the wheel or press a key during the
// press or after the release.
void gesture(Session &s, Input &in)
{
    uint8_t shape = in.byte();
    t_point press = decode_point(s, in);
    mouse(s, pello::MouseEvent::down, press);
    if (shape & 0x80) {
        mouse(s, pello::MouseEvent::up, press);
        long ms = in.pick(clock_steps);
        trace(":wait %ld", ms);
        pello::advance_clock(ms);
        mouse(s, pello::MouseEvent::down, press);
    }
    fuzz::check_bank(s.box);
    for (int n = shape & 7; n > 0; --n) {
        long alt = (shape & 0x08) && !((shape & 0x10) && (n & 1)) ? MODIFIER_ALT : 0;
        mouse(s, pello::MouseEvent::drag, decode_point(s, in), alt);
        fuzz::check_bank(s.box);
    }
    if (shape & 0x20) {
        (shape & 0x40 ? key : wheel)(s, in);
        fuzz::check_bank(s.box);
    }
    mouse(s, pello::MouseEvent::up, decode_point(s, in));
    if ((shape & 0x60) == 0x40) {
        fuzz::check_bank(s.box);
        (shape & 0x08 ? key : wheel)(s, in);
    }
}

void paint(Session &s, Input &in)
{
    uint8_t what = in.byte();
    if (what & 1) {
        static const double extents[] = {NaN, -Inf, -1, 0, 10, 31.5, 32, 63.9, 64, 65, 100, 128, 256, 300,
                                         512, 1000, 1024};
        double w = in.pick(extents), h = in.pick(extents);
        trace(":size %g %g", w, h);
        pello::resize_box(s.box, w, h);
    }
    for (int n = (what >> 1) & 3; n > 0; --n) {
        std::vector<t_atom> atoms;
        const char *name = in.pick(display_settings);
        for (int k = 1 + (in.byte() & 1); k > 0; --k)
            atoms.push_back(decode_atom(in));
        trace(":attr %s %s", name, text(atoms).c_str());
        pello::attr_set(s.box, gensym(name), atoms);
    }
    trace(":drawing (painted if due)");
    pello::paint_if_due(s.box);
}

// Arms the callback: a message that goes back into the box on the n-th
// outlet event from now.
void arm(Session &, Input &in)
{
    callback.countdown = in.byte() % 16;
    callback.selector = gensym(in.pick(selectors));
    callback.inlet = in.byte() % 8;
    callback.atoms = decode_atoms(in);
    callback.armed = true;
    trace("(on outlet event %d from now) %ld: %s %s", callback.countdown, callback.inlet, callback.selector->name,
          text(callback.atoms).c_str());
}

void audio(Session &, Input &in)
{
    uint8_t how = in.byte();
    double rate = how & 0x80 ? in.raw<double>() : in.pick(sample_rates);
    trace(":dsp %.17g%s", rate, how & 1 ? " (and the 32-bit chain)" : "");
    pello::start_audio(rate, how & 1);
}

void stored_value(Session &s, Input &in)
{
    if (in.byte() & 1) {
        std::vector<t_atom> value = decode_atoms(in);
        trace(":setvalueof %s", text(value).c_str());
        pello::setvalueof(s.box, value);
        return;
    }
    auto value = pello::getvalueof(s.box);
    if (!value)
        fuzz::fault("getvalueof fails");
    if (value->empty())
        fuzz::fault("getvalueof gives nothing");
    // Handed back as it came, or with one atom changed.
    uint8_t change = in.byte();
    if (change & 1)
        (*value)[change % value->size()] = decode_atom(in);
    trace(":getvalueof, then :setvalueof %s", text(*value).c_str());
    pello::setvalueof(s.box, *value);
}

void preset(Session &s, Input &in)
{
    uint8_t op = in.byte();
    t_dictionary *&slot = s.presets[op & 1];
    switch ((op >> 1) % 3) {
    case 0:
        if (slot)
            freeobject(reinterpret_cast<t_object *>(slot));
        trace(":preset store %d", op & 1);
        slot = pello::store_preset(s.box);
        if (!slot)
            fuzz::fault("a preset cannot be stored");
        break;
    case 1:
        trace(":preset recall %d", op & 1);
        if (slot)
            pello::recall_preset(s.box, slot);
        break;
    default: {
        double position = op & 0x80 ? in.raw<double>() : in.pick(press_positions);
        trace(":preset interp 0 1 %.17g", position);
        if (s.presets[0] && s.presets[1])
            pello::interpolate_presets(s.box, s.presets[0], s.presets[1], position);
        break;
    }
    }
}

// A dictionary made of decoded atoms, registered and sent to an inlet.
void design(Session &s, Input &in)
{
    if (s.design)
        freeobject(reinterpret_cast<t_object *>(s.design));
    t_dictionary *d = s.design = dictionary_new();
    uint8_t shape = in.byte();
    if (shape & 1)
        dictionary_appendsym(d, gensym("schema"), gensym(shape & 2 ? "filterdesign" : "other"));
    if (shape & 4) {
        std::vector<t_atom> cascade = decode_atoms(in);
        dictionary_appendatoms(d, gensym("cascade"), static_cast<long>(cascade.size()), cascade.data());
    }
    if (dictobj_register(d, gensym("fuzzdesign")) != RESULT_OK)
        fuzz::fault("a new dictionary cannot be registered");
    t_atom name = sym_atom(shape & 8 ? "fuzzdesign" : in.pick(symbols));
    long inlet = in.byte() % 8;
    trace(":dict fuzzdesign (schema %s, %s), then %ld: dictionary %s",
          shape & 1 ? (shape & 2 ? "filterdesign" : "other") : "none", shape & 4 ? "a cascade" : "no cascade", inlet,
          atom_getsym(&name)->name);
    pello::send(s.box, inlet, gensym("dictionary"), std::span<const t_atom>(&name, 1));
}

fuzz::Scratch *scratch;

// The box is saved and made again from what it saved, as a patcher that is
// closed and opened again would: from the saved dictionary itself, or
// through a patcher file. Through a file a box may change twice: the
// `domain` and `range` setters keep their ends within the present rate,
// which can make the two ends equal, and when they are given equal ends
// they keep the default pair instead. A box that has been through a file
// twice must come back the same the third time.
void reload(Session &s, Input &in)
{
    std::string error;
    if (!(in.byte() & 1)) {
        trace(":save, then :open (the box made again from its saved dictionary)");
        t_dictionary *saved = pello::saved_dictionary(s.box);
        if (!saved)
            fuzz::fault("the box saves nothing");
        t_object *again = pello::new_box_from_dictionary("tavlin~", saved, &error);
        freeobject(reinterpret_cast<t_object *>(saved));
        if (!again)
            fuzz::fault("a box cannot be made from its own saved dictionary: %s", error.c_str());
        pello::free_box(s.box);
        s.box = again;
        return;
    }
    trace(":save, then :open, three times (through a patcher file)");
    const std::string file = scratch->path("box.json").string();
    auto through_file = [&](t_object *box) {
        t_object *const boxes[1] = {box};
        if (!pello::save_patcher(file, boxes, &error))
            fuzz::fault("a box cannot be saved: %s", error.c_str());
        pello::free_box(box);
        auto opened = pello::open_patcher(file, {}, &error);
        if (!opened || opened->size() != 1)
            fuzz::fault("a saved box does not open again: %s", error.c_str());
        fuzz::check_bank(opened->front());
        return opened->front();
    };
    s.box = through_file(through_file(s.box));
    std::string before = fuzz::saved_text(s.box);
    s.box = through_file(s.box);
    std::string after = fuzz::saved_text(s.box);
    if (after != before)
        fuzz::fault("a box saves otherwise once it has been through a file twice:\n  %s\n  %s", before.c_str(),
                    after.c_str());
}

void clock(Session &, Input &in)
{
    // The clock is the host's and outlives the input. Kept to small steps
    // it never reaches the end of its range, where every press counts as
    // the second of a double-click, so an input runs the same after others
    // as on its own.
    long ms = in.pick(clock_steps);
    trace(":wait %ld", ms);
    pello::advance_clock(ms);
}

void load(Session &s, Input &)
{
    trace("loadbang");
    pello::loadbang(s.box);
}

#ifndef FUZZ_UNDO
#define FUZZ_UNDO 0
#endif

// ---- undo and redo ------------------------------------------------------------------

// The box as the host's steps should bring it back: its bank and what it
// saves, at the rate it ran at.
struct Kept {
    std::unique_ptr<t_tavlin> record;
    std::string saved;
};

Kept keep(t_object *box)
{
    return {std::make_unique<t_tavlin>(*reinterpret_cast<const t_tavlin *>(box)), fuzz::saved_text(box)};
}

// kept[k]: the box just after the host made its k-th step (kept[0]: as
// made). A step that changes nothing makes no step; one begun by a press
// that is not released yet is made when it is, and until then nothing can
// be undone. Past the host's limit the oldest steps go and the counts say
// no more which is which, so the checks stop there.
struct Undo {
    std::vector<std::optional<Kept>> kept;
    size_t undos = 0, redos = 0;
    bool lost = false;
};
Undo undo_record;
Session *undo_session;

bool same_box(const Kept &k, t_object *box)
{
    return fuzz::bank_difference(*k.record, *reinterpret_cast<const t_tavlin *>(box)).empty() &&
           fuzz::saved_text(box) == k.saved;
}

void start_undo(Session &s)
{
    pello::enable_undo(false);
    pello::enable_undo(true);
    undo_session = &s;
    undo_record = Undo{};
    undo_record.kept.push_back(keep(s.box));
}

// After each step that is not an undo or redo.
void after_step(Session &s)
{
    Undo &u = undo_record;
    size_t undos = pello::undo_steps(), redos = pello::redo_steps();
    if (u.lost) {
        // Past the limit nothing is checked any more.
    } else if (undos == u.undos + 1 && redos == 0) {
        u.kept.resize(undos);
        u.kept.push_back(keep(s.box));
    } else if (undos == pello::undo_limit) {
        u.lost = true;
    } else if (undos == u.undos && redos == u.redos) {
        // A box that changed without a new step either joined the newest
        // (a key press or a wheel notch in it makes the step a burst, which
        // the next one may join) or is in a press not yet released: which
        // of the two states the newest step ends in is not known.
        if (undos < u.kept.size() && u.kept[undos] && !same_box(*u.kept[undos], s.box))
            u.kept[undos].reset();
    } else {
        fuzz::fault("one step took the host's counts from %zu undo and %zu redo steps to %zu and %zu", u.undos,
                    u.redos, undos, redos);
    }
    if (undos != u.undos || redos != u.redos)
        trace("  (the host now keeps %zu steps to undo, %zu to redo)", undos, redos);
    u.undos = undos;
    u.redos = redos;
}

void take_back(Session &s, bool again)
{
    Undo &u = undo_record;
    trace("%s (of %zu steps to undo, %zu to redo)", again ? ":redo" : ":undo", u.undos, u.redos);
    std::string error;
    restoring = true;
    bool armed = callback.armed;
    bool taken = again ? pello::redo(&error) : pello::undo(&error);
    // A message that came back into the box while it sent what it restored
    // has changed it since.
    bool called_back = armed && !callback.armed;
    restoring = false;
    if (!taken) {
        if (pello::undo_steps() != u.undos || pello::redo_steps() != u.redos)
            fuzz::fault("a refused %s changed the host's counts", again ? "redo" : "undo");
        return;
    }
    size_t undos = pello::undo_steps(), redos = pello::redo_steps();
    if (undos != (again ? u.undos + 1 : u.undos - 1) || redos != (again ? u.redos - 1 : u.redos + 1))
        fuzz::fault("%s took the host's counts from %zu and %zu to %zu and %zu", again ? "redo" : "undo", u.undos,
                    u.redos, undos, redos);
    u.undos = undos;
    u.redos = redos;
    if (!s.box)
        fuzz::fault("%s left no box", again ? "redo" : "undo");
    if (u.lost || undos >= u.kept.size() || !u.kept[undos])
        return;
    // Where the box is not held to the state kept, what it is now is what
    // the next step starts from, and that is not known.
    std::optional<Kept> &slot = u.kept[undos];
    const Kept &k = *slot;
    const t_tavlin *now = tavlin(s);
    // A state kept at another rate comes back designed for the rate now.
    if (called_back || std::memcmp(&k.record->samplerate, &now->samplerate, sizeof now->samplerate) != 0) {
        slot.reset();
        return;
    }
    std::string differs = fuzz::bank_difference(*k.record, *now);
    if (!differs.empty())
        fuzz::fault("after %s the bank differs from the one kept: %s", again ? "redo" : "undo", differs.c_str());
    std::string saved = fuzz::saved_text(s.box);
    if (saved != k.saved)
        fuzz::fault("after %s the box saves otherwise:\n  %s\n  %s", again ? "redo" : "undo", k.saved.c_str(),
                    saved.c_str());
}

void undo_step(Session &s, Input &) { take_back(s, false); }
void redo_step(Session &s, Input &) { take_back(s, true); }

using Step = void (*)(Session &, Input &);
const Step steps[] = {
    message, message, message, write_attribute, read_attribute, mouse_step, gesture, paint,
    audio, clock, stored_value, arm, preset, design, reload, load,
#if FUZZ_UNDO
    undo_step, redo_step,
#endif
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    pello::register_static_module("tavlin~", [](void *) { tavlin_ext_main(); });
    scratch = new fuzz::Scratch;
    std::atexit([] { delete scratch; });
    // Nothing here loads a plug-in from the disk: the one directory
    // searched is never made.
    pello::set_plugin_path({scratch->path("plugins").string()});
    pello::set_event_sink(hear);
    // Undo frees the boxes a step made and makes again those it freed.
    pello::set_box_replaced([](t_object *was, t_object *now) {
        if (!undo_session)
            return;
        if (now)
            undo_session->box = now;
        else if (was == undo_session->box)
            undo_session->box = nullptr;
    });
    tracing = std::getenv("TAVLIN_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    long blocks = pello::sysmem_outstanding(), drawing = pello::draw_objects_outstanding();
    // Audio starting sets the host's rate, which new boxes read.
    pello::set_samplerate(44100);

    std::vector<t_atom> args;
    for (int n = in.byte() % 4; n > 0; --n) {
        const char *name = in.pick(attributes);
        args.push_back(sym_atom((std::string("@") + name).c_str()));
        std::vector<t_atom> values;
        for (int k = in.byte() % 5; k > 0; --k)
            values.push_back(decode_atom(in));
        if (std::strcmp(name, "patching_rect") == 0)
            tame_extents(values);
        args.insert(args.end(), values.begin(), values.end());
    }
    Session s;
    trace(":new tavlin~ %s", text(args).c_str());
    s.box = pello::new_box("tavlin~", args);
    if (!s.box)
        fuzz::fault("a tavlin~ box cannot be made");
    fuzz::check_bank(s.box);
    if (FUZZ_UNDO)
        start_undo(s);

    for (int n = 0; n < 256 && !in.empty(); ++n) {
        Step step = in.pick(steps);
        if (!FUZZ_UNDO) {
            step(s, in);
        } else if (step == undo_step || step == redo_step) {
            step(s, in);
        } else {
            {
                pello::Action action(s.box);
                step(s, in);
            }
            after_step(s);
        }
        // Sent by `params`, which no list follows, or interrupted there.
        sent.clear();
        disturbed = false;
        fuzz::check_bank(s.box);
        if (pello::draw_objects_outstanding() != drawing)
            fuzz::fault("%ld drawing objects not freed after a step",
                        pello::draw_objects_outstanding() - drawing);
    }

    callback.armed = false;
    disturbed = false;
    if (FUZZ_UNDO) {
        // What the steps kept of the boxes goes with them.
        pello::enable_undo(false);
        undo_session = nullptr;
        undo_record = Undo{};
    }
    pello::free_box(s.box);
    for (t_dictionary *p : s.presets)
        if (p)
            freeobject(reinterpret_cast<t_object *>(p));
    if (s.design)
        freeobject(reinterpret_cast<t_object *>(s.design));
    scratch->clear();
    if (pello::sysmem_outstanding() != blocks)
        fuzz::fault("%ld blocks from sysmem_newptr not freed", pello::sysmem_outstanding() - blocks);
    if (pello::draw_objects_outstanding() != drawing)
        fuzz::fault("%ld drawing objects not freed", pello::draw_objects_outstanding() - drawing);
    return 0;
}
