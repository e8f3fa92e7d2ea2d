// The boxes of the session, each a canvas at its size (canvas of box K:
// `data-box="K"`) that shows the box's last paint, with the box's cursor
// and a corner handle that resizes it. A paint is drawn as it comes, so
// that the next frame shows it; a second paint of a box within one frame
// waits for the frame's start, and a newer one replaces it there.
// After drawing, the canvas's `data-painted` holds the paint's `seq`, and
// the canvas hears a `tavlin-paint` event whose detail holds the `seq`, the
// message's `size` as it travelled, and the times it `arrived` and was `drawn`.

import { replay } from './paint.js';

// The host's cursor numbers as the page's cursors.
const CURSORS = new Map([[1, 'default'], [2, 'text'], [3, 'crosshair'], [4, 'move'], [5, 'ew-resize'],
    [6, 'ns-resize'], [7, 'nesw-resize'], [8, 'nwse-resize'], [9, 'grab'], [10, 'pointer'], [11, 'copy']]);

export function cursorName(number) {
    return CURSORS.get(number) ?? 'default';
}

export function createBoxes(container, { onCurrent, onResize, attachPointer }) {
    const views = new Map();  // box number -> view
    let pending = new Map();  // box number -> { paint, size, arrived }, drawn at the next frame
    let frameAsked = false;
    const drawnThisFrame = new Set();  // box numbers

    function scale() {
        return window.devicePixelRatio || 1;
    }

    // The canvas keeps `scale` of its pixels to each of the box's, so that
    // it is sharp on a high-density screen.
    function fit(view, width, height) {
        const s = scale();
        const w = Math.max(1, Math.round(width * s)), h = Math.max(1, Math.round(height * s));
        if (view.canvas.width !== w || view.canvas.height !== h) {
            view.canvas.width = w;
            view.canvas.height = h;
        }
        view.canvas.style.width = `${width}px`;
        view.canvas.style.height = `${height}px`;
        view.scale = s;
    }

    function draw(view, paint, size, arrived) {
        fit(view, paint.width, paint.height);
        replay(view.ctx, Array.isArray(paint.calls) ? paint.calls : [], paint.width, paint.height, view.scale);
        view.lastPaint = paint;
        view.canvas.dataset.painted = String(paint.seq);
        drawnThisFrame.add(view.k);
        view.canvas.dispatchEvent(new CustomEvent('tavlin-paint',
            { detail: { seq: paint.seq, size, arrived, drawn: performance.now() } }));
    }

    function onFrame() {
        frameAsked = false;
        drawnThisFrame.clear();
        const now = pending;
        pending = new Map();
        for (const [k, { paint, size, arrived }] of now) {
            const view = views.get(k);
            if (view) draw(view, paint, size, arrived);
        }
        if (drawnThisFrame.size) askFrame();
    }

    function askFrame() {
        if (!frameAsked) {
            frameAsked = true;
            requestAnimationFrame(onFrame);
        }
    }

    function makeView(k) {
        const element = document.createElement('figure');
        element.className = 'box';
        const caption = document.createElement('figcaption');
        const canvas = document.createElement('canvas');
        canvas.dataset.box = String(k);
        canvas.tabIndex = 0;
        const frame = document.createElement('div');
        frame.className = 'frame';
        const corner = document.createElement('div');
        corner.className = 'corner';
        corner.title = 'drag to resize';
        frame.append(canvas, corner);
        element.append(caption, frame);
        container.append(element);
        const view = { k, element, caption, canvas, corner, ctx: canvas.getContext('2d'), scale: 1, lastPaint: null };
        element.addEventListener('pointerdown', () => onCurrent(k), { capture: true });
        attachPointer(canvas, k);
        attachCorner(view);
        return view;
    }

    // Dragging the corner asks for the size under the pointer, at most once
    // a frame; the box answers with the size its limit allows.
    function attachCorner(view) {
        let start = null, asked = null, frame = 0;
        const ask = () => {
            frame = 0;
            if (asked) onResize(view.k, asked.width, asked.height);
        };
        view.corner.addEventListener('pointerdown', (e) => {
            e.preventDefault();
            e.stopPropagation();
            view.corner.setPointerCapture(e.pointerId);
            start = { x: e.clientX, y: e.clientY, width: view.width, height: view.height };
        });
        view.corner.addEventListener('pointermove', (e) => {
            if (!start) return;
            asked = {
                width: Math.max(1, Math.round(start.width + e.clientX - start.x)),
                height: Math.max(1, Math.round(start.height + e.clientY - start.y)),
            };
            if (!frame) frame = requestAnimationFrame(ask);
        });
        const end = () => {
            start = null;
            if (frame) {
                cancelAnimationFrame(frame);
                ask();
            }
        };
        view.corner.addEventListener('pointerup', end);
        view.corner.addEventListener('pointercancel', end);
    }

    return {
        // A box made, resized or changed (the `box` message).
        update(box) {
            let view = views.get(box.box);
            if (!view) {
                view = makeView(box.box);
                views.set(box.box, view);
            }
            view.width = box.width;
            view.height = box.height;
            view.caption.textContent = `[${box.box}] ${box.class}  ${box.width}×${box.height}`;
            view.canvas.style.cursor = cursorName(box.cursor);
            if (!view.lastPaint) fit(view, box.width, box.height);
        },
        paint(message, size, arrived) {
            const view = views.get(message.box);
            if (!view || !(message.width > 0 && message.height > 0)) return;
            if (drawnThisFrame.has(message.box)) {
                pending.set(message.box, { paint: message, size, arrived });
            } else {
                pending.delete(message.box);
                draw(view, message, size, arrived);
            }
            askFrame();
        },
        cursor(k, number) {
            const view = views.get(k);
            if (view) view.canvas.style.cursor = cursorName(number);
        },
        free(k) {
            const view = views.get(k);
            if (!view) return;
            view.element.remove();
            views.delete(k);
            pending.delete(k);
        },
        // Forgets every box, before the state of a new connection.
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
    };
}
