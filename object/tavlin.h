// tavlin~: a bank of 24 biquad sections that designs their coefficients,
// sends them out, draws the cascade's response and lets the user drag the
// sections. One record per instance; every subsystem is a file of
// handlers around it.
#pragma once

#include <cstdint>

#include "pello/pello.h"

constexpr int TAVLIN_SECTIONS = 24;
constexpr int TAVLIN_COEFFS = 5 * TAVLIN_SECTIONS;
constexpr int TAVLIN_INLETS = 8;
constexpr int TAVLIN_OUTLETS = 7;
constexpr int TAVLIN_MARKERS = 64;
constexpr int TAVLIN_HOCOEFS = 98;

// Filter type codes; their names live in the type table of messages.cpp.
constexpr int32_t MODE_DISPLAY = 0;
constexpr int32_t MODE_LOWPASS = 1;
constexpr int32_t MODE_HIGHPASS = 2;
constexpr int32_t MODE_BANDPASS = 3;
constexpr int32_t MODE_BANDSTOP = 4;
constexpr int32_t MODE_PEAKNOTCH = 5;
constexpr int32_t MODE_LOWSHELF = 6;
constexpr int32_t MODE_HIGHSHELF = 7;
constexpr int32_t MODE_RESONANT = 8;
constexpr int32_t MODE_ALLPASS = 9;

// What a press drags (the record's hdrag): set by the press, read by the
// drag and by paint, which draws the group's handles highlighted while a
// bandwidth is dragged.
enum {
    DRAG_NONE = -1,
    DRAG_FREQUENCY = 1,
    DRAG_BANDWIDTH = 2
};

// Outlets, numbered from the left.
enum {
    OUTLET_COEFFS = 0,
    OUTLET_FREQ = 1,
    OUTLET_GAIN = 2,
    OUTLET_Q = 3,
    OUTLET_BANDWIDTH = 4,
    OUTLET_QUERY = 5,
    OUTLET_INDEX = 6
};

struct t_filtersection {
    int32_t mode;
    int32_t gainmode;
    int32_t analog;
    int32_t displaydot;
    int32_t group;
    t_qrect handle;  // written by paint, read by hit testing
    double freq;
    double freqratio;
    double q;
    double qratio;
    double bandwidth;
    double gain;
    double gainratio;
    double omega;
    double alpha;
    double cosw;
    t_atom aconstrain[2];  // minimum, maximum
    t_atom fconstrain[2];
    t_atom qconstrain[2];
    // The limits are float32 on purpose: saved patchers store them that way.
    float amplow, amphigh;
    float freqlow, freqhigh;
    float qlow, qhigh;
    double a0, a1, a2, b1, b2;
};

// One axis of a paint's plot: a value v (Hz, or linear gain) is drawn at
// offset + scale * N(v / top), N the log map on a logarithmic axis and the
// identity on a linear one; the axis shows low..high.
struct t_plotaxis {
    int32_t log;
    double top, scale, offset, low, high;
};

// The mapping a paint drew with, kept for the hidden attribute
// `plotmapping`, so that a page can lay its own drawing over the box's
// without working the mapping out again. In full-spectrum mode the
// frequency axis is the positive half, right of the middle.
struct t_plotmapping {
    int32_t width, height;
    int32_t phasespect, fullspect;
    t_plotaxis freq, gain;
    // The largest linear gain of the cascade's magnitude curve, over the
    // paint's columns and at every section's frequency (where a narrow peak
    // can fall between columns); in the phase display too, where the curve
    // drawn is the phase's.
    double peakgain;
};

struct t_tavlin {
    t_box box;
    t_object *proxies[TAVLIN_INLETS - 1];  // entry n-1 is inlet n
    int32_t inletcell;
    t_outlet *outlets[TAVLIN_OUTLETS];     // entry k is outlet k

    double samplerate;
    double omegascale;

    // display attributes
    int32_t autoout;
    int32_t numdisplay;
    int32_t dbdisplay;
    int32_t logfreq;
    int32_t logamp;
    int32_t phasespect;
    int32_t fullspect;
    float range[2];
    float domain[2];
    int32_t logmarkercount;
    double logmarkers[TAVLIN_MARKERS];
    int32_t linmarkercount;
    double linmarkers[TAVLIN_MARKERS];
    int32_t display_flat;
    t_rgba bgcolor;
    t_rgba curvecolor;
    t_rgba markercolor;
    t_rgba textcolor;
    t_rgba hcurvecolor;

