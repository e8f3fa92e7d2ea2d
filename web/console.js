// The console: every event of the session, each an element of class
// `event` whose text is the line exactly as the runner prints it; under it
// a line where a person types what a runner script holds (a message,
// `N: message`, or a `:` command), with the lines typed before a key away.
//
// What one gesture of a pointer causes (press to release: a drag's every
// move sends a section's outlets), which the server marks on each of its
// events with the gesture's number, is one entry that opens to show its
// lines, on every page and in the lines a new page is sent. Events have a budget of their own: when they overflow it the
// oldest go, while errors, warnings and typed lines stay under theirs (and
// the typed commands' answers, a :attrs of sixty lines, under a third).

const KEEP_EVENTS = 2000;   // event lines kept
const KEEP_ANSWERS = 1000;  // lines of the typed commands' answers kept
const KEEP_OTHERS = 1000;   // errors, warnings, typed lines, refusals and notes kept
const KEEP_HISTORY = 200;  // typed lines remembered across reloads
const HISTORY_KEY = 'tavlin-console-history';
const BATCH_MS = 200;
const OPEN_GESTURES = 64;  // gestures whose entries may still take lines

// The lines a reply holds, whether it carries them as a list or as one text.
export function replyLines(reply) {
    const text = reply?.text;
    if (Array.isArray(text)) return text.map(String);
    return typeof text === 'string' && text !== '' ? text.replace(/\n$/, '').split('\n') : [];
}

// The box an event is about: the runner's `[K] ` prefix (its JSON's `box`),
// or, when the line has none, the one box alive.
function boxOfEvent(text, json, onlyBox) {
    if (Number.isInteger(json?.box)) return json.box;
    const m = /^\[(\d+)\] /.exec(text);
    if (m) return Number(m[1]);
    return onlyBox();
}

function kindOfEvent(text, json) {
    const kind = typeof json?.event === 'string' ? json.event : /^(?:\[\d+\] )?(\w+)/.exec(text)?.[1];
    return kind === 'error' || kind === 'warning' ? kind : 'event';
}

function loadHistory() {
    try {
        const saved = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
        return Array.isArray(saved) ? saved.filter((l) => typeof l === 'string').slice(-KEEP_HISTORY) : [];
    } catch {
        return [];
    }
}

function saveHistory(history) {
    try {
        localStorage.setItem(HISTORY_KEY, JSON.stringify(history.slice(-KEEP_HISTORY)));
    } catch {
        // A browser that keeps nothing for the page still has this page's history.
    }
}

// Elements in the order they came, the oldest taken first.
function queue() {
    let items = [], head = 0;
    return {
        push(el) { items.push(el); },
        get size() { return items.length - head; },
        shift() {
            const el = items[head++];
            if (head > 1024 && head * 2 > items.length) {
                items = items.slice(head);
                head = 0;
            }
            return el;
        },
        clear() { items = []; head = 0; },
    };
}

// The filters, a line showing when it passes both: errors only (with
// warnings, refusals and notes), and one box. The box menu offers every
// box a line has been about, in order.
function createFilters(log, errorsOnly, boxFilter) {
    function shows(line) {
        if (errorsOnly?.getAttribute('aria-pressed') === 'true' && !/^(error|warning|refused|note)$/.test(line.dataset.kind)) return false;
        const box = boxFilter?.value ?? '';
        return box === '' || line.dataset.box === box;
    }
    function filter(line) {
        line.hidden = !shows(line);
    }
    // A gesture's entry shows while one of its lines does, and says how many.
    function filterGroup(group) {
        const lines = group.querySelectorAll('.event');
        let shown = 0;
        for (const line of lines) if (!line.hidden) ++shown;
        group.hidden = shown === 0;
        const count = shown === lines.length ? `${lines.length}` : `${shown} of ${lines.length}`;
        group.querySelector('summary').textContent =
            `${group.dataset.gesture}: ${count} line${lines.length === 1 ? '' : 's'}`;
    }
    function refilter() {
        for (const line of log.querySelectorAll('[data-kind]')) filter(line);
        for (const group of log.querySelectorAll('details.group')) filterGroup(group);
    }
    errorsOnly?.addEventListener('click', () => {
        errorsOnly.setAttribute('aria-pressed', String(errorsOnly.getAttribute('aria-pressed') !== 'true'));
        refilter();
    });
    boxFilter?.addEventListener('change', refilter);
    function offerBox(box) {
        if (!boxFilter || !box) return;
        const options = [...boxFilter.options].slice(1);
        if (options.some((o) => Number(o.value) === box)) return;
        const option = new Option(`box ${box}`, String(box));
        boxFilter.insertBefore(option, options.find((o) => Number(o.value) > box) ?? null);
    }
    return { filter, filterGroup, offerBox };
}

