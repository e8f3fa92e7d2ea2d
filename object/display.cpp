// The display: plot geometry and scales, the grid with its markers and
// labels, the response curves, the section handles and the numeric
// readout. Paint runs on the host's main thread and
// allocates nothing of its own; the font and text layout it makes are
// destroyed before it returns.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tavlin.h"

static constexpr double PI = std::numbers::pi;
static constexpr double TWO_PI = 2 * std::numbers::pi;

// ---- conversions -----------------------------------------------------------

int32_t tavlin_int32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}

int16_t tavlin_pixel(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0)
        return INT16_MAX;
    if (v <= -32768.0)
        return INT16_MIN;
    return (int16_t)v;
}

// ---- the log map and the axes ------------------------------------------------

// N(v) = (ln(v + LOG_FLOOR) + LOG_SHIFT) / LOG_SLOPE, written as a multiply
// and an add; N^-1(u) = exp(u * LOG_SLOPE - LOG_SHIFT) - LOG_FLOOR.
static constexpr double LOG_SLOPE = 9.21044131374;
static constexpr double LOG_SHIFT = 9.21034;
static constexpr double LOG_FLOOR = 0.0001;

// The full spectrum's logarithmic halves fold u = 2t - 1 (right) and
// 1 - 2t (left) of column fraction t into N^-1's exponent, one multiply and
// one add each. The slope is 2 * LOG_SLOPE exactly; the two shifts are the
// display's own, LOG_SHIFT + LOG_SLOPE and LOG_SLOPE - LOG_SHIFT up to the
// last bits, and stay as they were so that columns land where they always did.
static constexpr double SPECTRUM_LOG_SLOPE = 2 * LOG_SLOPE;
static constexpr double SPECTRUM_RIGHT_SHIFT = 18.420781313739997;
static constexpr double SPECTRUM_LEFT_SHIFT = 0.00010131373999984569;

double tavlin_lognorm(double v) { return log(v + LOG_FLOOR) * (1 / LOG_SLOPE) + LOG_SHIFT / LOG_SLOPE; }

double tavlin_lognorm_inverse(double u) { return exp(u * LOG_SLOPE - LOG_SHIFT) - LOG_FLOOR; }

static double freq_norm(const t_tavlin *x, double v) { return x->logfreq ? tavlin_lognorm(v) : v; }
static double freq_denorm(const t_tavlin *x, double u) { return x->logfreq ? tavlin_lognorm_inverse(u) : u; }
static double amp_norm(const t_tavlin *x, double v) { return x->logamp ? tavlin_lognorm(v) : v; }
static double amp_denorm(const t_tavlin *x, double u) { return x->logamp ? tavlin_lognorm_inverse(u) : u; }

// The setters let either upper end be 0. The axes then stand in for the
// whole positive spectrum and for unity gain, so that every division has
// a divisor and the plot still shows the curves.
double tavlin_domain_top(const t_tavlin *x)
{
    double d = x->domain[1];
    return d > 0 && std::isfinite(d) ? d : x->samplerate / 2;
}

double tavlin_range_top(const t_tavlin *x)
{
    double r = x->range[1];
    return r > 0 && std::isfinite(r) ? r : 1;
}

// The lower end as a fraction of the upper; equal ends (or a lower end the
// guard left above the upper) give no span, and the axis starts at 0.
static double lower_fraction(double low, double top)
{
    double f = low / top;
    return f >= 0 && f < 1 ? f : 0;
}

void tavlin_plot_freq_bounds(const t_tavlin *x, double *low, double *high)
{
    if (x->fullspect) {
        *low = 0;
        *high = x->samplerate / 2;
        return;
    }
    *high = tavlin_domain_top(x);
    *low = lower_fraction(x->domain[0], *high) > 0 ? x->domain[0] : 0;
}

void tavlin_plot_gain_bounds(const t_tavlin *x, double *low, double *high)
{
    *high = tavlin_range_top(x);
    *low = lower_fraction(x->range[0], *high) > 0 ? x->range[0] : 0;
}

void tavlin_scales(t_tavlin *x, long w, long h)
{
    double m = amp_norm(x, lower_fraction(x->range[0], tavlin_range_top(x)));
    x->yscale = tavlin_int32((double)h / (1 - m));
    double r = freq_norm(x, lower_fraction(x->domain[0], tavlin_domain_top(x)));
    double s = (double)w / (1 - r);
    x->xscale = tavlin_int32(s);
    x->xoffset = tavlin_int32(s * r);
}

