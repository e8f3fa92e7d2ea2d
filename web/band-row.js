// One row of the band table: its section's controls, made once and written
// again whenever the box's state is read. Each control sends the box the
// message a patch would (through `send`); none keeps a value of its own.

import { parseFrequency, parseGain, parseQ, showFrequency, showGain, showQ } from './band-values.js';
import { numberText } from './inspector.js';

export const TYPES = ['display', 'lowpass', 'highpass', 'bandpass', 'bandstop', 'peaknotch',
    'lowshelf', 'highshelf', 'resonant', 'allpass'];
const SHELVES = new Set([6, 7]);
// The keys that hold a Listen control down.
const LISTEN_KEYS = new Set([' ', 'Enter']);

const cellOf = (...children) => {
    const cell = document.createElement('td');
    cell.append(...children);
    return cell;
};

// The table is written again after every drag event, so each write leaves
// alone what already shows: a select or input given its own value again
// still tells the page a control changed, which lays the page out anew.
function set(target, key, value) {
    if (target[key] !== value) target[key] = value;
}

// A text field for one of the section's numbers: what is typed is read
// with `parse`, refused with its reason beside the field, or sent as
// `params` with the row's other two numbers.
function field(row, name, label, parse, show, send) {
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
    return {
        cell: cellOf(input, why),
        input,
        write(value) {
            if (typing && document.activeElement === input) return;
            set(input, 'value', show(value));
            set(input.dataset, 'value', String(value));
        },
    };
}

function check(row, name, label, message, send) {
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.id = `band-${row.index}-${name}`;
    input.setAttribute('aria-label', `section ${row.index} ${label}`);
    input.addEventListener('change', () => send(message, row.index, input.checked ? 1 : 0));
    return { cell: cellOf(input), write(on) { set(input, 'checked', Boolean(on)); } };
}

function button(id, text, label) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.id = id;
    b.setAttribute('aria-label', label);
    return b;
}

function typeSelect(index, send) {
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
    return type;
}

// The section's link group: alone, leading one, or with another section's
// (`link L N`, `unlink N`).
function linkSelect(index, send, schedule) {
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
    return link;
}

// Held by the pointer or by Space or Enter, the section is heard alone:
// `hold.start` at the press, `hold.stop` at whatever lets it go (the
// pointer up or lost, the key up, the focus gone). A key's repeats change
// nothing.
function listenControl(index, hold) {
    const listen = button(`band-${index}-listen`, 'Listen', `listen to section ${index} alone while held`);
    listen.className = 'listen';
    listen.setAttribute('aria-pressed', 'false');
    listen.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        listen.setPointerCapture(e.pointerId);
        hold.start(listen, index);
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture', 'blur'])
        listen.addEventListener(end, () => hold.stop(listen));
    listen.addEventListener('keydown', (e) => {
        if (!LISTEN_KEYS.has(e.key)) return;
        e.preventDefault();
        if (!e.repeat && !hold.holds(listen)) hold.start(listen, index);
    });
    listen.addEventListener('keyup', (e) => {
        if (!LISTEN_KEYS.has(e.key)) return;
        e.preventDefault();
        hold.stop(listen);
    });
    return listen;
}

// The row of section `index`; `does` holds send(selector, ...atoms),
// schedule() (read the box again), mark(index) and the Listen hold.
export function makeRow(index, does) {
    const { send, schedule, mark, hold } = does;
    const tr = document.createElement('tr');
    tr.dataset.section = String(index);
    const row = { index, tr, values: {} };

    const pick = button(`band-${index}-pick`, String(index), `make section ${index} current`);
    // As a press on its handle does: current and selected.
    pick.addEventListener('click', () => send('whichfilt', index).then(() => send('selectfilt', index)));
    const head = document.createElement('th');
    head.scope = 'row';
    head.append(pick);

    row.type = typeSelect(index, send);
    row.freq = field(row, 'freq', 'frequency (Hz)', parseFrequency, showFrequency, send);
    row.gain = field(row, 'gain', 'gain (dB)', parseGain, showGain, send);
    row.q = field(row, 'q', 'Q or slope', parseQ, showQ, send);
    row.gainmode = check(row, 'gainmode', 'gain on', 'gainmode', send);
    row.analog = check(row, 'analog', 'analog flavour', 'analog', send);
    row.link = linkSelect(index, send, schedule);
    const linkCell = cellOf(row.link);
    linkCell.className = 'link';
    const flat = button(`band-${index}-flat`, 'Flat', `flatten section ${index}`);
    flat.addEventListener('click', () => send('flat', index));

    tr.append(head, cellOf(row.type), row.freq.cell, row.gain.cell, row.q.cell, row.gainmode.cell, row.analog.cell,
        linkCell, cellOf(flat), cellOf(listenControl(index, hold)));
    tr.addEventListener('pointerenter', () => mark(index));
    tr.addEventListener('pointerleave', () => mark(-1));
    tr.addEventListener('focusin', () => mark(index));
    tr.addEventListener('focusout', (e) => { if (!tr.contains(e.relatedTarget)) mark(-1); });
    return row;
}

// The row shows section `s` of the box's stored value, with `values` its
// frequency, gain and Q, among `count` sections in use; `leaders` the
// sections' group leaders, `state` the box's marked sections.
export function writeRow(row, s, values, { count, leaders, state }) {
    row.values = values;
    set(row.tr.dataset, 'exact', values.exact ? '1' : '0');
    set(row.type, 'value', String(Math.max(0, Math.min(9, s.mode))));
    row.freq.write(values.freq);
    row.gain.write(values.gain);
    row.q.write(values.q);
    const qLabel = `section ${row.index} ${SHELVES.has(s.mode) ? 'slope' : 'Q'}`;
    if (row.q.input.getAttribute('aria-label') !== qLabel) row.q.input.setAttribute('aria-label', qLabel);
    row.gainmode.write(s.gainmode);
    row.analog.write(s.analog);
    const leader = leaders[row.index];
    const together = leaders.filter((l) => l === leader).length > 1;
    [...row.link.options].forEach((o, i) => set(o, 'hidden', i > 0 && i - 1 >= count));
    set(row.link, 'value', leader === undefined || !together ? '' : String(leader));
    row.tr.classList.toggle('current', state?.current === row.index);
    row.tr.classList.toggle('focus', state?.focus === row.index);
    const current = state?.current === row.index;
    if (current && row.tr.getAttribute('aria-current') !== 'true') row.tr.setAttribute('aria-current', 'true');
    else if (!current && row.tr.hasAttribute('aria-current')) row.tr.removeAttribute('aria-current');
}
