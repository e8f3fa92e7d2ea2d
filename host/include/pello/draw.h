/* The stand-in host's drawing API: graphics contexts, the pen-and-shape
 * drawing object, regions, colours, fonts, text layout and cursors. All
 * calls run inside the host's paint call. Pixel coordinates start at the
 * box's top-left corner; a 1-pixel line at integer coordinates covers
 * whole pixels. */
#ifndef PELLO_DRAW_H
#define PELLO_DRAW_H

#include "pello/object.h"

PELLO_BEGIN_C

typedef struct t_rgba { double red, green, blue, alpha; } t_rgba;
typedef struct t_qrect { int16_t top, left, bottom, right; } t_qrect;

typedef struct t_jgraphics t_jgraphics;
typedef struct t_qd t_qd;
typedef struct t_region t_region;
typedef struct t_jfont t_jfont;
typedef struct t_jtextlayout t_jtextlayout;

PELLO_API t_jgraphics *patcherview_get_jgraphics(t_object *view);
/* top = left = 0, bottom = height, right = width, in whole pixels. */
PELLO_API void qd_TRectToRectZero(const t_boxrect *rect, t_qrect *r);

/* A drawing object over a context; free it with freeobject. */
PELLO_API t_qd *qd_new(t_jgraphics *g);
PELLO_API t_jgraphics *qd_get_jgraphics(t_qd *d);
PELLO_API void qd_SetForeJColor(t_qd *d, const t_rgba *c);
PELLO_API void qd_MoveTo(t_qd *d, int16_t x, int16_t y);
PELLO_API void qd_LineTo(t_qd *d, int16_t x, int16_t y);
PELLO_API void qd_SetRect(t_qrect *r, int16_t left, int16_t top, int16_t right, int16_t bottom);
PELLO_API void qd_PaintRect(t_qd *d, const t_qrect *r);
PELLO_API void qd_FrameRect(t_qd *d, const t_qrect *r);
PELLO_API void qd_PaintOval(t_qd *d, const t_qrect *r);

/* Between qd_OpenRgn and qd_CloseRgn the path segments drawn on the
 * drawing object's context are recorded into the region, not drawn. */
PELLO_API void qd_OpenRgn(t_qd *d);
PELLO_API t_region *qd_CloseRgn(t_qd *d);
PELLO_API void qd_PaintRgn(t_qd *d, t_region *rgn);
PELLO_API void qd_FrameRgn(t_qd *d, t_region *rgn);
PELLO_API void qd_DisposeRgn(t_qd *d, t_region *rgn);
PELLO_API void jgraphics_move_to(t_jgraphics *g, double x, double y);
PELLO_API void jgraphics_line_to(t_jgraphics *g, double x, double y);

PELLO_API t_result object_attr_getjrgba(t_object *x, t_symbol *name, t_rgba *c);
PELLO_API t_result object_attr_setjrgba(t_object *x, t_symbol *name, const t_rgba *c);
/* brighter: each of red, green, blue moves the fraction `amount` of the
 * way to 1; darker: each is scaled by 1 - amount. Alpha is kept. */
PELLO_API void jgraphics_jrgba_brighter(t_rgba *out, const t_rgba *in, double amount);
PELLO_API void jgraphics_jrgba_darker(t_rgba *out, const t_rgba *in, double amount);
/* The host's standard colour number index, 1..16. */
PELLO_API void set_jrgba_from_boxcolor_index(long index, t_rgba *c);

PELLO_API t_jfont *jfont_create(const char *name, long slant, long weight, double size);
PELLO_API void jfont_destroy(t_jfont *f);
PELLO_API void jfont_text_measure(t_jfont *f, const char *text, double *width, double *height);
PELLO_API t_jtextlayout *jtextlayout_create(void);
PELLO_API void jtextlayout_destroy(t_jtextlayout *t);
/* justification: 4 centred horizontally, 32 centred vertically (sums
 * combine); flags: 1 no wrapping. */
PELLO_API void jtextlayout_set(t_jtextlayout *t, const char *text, t_jfont *f, double x, double y,
                               double width, double height, long justification, long flags);
PELLO_API void jtextlayout_settextcolor(t_jtextlayout *t, const t_rgba *c);
PELLO_API void jtextlayout_draw(t_jtextlayout *t, t_jgraphics *g);

/* Cursor type numbers are the host's: 1 the arrow, 10 the pointing hand. */
PELLO_API void jmouse_setcursor(t_object *view, t_object *box, long type);

PELLO_END_C

#endif
