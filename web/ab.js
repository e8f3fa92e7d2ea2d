// A/B: two settings of the current box to compare, each the box's own
// stored value (what a `value` request reads and gives back, as
// `:getvalueof` and `:setvalueof` do:
// sections, types, flags and groups, frequency, gain and Q to single
// precision, as presets and saved patchers keep them). The setting shown
// is the box as it stands; switching keeps it as its letter and gives the
// box the other one as its stored value, an ordinary host call, so the
// box sends its output (the sound follows, with its fade) and the host's
// undo sees it as any other change. Each box keeps its own pair while the
// page is open.

// The stored value leaves the groups out when every section is in a group
// of its own, and a vector without them leaves the box's groups as they
// are; so that a setting with no links also takes away the links of the
// other, its vector says so in the form the box reads (docs/patcher-format.md):
// `0 linked OFFSET l l l l l` chunks, each section its own leader, then
// every section record once more.
export function withGroups(vector) {
    const atoms = vector.trim().split(/\s+/);
    const count = Math.trunc(Number(atoms[0]));
    if (!(count > 0) || atoms.length < 1 + 8 * count || atoms.includes('linked')) return vector;
    const records = atoms.slice(1, 1 + 8 * count);
    const chunks = [];
    for (let offset = 0; offset < count; offset += 5) {
        const leaders = [0, 1, 2, 3, 4].map((i) => (offset + i < count ? offset + i : -1));
        chunks.push(0, 'linked', offset, ...leaders);
    }
    return [atoms[0], ...records, ...chunks, ...records, ...atoms.slice(1 + 8 * count)].join(' ');
}

import { lineOf } from './bands.js';

export function createAB(root, { request, currentBox, classOf, note }) {
    const pairs = new Map();  // box -> { active: 'A' | 'B', A, B } (stored-value texts, null until taken)
    const buttons = { A: root.querySelector('[name="a"]'), B: root.querySelector('[name="b"]') };
    const copy = root.querySelector('[name="copy"]');
    const status = root.querySelector('.status');
    let busy = false;

    function pairOf(k) {
        if (!pairs.has(k)) pairs.set(k, { active: 'A', A: null, B: null });
        return pairs.get(k);
    }

    function show() {
        const k = currentBox();
        const usable = k && classOf(k) === 'tavlin~';
        const active = usable ? pairOf(k).active : 'A';
        for (const [letter, button] of Object.entries(buttons)) {
            button.setAttribute('aria-pressed', String(letter === active));
            button.disabled = !usable;
        }
        copy.disabled = !usable;
        root.dataset.active = active;
    }

    async function stored(k) {
        const line = lineOf(await request({ type: 'value', box: k }), 'value ');
        if (!line) throw new Error('the box gave no stored value');
        return withGroups(line.slice('value '.length));
    }

    // One step at a time: a second press while the box answers the first waits for nothing and is dropped.
    async function step(action) {
        const k = currentBox();
        if (!k || classOf(k) !== 'tavlin~' || busy) return;
        busy = true;
        try {
            await action(k, pairOf(k));
            status.textContent = '';
        } catch (e) {
            status.textContent = e.message;
            note?.(e.message);
        } finally {
            busy = false;
            show();
        }
    }

    function choose(letter) {
        return step(async (k, pair) => {
            if (pair.active === letter) return;
            const other = pair.active;
            pair[other] = await stored(k);
            // The first switch starts the other letter as a copy of this setting.
            if (pair[letter] === null) pair[letter] = pair[other];
            await request({ type: 'value', box: k, atoms: pair[letter] });
            pair.active = letter;
        });
    }

    buttons.A.addEventListener('click', () => choose('A'));
    buttons.B.addEventListener('click', () => choose('B'));
    copy.addEventListener('click', () => step(async (k, pair) => {
        if (pair.active === 'A') {
            pair.B = await stored(k);
        } else {
            // B is the box as it stands: it becomes A's setting.
            if (pair.A === null) pair.A = await stored(k);
            pair.B = pair.A;
            await request({ type: 'value', box: k, atoms: pair.A });
        }
    }));

    return {
        follow: show,
        freed(k) {
            pairs.delete(k);
            show();
        },
        clear() {
            pairs.clear();
            show();
        },
    };
}
