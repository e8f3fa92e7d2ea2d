// The patcher: the session's boxes at their patching rectangles, drawn at
// a zoom (fit to the window, 1, 2 or 4 screen pixels to a patcher pixel),
// with their inlets and outlets, the cords between them, and under a box
// whose paint published its plot mapping, the frequencies of its markers.
//
// Each box is a canvas (canvas of box K: `data-box="K"`, its zoom in
// `data-zoom`) showing the box's last paint, replayed at the zoom times the
// screen's density so that it is sharp at any of them, with the box's
// cursor and a corner handle that resizes it. A paint is drawn as it
// comes, so that the next frame shows it; a second paint of a box within
// one frame waits for the frame's start, and a newer one replaces it there.
// After drawing, the canvas's `data-painted` holds the paint's `seq`, and
// the canvas hears a `tavlin-paint` event whose detail holds the `seq`, the
// message's `size` as it travelled, and the times it `arrived` and was `drawn`.
//
// A cord is an SVG line (`data-from`, `data-outlet`, `data-to`,
// `data-inlet`); a marker's label a `.marker` under the box (`data-hz`).

import { plotMapping } from './analyser.js';
import { replay } from './paint.js';

// The host's cursor numbers as the page's cursors.
const CURSORS = new Map([[1, 'default'], [2, 'text'], [3, 'crosshair'], [4, 'move'], [5, 'ew-resize'],
    [6, 'ns-resize'], [7, 'nesw-resize'], [8, 'nwse-resize'], [9, 'grab'], [10, 'pointer'], [11, 'copy']]);

export function cursorName(number) {
    return CURSORS.get(number) ?? 'default';
}

export const ZOOM_CHOICES = ['fit', '1', '2', '4'];
const ZOOM_KEY = 'tavlin-zoom';
// Fitting never shrinks a box below a quarter nor blows it up past eight times.
const FIT_LEAST = 0.25, FIT_MOST = 8;
// Room around the boxes, in screen pixels: for the caption above a box and
// its frequency labels below.
const PAD = { left: 16, top: 26, right: 20, bottom: 34 };
// A port, in patcher pixels: its width, and how far it stands out of the box.
const PORT_WIDTH = 7, PORT_DEPTH = 2;
const SVG = 'http://www.w3.org/2000/svg';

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

// An attribute's values from the inspector's list of a box message.
function attrNumbers(box, name) {
    const a = (box.attrs ?? []).find((e) => e.name === name);
    if (!a || typeof a.value !== 'string') return [];
    return a.value.trim().split(/\s+/).map(Number).filter(Number.isFinite);
}

// What a screen reader says of a box beside its name: for an equaliser,
// its sections in use and the inspector's section as the box lists them
// (the attributes' own values, in the inspector's words).
export function describeBox(box) {
    const attrs = new Map((box.attrs ?? []).map((a) => [a.name, a]));
    const value = (name) => attrs.get(name)?.value;
    const count = value('nfilters');
    if (count === undefined) return `${box.width} by ${box.height}`;
    const mode = attrs.get('edit_mode');
    const index = Math.trunc(Number(mode?.value));
    const type = mode && Array.isArray(mode.enumvals) && mode.style === 'enumindex'
        ? mode.enumvals[index] ?? mode.value : mode?.value;
    const said = [`${Number(count)} sections in use`];
    if (value('edit_filter') !== undefined) {
        said.push(`section ${Number(value('edit_filter'))}: ${type}, ${Number(value('edit_freq'))} Hz, ` +
            `amplitude ${Number(value('edit_amp'))}, Q ${Number(value('edit_Q'))}`);
    }
    return said.join('; ');
}

// A marker's frequency as its label says it.
export function hzText(f) {
    const short = (v) => String(Number(v.toPrecision(3)));
    return f >= 1000 ? `${short(f / 1000)} kHz` : `${short(f)} Hz`;
}

// The x of each port of `count` along a box `width` wide, patcher pixels
// from the box's left edge to the port's middle: the first at the left
// edge, the last at the right, the others spread evenly between.
function portX(index, count, width) {
    const room = Math.max(0, width - PORT_WIDTH);
    return (count > 1 ? room * index / (count - 1) : 0) + PORT_WIDTH / 2;
}

