// Files and presets: save the session's boxes to a patcher file and open
// one, import and export equaliser profiles, store and recall presets, and
// move between two preset slots with a slider. Each is a typed request
// (`save`, `open`, `import`, `export`, `preset`: docs/protocol.md) that does
// what the runner's command does; the server checks the file name, which
// travels whole, spaces and all. What the request answers, or why it was
// refused, shows in the status line.

export function presetSlot(text) {
    const n = Number(text);
    return Number.isInteger(n) && n >= 0 ? n : null;
}

export function createFiles(root, { request }) {
    const $ = (name) => root.querySelector(`[name="${name}"]`);
    const status = root.querySelector('.status');

    async function run(message, done) {
        status.classList.remove('refused');
        try {
            const reply = await request(message);
            const text = Array.isArray(reply.text) ? reply.text.join('\n') : (reply.text ?? '');
            status.textContent = text || done;
        } catch (e) {
            status.textContent = e.message;
            status.classList.add('refused');
        }
    }

    function refuse(text) {
        status.textContent = text;
        status.classList.add('refused');
    }

    // The server refuses a name that is not a plain file of its directory,
    // and says why.
    function withName(command) {
        const name = $('file').value.trim();
        if (!name) return refuse('a file name, in the directory the runner serves');
        const done = { save: 'saved', open: 'opened', import: 'imported', export: 'exported' }[command];
        run({ type: command, name }, `${done} ${name}`);
    }

    function withSlot(action) {
        const slot = presetSlot($('slot').value);
        if (slot === null) return refuse('a preset slot is a whole number from 0');
        run({ type: 'preset', action, slot }, `preset ${slot} ${action === 'store' ? 'stored' : 'recalled'}`);
    }

    root.addEventListener('submit', (e) => e.preventDefault());
    $('save').addEventListener('click', () => withName('save'));
    $('open').addEventListener('click', () => withName('open'));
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
