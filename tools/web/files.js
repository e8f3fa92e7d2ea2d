// Files and presets: save the session's boxes to a patcher file and open
// one, import and export equaliser profiles, store and recall presets, and move between two preset slots with a
// slider. Each is the runner's own command (`:save`, `:open`, `:import`, `:export`, `:preset`),
// so the server checks the file name and the session does the work; what
// a command prints, or why it was refused, shows in the status line.
// A file name with spaces is not one the commands take.

export function presetSlot(text) {
    const n = Number(text);
    return Number.isInteger(n) && n >= 0 ? n : null;
}

export function createFiles(root, { runLine }) {
    const $ = (name) => root.querySelector(`[name="${name}"]`);
    const status = root.querySelector('.status');

    async function run(line, done) {
        status.classList.remove('refused');
        try {
            const reply = await runLine(line);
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
        run(`:${command} ${name}`, `${done} ${name}`);
    }

    function withSlot(action) {
        const slot = presetSlot($('slot').value);
        if (slot === null) return refuse('a preset slot is a whole number from 0');
        run(`:preset ${action} ${slot}`, `preset ${slot} ${action === 'store' ? 'stored' : 'recalled'}`);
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
        const line = wanted;
        wanted = null;
        busy = true;
        await run(line, line.slice(1));
        busy = false;
        interp();
    }
    $('mix').addEventListener('input', () => {
        const a = presetSlot($('from').value), b = presetSlot($('to').value);
        if (a === null || b === null) return refuse('preset slots are whole numbers from 0');
        const position = Number($('mix').value);
        wanted = `:preset interp ${a} ${b} ${position.toFixed(3)}`;
        interp();
    });
}
