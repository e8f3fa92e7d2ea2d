// The patcher: the session's boxes at their patching rectangles, drawn at
// a zoom (fit to the window, 1, 2 or 4 screen pixels to a patcher pixel),
// with their inlets and outlets, the cords between them (web/cords.js),
// and under a box whose paint published its plot mapping, the frequencies
// of its markers (web/labels.js).
//
// Each box's view (web/boxview.js) shows the box's last paint, replayed at
// the zoom times the screen's density so that it is sharp at any of them.
// A paint is drawn as it comes, so that the next frame shows it; a second
// paint of a box within one frame waits for the frame's start, and a newer
// one replaces it there. After drawing, the canvas's `data-painted` holds
// the paint's `seq`, and the canvas hears a `tavlin-paint` event whose
// detail holds the `seq`, the message's `size` as it travelled, and the
// times it `arrived` and was `drawn`.

import { attachCorner, cursorName, fitCanvas, makeView, replayPaint, takeBox } from './boxview.js';
import { SVG, drawCords } from './cords.js';
import { labelMarkers, sameMapping } from './labels.js';

export const ZOOM_CHOICES = ['fit', '1', '2', '4'];
const ZOOM_KEY = 'tavlin-zoom';
// Fitting never shrinks a box below a quarter nor blows it up past eight times.
const FIT_LEAST = 0.25, FIT_MOST = 8;
// A box's footprint on the sheet is its caption's strip, its canvas and,
// when it has them, its frequency labels' strip: screen pixels that do not
// scale with the zoom. Its inlets stand on the footprint's top edge and its
// outlets on its bottom one, so that a cord never runs through a caption or
// a row of labels to reach its port.
export const HEAD = 18, FOOT = 22;
// Room around the footprints, in screen pixels, for the ports and the
// labels that stand out past a box's sides.
const PAD = { left: 16, top: 8, right: 20, bottom: 10 };

function storedZoom() {
    try {
        const z = localStorage.getItem(ZOOM_KEY);
        return ZOOM_CHOICES.includes(z) ? z : 'fit';
    } catch {
        return 'fit';
    }
}

function storeZoom(z) {
    try {
        localStorage.setItem(ZOOM_KEY, z);
    } catch {
        // a page without storage keeps the choice until it is reloaded
    }
}

function dpr() {
    return window.devicePixelRatio || 1;
}

// On a whole screen pixel, so that a canvas's pixels lie on the screen's.
function snap(v) {
    const d = dpr();
    return Math.round(v * d) / d;
}

// The patcher rectangle that holds every box and the patcher's origin.
function bounds(views) {
    let left = 0, top = 0, right = 0, bottom = 0;
    for (const v of views.values()) {
        left = Math.min(left, v.x);
        top = Math.min(top, v.y);
        right = Math.max(right, v.x + v.width);
        bottom = Math.max(bottom, v.y + v.height);
    }
    return { left, top, width: right - left, height: bottom - top };
}

// The screen pixels each box's footprint stands lower than its patching
// rectangle scaled, the same at any zoom: at least a box wholly above it
// does plus that box's strips, and at least any box whose top is higher. Boxes keep their order, boxes level stay level, and a box
// wholly above another keeps its footprint clear of that one's.
function rowShifts(views) {
    const byTop = [...views.values()].sort((a, b) => a.y - b.y);
    const shifts = new Map();  // view -> screen pixels
    for (const [i, v] of byTop.entries()) {
        let shift = 0;
        for (let j = 0; j < i; ++j) {
            const u = byTop[j];
            if (u.y + u.height <= v.y) shift = Math.max(shift, shifts.get(u) + HEAD + footOf(u));
            if (u.y < v.y) shift = Math.max(shift, shifts.get(u));
        }
        shifts.set(v, shift);
    }
    return shifts;
}

function footOf(view) {
    return view.axis.hidden ? 0 : FOOT;
}