void tavlin_keep_mapping(t_tavlin *x, long w, long h)
{
    t_plotmapping &m = x->painted;
    m.width = tavlin_int32((double)w);
    m.height = tavlin_int32((double)h);
    m.phasespect = x->phasespect;
    m.fullspect = x->fullspect;
    double nyquist = x->samplerate / 2, half = w * 0.5;
    double dtop = tavlin_domain_top(x), rtop = tavlin_range_top(x);
    // Written as the mappings below compute them: X(f) = xscale N(f / D) -
    // xoffset, the full spectrum's w/2 + w/2 N(f / nyquist), and
    // Y(g) = yscale - yscale N(g / R).
    m.freq = x->fullspect
        ? t_plotaxis{x->logfreq, nyquist, half, half, 0, nyquist}
        : t_plotaxis{x->logfreq, dtop, (double)x->xscale, -(double)x->xoffset,
                     lower_fraction(x->domain[0], dtop) * dtop, dtop};
    m.gain = t_plotaxis{x->logamp, rtop, -(double)x->yscale, (double)x->yscale,
                        lower_fraction(x->range[0], rtop) * rtop, rtop};
    m.peakgain = 0;
}

static long put_pair(t_atom *av, long at, long n, const char *name, double v, int integer = 0)
{
    if (at + 2 > n)
        return at;
    atom_setsym(&av[at], gensym(name));
    if (integer)
        atom_setlong(&av[at + 1], (t_atom_long)v);
    else
        atom_setfloat(&av[at + 1], v);
    return at + 2;
}

static long put_axis(t_atom *av, long at, long n, const char *const names[6], const t_plotaxis &a)
{
    at = put_pair(av, at, n, names[0], a.log, 1);
    at = put_pair(av, at, n, names[1], a.top);
    at = put_pair(av, at, n, names[2], a.scale);
    at = put_pair(av, at, n, names[3], a.offset);
    at = put_pair(av, at, n, names[4], a.low);
    return put_pair(av, at, n, names[5], a.high);
}

long tavlin_mapping_atoms(const t_tavlin *x, t_atom *av, long n)
{
    static const char *const freq[6] = {"freqlog", "freqtop", "freqscale", "freqoffset", "freqlow", "freqhigh"};
    static const char *const gain[6] = {"gainlog", "gaintop", "gainscale", "gainoffset", "gainlow", "gainhigh"};
    const t_plotmapping &m = x->painted;
    long at = 0;
    at = put_pair(av, at, n, "width", m.width, 1);
    at = put_pair(av, at, n, "height", m.height, 1);
    at = put_pair(av, at, n, "phasespect", m.phasespect, 1);
    at = put_pair(av, at, n, "fullspect", m.fullspect, 1);
    at = put_axis(av, at, n, freq, m.freq);
    at = put_axis(av, at, n, gain, m.gain);
    // N(v) = (ln(v + floor) + shift) / slope.
    at = put_pair(av, at, n, "logfloor", LOG_FLOOR);
    at = put_pair(av, at, n, "logshift", LOG_SHIFT);
    at = put_pair(av, at, n, "logslope", LOG_SLOPE);
    return put_pair(av, at, n, "peakgain", m.peakgain);
}

double tavlin_freq_to_x(const t_tavlin *x, double f)
{
    return x->xscale * freq_norm(x, f / tavlin_domain_top(x)) - x->xoffset;
}

double tavlin_x_to_freq(const t_tavlin *x, double px)
{
    double u = x->xscale != 0 ? (px + x->xoffset) / x->xscale : 0;
    return tavlin_domain_top(x) * freq_denorm(x, u);
}

double tavlin_gain_level(const t_tavlin *x, double g) { return amp_norm(x, g / tavlin_range_top(x)); }

double tavlin_level_gain(const t_tavlin *x, double u) { return tavlin_range_top(x) * amp_denorm(x, u); }

double tavlin_gain_to_y(const t_tavlin *x, double g) { return x->yscale - x->yscale * tavlin_gain_level(x, g); }

