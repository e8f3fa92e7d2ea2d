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
// Room around the boxes, in screen pixels: for the caption above a box and
// its frequency labels below.
const PAD = { left: 16, top: 26, right: 20, bottom: 34 };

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

// The zoom of a choice for boxes within `b`, in a container of that size.
function chosenZoom(choice, b, container) {
    if (choice !== 'fit') return Number(choice);
    if (!(b.width > 0 && b.height > 0)) return 1;
    const w = container.clientWidth - PAD.left - PAD.right, h = container.clientHeight - PAD.top - PAD.bottom;
    const z = Math.min(w / b.width, h / b.height);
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

    if (zoomControl) {
        zoomControl.value = choice;
        zoomControl.addEventListener('change', () => {
            choice = ZOOM_CHOICES.includes(zoomControl.value) ? zoomControl.value : 'fit';
            storeZoom(choice);
            layout();
        });
    }

    // A box's top-left corner on the sheet, in screen pixels.
    function at(view) {
        return {
            left: snap(PAD.left + (view.x - origin.x) * zoom),
            top: snap(PAD.top + (view.y - origin.y) * zoom),
        };
    }

    // Places every box and cord for the zoom; boxes whose scale changed
    // draw their last paint again.
    function layout() {
        const b = bounds(views);
        if (!held) zoom = chosenZoom(choice, b, container);
        const d = dpr();
        density = d;
        origin = { x: b.left, y: b.top };
        const width = Math.ceil(PAD.left + b.width * zoom + PAD.right);
        const height = Math.ceil(PAD.top + b.height * zoom + PAD.bottom);
        container.dataset.zoom = String(zoom);
        sheet.style.setProperty('--zoom', String(zoom));
        sheet.style.width = `${width}px`;
        sheet.style.height = `${height}px`;
        for (const view of views.values()) {
            const { left, top } = at(view);
            view.element.style.left = `${left}px`;
            view.element.style.top = `${top}px`;
            if (!view.lastPaint) fitCanvas(view, view.width, view.height, zoom, dpr());
            else if (view.scale !== zoom * d) draw(view, view.lastPaint, 0, 0, false);
            labelMarkers(view, zoom);
        }
        drawCords(wires, views, { zoom, at, width, height });
    }

    function draw(view, paint, size, arrived, fresh = true) {
        replayPaint(view, paint, zoom, dpr());
        if (!fresh) return;
        view.canvas.dataset.painted = String(paint.seq);
        if (paint.mapping !== undefined && !sameMapping(paint.mapping, view.mapping)) {
            view.mapping = paint.mapping;
            labelMarkers(view, zoom);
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
            if (takeBox(view, box)) layout();
            else labelMarkers(view, zoom);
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
