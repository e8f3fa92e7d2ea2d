// The inspector: the current box's attributes as the host's inspector
// lists them, grouped by category in the order they come, each with its
// label and a control that fits its type and style (on/off, a menu of
// enumerated values, a colour, a number, a list or a word). Disabled ones
// are greyed out. The box's own categories open, the host's general ones
// (the patching rectangle, the font), which every box has, folded away
// unless the box has nothing else; a group opened or folded by hand stays
// so while the page runs. An edit goes to the box through the inspector path (the
// `attr` message); the panel follows every `box` message, so it shows
// changes made by messages, the mouse or another page, and leaves alone
// the control a person is editing.

const NUMBER_TYPES = new Set(['long', 'float32', 'float64']);
// The box runs these edits' update without output: the picture changes at
// once, the outlets (and so the sound) only at the next `bang`.
const SILENT_UNTIL_BANG = new Set(['edit_freq', 'edit_amp', 'edit_Q']);

// A number in the runner's text form for the attribute's type: floats always
// carry a point or an exponent, so that they stay floats.
export function numberText(value, type) {
    const v = Number(value);
    if (!Number.isFinite(v)) return String(value);
    if (type === 'long') return String(Math.trunc(v));
    const s = String(v);
    return /[.eE]/.test(s) ? s : `${s}.`;
}

function words(text) {
    return String(text ?? '').trim().split(/\s+/).filter(Boolean);
}

function hex(v) {
    return Math.round(Math.max(0, Math.min(1, Number(v) || 0)) * 255).toString(16).padStart(2, '0');
}

// The kind of control an entry takes.
export function controlKind(entry) {
    if (entry.style === 'onoff') return 'onoff';
    if ((entry.style === 'enumindex' || entry.style === 'enum') && Array.isArray(entry.enumvals)) return entry.style;
    if (entry.style === 'rgba' || entry.style === 'rgb') return 'rgba';
    if (NUMBER_TYPES.has(entry.type) && entry.size === 1) return 'number';
    return 'text';
}

function makeControl(entry, commit) {
    const kind = controlKind(entry);
    const id = `attr-${entry.name}`;
    let element, read, write;
    if (kind === 'onoff') {
        element = document.createElement('input');
        element.type = 'checkbox';
        read = () => (element.checked ? '1' : '0');
        write = (value) => { element.checked = Number(value) !== 0; };
    } else if (kind === 'enumindex' || kind === 'enum') {
        element = document.createElement('select');
        entry.enumvals.forEach((label, i) => {
            const option = document.createElement('option');
            option.value = kind === 'enumindex' ? String(i) : String(label);
            option.textContent = String(label);
            element.append(option);
        });
        read = () => element.value;
        write = (value) => { element.value = kind === 'enumindex' ? String(Math.trunc(Number(value))) : String(value); };
    } else if (kind === 'rgba') {
        element = document.createElement('span');
        element.className = 'rgba';
        const colour = document.createElement('input');
        colour.type = 'color';
        colour.id = id;
        const alpha = document.createElement('input');
        alpha.type = 'number';
        alpha.min = '0';
        alpha.max = '1';
        alpha.step = '0.01';
        alpha.title = 'alpha';
        alpha.id = `${id}-alpha`;
        alpha.setAttribute('aria-label', `${entry.label || entry.name}, alpha`);
        element.append(colour, alpha);
        read = () => {
            const c = colour.value;
            const parts = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16) / 255);
            return [...parts, Number(alpha.value)].map((v) => numberText(Number(v.toFixed(4)), 'float64')).join(' ');
        };
        write = (value) => {
            const [r, g, b, a] = words(value);
            colour.value = `#${hex(r)}${hex(g)}${hex(b)}`;
            alpha.value = String(Number(a ?? 1));
        };
        element.controls = [colour, alpha];
    } else if (kind === 'number') {
        element = document.createElement('input');
        element.type = 'number';
        element.step = entry.type === 'long' ? '1' : 'any';
        read = () => numberText(element.value, entry.type);
        write = (value) => {
            const v = Number(value);
            element.value = Number.isFinite(v) ? String(v) : '';
        };
    } else {
        element = document.createElement('input');
        element.type = 'text';
        element.spellcheck = false;
        read = () => element.value;
        write = (value) => { element.value = String(value ?? ''); };
    }
    // A colour's label names its colour input; the span around it needs no id.
    if (!element.id && !element.controls) element.id = id;
    element.dataset.attr = entry.name;
    // A field typed in and not yet committed keeps what is typed; once
    // committed it shows what the box made of it (a value clamped, say).
    const parts = element.controls ?? [element];
    let typing = false;
    for (const part of parts) {
        part.addEventListener('input', () => { typing = part.type !== 'checkbox' && part.tagName !== 'SELECT'; });
        part.addEventListener('change', () => {
            typing = false;
            commit(read());
        });
    }
    return {
        element,
        write,
        disable(off) { for (const part of parts) part.disabled = off; },
        editing() { return typing && parts.includes(document.activeElement); },
    };
}

