// Ctrl+Z takes back the session's last step and Ctrl+Shift+Z (or Ctrl+Y)
// does it again, Cmd in place of Ctrl on a Mac; the server keeps the steps
// (docs/protocol.md, `undo` and `redo`). In a text field the keys are the
// field's own, so typing keeps its usual undo.

function isTextField(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    const tag = el.tagName;
    return tag === 'TEXTAREA' || tag === 'SELECT' || (tag === 'INPUT' && el.type !== 'checkbox' && el.type !== 'button');
}

// The request a key press asks for, or null. Exported for the tests.
export function undoRequest(e, mac) {
    const command = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (!command || e.altKey) return null;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === 'z') return { type: e.shiftKey ? 'redo' : 'undo' };
    if (key === 'y' && !mac && !e.shiftKey) return { type: 'redo' };
    return null;
}

export function attachUndo(target, request, note) {
    const mac = /Mac|iPhone|iPad/.test(navigator.platform ?? '');
    target.addEventListener('keydown', (e) => {
        if (isTextField(e.target)) return;
        const asked = undoRequest(e, mac);
        if (!asked) return;
        e.preventDefault();
        request(asked).catch((err) => note(err.message));
    });
}