    // scale integers of the last paint
    int32_t xscale;
    int32_t xoffset;
    int32_t yscale;
    t_plotmapping painted;

    // readout positions of the last paint
    int16_t hzx;
    int16_t qx;
    int16_t dbx;
    int16_t labelright;

    // mouse editing
    float hscale;
    float vscale;
    int32_t dragstate;
    int32_t pressconsumed;
    long lastpress;
    int32_t hdrag;  // a DRAG_ value
    t_point dragorigin;
    int32_t anchored;  // 0 until the first drag event of a press takes its anchors
    // Exact, not whole pixels, so that a drag event at the anchor point
    // leaves the section exactly where it was.
    double grabdx;
    double grabybase;
    double grabfreq;  // the section's frequency and gain at the anchors
    double grabgain;
    // The box's own extensions to the drag: whether the anchors were taken
    // with alt held (a fine drag), and how far the pointer the drag follows
    // lies from the real one once alt changed mid-drag and new anchors were
    // taken; 0, 0 until then.
    int32_t fine;
    t_point dragshift;
    // A press on empty plot space arms a double-click there; the next
    // quick press near it adds a band.
    int32_t missarmed;
    long lastmiss;
    t_point misspoint;
    int32_t hovergroup;
    int32_t edgegroup;
    // 1 while `audition` has sent a band's bandpass in place of the cascade.
    int32_t auditioning;

    // the bank
    int32_t nfilters;
    int32_t current;
    int32_t selected;
    t_filtersection *focus;
    int32_t activegroup;
    int32_t nextgroup;
    int32_t zorder[TAVLIN_SECTIONS];
    t_filtersection bank[TAVLIN_SECTIONS];
    t_atom coefflist[TAVLIN_COEFFS];
    int32_t editindex;

    // high-order display data
    int32_t hoactive;
    int32_t hocount;
    double hocoefs[TAVLIN_HOCOEFS];
};

// The host calls handlers with a t_object *; these adapters give each
// handler its own record type while the host calls through the exact
// function type of the method's form.
template <auto F> struct tavlin_thunk;
template <typename R, typename... A, R (*F)(t_tavlin *, A...)>
struct tavlin_thunk<F> {
    static R call(t_object *x, A... a) { return F(reinterpret_cast<t_tavlin *>(x), a...); }
};
#define TAVLIN_METHOD(f) reinterpret_cast<method>(&tavlin_thunk<f>::call)

// Below, one section for each file of the object, in the order of the
// subsystems; module.cpp, the plug-in's entry point, declares nothing.

// ---- engine.cpp: the mathematics, with no host calls ------------------------

int32_t tavlin_clampindex(t_atom_long n);  // 0..23
float tavlin_narrow(double v);              // to float32 without overflow
// Clamps the section's gain, the frequency f and its Q to its limits, and
// derives bandwidth, omega, alpha and cosw.
void tavlin_clamp_and_derive(t_tavlin *x, t_filtersection *s, double f);
// Every designed section has a handle; a display section only with its dot on.
int tavlin_has_handle(const t_filtersection *s);
void tavlin_design(t_filtersection *s);
// 1 for a type whose design with the gain off stores a gain of 1.
int tavlin_forces_unity_gain(const t_filtersection *s);
// What `flat` and the flat button do to one section.
void tavlin_flat_section(t_filtersection *s);

// Frequency response at angular frequency w (radians per sample).
struct t_response {
    double magnitude;
    double phase;
};
t_response tavlin_section_response(const t_filtersection *s, double w);
t_response tavlin_cascade_response(const t_tavlin *x, long first, long last, double w);
// The same cascade's magnitude alone and phase sum (not wrapped) alone, to
// the bit, for paint: each takes the column's trigonometry once.
double tavlin_cascade_magnitude(const t_tavlin *x, long first, long last, double w);
double tavlin_cascade_phase(const t_tavlin *x, long first, long last, double w);
t_response tavlin_highorder_response(const t_tavlin *x, double w);

// ---- engine_batch.cpp: the response at many frequencies ---------------------

