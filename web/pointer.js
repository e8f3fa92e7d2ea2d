// The real pointer over a box's canvas, handed to the box as the host's
// mouse calls: enter, move and leave while no button is held; down, then
// drag (the pointer is captured, so the drag goes on outside the box), then
// up. Every movement the browser saw is sent, also those it folded into one
// event. Positions are the box's pixels from its top-left corner.

// The host's modifier bits; command on a Mac keyboard counts as control.
export function modifierBits(e) {
    return (e.shiftKey ? 2 : 0) | (e.ctrlKey || e.metaKey ? 4 : 0) | (e.altKey ? 8 : 0);
}

export function attachPointer(canvas, box, send) {
    let pressed = null;  // the pointer id while a button is held
    // Where the canvas is, taken at the press for the whole drag: asking
    // for every event would lay out the page first whenever the console
    // has just grown.
    let pressedAt = null;

    function at(e) {
        const r = pressed !== null && pressedAt ? pressedAt : canvas.getBoundingClientRect();
        return { x: e.clientX - r.left, y: e.clientY - r.top };
    }
    // Scrolling during a drag moves the canvas under the pointer.
    const scrolled = () => { pressedAt = canvas.getBoundingClientRect(); };

    function mouse(event, e) {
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
        if (pressed !== null || e.button !== 0) return;
        e.preventDefault();
        canvas.focus();
        pressed = e.pointerId;
        pressedAt = canvas.getBoundingClientRect();
        document.addEventListener('scroll', scrolled, { capture: true, passive: true });
        canvas.setPointerCapture(e.pointerId);
        mouse('down', e);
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
        else if (pressed === e.pointerId && !raw) moved('drag', e);
    });
    if (raw) {
        canvas.addEventListener('pointerrawupdate', (e) => {
            if (pressed === e.pointerId) moved('drag', e);
        });
    }
    const release = (e) => {
        if (pressed !== e.pointerId) return;
        // Let go outside the box, the pointer leaves it when the capture ends.
        mouse('up', e);
        pressed = null;
        pressedAt = null;
        document.removeEventListener('scroll', scrolled, { capture: true });
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('lostpointercapture', (e) => {
        if (pressed === e.pointerId) release(e);
    });
    // The box takes the double-click as two presses; the page does nothing more with it.
    canvas.addEventListener('dblclick', (e) => e.preventDefault());
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
}
