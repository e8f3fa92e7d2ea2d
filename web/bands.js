// The band table: one row per section in use of the current box, with its
// type, frequency, gain, Q (or a shelf's slope), gain mode, flavour, link
// group and a flat button. Everything it shows is the box's: the types,
// flags and groups from its stored value (a `value` request), frequency, gain
// and Q from what its outlets last sent for the section (doubles), or from
// the stored value (single precision) where the outlets have not spoken
// since or no longer agree with it, and the marked rows from the box's
// `handlestate` (an `attr` request). An edit goes to the box as the message
// a patch would send it (`mode`, `params`, `gainmode`, `analog`, `flat`, a
// `message` request), so the box
// sends its output and the sound follows. Hovering a row marks its
// section over the box at the frequency the box's published mapping puts
// it; the box's own hover and current section mark the rows. Each row's
// Listen control plays its section alone while it is held, by the pointer
// or by Space or Enter: the row names the section, the box designs what is
// heard (`hear`, which sound.js does).

import { plotMapping } from './analyser.js';
import { makeRow, writeRow } from './band-row.js';

export { TYPES } from './band-row.js';
export { parseFrequency, parseGain, parseQ, showFrequency, showGain, showQ } from './band-values.js';

// ---- what the box says ------------------------------------------------------------

// The stored-value vector (`value N ...`): 8 atoms a section, then, when the
// box keeps more, chunks whose second atom is a word; `linked` chunks hold
// each section's group leader from an offset on.
export function parseStoredValue(line) {
    const atoms = String(line).trim().split(/\s+/).slice(1);
    const count = Number(atoms[0]);
    const sections = new Map();
    const leaders = [];
    for (let at = 1; at + 8 <= atoms.length; at += 8) {
        const chunk = atoms.slice(at, at + 8);
        if (Number.isNaN(Number(chunk[1]))) {
            if (chunk[1] === 'linked') {
                const offset = Number(chunk[2]);
                chunk.slice(3).forEach((l, i) => { if (Number(l) >= 0) leaders[offset + i] = Number(l); });
            }
            continue;
        }
        const [index, mode, gainmode, analog, displaydot, freq, gain, q] = chunk.map(Number);
        sections.set(index, { index, mode, gainmode, analog, displaydot, freq, gain, q });
    }
    return { count, sections, leaders };
}

// `attr handlestate current C selected S focus F`.
export function parseHandleState(line) {
    const words = String(line).trim().split(/\s+/);
    const out = { current: -1, selected: -1, focus: -1 };
    for (let i = 2; i + 1 < words.length; i += 2) if (words[i] in out) out[words[i]] = Number(words[i + 1]);
    return out;
}

// The line of a reply that starts so; a box's lines carry `[K] ` while
// more than one box is alive.
export function lineOf(reply, start) {
    for (const l of reply?.text ?? []) {
        const line = String(l).replace(/^\[\d+\] /, '');
        if (line.startsWith(start)) return line;
    }
    return null;
}

// ---- the table --------------------------------------------------------------------

// Boxes of other classes keep no sections: the table is empty for them.
const CLASS = 'tavlin~';
// A drag paints at the display's rate; the table reads the box at most this often.
const READ_MS = 50;

// What each box's outlets last sent for each section, read from the
// outlet events as they come: the box sends index (6), bandwidth (4), Q
// (3), gain (2) and frequency (1) in that order for each section.
function createOutletValues() {
    const sent = new Map();      // box -> section -> { freq, gain, q } as the outlets sent them
    const reading = new Map();   // box -> { section, values } while a section's outlet run comes in
    const sentOf = (k) => {
        if (!sent.has(k)) sent.set(k, new Map());
        return sent.get(k);
    };
    return {
        // One outlet event (its `json`); returns the box whose section's
        // run it completed, else 0.
        heard(json, k) {
            if (!json || json.event !== 'out' || !Array.isArray(json.values)) return 0;
            const box = json.box ?? k;
            const r = reading.get(box);
            if (json.outlet === 6) {
                reading.set(box, { section: Number(json.values[0]), values: {} });
                return 0;
            }
            if (!r) return 0;
            const v = Number(json.values[0]);
            if (json.outlet === 3) r.values.q = v;
            else if (json.outlet === 2) r.values.gain = v;
            else if (json.outlet === 1) {
                r.values.freq = v;
                if ('q' in r.values && 'gain' in r.values) sentOf(box).set(r.section, r.values);
                reading.delete(box);
                return box;
            }
            return 0;
        },
        // The section's values: what the outlets sent, while that is what the
        // box still keeps (to single precision), else what it keeps.
        valuesOf(k, stored) {
            const last = sentOf(k).get(stored.index);
            if (last && Math.fround(last.freq) === stored.freq && Math.fround(last.gain) === stored.gain &&
                Math.fround(last.q) === stored.q) return { freq: last.freq, gain: last.gain, q: last.q, exact: true };
            return { freq: stored.freq, gain: stored.gain, q: stored.q, exact: false };
        },
        forget(k) {
            sent.delete(k);
            reading.delete(k);
        },
    };
}

