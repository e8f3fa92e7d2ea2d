// The live page's speed in headless chromium, with the sound off and with
// pink noise playing, side by side in one run: from a pointer event in the
// page to the paint it causes drawn on the box's canvas, and to the start
// of the frame that shows it, over drag events of a 1024 by 512 box with
// 24 sections; the share of a fast pointer's moves that reach the host;
// and the bytes the server sends per paint.
//
//   node bench/page.mjs [EVENTS] [DENSITY]   (tools/bench.sh runs it; 1000 events a condition, density 2, unless given)
//
// Paint times, one event at a time: the pointer moves, the page sends the
// drag, the server hands it to the box, which sends its outlets and
// paints; the paint comes back and the page draws it. The times are the
// page's own clock: the pointer event's timeStamp, the moment the replay
// of the paint returned, and the next animation frame after it. The
// events go in blocks, silent and playing in turn, so that both see the
// same machine.
//
// Delivery: the pointer moves every 2 ms (a 500 Hz mouse) without waiting
// for the page, and the mouse messages the page sent are counted against
// the moves made. The server hands every one to the box (docs/protocol.md).
import { boxPoint, cleanUp, launch, openPage, runScripts, serve, workDir } from '../tests/web/session.mjs';

const events = Number(process.argv[2] ?? 1000);
const density = Number(process.argv[3] ?? 2);
const BLOCK = 100;        // drag events between switching the sound
const FLOOD = 1000;       // moves of the fast pointer, per condition
const FLOOD_GAP_MS = 2;
const setUp = [':size 1024 512', ':attr nfilters 24', 'whichfilt 10', 'peaknotch', 'params 10 1000. 2. 2.', ''].join('\n');

// The column of section 10's handle, where the box shows the hand: the
// runner hovers each column in turn and says which.
function handleColumn(dir) {
    const probe = [];
    for (let x = 0; x < 1024; x += 2) probe.push(`:mousemove ${x} 200`, ':assist in 0');
    const lines = runScripts(dir, ['bench.txt'], `:trace on\n${probe.join('\n')}\n`);
    const hits = [];
    let x = 0;
    for (const line of lines) {
        if (line.startsWith('assist')) x += 2;
        else if (line === 'cursor 10') hits.push(x);
    }
    // The handle the 1 kHz peak draws is the one near the middle of the plot.
    hits.sort((a, b) => Math.abs(a - 512) - Math.abs(b - 512));
    if (!hits.length) throw new Error('no handle found');
    return hits[0];
}

