// Mouse editing: which section lies under the pointer, the hover state the
// display highlights, the cursor, and presses and drags that move a
// section's frequency, bandwidth and gain, alone or with its link group;
// and the box's own extensions: a drag that stays in the plot, a fine drag
// with alt, the wheel, the keys and a band added by a double-click on
// empty space. The pointer arrives in box coordinates; the mappings are
// those of the last paint, which the host runs before it hands over a
// mouse event. The press, drag, wheel and key paths allocate nothing.
#include <climits>
#include <cmath>

#include "tavlin.h"

static const long DOUBLE_CLICK_MS = 400;
static const long CURSOR_ARROW = 1;
static const long CURSOR_POINTING = 10;

// The two presses of a double-click on empty space lie within this many
// pixels of each other on both axes.
static const double DOUBLE_CLICK_REACH = 4;
// With alt held a drag follows a tenth of the pointer's motion.
static const double FINE_FACTOR = 0.1;
// One notch of the wheel, and one press of [ or ], multiplies Q (a shelf's
// slope) by 2^(1/6): six steps double it.
static const double Q_STEP = 1.122462048309373;
// The arrow keys: a twelfth of an octave and 0.5 dB, with alt a hundredth
// of an octave and 0.1 dB.
static const double FREQ_STEP_OCTAVES = 1.0 / 12, FINE_FREQ_STEP_OCTAVES = 1.0 / 100;
static const double GAIN_STEP_DB = 0.5, FINE_GAIN_STEP_DB = 0.1;
static const double NEW_BAND_Q = 1;

enum { IDLE = 0, PRESSED = 1, DRAGGING = 2 };

static t_filtersection *current_section(t_tavlin *x) { return &x->bank[tavlin_clampindex(x->current)]; }

static long in_use(const t_tavlin *x)
{
    return x->nfilters < 0 ? 0 : (x->nfilters > TAVLIN_SECTIONS ? TAVLIN_SECTIONS : x->nfilters);
}

static t_filtersection *at_position(t_tavlin *x, long z) { return &x->bank[tavlin_clampindex(x->zorder[z])]; }

// ---- hit testing -----------------------------------------------------------------

// The whole pixel column of a pointer x; y plays no part in hit testing.
static int32_t pointer_column(double px) { return tavlin_int32(px + 0.5); }

// A handle's hit zone is its whole column, widened by two pixels on the left
// and one on the right.
static int hits(const t_filtersection *s, int32_t px) { return s->handle.left - 3 < px && px < s->handle.right + 2; }

// The first position in zorder whose section is hit; -1 when there is none.
static long hit_position(t_tavlin *x, int32_t px)
{
    for (long z = 0; z < in_use(x); ++z)
        if (hits(at_position(x, z), px))
            return z;
    return -1;
}

// Two pixels outside the handle and, on handles wide enough, two inside it.
// Hovering tests the left edge first and pressing the right, but no column
// lies on both edges of a handle that paint wrote (left is at most right - 2),
// so one test serves both.
static int on_edge(const t_filtersection *s, int32_t px)
{
    int32_t l = s->handle.left, r = s->handle.right;
    int left = px == l - 2 || px == l - 1 || ((px == l || px == l + 1) && px < r - 6);
    int right = px == r || px == r + 1 || ((px == r - 2 || px == r - 1) && px > l + 5);
    return left || right;
}

static int usable_point(t_point pt) { return std::isfinite(pt.x) && std::isfinite(pt.y); }

// ---- hover and cursor ----------------------------------------------------------------

static void set_cursor(t_tavlin *x, t_object *view)
{
    jmouse_setcursor(view, &x->box.ob, x->hovergroup >= 0 ? CURSOR_POINTING : CURSOR_ARROW);
}

static void hover(t_tavlin *x, t_object *view, t_point pt)
{
    if (x->dragstate > IDLE || !usable_point(pt))
        return;
    t_filtersection *oldfocus = x->focus;
    int32_t oldhover = x->hovergroup, oldedge = x->edgegroup;
    x->focus = nullptr;
    x->hovergroup = x->edgegroup = -1;
    int32_t px = pointer_column(pt.x);
    long z = hit_position(x, px);
    if (z >= 0) {
        t_filtersection *s = at_position(x, z);
        x->focus = s;
        x->hovergroup = s->group;
        if (on_edge(s, px))
            x->edgegroup = s->group;
    }
    set_cursor(x, view);
    if (x->focus != oldfocus || x->hovergroup != oldhover || x->edgegroup != oldedge)
        jbox_redraw(&x->box);
}

