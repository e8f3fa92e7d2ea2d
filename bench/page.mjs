// The live page's speed in headless chromium: from a pointer event in the
// page to the paint it causes drawn on the box's canvas, and to the start
// of the frame that shows it, over drag events of a 1024 by 512 box with
// 24 sections; and the bytes the server sends per paint.
//
//   node bench/page.mjs [EVENTS]       (tools/bench.sh runs it; 1000 events unless given)
//
// One event at a time: the pointer moves, the page sends the drag, the
// server hands it to the box, which sends its outlets and paints; the
// paint comes back and the page draws it. The times are the page's own
// clock: the pointer event's timeStamp, the moment the replay of the paint
// returned, and the next animation frame after it.
import { boxPoint, cleanUp, launch, openPage, runScripts, serve, workDir } from '../tests/web/session.mjs';

const events = Number(process.argv[2] ?? 1000);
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

const dir = workDir({ 'bench.txt': setUp });
const column = handleColumn(dir);
const session = await serve(dir, ['bench.txt']);
const browser = await launch();
try {
    const { page, received } = await openPage(browser, session, { width: 1400, height: 1000 });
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
    const at = await boxPoint(page, 1, column, 200);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    const wait = (n) => page.waitForFunction((k) => {
        const p = window.benchRecord.paints;
        return p.length >= k && p[k - 1].frame !== null;
    }, n, { polling: 'raf' });
    // Warm up, then count.
    for (let i = 0; i < 20; ++i) await page.mouse.move(at.x + (i % 2 ? 3 : -3), at.y);
    await page.waitForTimeout(500);
    await page.evaluate(() => { window.benchRecord.counting = true; });
    const firstPaint = received.length;
    for (let i = 0; i < events; ++i) {
        // Back and forth over 80 pixels and up and down over 40, always somewhere new.
        const phase = i % 160, dx = phase < 80 ? phase : 160 - phase;
        await page.mouse.move(at.x - 40 + dx, at.y - 20 + (i % 40));
        await wait(i + 1);
    }
    await page.mouse.up();
    const r = await page.evaluate(() => window.benchRecord);
    if (r.moves.length !== events || r.paints.length !== events)
        throw new Error(`${r.moves.length} pointer events and ${r.paints.length} paints for ${events} moves`);
    const sorted = (f) => r.moves.map(f).sort((a, b) => a - b);
    const drawn = sorted((m, i) => r.paints[i].drawn - m.stamp);
    const shown = sorted((m, i) => r.paints[i].frame - m.stamp);
    const heard = sorted((m, i) => r.paints[i].drawn - m.heard);
    const own = sorted((m, i) => r.paints[i].drawn - r.paints[i].arrived);
    const bytes = received.slice(firstPaint).filter((m) => m.type === 'paint').map((m) => m.bytes).sort((a, b) => a - b);
    const ms = (v) => `${v.toFixed(2)} ms`;
    console.log(`page benchmark: ${events} drag events, 1024x512 box, 24 sections, headless chromium`);
    const line = (what, v) => console.log(`  ${what.padEnd(48)} p50 ${ms(quantile(v, 0.5))}  p95 ${ms(quantile(v, 0.95))}  max ${ms(v.at(-1))}`);
    line('pointer event -> its paint drawn on the canvas', drawn);
    line('pointer event -> the frame that shows it', shown);
    line('page hears the event -> its paint drawn', heard);
    line('its paint arrives -> drawn (the page\'s own part)', own);
    if (bytes.length)
        console.log(`  bytes per paint: median ${quantile(bytes, 0.5)}  min ${bytes[0]}  max ${bytes.at(-1)}  (${bytes.length} paints)`);
} finally {
    await browser.close();
    await session.stop();
    cleanUp(dir);
}