double tavlin_spectrum_x(const t_tavlin *x, long w, double f)
{
    double half = w * 0.5;
    return half + half * freq_norm(x, f / (x->samplerate / 2));
}

double tavlin_plot_freq_to_x(const t_tavlin *x, long w, double f)
{
    return x->fullspect ? tavlin_spectrum_x(x, w, f) : tavlin_freq_to_x(x, f);
}

double tavlin_plot_x_to_freq(const t_tavlin *x, long w, double px)
{
    if (!x->fullspect)
        return tavlin_x_to_freq(x, px);
    double half = w * 0.5;
    double u = half > 0 ? (px - half) / half : 0;
    return x->samplerate / 2 * freq_denorm(x, u);
}

// What the angular frequency of a curve column depends on, looked up once
// for a whole curve rather than once a column.
struct t_columns {
    int32_t fullspect, logfreq;
    long w;
    double top, xoffset, xscale, omegascale;
};

static t_columns columns_of(const t_tavlin *x, long w)
{
    return {x->fullspect, x->logfreq, w, tavlin_domain_top(x), (double)x->xoffset, (double)x->xscale, x->omegascale};
}

// Normal mode: X^-1(i) x omegascale, as tavlin_x_to_freq computes it.
static double column_omega(const t_columns &c, long i)
{
    if (!c.fullspect) {
        double u = c.xscale != 0 ? ((double)i + c.xoffset) / c.xscale : 0;
        return c.top * (c.logfreq ? tavlin_lognorm_inverse(u) : u) * c.omegascale;
    }
    double t = c.w > 0 ? (double)i / c.w : 0;
    if (!c.logfreq)
        return TWO_PI * t - PI;
    if (2 * t >= 1)
        return PI * (exp(t * SPECTRUM_LOG_SLOPE - SPECTRUM_RIGHT_SHIFT) - LOG_FLOOR);
    return -PI * (exp(t * -SPECTRUM_LOG_SLOPE + SPECTRUM_LEFT_SHIFT) - LOG_FLOOR);
}

// Angular frequency of curve column i of a plot w pixels wide.
double tavlin_column_omega(const t_tavlin *x, long i, long w) { return column_omega(columns_of(x, w), i); }

void tavlin_handle_rect(t_tavlin *x, t_filtersection *s, long w, long h)
{
    double e = s->bandwidth / s->freq;
    double p = log2(sqrt(e * e / 4 + 1) + e / 2);
    double f1 = s->freq * pow(2, -p), f2 = s->freq * pow(2, p);
    double left, right;
    if (x->fullspect) {
        left = tavlin_spectrum_x(x, w, f1);
        right = tavlin_spectrum_x(x, w, f2);
    } else {
        left = tavlin_freq_to_x(x, f1);
        right = tavlin_freq_to_x(x, f2);
    }
    s->handle.top = 0;
    s->handle.bottom = tavlin_pixel((double)h);
    s->handle.left = tavlin_pixel(left);
    s->handle.right = tavlin_pixel(right);
    if (s->handle.left >= s->handle.right - 1)
        s->handle.left = tavlin_pixel((double)s->handle.right - 2);
}

int tavlin_shows_flat_button(const t_tavlin *x, const t_filtersection *s)
{
    return x->display_flat && s->mode != MODE_BANDPASS && s->mode != MODE_BANDSTOP;
}

double tavlin_freq_line_x(const t_tavlin *x, const t_filtersection *s, long w)
{
    return tavlin_pixel(tavlin_plot_freq_to_x(x, w, s->freq));
}

// ---- painting helpers ----------------------------------------------------------

// What one paint works with.
struct t_paint {
    t_tavlin *x;
    t_jgraphics *g;
    t_qd *d;
    t_jfont *font;
    t_jtextlayout *layout;
    long w, h;
};

static void pen(const t_paint &p, const t_rgba &c) { qd_SetForeJColor(p.d, &c); }

static void line(const t_paint &p, double x0, double y0, double x1, double y1)
{
    qd_MoveTo(p.d, tavlin_pixel(x0), tavlin_pixel(y0));
    qd_LineTo(p.d, tavlin_pixel(x1), tavlin_pixel(y1));
}

static void measure(const t_paint &p, const char *text, double *w, double *h)
{
    *w = *h = 0;
    jfont_text_measure(p.font, text, w, h);
}