// Magnitude and phase of sections first..last at w[0..n-1] into the caller's
// arrays (w may be one of them), as tavlin_cascade_response gives them and
// much faster; allocates nothing. Only the benchmarks and the tests call it.
void tavlin_cascade_response_many(const t_tavlin *x, long first, long last, const double *w, long n,
                                  double *magnitude, double *phase);

// ---- update.cpp: limits, link groups, the update step and its outlets -------

// The range of the update step and of tavlin_derive_limits: any index
// below 0 or at or above nfilters means every section in use.
constexpr long ALL_SECTIONS = -1;
// The update step's output and notify arguments.
enum {
    NO_OUTPUT = 0,
    SEND_OUTPUT = 1  // each section with a handle, then the coefficient list
};
enum {
    NO_NOTIFY = 0,
    NOTIFY_HOST = 1  // tell the host the box was modified
};

void tavlin_derive_limits(t_tavlin *x, long index);
void tavlin_derive_section_limits(t_tavlin *x, t_filtersection *s);
void tavlin_recompute_ratios(t_tavlin *x, long reference);
// Moves the other sections in use of a group by their stored ratios to lead.
void tavlin_follow(t_tavlin *x, const t_filtersection *lead, int32_t group, double t_filtersection::*param,
                   double t_filtersection::*ratio);
void tavlin_send_section(t_tavlin *x, long i);
void tavlin_send_coefflist(t_tavlin *x);
// Clamps, designs and copies the coefficients of the range, sends it when
// output is SEND_OUTPUT, notifies when notify is not 0, and asks for a redraw.
void tavlin_update(t_tavlin *x, long index, long output, long notify);
void tavlin_set_nfilters(t_tavlin *x, t_atom_long n, long notify);
void tavlin_init_bank(t_tavlin *x);

// ---- frame.cpp: the class, its method table and the instance's life ---------

// Symbols interned once at class set-up and compared by identity.
struct t_tavlin_symbols {
    t_symbol *binding;  // "#X"
    t_symbol *preset;   // "_preset"
    t_symbol *set, *setparams, *setoptions, *setconstraints, *setfilter;
    t_symbol *setcoeffs, *sethighorder, *linked, *link, *unlink;
    t_symbol *modified;
    t_symbol *rgbcolor, *freq, *gain, *Q;
    t_symbol *fconstrain, *aconstrain, *qconstrain;
    t_symbol *lin, *log, *log2, *scale, *amp, *phase, *spectrum;
    t_symbol *mouse, *mousescale;
    t_symbol *edit_mode, *edit_gainmode, *edit_analog, *edit_displaydot;
    t_symbol *edit_freq, *edit_amp, *edit_Q, *edit_filter;
    t_symbol *logamp, *numdisplay, *logmarkers, *linmarkers;
    t_symbol *none, *empty;
    t_symbol *curvecolor, *hcurvecolor, *markercolor;
};
extern t_tavlin_symbols tavlin_sym;
extern t_common_symbols *tavlin_common;
extern t_atom tavlin_unconstrained;  // the symbol "<none>"

void tavlin_ext_main();

// ---- frame_attributes.cpp: the attribute table ------------------------------

void tavlin_define_attributes(t_class *c);
// After nfilters changed by any route: the inspector's choice of sections
// follows it, a focus or selection beyond the bank is cleared and the
// edited section brought back inside it.
void tavlin_bank_resized(t_tavlin *x);
// Greys out the inspector's flags that the section's type does not use.
void tavlin_enable_rule(t_tavlin *x, long index);

// ---- messages.cpp: the control messages -------------------------------------

// A type name, its code, and whether the name also turns the gain on.
struct t_typename {
    const char *name;
    int32_t mode;
    int32_t setsgain;
    t_symbol *sym;  // interned at class set-up
};
extern t_typename tavlin_typenames[];
extern const int tavlin_typename_count;

int32_t tavlin_long32(const t_atom *a);  // an atom as a 32-bit integer, saturated

