// What the page's tests share: a served session of `tavlin-run` in a
// directory of its own, Debian's chromium driven by playwright-core, and
// the runner itself for the same scripts, to compare with.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const runner = process.env.TAVLIN_RUN ? resolve(process.env.TAVLIN_RUN) : join(root, 'build/run/tavlin-run');

// The browser found on PATH, as Debian installs it, unless CHROMIUM names another.
export function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const dir of (process.env.PATH ?? '').split(':')) {
        const p = join(dir || '.', 'chromium');
        if (existsSync(p)) return p;
    }
    return '/usr/bin/chromium';
}

export function launch(options = {}) {
    return chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        // The machine has no network: keep the browser from looking for one.
        args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--no-first-run', '--disable-quic', '--disable-gpu'],
        ...options,
    });
}

// A directory for one session, with the scripts written into it by name.
export function workDir(files = {}) {
    const dir = mkdtempSync(join(tmpdir(), 'tavlin-web-'));
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    return dir;
}

// The runner's output for these scripts, run in `dir`: one string a line.
export function runScripts(dir, scripts, input = '') {
    const r = spawnSync(runner, [...scripts, ...(input ? ['-'] : [])], { cwd: dir, input, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`tavlin-run ${scripts.join(' ')} exited ${r.status}: ${r.stderr}`);
    return r.stdout.split('\n').filter((l) => l !== '');
}

// `tavlin-run --serve` on a free port after the scripts; resolves when it
// prints its address.
export function serve(dir, scripts = [], extra = []) {
    return new Promise((resolvePromise, reject) => {
        const child = spawn(runner, [...extra, '--serve=0', ...scripts], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
        let seen = '', done = false;
        const look = (chunk) => {
            seen += chunk;
            const m = /serving the session at (http:\/\/(\S+?)\/\?token=([0-9a-f]+))/.exec(seen);
            if (m && !done) {
                done = true;
                resolvePromise({
                    url: m[1], host: m[2], token: m[3], child, dir,
                    output: () => seen,
                    stop: () => stopChild(child),
                });
            }
        };
        child.stdout.setEncoding('utf8');
        child.stderr.setEncoding('utf8');
        child.stdout.on('data', look);
        child.stderr.on('data', look);
        child.on('exit', (code) => {
            if (!done) reject(new Error(`tavlin-run --serve exited ${code} before serving:\n${seen}`));
        });
    });
}

function stopChild(child) {
    return new Promise((resolvePromise) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolvePromise(child.exitCode);
        child.once('exit', (code, signal) => resolvePromise(code ?? signal));
        child.kill('SIGINT');
    });
}

// A page on the session, once it has drawn every box it was told of. The
// page starts at the `zoom` given (1 unless said; null leaves the page's
// own choice, which it keeps across reloads), so that a box's pixels are
// the page's where a test does not say otherwise.
export async function openPage(browser, session, { width = 1400, height = 900, scale = 1, zoom = '1' } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
    if (zoom !== null) await context.addInitScript((z) => localStorage.setItem('tavlin-zoom', z), String(zoom));
    const page = await context.newPage();
    const sent = [];      // every message the page sent on its WebSocket, decoded
    const received = [];  // the type and size in bytes of every message it received, and a paint's mapping
    page.on('websocket', (ws) => {
        ws.on('framesent', (f) => {
            try {
                sent.push(JSON.parse(f.payload));
            } catch {
                sent.push(f.payload);
            }
        });
        ws.on('framereceived', (f) => {
            let type = null, mapping;
            try {
                const m = JSON.parse(f.payload);
                type = m.type;
                if (type === 'paint') mapping = m.mapping;
            } catch {
                // not a message of the protocol
            }
            received.push({ type, bytes: Buffer.byteLength(f.payload), mapping });
        });
    });
    await page.goto(session.url);
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await page.waitForFunction(() => {
        const canvases = [...document.querySelectorAll('canvas[data-box]')];
        return canvases.length > 0 && canvases.every((c) => c.dataset.painted);
    });
    return { page, context, sent, received };
}

// The text of every console event, in order.
export function eventLines(page) {
    return page.$$eval('#console .event', (els) => els.map((e) => e.textContent));
}

// Waits until the console holds at least `count` events, then a little
// longer to see that no more come.
export async function settledEvents(page, count, quiet = 300) {
    await page.waitForFunction((n) => document.querySelectorAll('#console .event').length >= n, count);
    let lines = await eventLines(page);
    for (;;) {
        await page.waitForTimeout(quiet);
        const now = await eventLines(page);
        if (now.length === lines.length) return now;
        lines = now;
    }
}

// The point of the viewport over pixel (x, y) of box K's canvas, at the
// zoom it is drawn at.
export async function boxPoint(page, k, x, y) {
    const canvas = page.locator(`canvas[data-box="${k}"]`);
    const r = await canvas.boundingBox();
    const zoom = Number(await canvas.getAttribute('data-zoom')) || 1;
    return { x: r.x + x * zoom, y: r.y + y * zoom };
}

export function cleanUp(dir) {
    rmSync(dir, { recursive: true, force: true });
}

// One browser for a test file, and for each test a session in a fresh
// directory holding `files`, served after running `scripts`, with a page
// open on it; everything is closed when the test ends.
export function sessions(hooks) {
    let browser = null;
    hooks.before(async () => { browser = await launch(); });
    hooks.after(async () => { await browser?.close(); });
    return async (t, { files = {}, scripts = [], pages = 1, scale = 1, zoom = '1' } = {}) => {
        const dir = workDir(files);
        const session = await serve(dir, scripts);
        const opened = [];
        t.after(async () => {
            for (const o of opened) await o.context.close();
            const code = await session.stop();
            cleanUp(dir);
            // Interrupted, the server ends cleanly: a crash, or a sanitizer's
            // finding, shows in its status.
            assert.equal(code, 0, `tavlin-run --serve ended with ${code}:\n${session.output().slice(-4000)}`);
        });
        for (let i = 0; i < pages; ++i) opened.push(await openPage(browser, session, { scale, zoom }));
        return { dir, session, browser, pages: opened, ...opened[0] };
    };
}

// Waits until a message the page sent passes `test` (the record of what
// went out comes a little after the page sends it).
export async function untilSent(sent, test, timeout = 5000) {
    for (const end = Date.now() + timeout; !sent.some(test);) {
        if (Date.now() > end) throw new Error('the page did not send the message waited for');
        await new Promise((r) => setTimeout(r, 20));
    }
}

// The mouse messages among those a page sent, as runner script lines.
export function mouseScript(sent) {
    return sent.filter((m) => m && m.type === 'mouse').map((m) =>
        m.event === 'leave' ? ':mouseleave' : `:mouse${m.event} ${m.x} ${m.y}${m.mods ? ` ${m.mods}` : ''}`);
}

// The mouse, wheel and key messages among those a page sent, in order, as
// the runner's script lines for the same host calls.
export function inputScript(sent) {
    const mods = (m) => (m.mods ? ` ${m.mods}` : '');
    return sent.filter((m) => m && ['mouse', 'wheel', 'key'].includes(m.type)).map((m) =>
        m.type === 'wheel' ? `:mousewheel ${m.x} ${m.y} ${m.dx} ${m.dy}${mods(m)}`
            : m.type === 'key' ? `:key ${m.key}${mods(m)}`
                : m.event === 'leave' ? ':mouseleave' : `:mouse${m.event} ${m.x} ${m.y}${mods(m)}`);
}

// Runs a line in the page's console and waits for its answer to show:
// "ok", or "refused" with the reason after it.
export async function typeLine(page, text) {
    const before = await page.locator('#console .typed').count();
    await page.locator('#console input').fill(text);
    await page.locator('#console input').press('Enter');
    const typed = page.locator('#console .typed').nth(before);
    await typed.and(page.locator('[data-done]')).waitFor();
    return typed.getAttribute('data-done');
}

// The pixels of box K's canvas as straight RGBA bytes, with its size in canvas pixels.
export function canvasPixels(page, k) {
    return page.$eval(`canvas[data-box="${k}"]`, (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
        return { width: d.width, height: d.height, pixels: Array.from(d.data) };
    });
}

// Waits for box K to draw a paint newer than the one it showed before `action`.
export async function nextPaint(page, k, action) {
    const canvas = page.locator(`canvas[data-box="${k}"]`);
    const before = Number(await canvas.getAttribute('data-painted'));
    await action();
    await page.waitForFunction(([k, n]) => Number(document.querySelector(`canvas[data-box="${k}"]`).dataset.painted) > n,
        [k, before]);
}