// Text with its top-left corner at (x, y), in a box of its own size.
static void text_at(const t_paint &p, const char *text, double x, double y, const t_rgba &c)
{
    double w, h;
    measure(p, text, &w, &h);
    jtextlayout_set(p.layout, text, p.font, x, y, w, h, 36, 1);
    jtextlayout_settextcolor(p.layout, &c);
    jtextlayout_draw(p.layout, p.g);
}

static t_rgba with_alpha(t_rgba c, double alpha)
{
    c.alpha = alpha;
    return c;
}

static int focus_has_handle(const t_tavlin *x) { return x->focus && tavlin_has_handle(x->focus); }

// ---- curves ----------------------------------------------------------------------

// A curve's y for a column: truncated, then kept within the box.
static double column_y(double y, long h)
{
    if (!(y > 0))
        return 0;
    if (y > h)
        return (double)h;
    return trunc(y);
}

// The larger of a peak and a magnitude; an infinite magnitude (a pole on
// the unit circle) counts as the largest finite one, so that it still
// reads as a number, and one that is not a number does not count.
static double higher_peak(double peak, double magnitude)
{
    if (magnitude > DBL_MAX)
        magnitude = DBL_MAX;
    return magnitude > peak ? magnitude : peak;
}

// The outline of the response of sections first..last (or the high-order
// function after `highorder`) into the open region.
static void trace(const t_paint &p, long first, long last)
{
    t_tavlin *x = p.x;
    int highorder = x->hoactive, phasespect = x->phasespect;
    t_columns columns = columns_of(x, p.w);
    double top = tavlin_range_top(x), yscale = x->yscale;
    double mid = trunc(p.h * 0.5);
    // The whole cascade's curve also gives the published peak gain, from
    // its magnitudes whichever display it draws: the loud warning must
    // follow an edit made while the phase is shown.
    int whole = first == 0 && last == x->nfilters - 1;
    double peak = 0;
    jgraphics_move_to(p.g, 0, (double)p.h);
    for (long i = 0; i <= p.w; ++i) {
        double w = column_omega(columns, i);
        double y, magnitude = 0;
        if (highorder) {
            t_response r = tavlin_highorder_response(x, w);
            magnitude = r.magnitude;
            y = phasespect ? mid - (r.phase / PI) * mid : yscale - yscale * amp_norm(x, magnitude / top);
        } else if (phasespect) {
            double phase = fmod(tavlin_cascade_phase(x, first, last, w), TWO_PI);
            if (whole)
                magnitude = tavlin_cascade_magnitude(x, first, last, w);
            y = mid - (phase / PI) * mid;
        } else {
            magnitude = tavlin_cascade_magnitude(x, first, last, w);
            y = yscale - yscale * amp_norm(x, magnitude / top);
        }
        if (whole)
            peak = higher_peak(peak, magnitude);
        jgraphics_line_to(p.g, (double)i, column_y(y, p.h));
    }
    if (whole && !highorder)
        for (long k = first; k <= last; ++k) {
            double f = x->bank[k].freq;
            if (f > 0 && f <= x->samplerate / 2)
                peak = higher_peak(peak, tavlin_cascade_magnitude(x, first, last, f * x->omegascale));
        }
    if (whole)
        x->painted.peakgain = peak;
    jgraphics_line_to(p.g, (double)p.w, (double)p.h);
    jgraphics_line_to(p.g, 0, (double)p.h);
    if (highorder)
        x->hoactive = 0;
}

// ---- grid -------------------------------------------------------------------------

static double tick_y(const t_tavlin *x, double gain) { return trunc(tavlin_gain_to_y(x, gain)); }

// A tick's label, drawn only where it clears the last label of its series
// by its own height (the first one by 2 pixels from the unity line), so
// that labels crowded together on a linear axis do not pile up.
struct t_labels {
    double last;
    int drawn;
};

static void tick_label(const t_paint &p, t_labels &series, int db, double y, double direction)
{
    char label[64];
    snprintf_zero(label, sizeof label, db < 0 ? "%-3d" : "%3d", db);
    double lw, lh;
    measure(p, label, &lw, &lh);
    double gap = (y - series.last) * direction;
    if (series.drawn ? !(gap >= lh) : !(gap > 2))
        return;
    text_at(p, label, p.w - 7 - lw, y - lh / 2, p.x->textcolor);
    series.last = y;
    series.drawn = 1;
}