// The zoom of a choice for boxes within `b`, in a container of that size:
// fitting leaves each footprint's strips their screen pixels.
function chosenZoom(choice, b, views, shifts, container) {
    if (choice !== 'fit') return Number(choice);
    if (!(b.width > 0 && b.height > 0)) return 1;
    const w = container.clientWidth - PAD.left - PAD.right, h = container.clientHeight - PAD.top - PAD.bottom;
    let z = w / b.width;
    for (const v of views.values()) {
        const reach = v.y + v.height - b.top;
        if (reach > 0) z = Math.min(z, (h - shifts.get(v) - HEAD - footOf(v)) / reach);
    }
    // In sixteenths, so that the window's every pixel of resizing does
    // not redraw every box.
    const stepped = Math.floor(z * 16) / 16;
    return Math.min(FIT_MOST, Math.max(FIT_LEAST, stepped));
}

// Paints drawn at most once a frame for each box: `draw(k, entry)` draws
// at once what `take` hands it unless that box was drawn in this frame,
// and what waits goes at the next frame's start.
function framePacer(draw) {
    let pending = new Map();  // box number -> { paint, size, arrived }, drawn at the next frame
    let asked = false;
    const drawn = new Set();  // box numbers drawn in this frame
    function onFrame() {
        asked = false;
        drawn.clear();
        const now = pending;
        pending = new Map();
        for (const [k, entry] of now) if (draw(k, entry)) drawn.add(k);
        if (drawn.size) ask();
    }
    function ask() {
        if (!asked) {
            asked = true;
            requestAnimationFrame(onFrame);
        }
    }
    return {
        take(k, entry) {
            if (drawn.has(k)) {
                pending.set(k, entry);
            } else {
                pending.delete(k);
                if (draw(k, entry)) drawn.add(k);
            }
            ask();
        },
        forget(k) {
            pending.delete(k);
        },
    };
}

