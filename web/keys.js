// The keyboard while a box's canvas has the focus, handed to the box as the
// host's key calls (docs/protocol.md). The browser must hear at once
// whether the page takes a key, long before the box answers; so the page
// takes every key it can name, and does the page's part for one the box
// turns out not to use: Tab moves the focus on as the browser would have,
// Escape lets go of it.

import { modifierBits } from './pointer.js';

// The browser's names for the keys the host names alike (the arrows come
// as ArrowLeft and so on); a space is named.
const NAMED = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Backspace', 'Tab', 'Enter',
    'Escape', 'Delete']);

// The host's name for a key event, or null for one it has no name for.
export function keyName(e) {
    if (NAMED.has(e.key)) return e.key;
    if (e.key === ' ') return 'space';
    if (e.key.length === 1 && e.key > ' ' && e.key < '\x7f') return e.key;
    return null;
}

// The page's controls the keyboard reaches, in the order Tab goes through them.
function reachable() {
    const all = [...document.querySelectorAll(
        'a[href], button, input, select, textarea, summary, [tabindex]')].filter((el) =>
        el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0);
    const ordered = all.filter((el) => el.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
    return [...ordered, ...all.filter((el) => el.tabIndex === 0)];
}

function moveFocus(from, back) {
    const order = reachable();
    const at = order.indexOf(from);
    const next = order[at + (back ? -1 : 1)];
    if (next) next.focus();
    else from.blur();
}

export function attachKeys(canvas, box, request, note) {
    canvas.addEventListener('keydown', (e) => {
        // Control and command keys are the browser's and the page's own shortcuts.
        if (e.ctrlKey || e.metaKey || e.isComposing) return;
        const key = keyName(e);
        if (key === null) return;
        e.preventDefault();
        request({ type: 'key', box, key, mods: modifierBits(e) }).then((reply) => {
            if (reply.used || document.activeElement !== canvas) return;
            if (key === 'Tab') moveFocus(canvas, e.shiftKey);
            else if (key === 'Escape') canvas.blur();
        }, (error) => note(error.message));
    });
}