export function createBoxes(container, { onCurrent, onResize, attachPointer, zoomControl }) {
    const views = new Map();  // box number -> view
    let pending = new Map();  // box number -> { paint, size, arrived }, drawn at the next frame
    let frameAsked = false;
    const drawnThisFrame = new Set();  // box numbers
    // Paints of boxes the page has no view of: a paint may come just before
    // the state that lists its box (the server keeps a box's waiting paint
    // in the place the first one took), and a new connection's state
    // forgets every view. Box numbers are never reused, so the last paint
    // of box K is still box K's when its view comes.
    const unplaced = new Map();  // box number -> { paint, size, arrived }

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

    function dpr() {
        return window.devicePixelRatio || 1;
    }

    // On a whole screen pixel, so that a canvas's pixels lie on the screen's.
    function snap(v) {
        const d = dpr();
        return Math.round(v * d) / d;
    }

    function bounds() {
        let left = 0, top = 0, right = 0, bottom = 0;
        for (const v of views.values()) {
            left = Math.min(left, v.x);
            top = Math.min(top, v.y);
            right = Math.max(right, v.x + v.width);
            bottom = Math.max(bottom, v.y + v.height);
        }
        return { left, top, width: right - left, height: bottom - top };
    }

    function chosenZoom(b) {
        if (choice !== 'fit') return Number(choice);
        if (!(b.width > 0 && b.height > 0)) return 1;
        const w = container.clientWidth - PAD.left - PAD.right, h = container.clientHeight - PAD.top - PAD.bottom;
        const z = Math.min(w / b.width, h / b.height);
        // In sixteenths, so that the window's every pixel of resizing does
        // not redraw every box.
        const stepped = Math.floor(z * 16) / 16;
        return Math.min(FIT_MOST, Math.max(FIT_LEAST, stepped));
    }

    // Places every box and cord for the zoom; boxes whose scale changed
    // draw their last paint again.
    function layout() {
        const b = bounds();
        if (!held) zoom = chosenZoom(b);
        const d = dpr();
        density = d;
        origin = { x: b.left, y: b.top };
        container.dataset.zoom = String(zoom);
        sheet.style.setProperty('--zoom', String(zoom));
        sheet.style.width = `${Math.ceil(PAD.left + b.width * zoom + PAD.right)}px`;
        sheet.style.height = `${Math.ceil(PAD.top + b.height * zoom + PAD.bottom)}px`;
        for (const view of views.values()) {
            place(view);
            if (!view.lastPaint) fit(view, view.width, view.height);
            else if (view.scale !== zoom * d) draw(view, view.lastPaint, 0, 0, false);
            labelMarkers(view);
        }
        drawCords();
    }

    function place(view) {
        view.element.style.left = `${snap(PAD.left + (view.x - origin.x) * zoom)}px`;
        view.element.style.top = `${snap(PAD.top + (view.y - origin.y) * zoom)}px`;
    }

    // The canvas keeps zoom x density of its pixels to each of the box's,
    // and takes as many screen pixels as it has.
    function fit(view, width, height) {
        const s = zoom * dpr();
        const w = Math.max(1, Math.round(width * s)), h = Math.max(1, Math.round(height * s));
        if (view.canvas.width !== w || view.canvas.height !== h) {
            view.canvas.width = w;
            view.canvas.height = h;
        }
        view.canvas.style.width = `${w / dpr()}px`;
        view.canvas.style.height = `${h / dpr()}px`;
        view.canvas.dataset.zoom = String(zoom);
        view.scale = s;
    }

    function draw(view, paint, size, arrived, fresh = true) {
        fit(view, paint.width, paint.height);
        replay(view.ctx, Array.isArray(paint.calls) ? paint.calls : [], paint.width, paint.height, view.scale);
        view.lastPaint = paint;
        if (!fresh) return;
        view.canvas.dataset.painted = String(paint.seq);
        drawnThisFrame.add(view.k);
        if (paint.mapping !== undefined && !sameMapping(paint.mapping, view.mapping)) {
            view.mapping = paint.mapping;
            labelMarkers(view);
        }
        view.canvas.dispatchEvent(new CustomEvent('tavlin-paint',
            { detail: { seq: paint.seq, size, arrived, drawn: performance.now() } }));
    }

    function sameMapping(a, b) {
        if (!a || !b) return a === b;
        for (const key of Object.keys(a)) if (a[key] !== b[key]) return false;
        return Object.keys(a).length === Object.keys(b).length;
    }

    // The box's marker frequencies, labelled at the x its published
    // mapping gives them; the phase display shares the frequency axis. A
    // label that would run into the one before it is left out.
    function labelMarkers(view) {
        const m = view.mapping;
        const markers = m ? (m.freqlog ? view.markers.log : view.markers.lin) : [];
        const key = `${zoom} ${markers.join(' ')} ${m ? Object.values(m).join(' ') : ''}`;
        if (key === view.axisKey) return;
        view.axisKey = key;
        const axis = m ? plotMapping({ ...m, phasespect: 0 }) : null;
        const labels = [];
        if (axis) {
            for (const f of markers) {
                const x = axis.x(f);
                if (!(f >= axis.low && f <= axis.high && x >= 0 && x <= m.width)) continue;
                const label = document.createElement('span');
                label.className = 'marker';
                label.dataset.hz = String(f);
                label.textContent = hzText(f);
                label.style.left = `${x * zoom}px`;
                labels.push(label);
            }
        }
        view.axis.replaceChildren(...labels);
        view.axis.hidden = labels.length === 0;
        // Each label stands centred on its x.
        let end = -Infinity;
        for (const label of labels) {
            const width = label.offsetWidth, left = label.offsetLeft - width / 2;
            if (left < end + 4) label.classList.add('crowded');
            else end = left + width;
        }
    }

    // Every box's ports and every cord whose two ends are shown.
    function drawCords() {
        const b = bounds();
        wires.setAttribute('width', String(Math.ceil(PAD.left + b.width * zoom + PAD.right)));
        wires.setAttribute('height', String(Math.ceil(PAD.top + b.height * zoom + PAD.bottom)));
        const at = (view) => ({
            left: snap(PAD.left + (view.x - origin.x) * zoom),
            top: snap(PAD.top + (view.y - origin.y) * zoom),
        });
        const shapes = [], said = [];
        const depth = Math.max(2, PORT_DEPTH * zoom), portWidth = PORT_WIDTH * zoom;
        for (const view of views.values()) {
            const { left, top } = at(view);
            const bottom = top + view.height * zoom;
            for (const [count, y, kind] of [[view.inlets, top - depth, 'inlet'], [view.outlets, bottom, 'outlet']]) {
                for (let i = 0; i < count; ++i) {
                    const port = document.createElementNS(SVG, 'rect');
                    port.classList.add(kind);
                    port.setAttribute('x', String(left + portX(i, count, view.width) * zoom - portWidth / 2));
                    port.setAttribute('y', String(y));
                    port.setAttribute('width', String(portWidth));
                    port.setAttribute('height', String(depth));
                    shapes.push(port);
                }
            }
        }
        for (const view of views.values()) {
            for (const c of view.cords) {
                const to = views.get(c.box);
                if (!to || !(c.outlet < view.outlets) || !(c.inlet < to.inlets)) continue;
                const from = at(view), into = at(to);
                const line = document.createElementNS(SVG, 'line');
                line.classList.add('cord');
                Object.assign(line.dataset, { from: view.k, outlet: c.outlet, to: c.box, inlet: c.inlet });
                line.setAttribute('x1', String(from.left + portX(c.outlet, view.outlets, view.width) * zoom));
                line.setAttribute('y1', String(from.top + view.height * zoom + depth));
                line.setAttribute('x2', String(into.left + portX(c.inlet, to.inlets, to.width) * zoom));
                line.setAttribute('y2', String(into.top - depth));
                line.style.strokeWidth = `${Math.min(4, Math.max(1.5, zoom))}px`;
                shapes.push(line);
                said.push(`box ${view.k} outlet ${c.outlet} to box ${c.box} inlet ${c.inlet}`);
            }
        }
        wires.replaceChildren(...shapes);
        wires.setAttribute('aria-label', said.length ? `cords: ${said.join('; ')}` : 'no cords');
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
        canvas.setAttribute('role', 'img');
        const frame = document.createElement('div');
        frame.className = 'frame';
        const corner = document.createElement('div');
        corner.className = 'corner';
        corner.title = 'drag to resize';
        // The description follows the box, at most twice a second, so that
        // a drag does not flood a screen reader.
        const description = document.createElement('p');
        description.className = 'description';
        description.id = `box-${k}-description`;
        description.setAttribute('aria-live', 'polite');
        canvas.setAttribute('aria-describedby', description.id);
        const axis = document.createElement('div');
        axis.className = 'axis';
        axis.setAttribute('role', 'group');
        axis.setAttribute('aria-label', 'frequency markers');
        axis.hidden = true;
        frame.append(canvas, corner);
        element.append(caption, frame, axis, description);
        sheet.insertBefore(element, wires);
        const view = {
            k, element, caption, frame, canvas, corner, axis, description, describing: 0, described: null, ctx: canvas.getContext('2d'), scale: 0, lastPaint: null,
            x: 0, y: 0, width: 0, height: 0, inlets: 0, outlets: 0, cords: [],
            mapping: null, markers: { log: [], lin: [] }, axisKey: null, where: null,
        };
        element.addEventListener('pointerdown', () => onCurrent(k), { capture: true });
        attachPointer(canvas, k);
        attachCorner(view);
        return view;
    }

    // Dragging the corner asks for the size under the pointer, at most once
    // a frame; the box answers with the size its limit allows. The zoom
    // holds still meanwhile, or fitting the growing box would shrink it
    // under the pointer.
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
            held = true;
        });
        view.corner.addEventListener('pointermove', (e) => {
            if (!start) return;
            asked = {
                width: Math.max(1, Math.round(start.width + (e.clientX - start.x) / zoom)),
                height: Math.max(1, Math.round(start.height + (e.clientY - start.y) / zoom)),
            };
            if (!frame) frame = requestAnimationFrame(ask);
        });
        const end = () => {
            if (!start) return;
            start = null;
            held = false;
            if (frame) {
                cancelAnimationFrame(frame);
                ask();
            }
            layout();
        };
        view.corner.addEventListener('pointerup', end);
        view.corner.addEventListener('pointercancel', end);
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
            let waiting = null;
            if (!view) {
                view = makeView(box.box);
                views.set(box.box, view);
                waiting = unplaced.get(box.box);
                unplaced.delete(box.box);
            }
            const num = (v) => (Number.isFinite(v) ? v : 0);
            const cords = Array.isArray(box.cords) ? box.cords : [];
            // Most box messages (every drag's) change only attributes: the
            // patcher is laid out again only when it changed.
            const where = [box.x, box.y, box.width, box.height, box.inlets, box.outlets,
                ...cords.flatMap((c) => [c.outlet, c.box, c.inlet])].map(num).join(' ');
            view.markers = { log: attrNumbers(box, 'logmarkers'), lin: attrNumbers(box, 'linmarkers') };
            view.canvas.style.cursor = cursorName(box.cursor);
            view.described = box;
            if (!view.describing) {
                view.description.textContent = describeBox(box);
                view.describing = setTimeout(() => {
                    view.describing = 0;
                    view.description.textContent = describeBox(view.described);
                }, 500);
            }
            if (where === view.where) {
                labelMarkers(view);
                return;
            }
            view.where = where;
            view.x = num(box.x);
            view.y = num(box.y);
            view.width = num(box.width);
            view.height = num(box.height);
            view.inlets = Math.max(0, num(box.inlets));
            view.outlets = Math.max(0, num(box.outlets));
            view.cords = cords;
            view.caption.textContent = `[${box.box}] ${box.class}  ${box.width}×${box.height}`;
            view.frame.dataset.class = box.class;
            view.canvas.setAttribute('aria-label', `box ${box.box}, ${box.class}`);
            layout();
            if (waiting) this.paint(waiting.paint, waiting.size, waiting.arrived);
        },
        paint(message, size, arrived) {
            const view = views.get(message.box);
            if (!view) {
                unplaced.set(message.box, { paint: message, size, arrived });
                return;
            }
            // A box that paints nothing (one without a paint method) shows
            // as a patcher shows such a box: its frame and its class.
            if (!(message.width > 0 && message.height > 0)) {
                view.element.classList.add('plain');
                view.canvas.dataset.painted = String(message.seq);
                return;
            }
            view.element.classList.remove('plain');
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
            unplaced.delete(k);
            const view = views.get(k);
            if (!view) return;
            view.element.remove();
            clearTimeout(view.describing);
            views.delete(k);
            pending.delete(k);
            layout();
        },
        // Forgets every box, before the state of a new connection; the last
        // paint of each is drawn again if the state lists the box.
        clear() {
            for (const [k, view] of [...views]) {
                this.free(k);
                if (view.lastPaint) unplaced.set(k, { paint: view.lastPaint, size: 0, arrived: performance.now() });
            }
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