static void gain_ticks(const t_paint &p, double y0)
{
    t_tavlin *x = p.x;
    t_labels down = {y0, 0}, up = {y0, 0};
    int downdone = 0, updone = 0;
    for (int n = 1; n <= 14 && !(downdone && updone); ++n) {
        double y = tick_y(x, ldexp(1, -n));
        if (y <= 0) {
            downdone = 1;
        } else {
            line(p, 0, y, 4, y);
            line(p, (double)p.w, y, (double)p.w - 5, y);
            if (x->dbdisplay == 1)
                tick_label(p, down, -6 * n, y, 1);
        }
        y = tick_y(x, ldexp(1, n));
        if (y >= p.h) {
            updone = 1;
        } else {
            line(p, 0, y, 4, y);
            line(p, (double)p.w, y, (double)p.w - 5, y);
            if (x->dbdisplay == 1)
                tick_label(p, up, 6 * n, y, -1);
        }
    }
}

static void frequency_markers(const t_paint &p)
{
    t_tavlin *x = p.x;
    const double *list = x->logfreq ? x->logmarkers : x->linmarkers;
    long count = x->logfreq ? x->logmarkercount : x->linmarkercount;
    if (count < 0)
        count = 0;
    if (count > TAVLIN_MARKERS)
        count = TAVLIN_MARKERS;
    pen(p, x->markercolor);
    if (!x->fullspect) {
        for (long i = 0; i < count; ++i) {
            double px = trunc(tavlin_freq_to_x(x, list[i]));
            line(p, px, 0, px, (double)p.h);
        }
        return;
    }
    double half = p.w * 0.5;
    for (long i = 0; i < count; ++i) {
        double d = trunc(half * freq_norm(x, list[i] / (x->samplerate / 2)));
        line(p, half + d, 0, half + d, (double)p.h);
        line(p, half - d, 0, half - d, (double)p.h);
    }
    static const t_rgba zero_hz = {1, 0, 0, 1};
    pen(p, zero_hz);
    line(p, half, 0, half, (double)p.h);
}

static void grid(const t_paint &p)
{
    t_tavlin *x = p.x;
    pen(p, x->markercolor);
    if (x->phasespect) {
        double y = p.h * 0.5;
        line(p, 0, y, (double)p.w, y);
    } else {
        double y0 = tick_y(x, 1);
        line(p, 0, y0, (double)p.w, y0);
        if (x->dbdisplay != 2)
            gain_ticks(p, y0);
    }
    frequency_markers(p);
}

// ---- readout ----------------------------------------------------------------------

static double text_width(const t_paint &p, const char *text)
{
    double w, h;
    measure(p, text, &w, &h);
    return w;
}

// The whole number of octaves to a range end: an end of 0 (or beyond the
// float range) counts as the furthest tick the grid draws.
static int octaves(double v)
{
    double o = log2(v);
    if (std::isnan(o))
        return 0;
    if (std::isinf(o))
        return o > 0 ? 14 : -14;
    return tavlin_int32(trunc(o));
}

static void layout_readout(const t_paint &p)
{
    t_tavlin *x = p.x;
    char text[64];
    snprintf_zero(text, sizeof text, "%3d", 3 * octaves(x->range[1]));
    double top = text_width(p, text);
    snprintf_zero(text, sizeof text, "%3d", -3 * octaves(x->range[0]));
    double bottom = text_width(p, text);
    double m = trunc(top > bottom ? top : bottom);
    x->labelright = tavlin_pixel(p.w - m - 8);
    x->hzx = 8;
    double hzend = 8 + text_width(p, "28888Hz");
    double qhalf = trunc(text_width(p, "5555.1fQ") / 2);
    x->qx = tavlin_pixel(p.w / 2.0 - qhalf);
    double qend = p.w / 2.0 + qhalf;
    x->dbx = tavlin_pixel(x->labelright - text_width(p, "15.5dB"));
    if (!(x->qx > hzend) || !(x->dbx > qend))
        x->qx = 0;
    if (!(x->dbx > hzend))
        x->dbx = 0;
}

