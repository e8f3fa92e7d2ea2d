// Files and presets: save the session's boxes to a patcher file and open
// one, import and export equaliser profiles, store and recall presets, and
// move between two preset slots with a slider. Each is a typed request
// (`save`, `open`, `import`, `export`, `exists`, `preset`:
// docs/protocol.md) that does what the runner's command does; the server
// checks the file name, which travels whole, spaces and all. What the
// request answers, or why it was refused, shows in the status line.
//
// Save asks before it replaces a file that is there; Open, while the
// session has boxes, asks whether the file's boxes replace them or join
// them. The names last used are kept for the next visit.

const RECENT_KEY = 'tavlin-recent-files';
const KEEP_RECENT = 8;

export function loadRecent() {
    try {
        const saved = JSON.parse(localStorage.getItem(RECENT_KEY) ?? '[]');
        return Array.isArray(saved) ? saved.filter((n) => typeof n === 'string' && n).slice(0, KEEP_RECENT) : [];
    } catch {
        return [];
    }
}

// The list with `name` first, once, and no longer than KEEP_RECENT.
export function withRecent(list, name) {
    return [name, ...list.filter((n) => n !== name)].slice(0, KEEP_RECENT);
}

// Asks a question in the page's dialog; resolves with the value of the
// choice taken, or null when it was dismissed (Escape).
function asker(dialog) {
    return (question, choices, focus) => new Promise((resolve) => {
        const text = dialog.querySelector('p');
        const buttons = dialog.querySelector('.choices');
        text.textContent = question;
        buttons.replaceChildren(...choices.map(({ value, label }) => {
            const b = document.createElement('button');
            b.type = 'button';
            b.value = value;
            b.textContent = label;
            b.addEventListener('click', () => dialog.close(value));
            return b;
        }));
        dialog.returnValue = '';
        dialog.addEventListener('close', () => resolve(dialog.returnValue || null), { once: true });
        dialog.showModal();
        buttons.querySelector(`[value="${focus}"]`)?.focus();
    });
}

export function presetSlot(text) {
    const n = Number(text);
    return Number.isInteger(n) && n >= 0 ? n : null;
}

export function createFiles(root, { request, boxCount, question }) {
    const $ = (name) => root.querySelector(`[name="${name}"]`);
    const status = root.querySelector('.status');
    const recentMenu = $('recent');
    const ask = asker(question);
    let recent = loadRecent();

    function showRecent() {
        recentMenu.replaceChildren(new Option(recent.length ? 'recent files' : 'no recent files', ''),
            ...recent.map((name) => new Option(name, name)));
    }
    function remember(name) {
        recent = withRecent(loadRecent(), name);
        try {
            localStorage.setItem(RECENT_KEY, JSON.stringify(recent));
        } catch {
            // A browser that keeps nothing for the page keeps the list for this visit.
        }
        showRecent();
    }
    showRecent();
    recentMenu.addEventListener('change', () => {
        if (recentMenu.value) $('file').value = recentMenu.value;
        recentMenu.value = '';
        $('file').focus();
    });

    // True when it was done.
    async function run(message, done) {
        status.classList.remove('refused');
        try {
            const reply = await request(message);
            const text = Array.isArray(reply.text) ? reply.text.join('\n') : (reply.text ?? '');
            status.textContent = text || done;
            return true;
        } catch (e) {
            status.textContent = e.message;
            status.classList.add('refused');
            return false;
        }
    }

    function refuse(text) {
        status.textContent = text;
        status.classList.add('refused');
    }

    function fileName() {
        const name = $('file').value.trim();
        if (!name) refuse('a file name, in the directory the runner serves');
        return name;
    }

    // The server refuses a name that is not a plain file of its directory,
    // and says why.
    async function withName(command) {
        const name = fileName();
        if (!name) return;
        const done = { save: 'saved', open: 'opened', import: 'imported', export: 'exported' }[command];
        if (await run({ type: command, name }, `${done} ${name}`)) remember(name);
    }

    async function save() {
        const name = fileName();
        if (!name) return;
        let taken;
        try {
            taken = (await request({ type: 'exists', name })).text?.[0] === 'exists 1';
        } catch (e) {
            return refuse(e.message);
        }
        if (taken) {
            const choice = await ask(`${name} is there already. Replace it with the session's boxes?`,
                [{ value: 'replace', label: 'Replace' }, { value: 'cancel', label: 'Cancel' }], 'cancel');
            if (choice !== 'replace') {
                status.classList.remove('refused');
                status.textContent = `not saved: ${name} is left as it was`;
                return;
            }
        }
        if (await run({ type: 'save', name }, `saved ${name}`)) remember(name);
    }

    async function open() {
        const name = fileName();
        if (!name) return;
        let replace = false;
        if (boxCount() > 0) {
            const choice = await ask(`Open ${name}: its boxes in place of the session's, or beside them?`,
                [{ value: 'replace', label: 'Replace the session' }, { value: 'add', label: 'Add its boxes' },
                    { value: 'cancel', label: 'Cancel' }], 'replace');
            if (choice !== 'replace' && choice !== 'add') {
                status.classList.remove('refused');
                status.textContent = `not opened: ${name}`;
                return;
            }
            replace = choice === 'replace';
        }
        const message = replace ? { type: 'open', name, replace } : { type: 'open', name };
        if (await run(message, `opened ${name}`)) remember(name);
    }

    function withSlot(action) {
        const slot = presetSlot($('slot').value);
        if (slot === null) return refuse('a preset slot is a whole number from 0');
        run({ type: 'preset', action, slot }, `preset ${slot} ${action === 'store' ? 'stored' : 'recalled'}`);
    }

    root.addEventListener('submit', (e) => e.preventDefault());
    $('save').addEventListener('click', save);
    $('open').addEventListener('click', open);
    // Equaliser profiles: the current box from a profile (.txt), or the box
    // written as a profile (.txt), second-order sections (.csv) or a
    // document (.json), by the name's extension.
    $('import').addEventListener('click', () => withName('import'));
    $('export').addEventListener('click', () => withName('export'));
    $('store').addEventListener('click', () => withSlot('store'));
    $('recall').addEventListener('click', () => withSlot('recall'));

    // One interpolation on its way at a time; the slider's newest position
    // goes when it is done.
    let busy = false, wanted = null;
    async function interp() {
        if (busy || wanted === null) return;
        const { from, to, position } = wanted;
        wanted = null;
        busy = true;
        await run({ type: 'preset', action: 'interp', from, to, position },
            `preset interp ${from} ${to} ${position.toFixed(3)}`);
        busy = false;
        interp();
    }
    $('mix').addEventListener('input', () => {
        const a = presetSlot($('from').value), b = presetSlot($('to').value);
        if (a === null || b === null) return refuse('preset slots are whole numbers from 0');
        // To the thousandth, as the status line shows it.
        const position = Number(Number($('mix').value).toFixed(3));
        wanted = { from: a, to: b, position };
        interp();
    });
}