void tavlin_bang(t_tavlin *x);
void tavlin_int(t_tavlin *x, t_atom_long n);
void tavlin_float(t_tavlin *x, double v);
void tavlin_list(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_whichfilt(t_tavlin *x, t_atom_long n);
void tavlin_selectfilt(t_tavlin *x, t_atom_long n);
void tavlin_mode(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_settype(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_gainmode(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_analog(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_displaydot(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_flat(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_options(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_params(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_constraints(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_setfilter(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_anything(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_mousemode(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_cascade(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_highorder(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_setcoeffs(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
// Section k's five coefficients from c[0..4], into the section and coefflist.
void tavlin_store_coefficients(t_tavlin *x, long k, const t_atom *c);
void tavlin_sethighorder(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_link(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_unlink(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
// Link groups: section k joins lead's group, or leaves its own for a new one.
void tavlin_join_group(t_tavlin *x, long lead, long k);
void tavlin_leave_group(t_tavlin *x, long k);
// The lowest section in use of section i's group, i itself when none
// before it shares the group.
long tavlin_group_leader(const t_tavlin *x, long i);
void tavlin_query(t_tavlin *x, double f);
void tavlin_markers(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_color(t_tavlin *x, t_atom_long n);
void tavlin_rgb(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_rgb4(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
void tavlin_loadbang(t_tavlin *x);
void tavlin_done(t_tavlin *x);

// ---- persist.cpp: saving, presets, stored values, dictionaries --------------

// The section record, one layout for the saved patcher's `setfilter`
// entry, the `setfilter` message and the stored-value vector: index, mode,
// gainmode, analog, displaydot, freq, gain, Q, then the minimum and maximum
// of the frequency, gain and Q constraints. The stored-value vector holds
// the first TAVLIN_VALUE_ATOMS of it.
constexpr long TAVLIN_RECORD_ATOMS = 14;
constexpr long TAVLIN_VALUE_ATOMS = 8;
// Writes section s as record `index` into r[0..count-1] (count is one of the
// two lengths above); freq, gain and Q as float32, and a constraint that
// is not a number as 0, which reads back as no constraint.
void tavlin_record_write(const t_filtersection *s, long index, t_atom *r, long count);
// Reads r[0..count-1] into the section of the bank that r[0] names,
// clamped to the bank, and returns that index; the constraints as float32.
// It neither derives the limits nor updates.
long tavlin_record_read(t_tavlin *x, const t_atom *r, long count);

void tavlin_jsave(t_tavlin *x, t_dictionary *d);
void tavlin_replay_saved_sections(t_tavlin *x, t_dictionary *d);
t_result tavlin_stdargs(t_dictionary *d, t_symbol *s, long ac, t_atom *av);
void tavlin_preset(t_tavlin *x);
void tavlin_presetinterp(t_tavlin *x, t_dictionary *a, t_dictionary *b, double position);
t_result tavlin_getvalueof(t_tavlin *x, long *ac, t_atom **av);
t_result tavlin_setvalueof(t_tavlin *x, long ac, t_atom *av);
void tavlin_dictionary(t_tavlin *x, t_symbol *name);
// The host's undo: the bank's state, exactly, under one key of d, and that
// state put back and sent.
void tavlin_undostate(t_tavlin *x, t_dictionary *d);
void tavlin_undorestore(t_tavlin *x, t_dictionary *d);
void tavlin_undoalong(t_tavlin *x, t_dictionary *d);

// ---- display.cpp: geometry, scales and paint --------------------------------

// To an integer, truncated toward zero and saturated at the type's ends;
// NaN becomes 0.
int32_t tavlin_int32(double v);
int16_t tavlin_pixel(double v);

// The log map N of the plot's logarithmic axes, about 0..1 over four
// decades, and its inverse.
double tavlin_lognorm(double v);
double tavlin_lognorm_inverse(double u);
// The upper ends of `domain` and `range` as the mappings divide by them:
// an end of 0 stands for half the sample rate and for unity gain.
double tavlin_domain_top(const t_tavlin *x);
double tavlin_range_top(const t_tavlin *x);
// Recomputes xscale, xoffset and yscale for a plot w by h pixels.
void tavlin_scales(t_tavlin *x, long w, long h);
// Keeps in `painted` the mapping of a plot w by h with the scales just
// computed.
void tavlin_keep_mapping(t_tavlin *x, long w, long h);
// The kept mapping as name-value pairs (`width 256 height 128 ...`) for
// the `plotmapping` attribute; the log map's own constants come with it.
// Writes at most n atoms and returns how many it wrote.
constexpr long TAVLIN_MAPPING_ATOMS = 40;
long tavlin_mapping_atoms(const t_tavlin *x, t_atom *av, long n);
// Frequency (Hz) to x and back, with the scales of the last paint; not
// truncated.
double tavlin_freq_to_x(const t_tavlin *x, double f);
double tavlin_x_to_freq(const t_tavlin *x, double px);
// A gain's height on the amplitude axis in units of yscale (0 at gain 0 on
// a linear axis, 1 at the top of the range), and back.
double tavlin_gain_level(const t_tavlin *x, double g);
double tavlin_level_gain(const t_tavlin *x, double u);
// Gain to y: yscale - yscale * level; not truncated.
double tavlin_gain_to_y(const t_tavlin *x, double g);
// Full-spectrum mode: the x of a positive frequency (its mirror is w - x).
double tavlin_spectrum_x(const t_tavlin *x, long w, double f);
// Frequency to x and back in whichever mode the plot w wide is drawn: the
// frequency axis, or the positive half of the full spectrum.
double tavlin_plot_freq_to_x(const t_tavlin *x, long w, double f);
double tavlin_plot_x_to_freq(const t_tavlin *x, long w, double px);
// The angular frequency that curve column i of a plot w wide shows.
double tavlin_column_omega(const t_tavlin *x, long i, long w);
// The section's handle rectangle for a plot w by h.
void tavlin_handle_rect(t_tavlin *x, t_filtersection *s, long w, long h);
// The frequencies and gains the plot shows as drawn: the ends of
// `domain` (0 Hz to half the rate in full-spectrum mode) and of `range`,
// with the guards the mappings apply to them.
void tavlin_plot_freq_bounds(const t_tavlin *x, double *low, double *high);
void tavlin_plot_gain_bounds(const t_tavlin *x, double *low, double *high);

// The flat button: a dot on the focused section's frequency line, near the
// bottom of the plot, that a press turns into `flat` for that section.
// Its extent, in pixels from the line and up from the plot's bottom edge:
constexpr double TAVLIN_FLAT_HALFWIDTH = 5;
constexpr double TAVLIN_FLAT_TOP = 18;
constexpr double TAVLIN_FLAT_BOTTOM = 8;
// Whether the focused section s shows the button (when `display_flat` is
// on and flat would change its gain: not a bandpass or bandstop).
int tavlin_shows_flat_button(const t_tavlin *x, const t_filtersection *s);
// The x of the section's frequency line and flat button in a plot w wide,
// a whole pixel.
double tavlin_freq_line_x(const t_tavlin *x, const t_filtersection *s, long w);

void tavlin_paint(t_tavlin *x, t_object *view);

// ---- mouse.cpp: hit testing, hover and drags --------------------------------

// The host's mouse calls: the patcher view, the pointer in box coordinates
// and the modifier-key bits (a press reads shift, a drag alt).
void tavlin_mousedown(t_tavlin *x, t_object *view, t_point pt, long modifiers);
void tavlin_mousedrag(t_tavlin *x, t_object *view, t_point pt, long modifiers);
void tavlin_mouseup(t_tavlin *x, t_object *view, t_point pt, long modifiers);
void tavlin_mouseenter(t_tavlin *x, t_object *view, t_point pt, long modifiers);
void tavlin_mousemove(t_tavlin *x, t_object *view, t_point pt, long modifiers);
void tavlin_mouseleave(t_tavlin *x, t_object *view, t_point pt, long modifiers);
// The box's own extensions: the wheel over a handle steps its Q, and keys
// step the current section; tavlin_key returns 1 for a key it used.
void tavlin_mousewheel(t_tavlin *x, t_object *view, t_point pt, long modifiers, double dx, double dy);
long tavlin_key(t_tavlin *x, t_object *view, long keycode, long modifiers, long character);
// `audition X`: the band whose handle is in column X (the one a press there
// would take) heard alone, as a bandpass at its frequency and Q: its five
// coefficients go out of outlet 0 in place of the cascade. `audition` with
// nothing sends the cascade again, if an audition had replaced it.
void tavlin_audition(t_tavlin *x, t_symbol *s, long ac, t_atom *av);
// The private road to the same bandpass, for a host that plays it itself:
// nothing leaves the outlets and nothing in the box changes. The band is
// section `section` when that is 0 or more (and in use), else the one whose
// handle is in column `column`. Writes a0 a1 a2 b1 b2 into coeffs (five
// doubles) and returns the band's section; -1, with coeffs untouched, when
// there is no such band.
long tavlin_auditionband(t_tavlin *x, double column, long section, double *coeffs);