// The layout's slots come from template texts; texts wider than those
// (a Q of 22050, a gain of -24 dB) are measured, and where they would
// overlap the Q label goes first, then the gain label, as in a narrow box.
static void readout_labels(const t_paint &p)
{
    t_tavlin *x = p.x;
    const t_filtersection *f = x->focus;
    if (!x->numdisplay || x->hzx == 0 || !f)
        return;
    char hz[64], q[64], db[64];
    snprintf_zero(hz, sizeof hz, "%ldHz", (long)tavlin_int32(f->freq));
    snprintf_zero(q, sizeof q, "%2.1fQ", f->q);
    // 6 dB a doubling: ln(gain) x 6 / ln 2.
    snprintf_zero(db, sizeof db, "%2.1fdB", log(f->gain) * 8.65617024533378);
    double hzend = x->hzx + text_width(p, hz);
    double qend = x->qx + text_width(p, q);
    double dbstart = x->labelright - text_width(p, db);
    int showdb = x->dbx != 0;
    int showq = x->qx != 0 && x->qx > hzend && !(showdb && !(dbstart > qend));
    showdb = showdb && dbstart > hzend;
    text_at(p, hz, x->hzx, 2, x->textcolor);
    if (showq)
        text_at(p, q, x->qx, 2, x->textcolor);
    if (showdb)
        text_at(p, db, dbstart, 2, x->textcolor);
}

// ---- sections ----------------------------------------------------------------------

// The selected section's group when it links two or more handles in use,
// else -1: the box shows that group's handles outlined together.
static int32_t linked_group(const t_tavlin *x)
{
    int32_t group = x->bank[tavlin_clampindex(x->selected)].group;
    long members = 0;
    for (long i = 0; i < x->nfilters; ++i)
        if (x->bank[i].group == group && tavlin_has_handle(&x->bank[i]))
            ++members;
    return members > 1 ? group : -1;
}

// A bracket along the foot of the plot joining the middles of the group's
// handles, with a tick up into each.
static void link_bracket(const t_paint &p, int32_t group)
{
    t_tavlin *x = p.x;
    double left = 0, right = 0, foot = p.h - 3.0;
    int any = 0;
    pen(p, x->hcurvecolor);
    for (long i = 0; i < x->nfilters; ++i) {
        const t_filtersection *s = &x->bank[i];
        if (s->group != group || !tavlin_has_handle(s))
            continue;
        double mid = trunc((s->handle.left + s->handle.right) / 2.0);
        line(p, mid, foot, mid, foot - 5);
        left = any && left < mid ? left : mid;
        right = any && right > mid ? right : mid;
        any = 1;
    }
    line(p, left, foot, right, foot);
}

