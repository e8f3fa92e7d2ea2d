// The console: every event of the session, each an element of class
// `event` whose text is the line exactly as the runner prints it; under it
// a line where a person types what a runner script holds (a message,
// `N: message`, or a `:` command), with the lines typed before a key away.

const KEEP = 2000;  // lines shown; older ones go

// The lines a reply holds, whether it carries them as a list or as one text.
export function replyLines(reply) {
    const text = reply?.text;
    if (Array.isArray(text)) return text.map(String);
    return typeof text === 'string' && text !== '' ? text.replace(/\n$/, '').split('\n') : [];
}

export function createConsole(root, { runLine }) {
    const log = root.querySelector('.log');
    const input = root.querySelector('input');
    const history = [];
    let back = 0;  // how far up the history the input is; 0 is a new line

    // Lines wait for the next frame and go in together: a drag sends over a
    // hundred events, and laying the log out for each would cost more than
    // the drag itself.
    let waiting = [];
    function flush() {
        const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
        const lines = waiting.slice(-KEEP);
        waiting = [];
        log.append(...lines);
        for (let extra = log.childElementCount - KEEP; extra > 0; --extra) log.firstElementChild.remove();
        if (atEnd) log.scrollTop = log.scrollHeight;
    }

    function add(className, text) {
        const line = document.createElement('div');
        line.className = className;
        line.textContent = text;
        if (!waiting.length) requestAnimationFrame(flush);
        waiting.push(line);
        return line;
    }

    // The typed line's `data-done` says when its answer came: "ok" or "refused".
    async function run(text) {
        const typed = add('typed', `> ${text}`);
        try {
            const reply = await runLine(text);
            for (const line of replyLines(reply)) add('reply', line);
            typed.dataset.done = 'ok';
        } catch (e) {
            add('refused', e.message);
            typed.dataset.done = 'refused';
        }
    }

    input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
            const text = input.value;
            if (!text.trim()) return;
            if (history[history.length - 1] !== text) history.push(text);
            back = 0;
            input.value = '';
            run(text);
        } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            back = Math.max(0, Math.min(history.length, back + (e.key === 'ArrowUp' ? 1 : -1)));
            input.value = back ? history[history.length - back] : '';
            input.setSelectionRange(input.value.length, input.value.length);
        }
    });

    return {
        event(text) {
            add('event', text);
        },
        // The console of a new connection: the session's last lines, in order.
        replace(events) {
            log.replaceChildren();
            waiting.length = 0;
            for (const e of events) add('event', e.text);
        },
        note(text) {
            add('note', text);
        },
        run,
    };
}
