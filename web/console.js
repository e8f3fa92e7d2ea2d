// The console: every event of the session, each an element of class
// `event` whose text is the line exactly as the runner prints it; under it
// a line where a person types what a runner script holds (a message,
// `N: message`, or a `:` command), with the lines typed before a key away.

const KEEP = 2000;  // lines shown; older ones go
const BATCH_MS = 200;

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

    // Lines wait and go in together, at the next frame but at most every
    // BATCH_MS: a drag sends over a hundred events a move, and laying the
    // log out takes the main thread long enough to hold up the next paint.
    let waiting = [], last = -Infinity, asked = false;
    function flush() {
        asked = false;
        last = performance.now();
        const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
        const now = waiting;
        waiting = [];
        log.append(...now.filter((item) => typeof item !== 'function').slice(-KEEP));
        for (let extra = log.childElementCount - KEEP; extra > 0; --extra) log.firstElementChild.remove();
        if (atEnd) log.scrollTop = log.scrollHeight;
        for (const item of now) if (typeof item === 'function') item();
    }

    function ask() {
        if (asked) return;
        asked = true;
        const wait = last + BATCH_MS - performance.now();
        if (wait > 0) setTimeout(() => requestAnimationFrame(flush), wait);
        else requestAnimationFrame(flush);
    }

    function add(className, text) {
        const line = document.createElement('div');
        line.className = className;
        line.textContent = text;
        waiting.push(line);
        ask();
        return line;
    }

    // The typed line's `data-done` says, once its answer shows, how it went:
    // "ok" or "refused".
    async function run(text) {
        const typed = add('typed', `> ${text}`);
        let done = 'ok';
        try {
            const reply = await runLine(text);
            for (const line of replyLines(reply)) add('reply', line);
        } catch (e) {
            add('refused', e.message);
            done = 'refused';
        }
        waiting.push(() => { typed.dataset.done = done; });
        ask();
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
