// The page: one session's boxes, their inspector, the console and the
// files and presets, wired to the server's messages (docs/protocol.md).

import { createAB } from './ab.js';
import { createBands } from './bands.js';
import { createBoxes } from './boxes.js';
import { connect } from './connection.js';
import { createConsole, replyLines } from './console.js';
import { createFiles } from './files.js';
import { createInspector } from './inspector.js';
import { loadFace } from './font.js';
import { attachKeys } from './keys.js';
import { FONT_FAMILY, useLineMeasures } from './paint.js';
import { attachPointer } from './pointer.js';
import { createSound } from './sound.js';
import { attachUndo } from './undo.js';

// The page's one table of boxes and its current box: the other modules
// ask for them (sound.js through currentBox and boxOf).
const known = new Map();  // box number -> its last `box` message
let current = 0;

const status = document.querySelector('#status');
let connection = null;
const send = (message) => connection.send(message);
const runLine = (text) => connection.request({ type: 'line', text });
const request = (message) => connection.request(message);

// A band heard alone while a press or a key is held (sound.js plays it).
const hear = { start: (k, where) => sound.audition(k, where), end: () => sound.endAudition() };

const boxes = createBoxes(document.querySelector('#boxes'), {
    onCurrent: (k) => {
        if (k !== current) makeCurrent(k, true);
    },
    onResize: (k, width, height) => send({ type: 'resize', box: k, width, height }),
    attachPointer: (canvas, k) => {
        attachPointer(canvas, k, send, hear);
        attachKeys(canvas, k, request, (text) => terminal.note(text));
    },
    zoomControl: document.querySelector('#zoom'),
});
const inspector = createInspector(document.querySelector('#inspector'), {
    setAttr: (box, name, value) => {
        connection.request({ type: 'attr', box, name, value }).catch((e) => terminal.note(e.message));
    },
});
const terminal = createConsole(document.querySelector('#console'), {
    runLine,
    onlyBox: () => (known.size === 1 ? known.keys().next().value : 0),
});
createFiles(document.querySelector('#files'), {
    request,
    boxCount: () => known.size,
    question: document.querySelector('#file-question'),
});
attachUndo(document, request, (text) => terminal.note(text));
const sound = createSound(document.querySelector('#sound'), {
    request: (message) => request(message).catch((e) => terminal.note(e.message)),
    boxFrame: (k) => document.querySelector(`canvas[data-box="${k}"]`)?.parentElement ?? null,
    currentBox: () => current,
    boxOf: (k) => known.get(k),
    boxZoom: () => boxes.zoom(),
});

const boxFrame = (k) => document.querySelector(`canvas[data-box="${k}"]`)?.parentElement ?? null;
const bands = createBands(document.querySelector('#bands'), {
    request, currentBox: () => current, classOf: (k) => known.get(k)?.class, boxFrame, note: (text) => terminal.note(text),
    hear,
});
const ab = createAB(document.querySelector('#ab'), {
    request, currentBox: () => current, classOf: (k) => known.get(k)?.class, note: (text) => terminal.note(text),
});

function makeCurrent(k, tell) {
    const changed = k !== current;
    current = k;
    boxes.markCurrent(k);
    if (changed) sound.follow(k);
    bands.follow();
    ab.follow();
    if (known.has(k)) inspector.show(known.get(k));
    else inspector.clear();
    if (tell) connection.request({ type: 'current', box: k }).catch((e) => terminal.note(e.message));
}

const handlers = {
    state(m) {
        known.clear();
        boxes.clear();
        inspector.clear();
        for (const box of m.boxes ?? []) handlers.box(box);
        terminal.replace(m.console ?? []);
        const k = known.has(m.current) ? m.current : (known.keys().next().value ?? 0);
        makeCurrent(k, false);
        for (const e of m.console ?? []) bands.event(e.json);
    },
    box(m) {
        known.set(m.box, m);
        boxes.update(m);
        inspector.update(m);
        if (!known.has(current)) makeCurrent(m.box, false);
    },
    // The session's current box, whichever page or command made it so.
    current(m) {
        makeCurrent(m.box, false);
    },
    freed(m) {
        known.delete(m.box);
        boxes.free(m.box);
        sound.freed(m.box);
        bands.freed(m.box);
        ab.freed(m.box);
        if (m.box === current) makeCurrent(known.keys().next().value ?? 0, false);
    },
    paint(m, size, arrived) {
        boxes.paint(m, size, arrived);
        sound.paint(m);
        bands.paint(m);
    },
    cursor(m) {
        boxes.cursor(m.box, m.cursor);
        if (known.has(m.box)) known.get(m.box).cursor = m.cursor;
    },
    event(m) {
        terminal.event(m);
        bands.event(m.json);
    },
    events(m) {
        for (const e of m.events ?? []) {
            terminal.event(e);
            bands.event(e.json);
        }
    },
    list(m) {
        sound.list(m);
    },
    // What a request without an id brought back, and refusals of messages that need no answer.
    reply(m) {
        for (const line of replyLines(m)) terminal.event({ text: line });
    },
    error(m) {
        terminal.note(m.message);
    },
};

function start() {
    connection = connect({
        onMessage(m, size, arrived) {
            const handler = Object.hasOwn(handlers, m.type) ? handlers[m.type] : null;
            if (handler) handler(m, size, arrived);
        },
        onStatus(s) {
            status.textContent = s;
            document.body.dataset.connection = s;
        },
    });
}

// Text is measured and drawn in the host's face, so it is loaded before
// the first paint; a page without it still works, in the browser's face.
loadFace(FONT_FAMILY, '/web/font').then((measures) => {
    useLineMeasures(measures);
    start();
});
