// Mouse editing: which section lies under the pointer, the hover state the
// display highlights, the cursor, and presses and drags that move a
// section's frequency, bandwidth and gain, alone or with its link group.
// The pointer arrives in box coordinates; the mappings are those of the
// last paint, which the host runs before it hands over a mouse event. The
// press and drag paths allocate nothing.
#include <climits>
#include <cmath>

#include "tavlin.h"

static const long DOUBLE_CLICK_MS = 400;
static const long CURSOR_ARROW = 1;
static const long CURSOR_POINTING = 10;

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
    hover(x, view, pt);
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
        // The drag that follows moves the current section, with its own group.
        tavlin_recompute_ratios(x, x->current);
        return;
    }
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

    x->dragorigin = pt;
    if (s->group == 0) {
        s->group = x->nextgroup;
        if (x->nextgroup < INT32_MAX)
            ++x->nextgroup;
    }
    x->activegroup = s->group;
    x->dragstate = PRESSED;
    tavlin_recompute_ratios(x, x->current);
    // The focus, the order of the handles and the outline of a bandwidth
    // drag may all have changed.
    jbox_redraw(&x->box);
}

// ---- drag ---------------------------------------------------------------------------------

// A motion factor that is not a number, or infinite, would throw the
// section to a limit; it counts as 1.
static double motion_factor(float f) { return std::isfinite(f) ? f : 1.0; }

static void take_anchors(t_tavlin *x, const t_filtersection *s, t_point pt, long w)
{
    x->dragorigin = pt;
    x->grabybase = x->yscale * tavlin_gain_level(x, s->gain) + pt.y;
    if (x->hdrag == DRAG_NONE)
        x->hdrag = DRAG_FREQUENCY;
    x->grabdx = pt.x - tavlin_plot_freq_to_x(x, w, s->freq);
    x->grabfreq = s->freq;
    x->grabgain = s->gain;
    x->anchored = 1;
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

static void drag_gain(t_tavlin *x, t_filtersection *s, t_point pt)
{
    if (x->yscale == 0)
        return;  // no amplitude axis to read a gain from
    double ys = x->dragorigin.y + (pt.y - x->dragorigin.y) * motion_factor(x->vscale);
    double gain = ys == x->dragorigin.y ? x->grabgain : tavlin_level_gain(x, (x->grabybase - ys) / x->yscale);
    if (std::isfinite(gain) || s->mode != MODE_DISPLAY)
        s->gain = gain;  // the update step clamps
}

// The followers are the current section's own group, and they move only
// when it does, so that an event that leaves it in place leaves them too.
void tavlin_mousedrag(t_tavlin *x, t_object *view, t_point pt, long)
{
    if (x->pressconsumed || !usable_point(pt))
        return;
    t_boxrect rect;
    jbox_get_rect_for_view(&x->box.ob, view, &rect);
    t_qrect plot;
    qd_TRectToRectZero(&rect, &plot);
    t_filtersection *s = current_section(x);
    double xs = pt.x;
    if (x->hscale != 1.0f)
        xs = x->dragorigin.x + (pt.x - x->dragorigin.x) * motion_factor(x->hscale);
    if (!x->anchored)
        take_anchors(x, s, pt, plot.right);
    x->dragstate = DRAGGING;

    double freq = s->freq, q = s->q, gain = s->gain;
    int still = xs == x->dragorigin.x;
    if (x->hdrag == DRAG_BANDWIDTH) {
        if (!still)
            drag_bandwidth(x, s, xs, plot.right);
    } else {
        tavlin_clamp_and_derive(x, s, still ? x->grabfreq : tavlin_plot_x_to_freq(x, plot.right, xs - x->grabdx));
    }
    if (s->q != q)
        tavlin_follow(x, s, s->group, &t_filtersection::q, &t_filtersection::qratio);
    if (s->freq != freq)
        tavlin_follow(x, s, s->group, &t_filtersection::freq, &t_filtersection::freqratio);
    drag_gain(x, s, pt);
    if (s->gain != gain)
        tavlin_follow(x, s, s->group, &t_filtersection::gain, &t_filtersection::gainratio);

    tavlin_update(x, ALL_SECTIONS, SEND_OUTPUT, NOTIFY_HOST);
    set_cursor(x, view);
}