export function createBoxes(container, { onCurrent, onResize, attachPointer, zoomControl }) {
    const views = new Map();  // box number -> view
    const pacer = framePacer((k, { paint, size, arrived }) => {
        const view = views.get(k);
        if (view) draw(view, paint, size, arrived);
        return Boolean(view);
    });

    const sheet = document.createElement('div');
    sheet.className = 'sheet';
    const wires = document.createElementNS(SVG, 'svg');
    wires.classList.add('cords');
    wires.setAttribute('role', 'img');
    sheet.append(wires);
    container.append(sheet);

    let choice = storedZoom();
    let zoom = 1;           // screen pixels to a patcher pixel, as drawn now
    let density = 0;        // the devicePixelRatio drawn for
    let held = false;       // a corner drag holds the zoom where it is
    let origin = { x: 0, y: 0 };  // the patcher point at the sheet's padded corner
    let shifts = new Map();       // view -> screen pixels its footprint stands lower

    if (zoomControl) {
        zoomControl.value = choice;
        zoomControl.addEventListener('change', () => {
            choice = ZOOM_CHOICES.includes(zoomControl.value) ? zoomControl.value : 'fit';
            storeZoom(choice);
            layout();
        });
    }

    // A box's footprint on the sheet, in screen pixels: its left edge, the
    // top of its caption's strip and the bottom of its labels' (or of its
    // canvas, without labels).
    function at(view) {
        const top = snap(PAD.top + (view.y - origin.y) * zoom + (shifts.get(view) ?? 0));
        return {
            left: snap(PAD.left + (view.x - origin.x) * zoom),
            top,
            bottom: top + HEAD + view.height * zoom + footOf(view),
        };
    }

    // Places every box and cord for the zoom; boxes whose scale changed
    // draw their last paint again. A box whose labels came or went meanwhile
    // has its footprint changed, and the sheet is laid out once more.
    function layout() {
        const b = bounds(views);
        shifts = rowShifts(views);
        if (!held) zoom = chosenZoom(choice, b, views, shifts, container);
        const d = dpr();
        density = d;
        origin = { x: b.left, y: b.top };
        const width = Math.ceil(PAD.left + b.width * zoom + PAD.right);
        let bottom = PAD.top;
        container.dataset.zoom = String(zoom);
        sheet.style.setProperty('--zoom', String(zoom));
        sheet.style.setProperty('--head', `${HEAD}px`);
        sheet.style.setProperty('--foot', `${FOOT}px`);
        let footprints = false;
        for (const view of views.values()) {
            const place = at(view);
            view.element.style.left = `${place.left}px`;
            view.element.style.top = `${place.top}px`;
            bottom = Math.max(bottom, place.bottom);
            if (!view.lastPaint) fitCanvas(view, view.width, view.height, zoom, dpr());
            else if (view.scale !== zoom * d) draw(view, view.lastPaint, 0, 0, false);
            if (labelMarkers(view, zoom)) footprints = true;
        }
        const height = Math.ceil(bottom + PAD.bottom);
        sheet.style.width = `${width}px`;
        sheet.style.height = `${height}px`;
        if (footprints) layout();
        else drawCords(wires, views, { zoom, at, width, height });
    }

    function draw(view, paint, size, arrived, fresh = true) {
        replayPaint(view, paint, zoom, dpr());
        if (!fresh) return;
        view.canvas.dataset.painted = String(paint.seq);
        if (paint.mapping !== undefined && !sameMapping(paint.mapping, view.mapping)) {
            view.mapping = paint.mapping;
            if (labelMarkers(view, zoom)) layout();
        }
        view.canvas.dispatchEvent(new CustomEvent('tavlin-paint',
            { detail: { seq: paint.seq, size, arrived, drawn: performance.now() } }));
    }

    new ResizeObserver(() => {
        if (choice === 'fit' || dpr() !== density) layout();
    }).observe(container);
    // A change of the screen's density (the browser's zoom, another screen).
    window.addEventListener('resize', () => {
        if (dpr() !== density) layout();
    });

    return {
        // A box made, moved, resized, joined or changed (the `box` message).
        update(box) {
            let view = views.get(box.box);
            if (!view) {
                view = makeView(sheet, wires, box.box, { onCurrent, attachPointer });
                attachCorner(view, { zoom: () => zoom, hold: (on) => { held = on; }, onResize, done: layout });
                views.set(box.box, view);
            }
            if (takeBox(view, box) || labelMarkers(view, zoom)) layout();
        },
        paint(message, size, arrived) {
            // The server sends a box's paints after the message that made
            // it, and a new connection's after its state: a paint of a box
            // the page has no view of is one from before that state.
            const view = views.get(message.box);
            if (!view) return;
            // A box that paints nothing (one without a paint method) shows
            // as a patcher shows such a box: its frame and its class.
            if (!(message.width > 0 && message.height > 0)) {
                view.element.classList.add('plain');
                view.canvas.dataset.painted = String(message.seq);
                return;
            }
            view.element.classList.remove('plain');
            pacer.take(message.box, { paint: message, size, arrived });
        },
        cursor(k, number) {
            const view = views.get(k);
            if (view) view.canvas.style.cursor = cursorName(number);
        },
        free(k) {
            const view = views.get(k);
            if (!view) return;
            view.element.remove();
            clearTimeout(view.describing);
            views.delete(k);
            pacer.forget(k);
            layout();
        },
        // Forgets every box, before the state of a new connection, which
        // the paint of every box it lists follows.
        clear() {
            for (const k of [...views.keys()]) this.free(k);
        },
        markCurrent(k) {
            for (const view of views.values()) view.element.classList.toggle('current', view.k === k);
        },
        has(k) {
            return views.has(k);
        },
        numbers() {
            return [...views.keys()];
        },
        // Screen pixels to one of the box's, as it is drawn now.
        zoom() {
            return zoom;
        },
    };
}