// The host lists its general attributes without a category.
const GENERAL = 'General';

export function createInspector(root, { setAttr }) {
    let shown = null;      // box number
    let layout = '';       // names, styles and menus of the rows shown
    let rows = new Map();  // name -> { row, control }
    const unfolded = new Map();  // category -> open, as last set by hand

    function render(box) {
        const attrs = Array.isArray(box.attrs) ? box.attrs : [];
        const key = JSON.stringify(attrs.map((a) => [a.name, a.category, a.label, a.style, a.type, a.size, a.enumvals]));
        if (box.box !== shown || key !== layout) {
            // A new list (a menu's entries follow nfilters) keeps the focus where it was.
            const focused = box.box === shown && root.contains(document.activeElement) ? document.activeElement.id : null;
            shown = box.box;
            layout = key;
            rows = new Map();
            root.replaceChildren();
            const title = document.createElement('h2');
            title.textContent = `Box ${box.box}: ${box.class}`;
            root.append(title);
            const groups = new Map();
            const ownAttrs = attrs.some((entry) => entry.category);
            for (const entry of attrs) {
                const category = entry.category || GENERAL;
                if (!groups.has(category)) {
                    const group = document.createElement('details');
                    group.className = 'group';
                    group.open = unfolded.get(category) ?? (category !== GENERAL || !ownAttrs);
                    const summary = document.createElement('summary');
                    summary.textContent = category;
                    group.append(summary);
                    // A click (or Enter or space) comes before the group
                    // toggles; a toggle of the page's own is not remembered.
                    summary.addEventListener('click', () => unfolded.set(category, !group.open));
                    root.append(group);
                    groups.set(category, group);
                }
                const row = document.createElement('div');
                // A list (a rectangle, the markers) takes the row's width under its label.
                row.className = controlKind(entry) === 'text' && entry.size !== 1 ? 'attr list' : 'attr';
                const label = document.createElement('label');
                label.textContent = entry.label || entry.name;
                label.title = entry.name;
                const control = makeControl(entry, (value) => setAttr(box.box, entry.name, value));
                label.htmlFor = (control.element.controls?.[0] ?? control.element).id;
                row.append(label, control.element);
                if (SILENT_UNTIL_BANG.has(entry.name)) {
                    const why = document.createElement('span');
                    why.className = 'silent';
                    why.id = `attr-${entry.name}-note`;
                    why.textContent = 'sent out at the next bang';
                    control.element.setAttribute('aria-describedby', why.id);
                    row.append(why);
                }
                groups.get(category).append(row);
                rows.set(entry.name, { row, control });
            }
            if (focused) document.getElementById(focused)?.focus();
        }
        for (const entry of attrs) {
            const { row, control } = rows.get(entry.name);
            row.classList.toggle('disabled', Boolean(entry.disabled));
            control.disable(Boolean(entry.disabled));
            if (!control.editing()) control.write(entry.value);
        }
    }

    return {
        show: render,
        // A `box` message: redrawn when it is the box shown.
        update(box) {
            if (box.box === shown) render(box);
        },
        clear() {
            shown = null;
            layout = '';
            rows = new Map();
            root.replaceChildren();
        },
        shown: () => shown,
    };
}
