// The patcher's wiring, one SVG over the boxes: every box's ports, on the
// top and bottom edges of its footprint (caption, canvas and labels), and
// every cord whose two ends are shown, each an SVG line (`data-from`,
// `data-outlet`, `data-to`, `data-inlet`) from an outlet's foot to an
// inlet's head.

export const SVG = 'http://www.w3.org/2000/svg';
// A port, in patcher pixels: its width, and how far it stands out of the box.
const PORT_WIDTH = 7, PORT_DEPTH = 2;

// The x of each port of `count` along a box `width` wide, patcher pixels
// from the box's left edge to the port's middle: the first at the left
// edge, the last at the right, the others spread evenly between.
function portX(index, count, width) {
    const room = Math.max(0, width - PORT_WIDTH);
    return (count > 1 ? room * index / (count - 1) : 0) + PORT_WIDTH / 2;
}

function portShapes(views, zoom, at) {
    const shapes = [];
    const depth = Math.max(2, PORT_DEPTH * zoom), portWidth = PORT_WIDTH * zoom;
    for (const view of views.values()) {
        const { left, top, bottom } = at(view);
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
    return shapes;
}

// The cords' lines, and what a screen reader says of each.
function cordShapes(views, zoom, at) {
    const shapes = [], said = [];
    const depth = Math.max(2, PORT_DEPTH * zoom);
    for (const view of views.values()) {
        for (const c of view.cords) {
            const to = views.get(c.box);
            if (!to || !(c.outlet < view.outlets) || !(c.inlet < to.inlets)) continue;
            const from = at(view), into = at(to);
            const line = document.createElementNS(SVG, 'line');
            line.classList.add('cord');
            Object.assign(line.dataset, { from: view.k, outlet: c.outlet, to: c.box, inlet: c.inlet });
            line.setAttribute('x1', String(from.left + portX(c.outlet, view.outlets, view.width) * zoom));
            line.setAttribute('y1', String(from.bottom + depth));
            line.setAttribute('x2', String(into.left + portX(c.inlet, to.inlets, to.width) * zoom));
            line.setAttribute('y2', String(into.top - depth));
            line.style.strokeWidth = `${Math.min(4, Math.max(1.5, zoom))}px`;
            shapes.push(line);
            said.push(`box ${view.k} outlet ${c.outlet} to box ${c.box} inlet ${c.inlet}`);
        }
    }
    return { shapes, said };
}

// Draws `wires`, `width` by `height` screen pixels, for the boxes' `views`
// (box number -> view) at `zoom`; `at(view)` is where a box's footprint
// stands on the sheet (`left`, `top`, `bottom`), in screen pixels.
export function drawCords(wires, views, { zoom, at, width, height }) {
    wires.setAttribute('width', String(width));
    wires.setAttribute('height', String(height));
    const ports = portShapes(views, zoom, at);
    const { shapes, said } = cordShapes(views, zoom, at);
    wires.replaceChildren(...ports, ...shapes);
    wires.setAttribute('aria-label', said.length ? `cords: ${said.join('; ')}` : 'no cords');
}