// The log's lines. They wait and go in together, at the next frame but at
// most every BATCH_MS: a drag sends over a hundred events a move, and
// laying the log out takes the main thread long enough to hold up the
// next paint. Each kind of line keeps to its own budget, the oldest going
// first.
function createLines(log, filters) {
    const events = queue(), answers = queue(), others = queue();
    let waiting = [], last = -Infinity, asked = false;
    const grown = new Set();  // groups that took lines in this batch

    function flush() {
        asked = false;
        last = performance.now();
        const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
        const now = waiting;
        waiting = [];
        for (const item of now) {
            if (typeof item === 'function') continue;
            if (item.into) {
                if (!item.into.isConnected) log.append(item.into);
                item.into.append(item.line);
                grown.add(item.into);
            } else {
                log.append(item.line);
            }
        }
        trim(events, KEEP_EVENTS);
        trim(answers, KEEP_ANSWERS);
        trim(others, KEEP_OTHERS);
        for (const group of grown) if (group.isConnected) filters.filterGroup(group);
        grown.clear();
        if (atEnd) log.scrollTop = log.scrollHeight;
        for (const item of now) if (typeof item === 'function') item();
    }

    function trim(lines, keep) {
        while (lines.size > keep) {
            const line = lines.shift();
            const group = line.parentElement?.matches('details.group') ? line.parentElement : null;
            line.remove();
            if (group && !group.querySelector('.event')) group.remove();
            else if (group) grown.add(group);
        }
    }

    function ask() {
        if (asked) return;
        asked = true;
        const wait = last + BATCH_MS - performance.now();
        if (wait > 0) setTimeout(() => requestAnimationFrame(flush), wait);
        else requestAnimationFrame(flush);
    }

    return {
        // A line of class `className`, in the gesture entry `into` if any.
        add(className, text, { kind = className, box = 0, into = null } = {}) {
            const line = document.createElement('div');
            line.className = className;
            line.textContent = text;
            line.dataset.kind = kind;
            if (box) {
                line.dataset.box = box;
                filters.offerBox(box);
            }
            filters.filter(line);
            (kind === 'event' ? events : kind === 'reply' ? answers : others).push(line);
            waiting.push({ line, into });
            ask();
            return line;
        },
        // `fn` runs once the lines added before it are in.
        after(fn) {
            waiting.push(fn);
            ask();
        },
        clear() {
            log.replaceChildren();
            waiting.length = 0;
            events.clear();
            answers.clear();
            others.clear();
        },
    };
}

// The entries of the latest gestures, by their numbers: two pages may drag
// at once, and their lines come interleaved.
function createGestures() {
    const gestures = new Map();
    return {
        entryOf(gesture, box) {
            let entry = gestures.get(gesture);
            if (!entry) {
                entry = document.createElement('details');
                entry.className = 'group';
                entry.dataset.gesture = box ? `gesture on box ${box}` : 'gesture';
                entry.append(document.createElement('summary'));
                gestures.set(gesture, entry);
                if (gestures.size > OPEN_GESTURES) gestures.delete(gestures.keys().next().value);
            }
            return entry;
        },
        clear() {
            gestures.clear();
        },
    };
}

// The input line's history: Enter runs the line and remembers it, the
// arrows walk up and down what was typed before, and an edit of a line
// brought back from the history makes it the line being typed.
function attachHistory(input, run) {
    const history = loadHistory();
    let back = 0;      // how far up the history the input is; 0 is the line being typed
    let draft = '';    // the line being typed, while the history is shown in its place
    input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
            const text = input.value;
            if (!text.trim()) return;
            if (history[history.length - 1] !== text) history.push(text);
            if (history.length > KEEP_HISTORY) history.splice(0, history.length - KEEP_HISTORY);
            saveHistory(history);
            back = 0;
            draft = '';
            input.value = '';
            run(text);
        } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            if (back === 0) draft = input.value;
            back = Math.max(0, Math.min(history.length, back + (e.key === 'ArrowUp' ? 1 : -1)));
            input.value = back ? history[history.length - back] : draft;
            input.setSelectionRange(input.value.length, input.value.length);
        }
    });
    input.addEventListener('input', () => { back = 0; });
}

export function createConsole(root, { runLine, onlyBox = () => 0 }) {
    const log = root.querySelector('.log');
    const filters = createFilters(log, root.querySelector('[name="errors"]'), root.querySelector('[name="box"]'));
    const lines = createLines(log, filters);
    const gestures = createGestures();

    function event({ text, json, gesture }) {
        const kind = kindOfEvent(text, json);
        const box = boxOfEvent(text, json, onlyBox);
        // An error or warning stays in sight, not folded into a gesture.
        const into = Number.isInteger(gesture) && gesture > 0 && kind === 'event' ? gestures.entryOf(gesture, box) : null;
        const className = kind === 'event' ? 'event' : `event ${kind}`;
        lines.add(className, text, { kind, box, into });
    }

    // The typed line's `data-done` says, once its answer shows, how it went:
    // "ok" or "refused".
    async function run(text) {
        const typed = lines.add('typed', `> ${text}`);
        let done = 'ok';
        try {
            const reply = await runLine(text);
            for (const line of replyLines(reply)) lines.add('reply', line);
        } catch (e) {
            lines.add('refused', e.message);
            done = 'refused';
        }
        lines.after(() => { typed.dataset.done = done; });
    }

    attachHistory(root.querySelector('input'), run);

    return {
        event,
        // The console of a new connection: the session's last lines, in order.
        replace(entries) {
            lines.clear();
            gestures.clear();
            for (const e of entries) event(e);
        },
        note(text) {
            lines.add('note', text);
        },
        run,
    };
}