static void sections_layer(const t_paint &p)
{
    t_tavlin *x = p.x;
    object_attr_getjrgba(&x->box.ob, tavlin_sym.curvecolor, &x->curvecolor);
    t_rgba area = with_alpha(x->curvecolor, x->curvecolor.alpha * 0.25);
    t_rgba halfcurve = with_alpha(x->curvecolor, x->curvecolor.alpha * 0.5);
    t_rgba focusfill;
    jgraphics_jrgba_brighter(&focusfill, &area, 0.25);
    focusfill.alpha *= 0.5;
    int highlight = focus_has_handle(x);
    t_rgba marker = area, edge = halfcurve;
    if (highlight) {
        jgraphics_jrgba_darker(&marker, &x->hcurvecolor, 0.25);
        jgraphics_jrgba_darker(&edge, &x->hcurvecolor, 0.5);
    }

    for (long i = x->nfilters - 1; i >= 0; --i) {
        t_filtersection *s = &x->bank[i];
        if (tavlin_has_handle(s))
            tavlin_handle_rect(x, s, p.w, p.h);
        else
            s->handle = t_qrect{0, 0, 0, 0};
    }

    t_filtersection *f = x->focus;
    double gy = 0;
    if (highlight) {
        gy = trunc(tavlin_gain_to_y(x, f->gain));
        qd_OpenRgn(p.d);
        long k = (long)(f - x->bank);
        trace(p, k, k);
        t_region *own = qd_CloseRgn(p.d);
        pen(p, focusfill);
        qd_PaintRgn(p.d, own);
        pen(p, x->curvecolor);
        qd_FrameRgn(p.d, own);
        qd_DisposeRgn(p.d, own);

        double xf = tavlin_freq_line_x(x, f, p.w);
        pen(p, marker);
        line(p, xf, 0, xf, (double)p.h);
        if (tavlin_shows_flat_button(x, f)) {
            t_qrect r;
            qd_SetRect(&r, tavlin_pixel(xf - TAVLIN_FLAT_HALFWIDTH), tavlin_pixel(p.h - TAVLIN_FLAT_TOP),
                       tavlin_pixel(xf + TAVLIN_FLAT_HALFWIDTH), tavlin_pixel(p.h - TAVLIN_FLAT_BOTTOM));
            qd_PaintOval(p.d, &r);
            // The bar across its middle, in the background colour made
            // opaque, so that it shows on a transparent background too.
            pen(p, with_alpha(x->bgcolor, 1));
            qd_SetRect(&r, tavlin_pixel(xf - 3), tavlin_pixel(p.h - 14.0), tavlin_pixel(xf + 3),
                       tavlin_pixel(p.h - 12.0));
            qd_PaintRect(p.d, &r);
        }
    }

    int32_t linked = linked_group(x);
    for (long z = x->nfilters - 1; z >= 0; --z) {
        t_filtersection *s = &x->bank[tavlin_clampindex(x->zorder[z])];
        if (!tavlin_has_handle(s))
            continue;
        int focused = s == f;
        pen(p, with_alpha(focused ? marker : x->curvecolor, 0.1));
        qd_PaintRect(p.d, &s->handle);
        if (!focused)
            pen(p, s->group == linked ? x->hcurvecolor : halfcurve);
        else if (s->group == x->edgegroup || (s->group == x->activegroup && x->hdrag == DRAG_BANDWIDTH))
            pen(p, x->hcurvecolor);
        else
            pen(p, edge);
        qd_FrameRect(p.d, &s->handle);
    }

    if (linked >= 0)
        link_bracket(p, linked);

    if (!f)
        return;
    if (highlight) {
        pen(p, x->hcurvecolor);
        line(p, 0, gy, (double)p.w, gy);
    }
    readout_labels(p);
}

// ---- paint --------------------------------------------------------------------------

void tavlin_paint(t_tavlin *x, t_object *view)
{
    t_object *ob = &x->box.ob;
    object_attr_getjrgba(ob, tavlin_common->sym_bgcolor, &x->bgcolor);
    object_attr_getjrgba(ob, tavlin_sym.curvecolor, &x->curvecolor);
    object_attr_getjrgba(ob, tavlin_sym.markercolor, &x->markercolor);
    object_attr_getjrgba(ob, tavlin_common->sym_textcolor, &x->textcolor);
    object_attr_getjrgba(ob, tavlin_sym.hcurvecolor, &x->hcurvecolor);

    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    t_boxrect rect;
    jbox_get_rect_for_view(ob, view, &rect);
    t_qrect r;
    qd_TRectToRectZero(&rect, &r);
    t_qd *d = qd_new(g);
    if (!d)
        return;
    t_paint p = {x, qd_get_jgraphics(d), d, nullptr, nullptr, r.right, r.bottom};
    p.font = jfont_create(jbox_get_fontname(ob)->name, jbox_get_font_slant(ob), jbox_get_font_weight(ob),
                          jbox_get_fontsize(ob));
    p.layout = jtextlayout_create();

    tavlin_scales(x, p.w, p.h);
    tavlin_keep_mapping(x, p.w, p.h);

    qd_OpenRgn(d);
    if (!(focus_has_handle(x) && x->nfilters <= 1))
        trace(p, 0, x->nfilters - 1);
    t_region *cascade = qd_CloseRgn(d);

    layout_readout(p);

    if (x->bgcolor.alpha != 0) {
        pen(p, x->bgcolor);
        qd_PaintRect(d, &r);
    }
    grid(p);
    pen(p, with_alpha(x->curvecolor, x->curvecolor.alpha * 0.25));
    qd_PaintRgn(d, cascade);
    if (!focus_has_handle(x)) {
        pen(p, x->curvecolor);
        qd_FrameRgn(d, cascade);
    }
    sections_layer(p);

    qd_DisposeRgn(d, cascade);
    jtextlayout_destroy(p.layout);
    jfont_destroy(p.font);
    freeobject((t_object *)d);
}
