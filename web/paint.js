// Replays the host's recording of a box's paint on a 2-D canvas context.
// Each call is drawn as the host's own canvas draws it, so that the page's
// picture is the image `:paint` writes: pixel (x, y) is the square from
// (x, y) to (x + 1, y + 1); rectangles fill whole pixels; a straight line
// is the pixels it passes; slanted lines and outlines are a one-pixel pen
// through pixel centres with square ends; text sits in its box by its
// font's ascent and descent, as cairo lays it out.

// The face every text is drawn in: the font the host's fontconfig falls
// back to, served beside the page.
export const FONT_FAMILY = 'tavlin-box';

// The served face's ascent and descent per unit of size (font.js), or
// null to take the browser's.
let measures = null;
export function useLineMeasures(m) {
    measures = m;
    advances.clear();
}

const LIMIT = 1e6;  // coordinates beyond this are where the host stops them too

function bounded(v) {
    if (!(v > -LIMIT)) return -LIMIT;  // also NaN and anything not a number
    return v < LIMIT ? v : LIMIT;
}

function component(v) {
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

// A colour as the canvas takes it: components clamped to 0..1 as the host
// does, and each brought to the 8 bits that cairo draws with (it keeps 16
// and drops the lower 8), so that translucent shapes blend alike.
export function cssColour(r, g, b, a) {
    const byte = (v) => Math.floor(component(v) * 65535 + 0.5) >> 8;
    return `rgba(${byte(r)},${byte(g)},${byte(b)},${byte(a) / 255})`;
}

// The region's outline as the current path through pixel centres; false
// when no part of it has a side.
function trace(ctx, points) {
    ctx.beginPath();
    let open = false, sides = false;
    for (let i = 0; i + 2 < points.length; i += 3) {
        const x = bounded(points[i]) + 0.5, y = bounded(points[i + 1]) + 0.5;
        if (points[i + 2] || !open) {
            if (open) ctx.closePath();
            ctx.moveTo(x, y);
            open = true;
        } else {
            ctx.lineTo(x, y);
            sides = true;
        }
    }
    if (open) ctx.closePath();
    return sides;
}

function fillRect(ctx, left, top, right, bottom) {
    if (right > left && bottom > top) ctx.fillRect(left, top, right - left, bottom - top);
}

// A one-pixel pen with square ends. The browser's rasteriser draws a pen
// no wider than a screen pixel as a hairline, shaded otherwise than the
// area under the pen that cairo shades; a pen a hair wider is drawn as
// that area.
function pen(ctx) {
    ctx.lineWidth = 1.001;
    ctx.lineCap = 'square';
}

// Glyph advances by size, kept: measuring is most of the cost of a label.
const advances = new Map();
function glyphAdvance(ctx, px, glyph) {
    const key = `${px} ${glyph}`;
    let a = advances.get(key);
    if (a === undefined) {
        if (advances.size > 4096) advances.clear();
        a = ctx.measureText(glyph).width;
        advances.set(key, a);
    }
    return a;
}

const draw = {
    line(ctx, [x0, y0, x1, y1]) {
        if (x0 === x1 || y0 === y1) {
            fillRect(ctx, Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1) + 1, Math.max(y0, y1) + 1);
            return;
        }
        ctx.beginPath();
        ctx.moveTo(x0 + 0.5, y0 + 0.5);
        ctx.lineTo(x1 + 0.5, y1 + 0.5);
        pen(ctx);
        ctx.stroke();
    },
    paint_rect(ctx, [left, top, right, bottom]) {
        fillRect(ctx, left, top, right, bottom);
    },
    frame_rect(ctx, [left, top, right, bottom]) {
        if (!(right > left && bottom > top)) return;
        // One fill of the ring, so that a translucent border is not blended twice.
        ctx.beginPath();
        ctx.rect(left, top, right - left, bottom - top);
        if (right - left > 2 && bottom - top > 2) ctx.rect(left + 1, top + 1, right - left - 2, bottom - top - 2);
        ctx.fill('evenodd');
    },
    paint_oval(ctx, [left, top, right, bottom]) {
        if (!(right > left && bottom > top)) return;
        ctx.beginPath();
        ctx.ellipse((left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2, 0, 0, 2 * Math.PI);
        ctx.fill();
    },
    paint_region(ctx, points) {
        if (trace(ctx, points)) ctx.fill('nonzero');
    },
    frame_region(ctx, points) {
        if (!trace(ctx, points)) return;
        pen(ctx);
        ctx.lineJoin = 'round';
        ctx.stroke();
    },
    text(ctx, [left, top, right, bottom], text, size, justification) {
        const px = size > 0 && size < 10000 ? size : 12;
        ctx.font = `${px}px ${FONT_FAMILY}`;
        const glyphs = [...text];
        let width = 0;
        for (const glyph of glyphs) width += glyphAdvance(ctx, px, glyph);
        let ascent, height;
        if (measures) {
            ascent = measures.ascent * px;
            height = (measures.ascent + measures.descent) * px;
        } else {
            const m = ctx.measureText(text);
            ascent = m.fontBoundingBoxAscent;
            height = ascent + m.fontBoundingBoxDescent;
        }
        let x = bounded(left), y = bounded(top);
        if (justification & 4) x += (bounded(right - left) - width) / 2;
        if (justification & 32) y += (bounded(bottom - top) - height) / 2;
        // Glyph by glyph, each at the whole pixel nearest its place, as
        // cairo's image surfaces put them.
        const baseline = Math.round(y + ascent);
        let advance = 0;
        for (const glyph of glyphs) {
            ctx.fillText(glyph, Math.round(x + advance), baseline);
            advance += glyphAdvance(ctx, px, glyph);
        }
    },
};

// Draws the calls of one paint over a cleared canvas of the box's size in
// pixels, `scale` canvas pixels to each of the box's (devicePixelRatio).
// Calls it does not know are skipped, so an older page still draws the rest.
export function replay(ctx, calls, width, height, scale = 1) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, width, height);
    ctx.clip();
    ctx.textBaseline = 'alphabetic';
    ctx.textAlign = 'left';
    // cairo lays glyphs out by their own advances, unhinted and at their
    // exact positions: no kerning, no snapping to whole pixels.
    ctx.fontKerning = 'none';
    ctx.textRendering = 'geometricPrecision';
    for (const call of calls) {
        if (!Array.isArray(call)) continue;
        const op = call[0];
        if (op === 'paint_region' || op === 'frame_region') {
            ctx.fillStyle = ctx.strokeStyle = cssColour(call[1], call[2], call[3], call[4]);
            draw[op](ctx, Array.isArray(call[5]) ? call[5] : []);
        } else if (op === 'text') {
            ctx.fillStyle = cssColour(call[5], call[6], call[7], call[8]);
            draw.text(ctx, call.slice(1, 5).map(Number), String(call[9] ?? ''), Number(call[11]), Number(call[12]) | 0);
        } else if (Object.hasOwn(draw, op)) {
            ctx.fillStyle = ctx.strokeStyle = cssColour(call[5], call[6], call[7], call[8]);
            draw[op](ctx, call.slice(1, 5).map(bounded));
        }
    }
    ctx.restore();
}