void tavlin_mousemove(t_tavlin *x, t_object *view, t_point pt, long) { hover(x, view, pt); }

void tavlin_mouseenter(t_tavlin *x, t_object *view, t_point pt, long) { hover(x, view, pt); }

void tavlin_mouseleave(t_tavlin *x, t_object *view, t_point, long)
{
    if (x->dragstate > IDLE)
        return;
    int changed = x->focus != nullptr || x->hovergroup != -1 || x->edgegroup != -1;
    x->focus = nullptr;
    x->hovergroup = x->edgegroup = -1;
    set_cursor(x, view);
    if (changed)
        jbox_redraw(&x->box);
}

void tavlin_mouseup(t_tavlin *x, t_object *view, t_point pt, long)
{
    x->dragstate = IDLE;
    x->hdrag = DRAG_NONE;
    x->anchored = 0;
    x->dragshift = t_point{0, 0};
    hover(x, view, pt);
}

// ---- audition ---------------------------------------------------------------------------

// A band auditioned: a scratch bandpass at its frequency and Q (the band
// itself is left as it is), into coeffs a0 a1 a2 b1 b2.
static void audition_design(t_tavlin *x, const t_filtersection *s, double coeffs[5])
{
    t_filtersection band = *s;
    band.mode = MODE_BANDPASS;
    band.gainmode = 0;
    band.analog = 0;
    tavlin_clamp_and_derive(x, &band, band.freq);
    tavlin_design(&band);
    coeffs[0] = band.a0;
    coeffs[1] = band.a1;
    coeffs[2] = band.a2;
    coeffs[3] = band.b1;
    coeffs[4] = band.b2;
}

// The position of the band a column names, as a press there would take it;
// -1 for none or a column that is not finite.
static long audition_position(t_tavlin *x, double column)
{
    return std::isfinite(column) ? hit_position(x, pointer_column(column)) : -1;
}

void tavlin_audition(t_tavlin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av) {
        if (x->auditioning) {
            x->auditioning = 0;
            tavlin_send_coefflist(x);
        }
        return;
    }
    if (av[0].type != ATOM_FLOAT && av[0].type != ATOM_LONG)
        return;
    long z = audition_position(x, atom_getfloat(&av[0]));
    if (z < 0)
        return;
    double coeffs[5];
    audition_design(x, at_position(x, z), coeffs);
    t_atom list[5];
    for (int i = 0; i < 5; ++i)
        atom_setfloat(&list[i], coeffs[i]);
    x->auditioning = 1;
    outlet_list(x->outlets[OUTLET_COEFFS], tavlin_common->sym_list, 5, list);
}

long tavlin_auditionband(t_tavlin *x, double column, long section, double *coeffs)
{
    if (!coeffs)
        return -1;
    const t_filtersection *band = nullptr;
    if (section >= 0) {
        if (section < in_use(x))
            band = &x->bank[section];
    } else if (long z = audition_position(x, column); z >= 0) {
        band = at_position(x, z);
    }
    if (!band)
        return -1;
    audition_design(x, band, coeffs);
    return band - x->bank;
}

// ---- press ------------------------------------------------------------------------------

// Written so that a clock near the end of its range cannot overflow.
static int quick_second_press(long now, long last)
{
    return last > LONG_MAX - DOUBLE_CLICK_MS || now < last + DOUBLE_CLICK_MS;
}

static void to_front(t_tavlin *x, long z)
{
    int32_t s = x->zorder[z];
    for (; z > 0; --z)
        x->zorder[z] = x->zorder[z - 1];
    x->zorder[0] = s;
}

