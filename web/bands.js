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
import { numberText } from './inspector.js';

export const TYPES = ['display', 'lowpass', 'highpass', 'bandpass', 'bandstop', 'peaknotch',
    'lowshelf', 'highshelf', 'resonant', 'allpass'];
const SHELVES = new Set([6, 7]);

// ---- values as people type them ---------------------------------------------------

const NUMBER = String.raw`[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?`;

// A frequency in Hz: `2000`, `2k`, `2 kHz`, `1.5khz`, `800 Hz`.
export function parseFrequency(text) {
    const m = new RegExp(`^\\s*(${NUMBER})\\s*(k|khz|hz)?\\s*$`, 'i').exec(String(text));
    if (!m) return { error: `"${text}" is not a frequency: give Hz, as 800, 2k or 2 kHz` };
    const unit = (m[2] ?? '').toLowerCase();
    const v = Number(m[1]) * (unit === 'k' || unit === 'khz' ? 1000 : 1);
    if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
    if (v <= 0) return { error: `${text}: a frequency must be above 0 Hz` };
    return { value: v };
}

// A gain as the linear factor the box takes: `-3`, `-3 dB` and `-3db` are
// decibels (the column's unit); `x0.5` or `0.5x` a linear factor.
export function parseGain(text) {
    const s = String(text);
    let m = new RegExp(`^\\s*(${NUMBER})\\s*(db)?\\s*$`, 'i').exec(s);
    if (m) {
        const v = 10 ** (Number(m[1]) / 20);
        if (!Number.isFinite(v) || v <= 0) return { error: `${text}: beyond the gains a number holds` };
        return { value: v };
    }
    m = new RegExp(`^\\s*(?:x\\s*(${NUMBER})|(${NUMBER})\\s*x)\\s*$`, 'i').exec(s);
    if (m) {
        const v = Number(m[1] ?? m[2]);
        if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
        if (v <= 0) return { error: `${text}: a linear gain must be above 0` };
        return { value: v };
    }
    return { error: `"${text}" is not a gain: give dB, as -3 or -3 dB, or a factor, as x0.5` };
}

// A Q, or a shelf's slope: a plain number above 0.
export function parseQ(text) {
    const m = new RegExp(`^\\s*(${NUMBER})\\s*$`, 'i').exec(String(text));
    if (!m) return { error: `"${text}" is not a number` };
    const v = Number(m[1]);
    if (!Number.isFinite(v)) return { error: `${text}: too large a number` };
    if (v <= 0) return { error: `${text}: must be above 0` };
    return { value: v };
}

// How the table writes them: enough digits to tell values apart, none that
// only restate rounding.
export const showFrequency = (f) => String(Number(f.toPrecision(6)));
export const showGain = (g) => (g > 0 ? (20 * Math.log10(g)).toFixed(2) : '-inf');
export const showQ = (q) => String(Number(q.toPrecision(4)));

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

// The keys that hold a Listen control down.
const LISTEN_KEYS = new Set([' ', 'Enter']);