// A row's section marked over its box, at its frequency and gain on the
// box's own axes (the mapping the box published with its last paint).
function createMarker(root, boxFrame) {
    let marker = null;
    const clear = () => {
        marker?.remove();
        marker = null;
    };
    return {
        clear,
        show(index, k, row, m) {
            clear();
            root.dataset.marked = String(index);
            const frame = k ? boxFrame(k) : null;
            const map = plotMapping(m);
            if (index < 0 || !row || !frame || !map) return;
            const x = map.x(row.values.freq), y = map.y(row.values.gain);
            if (!(x >= 0 && x <= m.width)) return;
            marker = document.createElement('div');
            marker.className = 'band-marker';
            marker.setAttribute('aria-hidden', 'true');
            marker.style.left = `${(100 * x) / m.width}%`;
            marker.style.top = `${(100 * y) / m.height}%`;
            marker.dataset.x = String(x);
            frame.append(marker);
        },
    };
}

// The Listen control held, one at a time; it ends however the control is
// let go, and when the page loses the focus or is hidden.
function createHold(hear, boxShown) {
    let held = null;
    const hold = {
        holds: (control) => held === control,
        start(control, index) {
            if (held) hold.stop();
            held = control;
            control.setAttribute('aria-pressed', 'true');
            hear?.start(boxShown(), { section: index });
        },
        stop(control = held) {
            if (!held || control !== held) return;
            held.setAttribute('aria-pressed', 'false');
            held = null;
            hear?.end();
        },
        // A row going away lets go of its control.
        within: (element) => held !== null && element.contains(held),
    };
    window.addEventListener('blur', () => hold.stop());
    document.addEventListener('visibilitychange', () => { if (document.hidden) hold.stop(); });
    return hold;
}

export function createBands(root, { request, currentBox, classOf, boxFrame, note, hear }) {
    const body = root.querySelector('tbody');
    const caption = root.querySelector('caption');
    const outlets = createOutletValues();
    const mappings = new Map();  // box -> the mapping of its last paint
    const marker = createMarker(root, boxFrame);
    let shown = { box: 0, stored: null, state: null };
    let rows = [];
    let refreshing = false, again = false, lastRead = -Infinity;
    const hold = createHold(hear, () => shown.box);

    function schedule() {
        if (refreshing) {
            again = true;
            return;
        }
        refreshing = true;
        const wait = lastRead + READ_MS - performance.now();
        if (wait > 0) setTimeout(() => requestAnimationFrame(refresh), wait);
        else requestAnimationFrame(refresh);
    }

    // The box's stored value and marked sections, read again.
    async function read(k) {
        const [value, state] = await Promise.all([request({ type: 'value', box: k }),
            request({ type: 'attr', box: k, name: 'handlestate' })]);
        const valueLine = lineOf(value, 'value ');
        const stateLine = lineOf(state, 'attr handlestate ');
        return { box: k, stored: valueLine ? parseStoredValue(valueLine) : null,
            state: stateLine ? parseHandleState(stateLine) : null };
    }

    async function refresh() {
        const k = currentBox();
        lastRead = performance.now();
        try {
            if (!k || classOf(k) !== CLASS) {
                shown = { box: 0, stored: null, state: null };
                render();
                return;
            }
            const got = await read(k);
            if (k !== currentBox()) return;
            shown = got;
            render();
        } catch (e) {
            note?.(e.message);
        } finally {
            refreshing = false;
            if (again) {
                again = false;
                schedule();
            }
        }
    }

    // A message to the box the table shows.
    function send(selector, ...atoms) {
        const box = shown.box;
        if (!box) return Promise.resolve();
        return request({ type: 'message', box, selector, atoms: atoms.join(' ') }).catch((e) => note?.(e.message));
    }

    const mark = (index) => marker.show(index, shown.box, rows[index], mappings.get(shown.box));
    const does = { send, schedule, mark, hold };

    // As many rows as the box has sections in use, each written from what
    // the box said.
    function render() {
        const { box, stored, state } = shown;
        caption.textContent = box ? `Sections of box ${box}` : 'The current box has no sections';
        const count = stored ? Math.max(0, Math.min(24, stored.count)) : 0;
        while (rows.length > count) {
            const gone = rows.pop();
            if (hold.within(gone.tr)) hold.stop();
            gone.tr.remove();
        }
        while (rows.length < count) {
            const row = makeRow(rows.length, does);
            rows.push(row);
            body.append(row.tr);
        }
        for (const row of rows) {
            const s = stored.sections.get(row.index);
            if (s) writeRow(row, s, outlets.valuesOf(box, s), { count, leaders: stored.leaders, state });
        }
        root.dataset.box = String(box);
        root.dataset.shown = String(count);
    }

    return {
        // The current box changed, or a new connection's state came.
        follow() {
            marker.clear();
            schedule();
        },
        paint(m) {
            if (m.mapping) mappings.set(m.box, m.mapping);
            if (m.box === currentBox()) schedule();
        },
        // Every event as it comes (and the console a new connection brings),
        // for what the outlets said.
        event(json) {
            if (outlets.heard(json, currentBox()) === shown.box && shown.box) schedule();
        },
        freed(k) {
            outlets.forget(k);
            mappings.delete(k);
            if (k === shown.box) schedule();
        },
        refresh: schedule,
    };
}