// The second press of a double-click reaches past the section in front
// (now at position 0) to the first section behind it, under the same column,
// that belongs to another group; the front section goes to the back.
static void reach_behind(t_tavlin *x, int32_t px)
{
    const t_filtersection *front = at_position(x, 0);
    long n = in_use(x);
    for (long z = 1; z < n; ++z) {
        const t_filtersection *s = at_position(x, z);
        if (!hits(s, px) || s->group == front->group)
            continue;
        int32_t behind = x->zorder[z], first = x->zorder[0];
        for (long k = z; k < n - 1; ++k)
            x->zorder[k] = x->zorder[k + 1];
        x->zorder[n - 1] = first;
        x->zorder[0] = behind;
        x->current = tavlin_clampindex(behind);
        return;
    }
}

static int on_flat_button(t_tavlin *x, const t_filtersection *s, t_point pt, const t_qrect &plot)
{
    if (!tavlin_shows_flat_button(x, s))
        return 0;
    double xf = tavlin_freq_line_x(x, s, plot.right);
    long h = plot.bottom;
    return fabs(xf - pt.x) < TAVLIN_FLAT_HALFWIDTH && pt.y > h - TAVLIN_FLAT_TOP && pt.y < h - TAVLIN_FLAT_BOTTOM;
}

// A press with shift held adds the section to the selected section's group,
// or takes it out, and starts no drag. The selected section anchors the
// group: a shift-press on it changes nothing.
static void toggle_link(t_tavlin *x, long k)
{
    long lead = tavlin_clampindex(x->selected);
    if (k == lead)
        return;
    if (x->bank[k].group == x->bank[lead].group)
        tavlin_leave_group(x, k);
    else
        tavlin_join_group(x, lead, k);
    tavlin_recompute_ratios(x, lead);
    object_notify(&x->box.ob, tavlin_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

// The value v kept within low..high, and within the value at the anchors
// when that lay outside already: a drag never takes a section further
// beyond the plot than it was, nor makes it jump back in.
static double keep_within(double v, double low, double high, double anchored)
{
    if (anchored < low)
        low = anchored;
    if (anchored > high)
        high = anchored;
    if (!(v >= low))
        return low;
    return v > high ? high : v;
}

static int near_last_miss(const t_tavlin *x, t_point pt)
{
    return fabs(pt.x - x->misspoint.x) <= DOUBLE_CLICK_REACH && fabs(pt.y - x->misspoint.y) <= DOUBLE_CLICK_REACH;
}

// The rest of a press on section s: it is current, selected, focused and in
// front, and the drag that follows moves it with its link group.
static void start_press(t_tavlin *x, t_filtersection *s, t_point pt)
{
    x->dragorigin = pt;
    x->dragshift = t_point{0, 0};
    if (s->group == 0) {
        s->group = x->nextgroup;
        if (x->nextgroup < INT32_MAX)
            ++x->nextgroup;
    }
    x->activegroup = s->group;
    x->dragstate = PRESSED;
    tavlin_recompute_ratios(x, x->current);
}

// A double-click on empty plot space adds a peaknotch at the pointer's
// frequency and gain, Q 1, in a link group of its own, and presses it, so
// that dragging on places it. The other settings of the section's record
// (flavour, constraints) stay as the bank keeps them.
static void add_band(t_tavlin *x, t_point pt, const t_qrect &plot)
{
    if (x->nfilters >= TAVLIN_SECTIONS) {
        object_warn(&x->box.ob, "all %d sections are in use: the double-click adds no band", TAVLIN_SECTIONS);
        return;
    }
    long k = x->nfilters < 0 ? 0 : x->nfilters;
    t_filtersection *s = &x->bank[k];
    double low, high;
    tavlin_plot_freq_bounds(x, &low, &high);
    // In full-spectrum mode the left half mirrors the right.
    double f = fabs(tavlin_plot_x_to_freq(x, plot.right, pt.x));
    s->freq = keep_within(f, low, high, low);
    tavlin_plot_gain_bounds(x, &low, &high);
    double g = x->yscale != 0 ? tavlin_level_gain(x, (x->yscale - pt.y) / x->yscale) : 1;
    s->gain = keep_within(g, low, high, low);
    s->mode = MODE_PEAKNOTCH;
    s->gainmode = 1;
    s->q = NEW_BAND_Q;
    tavlin_leave_group(x, k);
    x->current = x->selected = (int32_t)k;
    tavlin_set_nfilters(x, k + 1, NOTIFY_HOST);
    tavlin_bank_resized(x);
    // What the outlets reached may have changed the bank.
    if (x->current != k || x->nfilters != k + 1)
        return;
    to_front(x, k);
    x->focus = s;
    x->pressconsumed = 0;
    x->hdrag = DRAG_FREQUENCY;
    start_press(x, s, pt);
}

void tavlin_mousedown(t_tavlin *x, t_object *view, t_point pt, long modifiers)
{
    if (!usable_point(pt))
        return;
    long now = gettime();
    t_boxrect rect;
    jbox_get_rect_for_view(&x->box.ob, view, &rect);
    t_qrect plot;
    qd_TRectToRectZero(&rect, &plot);
    x->pressconsumed = 0;
    x->anchored = 0;
    int32_t px = pointer_column(pt.x);
    long z = hit_position(x, px);
    if (z < 0) {
        if (x->missarmed && quick_second_press(now, x->lastmiss) && near_last_miss(x, pt)) {
            x->missarmed = 0;
            add_band(x, pt, plot);
            return;
        }
        x->missarmed = 1;
        x->lastmiss = now;
        x->misspoint = pt;
        // The drag that follows moves the current section, with its own group.
        tavlin_recompute_ratios(x, x->current);
        return;
    }
    x->missarmed = 0;
    if (modifiers & MODIFIER_SHIFT) {
        x->pressconsumed = 1;
        toggle_link(x, tavlin_clampindex(x->zorder[z]));
        return;
    }

    x->current = tavlin_clampindex(x->zorder[z]);
    to_front(x, z);
    if (quick_second_press(now, x->lastpress)) {
        x->lastpress = 0;
        reach_behind(x, px);
    } else {
        x->lastpress = now;
    }
    x->selected = x->current;
    t_filtersection *s = current_section(x);
    x->focus = s;
    x->hdrag = on_edge(s, px) ? DRAG_BANDWIDTH : DRAG_FREQUENCY;

    if (on_flat_button(x, s, pt, plot)) {
        tavlin_flat_section(s);
        tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
        x->pressconsumed = 1;
        // What the outlets reached may have sent the box messages.
        s = current_section(x);
    }

    start_press(x, s, pt);
    // The focus, the order of the handles and the outline of a bandwidth
    // drag may all have changed.
    jbox_redraw(&x->box);
}

// ---- drag ---------------------------------------------------------------------------------

// A motion factor that is not a number, or infinite, would throw the
// section to a limit; it counts as 1.
static double motion_factor(float f) { return std::isfinite(f) ? f : 1.0; }

static double axis_factor(float f, int fine) { return motion_factor(f) * (fine ? FINE_FACTOR : 1.0); }

// Where the drag takes the pointer to be: its motion from the anchors,
// scaled, from the point the anchors stand for.
static double drag_x(const t_tavlin *x, double px, int fine)
{
    double factor = axis_factor(x->hscale, fine);
    if (factor == 1.0 && x->dragshift.x == 0)
        return px;
    return x->dragorigin.x + x->dragshift.x + (px - x->dragorigin.x) * factor;
}

static double drag_y(const t_tavlin *x, double py, int fine)
{
    return x->dragorigin.y + x->dragshift.y + (py - x->dragorigin.y) * axis_factor(x->vscale, fine);
}

static void take_anchors(t_tavlin *x, const t_filtersection *s, t_point pt, long w, int fine)
{
    x->dragorigin = pt;
    x->dragshift = t_point{0, 0};
    x->fine = fine;
    x->grabybase = x->yscale * tavlin_gain_level(x, s->gain) + pt.y;
    if (x->hdrag == DRAG_NONE)
        x->hdrag = DRAG_FREQUENCY;
    x->grabdx = pt.x - tavlin_plot_freq_to_x(x, w, s->freq);
    x->grabfreq = s->freq;
    x->grabgain = s->gain;
    x->anchored = 1;
}

// Alt pressed or released mid-drag: the drag goes on from where it has
// taken the pointer to be, at the new speed, and the section from where it
// is, so nothing jumps; a handle waiting at an edge of the plot moves again
// as soon as the pointer turns back.
static void retake_anchors(t_tavlin *x, const t_filtersection *s, t_point pt, long w, int fine)
{
    double vx = drag_x(x, pt.x, x->fine), vy = drag_y(x, pt.y, x->fine);
    x->dragorigin = pt;
    x->dragshift = t_point{vx - pt.x, vy - pt.y};
    x->fine = fine;
    x->grabybase = x->yscale * tavlin_gain_level(x, s->gain) + vy;
    x->grabdx = vx - tavlin_plot_freq_to_x(x, w, s->freq);
    x->grabfreq = s->freq;
    x->grabgain = s->gain;
}

static void drag_bandwidth(t_tavlin *x, t_filtersection *s, double xs, long w)
{
    double f = s->freq, c = tavlin_plot_freq_to_x(x, w, f);
    double fa = tavlin_plot_x_to_freq(x, w, xs), fb = tavlin_plot_x_to_freq(x, w, 2 * c - xs);
    double bandwidth = fa > fb ? fa - fb : fb - fa;
    double top = x->fullspect ? x->samplerate / 2 : tavlin_domain_top(x);
    if (!(bandwidth > 0))
        bandwidth = 0;
    else if (bandwidth > top)
        bandwidth = top;
    s->bandwidth = bandwidth;
    // A zero bandwidth asks for an unbounded Q; the Q limit bounds it.
    s->q = bandwidth > 0 ? f / bandwidth : INFINITY;
    tavlin_clamp_and_derive(x, s, f);
}

// The plot's bounds low..high narrowed so that the group moves as one: the
// pressed section s stops where the first of its followers reaches an edge,
// and every ratio holds. A follower already beyond an edge at the anchors
// holds the group where it is on that side, as s itself would.
static void group_bounds(const t_tavlin *x, const t_filtersection *s, double t_filtersection::*ratio,
                         double anchored, double *low, double *high)
{
    double lo = *low, hi = *high;
    *low = anchored < lo ? anchored : lo;
    *high = anchored > hi ? anchored : hi;
    for (long i = 0; i < in_use(x); ++i) {
        const t_filtersection *f = &x->bank[i];
        double r = f->*ratio;
        if (f == s || f->group != s->group || !(r > 0) || !std::isfinite(r))
            continue;
        double flo = lo / r < anchored ? lo / r : anchored, fhi = hi / r > anchored ? hi / r : anchored;
        if (flo > *low)
            *low = flo;
        if (fhi < *high)
            *high = fhi;
    }
}

// The frequency the pointer asks for, kept to the plot's domain as drawn.
static double drag_frequency(const t_tavlin *x, const t_filtersection *s, double xs, long w)
{
    double low, high;
    tavlin_plot_freq_bounds(x, &low, &high);
    group_bounds(x, s, &t_filtersection::freqratio, x->grabfreq, &low, &high);
    return keep_within(tavlin_plot_x_to_freq(x, w, xs - x->grabdx), low, high, x->grabfreq);
}

static void drag_gain(t_tavlin *x, t_filtersection *s, double ys)
{
    if (x->yscale == 0)
        return;  // no amplitude axis to read a gain from
    double gain = x->grabgain;
    if (ys != x->dragorigin.y + x->dragshift.y) {
        double low, high;
        tavlin_plot_gain_bounds(x, &low, &high);
        group_bounds(x, s, &t_filtersection::gainratio, x->grabgain, &low, &high);
        gain = keep_within(tavlin_level_gain(x, (x->grabybase - ys) / x->yscale), low, high, x->grabgain);
    }
    if (std::isfinite(gain) || s->mode != MODE_DISPLAY)
        s->gain = gain;  // the update step clamps
}

// The followers are the current section's own group, and they move only
// when it does, so that an event that leaves it in place leaves them too.
void tavlin_mousedrag(t_tavlin *x, t_object *view, t_point pt, long modifiers)
{
    if (x->pressconsumed || !usable_point(pt))
        return;
    t_boxrect rect;
    jbox_get_rect_for_view(&x->box.ob, view, &rect);
    t_qrect plot;
    qd_TRectToRectZero(&rect, &plot);
    t_filtersection *s = current_section(x);
    int fine = (modifiers & MODIFIER_ALT) != 0;
    if (x->anchored && fine != x->fine)
        retake_anchors(x, s, pt, plot.right, fine);
    // Taken before the first anchors move dragorigin to this event.
    double xs = drag_x(x, pt.x, fine);
    if (!x->anchored)
        take_anchors(x, s, pt, plot.right, fine);
    x->dragstate = DRAGGING;

    double freq = s->freq, q = s->q, gain = s->gain;
    int still = xs == x->dragorigin.x + x->dragshift.x;
    if (x->hdrag == DRAG_BANDWIDTH) {
        if (!still)
            drag_bandwidth(x, s, xs, plot.right);
    } else {
        tavlin_clamp_and_derive(x, s, still ? x->grabfreq : drag_frequency(x, s, xs, plot.right));
    }
    if (s->q != q)
        tavlin_follow(x, s, s->group, &t_filtersection::q, &t_filtersection::qratio);
    if (s->freq != freq)
        tavlin_follow(x, s, s->group, &t_filtersection::freq, &t_filtersection::freqratio);
    drag_gain(x, s, drag_y(x, pt.y, fine));
    if (s->gain != gain)
        tavlin_follow(x, s, s->group, &t_filtersection::gain, &t_filtersection::gainratio);

    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
    set_cursor(x, view);
}

// ---- the wheel and the keys ------------------------------------------------------------------

// Multiplies one parameter of s by factor within its limits, and those of
// the rest of its link group by the factor it really moved, as the named
// parameter messages scale a group. A value of 0 gives no factor to share.
static void step_parameter(t_tavlin *x, t_filtersection *s, double t_filtersection::*param, double factor)
{
    double old = s->*param;
    s->*param = old * factor;
    tavlin_clamp_and_derive(x, s, s->freq);
    double moved = s->*param / old;
    if (old == 0 || !std::isfinite(moved) || moved == 1)
        return;
    for (long i = 0; i < in_use(x); ++i) {
        t_filtersection *f = &x->bank[i];
        if (f == s || f->group != s->group)
            continue;
        double v = f->*param * moved;
        if (std::isfinite(v) || f->mode != MODE_DISPLAY)
            f->*param = v;  // the update step clamps
    }
}

void tavlin_mousewheel(t_tavlin *x, t_object *, t_point pt, long, double, double dy)
{
    if (x->dragstate > IDLE || !usable_point(pt) || !std::isfinite(dy) || dy == 0)
        return;
    long z = hit_position(x, pointer_column(pt.x));
    if (z < 0)
        return;
    step_parameter(x, at_position(x, z), &t_filtersection::q, pow(Q_STEP, dy));
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
}

static void select_section(t_tavlin *x, long k)
{
    x->current = x->selected = (int32_t)k;
    x->focus = &x->bank[k];
    tavlin_recompute_ratios(x, k);
    tavlin_update(x, k, SEND_OUTPUT, NOTIFY_HOST);
}

// Keys held with control (command) are the host's shortcuts, and so is
// every key while a press is in progress.
long tavlin_key(t_tavlin *x, t_object *, long keycode, long modifiers, long)
{
    if (x->dragstate > IDLE || (modifiers & MODIFIER_CONTROL))
        return 0;
    int fine = (modifiers & MODIFIER_ALT) != 0;
    t_filtersection *s = current_section(x);
    double octaves = fine ? FINE_FREQ_STEP_OCTAVES : FREQ_STEP_OCTAVES;
    double db = fine ? FINE_GAIN_STEP_DB : GAIN_STEP_DB;
    long n = in_use(x);
    switch (keycode) {
    case KEY_LEFT: case KEY_RIGHT:
        step_parameter(x, s, &t_filtersection::freq, exp2(keycode == KEY_RIGHT ? octaves : -octaves));
        break;
    case KEY_UP: case KEY_DOWN:
        step_parameter(x, s, &t_filtersection::gain, pow(10, (keycode == KEY_UP ? db : -db) / 20));
        break;
    case '[': case ']':
        step_parameter(x, s, &t_filtersection::q, keycode == ']' ? Q_STEP : 1 / Q_STEP);
        break;
    case KEY_DELETE: case KEY_BACKSPACE:
        tavlin_flat_section(s);
        break;
    case KEY_TAB:
        if (n < 1)
            return 1;
        select_section(x, (tavlin_clampindex(x->current) + ((modifiers & MODIFIER_SHIFT) ? n - 1 : 1)) % n);
        return 1;
    default:
        return 0;
    }
    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
    return 1;
}
