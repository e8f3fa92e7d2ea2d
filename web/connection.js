// The page's one WebSocket to the session. It says `hello` on every
// (re)connection, so the server answers with the whole state; it comes back
// by itself when the connection is lost; and it matches each reply to its
// request by `id`.

export function connect({ onMessage, onStatus }) {
    const token = new URLSearchParams(location.search).get('token');
    const address = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws` +
        (token ? `?token=${encodeURIComponent(token)}` : '');
    const waiting = new Map();  // id -> { resolve, reject }
    let socket = null, nextId = 1, retry = 250;

    function open() {
        socket = new WebSocket(address);
        socket.onopen = () => {
            retry = 250;
            onStatus('connected');
            // Events that wait together come as one message: a drag sends over a hundred.
            socket.send(JSON.stringify({ type: 'hello', batch: true }));
        };
        socket.onmessage = (e) => {
            const arrived = performance.now();
            let message;
            try {
                message = JSON.parse(e.data);
            } catch {
                return;
            }
            if (!message || typeof message !== 'object') return;
            if ((message.type === 'reply' || message.type === 'error') && waiting.has(message.id)) {
                const w = waiting.get(message.id);
                waiting.delete(message.id);
                if (message.type === 'reply') w.resolve(message);
                else w.reject(new Error(message.message));
                return;
            }
            // Its size as it travelled and when it came, for whoever measures paints.
            onMessage(message, e.data.length, arrived);
        };
        socket.onclose = () => {
            for (const w of waiting.values()) w.reject(new Error('the connection was lost'));
            waiting.clear();
            onStatus('disconnected');
            setTimeout(open, retry);
            retry = Math.min(retry * 2, 4000);
        };
    }
    open();

    return {
        // Sends a message that needs no answer; false when there is no connection.
        send(message) {
            if (socket.readyState !== WebSocket.OPEN) return false;
            socket.send(JSON.stringify(message));
            return true;
        },
        // Sends a message and resolves with its reply, or rejects with the error's message.
        request(message) {
            return new Promise((resolve, reject) => {
                if (socket.readyState !== WebSocket.OPEN) {
                    reject(new Error('not connected'));
                    return;
                }
                const id = nextId++;
                waiting.set(id, { resolve, reject });
                socket.send(JSON.stringify({ ...message, id }));
            });
        },
    };
}
