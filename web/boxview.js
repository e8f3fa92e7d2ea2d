// One box of the patcher: a figure holding its caption, its canvas
// (`data-box="K"`, its zoom in `data-zoom`) with the box's cursor and a
// corner handle that resizes it, its frequency labels and a description
// for screen readers.

import { replay } from './paint.js';

// The host's cursor numbers as the page's cursors.
const CURSORS = new Map([[1, 'default'], [2, 'text'], [3, 'crosshair'], [4, 'move'], [5, 'ew-resize'],
    [6, 'ns-resize'], [7, 'nesw-resize'], [8, 'nwse-resize'], [9, 'grab'], [10, 'pointer'], [11, 'copy']]);

export function cursorName(number) {
    return CURSORS.get(number) ?? 'default';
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

// The view of box `k`, put into `sheet` before `before`: a press anywhere
// on it makes it current, and its canvas takes the pointer.
export function makeView(sheet, before, k, { onCurrent, attachPointer }) {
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
    sheet.insertBefore(element, before);
    const view = {
        k, element, caption, frame, canvas, corner, axis, description, describing: 0, described: null, ctx: canvas.getContext('2d'), scale: 0, lastPaint: null,
        x: 0, y: 0, width: 0, height: 0, inlets: 0, outlets: 0, cords: [],
        mapping: null, markers: { log: [], lin: [] }, axisKey: null, where: null,
    };
    element.addEventListener('pointerdown', () => onCurrent(k), { capture: true });
    // The canvas takes the focus on a press as well as by Tab; its ring
    // shows only for the keyboard's, until the focus goes elsewhere.
    canvas.addEventListener('pointerdown', () => { canvas.dataset.pressed = ''; }, { capture: true });
    canvas.addEventListener('blur', () => { delete canvas.dataset.pressed; });
    attachPointer(canvas, k);
    return view;
}

// The description follows the box, at most twice a second, so that a drag
// does not flood a screen reader.
function describe(view, box) {
    view.described = box;
    if (view.describing) return;
    view.description.textContent = describeBox(box);
    view.describing = setTimeout(() => {
        view.describing = 0;
        view.description.textContent = describeBox(view.described);
    }, 500);
}

// Takes a `box` message into its view; true when the box's place, size,
// ports or cords changed and the patcher must be laid out again. Most box
// messages (every drag's) change only attributes.
export function takeBox(view, box) {
    const num = (v) => (Number.isFinite(v) ? v : 0);
    const cords = Array.isArray(box.cords) ? box.cords : [];
    const where = [box.x, box.y, box.width, box.height, box.inlets, box.outlets,
        ...cords.flatMap((c) => [c.outlet, c.box, c.inlet])].map(num).join(' ');
    view.markers = { log: attrNumbers(box, 'logmarkers'), lin: attrNumbers(box, 'linmarkers') };
    view.canvas.style.cursor = cursorName(box.cursor);
    describe(view, box);
    if (where === view.where) return false;
    view.where = where;
    view.x = num(box.x);
    view.y = num(box.y);
    view.width = num(box.width);
    view.height = num(box.height);
    view.inlets = Math.max(0, num(box.inlets));
    view.outlets = Math.max(0, num(box.outlets));
    view.cords = cords;
    // A caption wider than its box is cut short; its title holds it whole.
    view.caption.textContent = view.caption.title = `[${box.box}] ${box.class}  ${box.width}×${box.height}`;
    view.frame.dataset.class = box.class;
    view.canvas.setAttribute('aria-label', `box ${box.box}, ${box.class}`);
    return true;
}

// The canvas keeps zoom x density of its pixels to each of the box's, and
// takes as many screen pixels as it has.
export function fitCanvas(view, width, height, zoom, density) {
    const s = zoom * density;
    const w = Math.max(1, Math.round(width * s)), h = Math.max(1, Math.round(height * s));
    if (view.canvas.width !== w || view.canvas.height !== h) {
        view.canvas.width = w;
        view.canvas.height = h;
    }
    view.canvas.style.width = `${w / density}px`;
    view.canvas.style.height = `${h / density}px`;
    view.canvas.dataset.zoom = String(zoom);
    view.scale = s;
}

// Replays `paint` onto the view's canvas, which it keeps as the last paint.
export function replayPaint(view, paint, zoom, density) {
    fitCanvas(view, paint.width, paint.height, zoom, density);
    replay(view.ctx, Array.isArray(paint.calls) ? paint.calls : [], paint.width, paint.height, view.scale);
    view.lastPaint = paint;
}

// Dragging the corner asks for the size under the pointer, at most once a
// frame; the box answers with the size its limit allows. The zoom holds
// still meanwhile (`hold(true)`), or fitting the growing box would shrink
// it under the pointer; `zoom()` is the zoom as drawn, `done()` lays the
// patcher out again at the end.
export function attachCorner(view, { zoom, hold, onResize, done }) {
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
        hold(true);
    });
    view.corner.addEventListener('pointermove', (e) => {
        if (!start) return;
        asked = {
            width: Math.max(1, Math.round(start.width + (e.clientX - start.x) / zoom())),
            height: Math.max(1, Math.round(start.height + (e.clientY - start.y) / zoom())),
        };
        if (!frame) frame = requestAnimationFrame(ask);
    });
    const end = () => {
        if (!start) return;
        start = null;
        hold(false);
        if (frame) {
            cancelAnimationFrame(frame);
            ask();
        }
        done();
    };
    view.corner.addEventListener('pointerup', end);
    view.corner.addEventListener('pointercancel', end);
}
