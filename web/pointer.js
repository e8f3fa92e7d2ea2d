// The real pointer over a box's canvas, handed to the box as the host's
// mouse calls: enter, move and leave while no button is held; down, then
// drag (the pointer is captured, so the drag goes on outside the box), then
// up. Every movement the browser saw is sent, also those it folded into one
// event. Positions are the box's pixels from its top-left corner, whatever
// the zoom the canvas is drawn at (its `data-zoom`, screen pixels to one of
// the box's).
//
// Holding the middle button, or pressing with control (command), auditions
// the band under the pointer until release: in place of the press the page
// hears the band whose handle is in the pointer's column (`hear.start`,
// which sound.js does), and the release ends it (`hear.end`); the box is
// neither pressed nor released, and the pointer's moves meanwhile are not
// its. Which band is under the pointer, and its bandpass, are the box's to
// say.

// The wheel over the box is its wheel call, in notches (docs/protocol.md);
// the page does not scroll under it, unless control or command is held.

// The browser's wheel deltas per notch, by their unit (deltaMode): pixels,
// lines, pages.
const PER_NOTCH = [100, 3, 1];

// The host's modifier bits; command on a Mac keyboard counts as control.
export function modifierBits(e) {
    return (e.shiftKey ? 2 : 0) | (e.ctrlKey || e.metaKey ? 4 : 0) | (e.altKey ? 8 : 0);
}

export function attachPointer(canvas, box, send, hear) {
    let pressed = null;  // the pointer id while a button is held
    // Where the canvas is, taken at the press for the whole drag: asking
    // for every event would lay out the page first whenever the console
    // has just grown.
    let pressedAt = null;
    let auditioning = false;  // the held press is an audition

    function at(e) {
        const r = pressed !== null && pressedAt ? pressedAt : canvas.getBoundingClientRect();
        const zoom = Number(canvas.dataset.zoom) || 1;
        return { x: (e.clientX - r.left) / zoom, y: (e.clientY - r.top) / zoom };
    }
    // Scrolling during a drag moves the canvas under the pointer.
    const scrolled = () => { pressedAt = canvas.getBoundingClientRect(); };

    // The pointer's last position in the page, exact: a wheel event has it in
    // whole pixels only.
    let last = null;

    function mouse(event, e) {
        last = { clientX: e.clientX, clientY: e.clientY };
        const { x, y } = at(e);
        send({ type: 'mouse', box, event, x, y, mods: modifierBits(e) });
    }

    canvas.addEventListener('pointerenter', (e) => {
        if (pressed === null) mouse('enter', e);
    });
    canvas.addEventListener('pointerleave', (e) => {
        if (pressed === null) mouse('leave', e);
    });
    canvas.addEventListener('pointerdown', (e) => {
        const audition = e.button === 1 || (e.button === 0 && (e.ctrlKey || e.metaKey));
        if (pressed !== null || (e.button !== 0 && !audition)) return;
        e.preventDefault();
        canvas.focus();
        pressed = e.pointerId;
        pressedAt = canvas.getBoundingClientRect();
        document.addEventListener('scroll', scrolled, { capture: true, passive: true });
        canvas.setPointerCapture(e.pointerId);
        auditioning = audition;
        if (audition) hear?.start(box, { x: at(e).x });
        else mouse('down', e);
    });
    // A drag goes by raw updates where the browser has them: they come as
    // the pointer moves, where pointermove waits for the next frame and
    // folds the moves between. Hovering keeps to pointermove, which comes
    // after the pointer's entering the box.
    const raw = 'onpointerrawupdate' in window;
    const moved = (kind, e) => {
        const moves = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
        for (const m of moves.length ? moves : [e]) mouse(kind, m);
    };
    canvas.addEventListener('pointermove', (e) => {
        if (pressed === null) moved('move', e);
        else if (pressed === e.pointerId && !raw && !auditioning) moved('drag', e);
    });
    if (raw) {
        canvas.addEventListener('pointerrawupdate', (e) => {
            if (pressed === e.pointerId && !auditioning) moved('drag', e);
        });
    }
    const release = (e) => {
        if (pressed !== e.pointerId) return;
        // Let go outside the box, the pointer leaves it when the capture ends.
        if (auditioning) hear?.end();
        else mouse('up', e);
        auditioning = false;
        pressed = null;
        pressedAt = null;
        document.removeEventListener('scroll', scrolled, { capture: true });
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('lostpointercapture', (e) => {
        if (pressed === e.pointerId) release(e);
    });
    // The host counts a notch away from the user as +1; the browser's deltaY
    // is positive towards the user.
    canvas.addEventListener('wheel', (e) => {
        // With control or command the wheel zooms the page (a trackpad's pinch comes so too).
        if (e.ctrlKey || e.metaKey) return;
        e.preventDefault();
        const unit = PER_NOTCH[e.deltaMode] ?? PER_NOTCH[0];
        const dx = e.deltaX / unit, dy = -e.deltaY / unit;
        if (dx === 0 && dy === 0) return;
        const near = last && Math.abs(last.clientX - e.clientX) < 1 && Math.abs(last.clientY - e.clientY) < 1;
        const { x, y } = at(near ? last : e);
        send({ type: 'wheel', box, x, y, dx, dy, mods: modifierBits(e) });
    }, { passive: false });
    // The box takes the double-click as two presses; the page does nothing more with it.
    canvas.addEventListener('dblclick', (e) => e.preventDefault());
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    // The middle button's own default (scrolling by the pointer) would take the press.
    canvas.addEventListener('mousedown', (e) => { if (e.button === 1) e.preventDefault(); });
    canvas.addEventListener('auxclick', (e) => e.preventDefault());
}