export function createBands(root, { request, currentBox, classOf, boxFrame, note, hear }) {
    const body = root.querySelector('tbody');
    const caption = root.querySelector('caption');
    const sent = new Map();      // box -> section -> { freq, gain, q } as the outlets sent them
    const reading = new Map();   // box -> { section, values } while a section's outlet run comes in
    const mappings = new Map();  // box -> the mapping of its last paint
    let shown = { box: 0, stored: null, state: null };
    let rows = [];
    let refreshing = false, again = false, lastRead = -Infinity;
    let marker = null;
    let listening = null;        // the Listen control held, if any

    // One hold at a time; it ends however the control is let go: the pointer
    // up or lost, the key up, the control's focus gone, the page left.
    function listen(button, index) {
        if (listening) stopListening();
        listening = button;
        button.setAttribute('aria-pressed', 'true');
        hear?.start(shown.box, { section: index });
    }
    function stopListening(button = listening) {
        if (!listening || button !== listening) return;
        listening.setAttribute('aria-pressed', 'false');
        listening = null;
        hear?.end();
    }
    window.addEventListener('blur', () => stopListening());
    document.addEventListener('visibilitychange', () => { if (document.hidden) stopListening(); });

    function sentOf(k) {
        if (!sent.has(k)) sent.set(k, new Map());
        return sent.get(k);
    }

    // One outlet event (its `json`): the box sends index (6), bandwidth (4),
    // Q (3), gain (2) and frequency (1) in that order for each section.
    function outlet(json, k) {
        if (!json || json.event !== 'out' || !Array.isArray(json.values)) return;
        const box = json.box ?? k;
        const r = reading.get(box);
        if (json.outlet === 6) {
            reading.set(box, { section: Number(json.values[0]), values: {} });
            return;
        }
        if (!r) return;
        const v = Number(json.values[0]);
        if (json.outlet === 3) r.values.q = v;
        else if (json.outlet === 2) r.values.gain = v;
        else if (json.outlet === 1) {
            r.values.freq = v;
            if ('q' in r.values && 'gain' in r.values) sentOf(box).set(r.section, r.values);
            reading.delete(box);
            if (box === shown.box) schedule();
        }
    }

    // The section's values: what the outlets sent, while that is what the box
    // still keeps (to single precision), else what it keeps.
    function valuesOf(k, stored) {
        const last = sentOf(k).get(stored.index);
        if (last && Math.fround(last.freq) === stored.freq && Math.fround(last.gain) === stored.gain &&
            Math.fround(last.q) === stored.q) return { freq: last.freq, gain: last.gain, q: last.q, exact: true };
        return { freq: stored.freq, gain: stored.gain, q: stored.q, exact: false };
    }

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

    async function refresh() {
        const k = currentBox();
        lastRead = performance.now();
        try {
            if (!k || classOf(k) !== CLASS) {
                shown = { box: 0, stored: null, state: null };
                render();
                return;
            }
            const [value, state] = await Promise.all([request({ type: 'value', box: k }),
                request({ type: 'attr', box: k, name: 'handlestate' })]);
            if (k !== currentBox()) return;
            const valueLine = lineOf(value, 'value ');
            const stateLine = lineOf(state, 'attr handlestate ');
            shown = { box: k, stored: valueLine ? parseStoredValue(valueLine) : null,
                state: stateLine ? parseHandleState(stateLine) : null };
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

    function field(row, name, label, parse, show) {
        const input = document.createElement('input');
        input.type = 'text';
        input.spellcheck = false;
        input.autocomplete = 'off';
        input.className = name;
        input.id = `band-${row.index}-${name}`;
        input.setAttribute('aria-label', `section ${row.index} ${label}`);
        const why = document.createElement('span');
        why.className = 'why';
        why.id = `${input.id}-why`;
        why.setAttribute('role', 'alert');
        input.setAttribute('aria-describedby', why.id);
        let typing = false;
        input.addEventListener('input', () => { typing = true; });
        input.addEventListener('keydown', (e) => {
            if (e.key === 'Escape') {
                typing = false;
                refuse(null);
            }
        });
        const refuse = (reason) => {
            why.textContent = reason ?? '';
            input.toggleAttribute('aria-invalid', Boolean(reason));
            if (reason) input.setAttribute('aria-invalid', 'true');
            input.value = show(row.values[name]);
        };
        input.addEventListener('change', () => {
            typing = false;
            const got = parse(input.value);
            if (got.error) {
                refuse(got.error);
                return;
            }
            refuse(null);
            const v = { ...row.values, [name]: got.value };
            input.value = show(got.value);
            send('params', row.index, numberText(v.freq), numberText(v.gain), numberText(v.q));
        });
        const cell = document.createElement('td');
        cell.append(input, why);
        return {
            cell,
            write(value) {
                if (typing && document.activeElement === input) return;
                input.value = show(value);
                input.dataset.value = String(value);
            },
        };
    }

    function check(row, name, label, message) {
        const input = document.createElement('input');
        input.type = 'checkbox';
        input.id = `band-${row.index}-${name}`;
        input.setAttribute('aria-label', `section ${row.index} ${label}`);
        input.addEventListener('change', () => send(message, row.index, input.checked ? 1 : 0));
        const cell = document.createElement('td');
        cell.append(input);
        return { cell, write(on) { input.checked = Boolean(on); } };
    }

    function listenControl(index) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = 'Listen';
        button.id = `band-${index}-listen`;
        button.className = 'listen';
        button.setAttribute('aria-label', `listen to section ${index} alone while held`);
        button.setAttribute('aria-pressed', 'false');
        button.addEventListener('pointerdown', (e) => {
            if (e.button !== 0) return;
            button.setPointerCapture(e.pointerId);
            listen(button, index);
        });
        for (const end of ['pointerup', 'pointercancel', 'lostpointercapture', 'blur'])
            button.addEventListener(end, () => stopListening(button));
        button.addEventListener('keydown', (e) => {
            if (!LISTEN_KEYS.has(e.key)) return;
            e.preventDefault();
            if (!e.repeat && listening !== button) listen(button, index);
        });
        button.addEventListener('keyup', (e) => {
            if (!LISTEN_KEYS.has(e.key)) return;
            e.preventDefault();
            stopListening(button);
        });
        return button;
    }

    function makeRow(index) {
        const tr = document.createElement('tr');
        tr.dataset.section = String(index);
        const row = { index, tr, values: {} };

        const pick = document.createElement('button');
        pick.type = 'button';
        pick.textContent = String(index);
        pick.id = `band-${index}-pick`;
        pick.setAttribute('aria-label', `make section ${index} current`);
        // As a press on its handle does: current and selected.
        pick.addEventListener('click', () => send('whichfilt', index).then(() => send('selectfilt', index)));
        const head = document.createElement('th');
        head.scope = 'row';
        head.append(pick);

        const type = document.createElement('select');
        type.id = `band-${index}-type`;
        type.setAttribute('aria-label', `section ${index} type`);
        TYPES.forEach((name, code) => {
            const option = document.createElement('option');
            option.value = String(code);
            option.textContent = name;
            type.append(option);
        });
        type.addEventListener('change', () => send('mode', index, type.value));
        const typeCell = document.createElement('td');
        typeCell.append(type);

        row.freq = field(row, 'freq', 'frequency (Hz)', parseFrequency, showFrequency);
        row.gain = field(row, 'gain', 'gain (dB)', parseGain, showGain);
        row.q = field(row, 'q', 'Q or slope', parseQ, showQ);
        row.gainmode = check(row, 'gainmode', 'gain on', 'gainmode');
        row.analog = check(row, 'analog', 'analog flavour', 'analog');

        // The section's link group: alone, leading one, or with another
        // section's (`link L N`, `unlink N`).
        const link = document.createElement('select');
        link.id = `band-${index}-link`;
        link.setAttribute('aria-label', `section ${index} link group`);
        const alone = document.createElement('option');
        alone.value = '';
        alone.textContent = 'alone';
        link.append(alone);
        for (let k = 0; k < 24; ++k) {
            const option = document.createElement('option');
            option.value = String(k);
            option.textContent = k === index ? 'leads' : `with ${k}`;
            link.append(option);
        }
        link.addEventListener('change', () => {
            if (link.value === '') send('unlink', index);
            else if (link.value !== String(index)) send('link', link.value, index);
            else schedule();
        });
        const linkCell = document.createElement('td');
        linkCell.className = 'link';
        linkCell.append(link);

        const flat = document.createElement('button');
        flat.type = 'button';
        flat.textContent = 'Flat';
        flat.id = `band-${index}-flat`;
        flat.setAttribute('aria-label', `flatten section ${index}`);
        flat.addEventListener('click', () => send('flat', index));
        const flatCell = document.createElement('td');
        flatCell.append(flat);

        const listenCell = document.createElement('td');
        listenCell.append(listenControl(index));

        tr.append(head, typeCell, row.freq.cell, row.gain.cell, row.q.cell, row.gainmode.cell, row.analog.cell,
            linkCell, flatCell, listenCell);
        tr.addEventListener('pointerenter', () => mark(index));
        tr.addEventListener('pointerleave', () => mark(-1));
        tr.addEventListener('focusin', () => mark(index));
        tr.addEventListener('focusout', (e) => { if (!tr.contains(e.relatedTarget)) mark(-1); });
        Object.assign(row, { type, link, qHead: null });
        return row;
    }

    function render() {
        const { box, stored, state } = shown;
        caption.textContent = box ? `Sections of box ${box}` : 'The current box has no sections';
        const count = stored ? Math.max(0, Math.min(24, stored.count)) : 0;
        while (rows.length > count) {
            const gone = rows.pop();
            if (gone.tr.contains(listening)) stopListening();
            gone.tr.remove();
        }
        while (rows.length < count) {
            const row = makeRow(rows.length);
            rows.push(row);
            body.append(row.tr);
        }
        for (const row of rows) {
            const s = stored.sections.get(row.index);
            if (!s) continue;
            row.values = valuesOf(box, s);
            row.tr.dataset.exact = row.values.exact ? '1' : '0';
            row.type.value = String(Math.max(0, Math.min(9, s.mode)));
            row.freq.write(row.values.freq);
            row.gain.write(row.values.gain);
            row.q.write(row.values.q);
            row.q.cell.querySelector('input').setAttribute('aria-label',
                `section ${row.index} ${SHELVES.has(s.mode) ? 'slope' : 'Q'}`);
            row.gainmode.write(s.gainmode);
            row.analog.write(s.analog);
            const leader = stored.leaders[row.index];
            const together = stored.leaders.filter((l) => l === leader).length > 1;
            [...row.link.options].forEach((o, i) => { o.hidden = i > 0 && i - 1 >= count; });
            row.link.value = leader === undefined || !together ? '' : String(leader);
            row.tr.classList.toggle('current', state?.current === row.index);
            row.tr.classList.toggle('focus', state?.focus === row.index);
            if (state?.current === row.index) row.tr.setAttribute('aria-current', 'true');
            else row.tr.removeAttribute('aria-current');
        }
        root.dataset.box = String(box);
        root.dataset.shown = String(count);
    }

    // A row's section marked over the box, at its frequency and gain on the
    // box's own axes.
    function mark(index) {
        marker?.remove();
        marker = null;
        root.dataset.marked = String(index);
        const k = shown.box, row = rows[index];
        const frame = k ? boxFrame(k) : null;
        const m = mappings.get(k);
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
    }

    return {
        // The current box changed, or a new connection's state came.
        follow() {
            marker?.remove();
            marker = null;
            schedule();
        },
        paint(m) {
            if (m.mapping) mappings.set(m.box, m.mapping);
            if (m.box === currentBox()) schedule();
        },
        // Every event as it comes (and the console a new connection brings),
        // for what the outlets said.
        event(json) {
            outlet(json, currentBox());
        },
        freed(k) {
            sent.delete(k);
            reading.delete(k);
            mappings.delete(k);
            if (k === shown.box) schedule();
        },
        refresh: schedule,
    };
}