function quantile(sorted, q) {
    const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
    return sorted[i];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const dir = workDir({ 'bench.txt': setUp });
const column = handleColumn(dir);
const session = await serve(dir, ['bench.txt']);
// Sound may start without a press: the bench presses Play from a script.
const browser = await launch({ args: ['--autoplay-policy=no-user-gesture-required'] });
try {
    const { page, sent, received } = await openPage(browser, session, { width: 1400, height: 1000, scale: density });
    await page.evaluate(() => {
        const canvas = document.querySelector('canvas[data-box="1"]');
        const record = (window.benchRecord = { counting: false, moves: [], paints: [] });
        // Capturing on the window, this hears the event before the page does.
        window.addEventListener('onpointerrawupdate' in window ? 'pointerrawupdate' : 'pointermove', (e) => {
            if (record.counting) record.moves.push({ stamp: e.timeStamp, heard: performance.now() });
        }, { capture: true });
        canvas.addEventListener('tavlin-paint', (e) => {
            if (!record.counting) return;
            const paint = { arrived: e.detail.arrived, drawn: e.detail.drawn, frame: null };
            record.paints.push(paint);
            requestAnimationFrame((t) => { paint.frame = t; });
        });
    });
    const playing = () => page.$eval('#sound', (el) => el.dataset.playing === '1');
    async function sound(on) {
        if ((await playing()) === on) return;
        await page.evaluate(() => document.querySelector('#sound button[name=play]').click());
        await page.waitForFunction((want) => (document.querySelector('#sound').dataset.playing === '1') === want, on);
        // Let the boxes' lists and the first analyser frames come and go.
        await sleep(500);
    }

    const at = await boxPoint(page, 1, column, 200);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    // Back and forth over 80 pixels and up and down over 40, always somewhere new.
    const position = (i) => {
        const phase = i % 160, dx = phase < 80 ? phase : 160 - phase;
        return { x: at.x - 40 + dx, y: at.y - 20 + (i % 40) };
    };
    const wait = (n) => page.waitForFunction((k) => {
        const p = window.benchRecord.paints;
        return p.length >= k && p[k - 1].frame !== null;
    }, n, { polling: 'raf' });
    // Warm up, then count.
    for (let i = 0; i < 20; ++i) await page.mouse.move(at.x + (i % 2 ? 3 : -3), at.y);
    await sleep(500);

    // One block of drag events, one at a time, each waiting for its frame.
    async function block(n, step) {
        await page.evaluate(() => Object.assign(window.benchRecord, { counting: true, moves: [], paints: [] }));
        const firstPaint = received.length;
        for (let i = 0; i < n; ++i) {
            const p = position(step + i);
            await page.mouse.move(p.x, p.y);
            await wait(i + 1);
        }
        const r = await page.evaluate(() => {
            window.benchRecord.counting = false;
            return window.benchRecord;
        });
        if (r.moves.length !== n || r.paints.length !== n)
            throw new Error(`${r.moves.length} pointer events and ${r.paints.length} paints for ${n} moves`);
        const bytes = received.slice(firstPaint).filter((m) => m.type === 'paint').map((m) => m.bytes);
        return r.moves.map((m, i) => ({
            drawn: r.paints[i].drawn - m.stamp,
            shown: r.paints[i].frame - m.stamp,
            heard: r.paints[i].drawn - m.heard,
            own: r.paints[i].drawn - r.paints[i].arrived,
        })).map((t, i) => ({ ...t, bytes: bytes[i] }));
    }

    // A fast pointer: FLOOD moves FLOOD_GAP_MS apart, not waiting for the
    // page; then the drags the page sent for them.
    async function flood(step) {
        const before = sent.length;
        const moves = [];
        const start = performance.now();
        for (let i = 0; i < FLOOD; ++i) {
            const p = position(step + i);
            moves.push(page.mouse.move(p.x, p.y));
            const due = start + (i + 1) * FLOOD_GAP_MS;
            while (performance.now() < due) await sleep(Math.max(0, due - performance.now() - 1));
        }
        await Promise.all(moves);
        // The last of them may still be on their way out of the page.
        let count = -1;
        for (let settled = 0; settled < 5; ++settled) {
            await sleep(100);
            const now = sent.slice(before).filter((m) => m && m.type === 'mouse' && m.event === 'drag').length;
            if (now !== count) settled = 0;
            count = now;
        }
        return count;
    }

    const runs = { silent: [], playing: [] };
    const reached = { silent: 0, playing: 0 };
    let step = 0;
    for (let done = 0; done < events; done += BLOCK) {
        const n = Math.min(BLOCK, events - done);
        for (const on of [false, true]) {
            await sound(on);
            runs[on ? 'playing' : 'silent'].push(...await block(n, step));
            step += n;
        }
    }
    for (const on of [false, true]) {
        await sound(on);
        reached[on ? 'playing' : 'silent'] = await flood(step);
        step += FLOOD;
    }
    await sound(false);
    await page.mouse.up();

    const ms = (v) => `${v.toFixed(2)} ms`.padStart(9);
    console.log(`page benchmark: ${events} drag events a condition, 1024x512 box, 24 sections, density ${density}, headless chromium`);
    for (const [name, times] of Object.entries(runs)) {
        console.log(name === 'silent' ? ' sound off:' : ' pink noise playing:');
        const line = (what, key) => {
            const v = times.map((t) => t[key]).sort((a, b) => a - b);
            console.log(`  ${what.padEnd(48)} p50 ${ms(quantile(v, 0.5))}  p95 ${ms(quantile(v, 0.95))}  max ${ms(v.at(-1))}`);
        };
        line('pointer event -> its paint drawn on the canvas', 'drawn');
        line('pointer event -> the frame that shows it', 'shown');
        line('page hears the event -> its paint drawn', 'heard');
        line('its paint arrives -> drawn (the page\'s own part)', 'own');
        const bytes = times.map((t) => t.bytes).filter((b) => b > 0).sort((a, b) => a - b);
        if (bytes.length)
            console.log(`  bytes per paint: median ${quantile(bytes, 0.5)}  min ${bytes[0]}  max ${bytes.at(-1)}  (${bytes.length} paints)`);
        const got = reached[name];
        console.log(`  a ${1000 / FLOOD_GAP_MS} Hz pointer's moves sent to the host: ${got} of ${FLOOD} (${(100 * got / FLOOD).toFixed(1)} %)`);
    }
} finally {
    await browser.close();
    await session.stop();
    cleanUp(dir);
}
