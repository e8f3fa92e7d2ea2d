// The whole page for a person who reads it with low vision, a screen
// reader or the keyboard alone: every text legible against what lies
// behind it, every control named and reached by Tab with its focus shown,
// and the layout whole at the window sizes people use.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, openPage, sessions, typeLine } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });
// eq4 beside a second equaliser and a filter box, with eq4's top section
// lifted to +18 dB so that the loudness warning shows too.
const patch = [':new tavlin~', ':attr patching_rect 600 20 300 150', ':new biquads~ 2',
    ':attr patching_rect 600 240 120 24', ':connect 2 0 3 0', ':box 1', 'params 3 8000. 8. 1.', ''].join('\n');
const several = { files: { 'eq4.txt': eq4, 'patch.txt': patch }, scripts: ['eq4.txt', 'patch.txt'] };

const CONTROLS = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]';

// Every group of the page opened, a refusal in the files panel, the band
// table and the console, and a drag's group of lines, so that each kind of
// text is on show.
async function showEverything(page) {
    assert.equal(await typeLine(page, ':nosuchcommand'), 'refused');
    const at = await boxPoint(page, 1, 184, 50);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 10, at.y - 10, { steps: 2 });
    await page.mouse.up();
    await page.mouse.move(0, 0);
    await page.locator('#console details.group').first().waitFor({ state: 'attached' });
    await page.locator('#files [name="file"]').fill('../outside.json');
    await page.locator('#files [name="save"]').click();
    await page.locator('#files .status.refused').waitFor();
    await page.locator('#sound .loud:not([hidden])').waitFor();
    await page.locator('#band-0-freq').fill('lots');
    await page.locator('#band-0-freq').press('Enter');
    await page.locator('#band-0-freq-why:not(:empty)').waitFor();
    await page.$$eval('details', (all) => { for (const d of all) d.open = true; });
}

// In the page: what a reader would miss. Each finding names its element.
function audit([selector, controlSelector, expected = []]) {
    const where = (el) => {
        const name = el.id ? `#${el.id}` : el.getAttribute('name') ? `[name="${el.getAttribute('name')}"]` : '';
        const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
        const type = el.getAttribute('type') ? `[type="${el.getAttribute('type')}"]` : '';
        const text = (el.textContent || el.value || el.placeholder || '').trim().slice(0, 30);
        return `${el.tagName.toLowerCase()}${name}${type}${cls}${text ? ` "${text}"` : ''}`;
    };
    const seen = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 1 && r.height > 1 && getComputedStyle(el).visibility === 'visible';
    };
    const rgba = (text) => {
        const m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
        if (!m) throw new Error(`a colour not read: ${text}`);
        return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
    // What shows behind an element: its own background and its ancestors',
    // laid over each other from the first opaque one (the canvas is white).
    const behind = (el) => {
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
            const c = rgba(getComputedStyle(e).backgroundColor);
            if (c[3] > 0) layers.push(c);
            if (c[3] >= 1) break;
        }
        return layers.reduceRight((under, layer) => over(layer, under), [255, 255, 255]);
    };
    const fading = (el) => {
        let o = 1;
        for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
        return o;
    };
    const luminance = (rgb) => {
        const [r, g, b] = rgb.map((v) => {
            const c = v / 255;
            return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
        const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (hi + 0.05) / (lo + 0.05);
    };

    const root = document.querySelector(selector);
    const low = [];
    const texts = [...root.querySelectorAll('*')].filter((el) => seen(el) && (
        [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())
        || (el.matches('input, select, textarea') && !['checkbox', 'radio', 'range', 'color'].includes(el.type))));
    for (const el of texts) {
        const style = getComputedStyle(el);
        const back = behind(el);
        const ink = rgba(style.color);
        const colours = [['text', [...ink.slice(0, 3), ink[3] * fading(el)]]];
        if (el.placeholder && !el.value) {
            const p = rgba(getComputedStyle(el, '::placeholder').color);
            colours.push(['placeholder', [...p.slice(0, 3), p[3] * fading(el)]]);
        }
        for (const [what, colour] of colours) {
            const r = ratio(over(colour, back), back);
            if (r < 4.5) low.push(`${where(el)}: ${what} ${r.toFixed(2)}:1`);
        }
    }

    const named = (el) => {
        const ids = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
        if (ids.length) return ids.some((id) => document.getElementById(id)?.textContent.trim());
        if (el.getAttribute('aria-label')?.trim()) return true;
        if ([...(el.labels ?? [])].some((l) => l.textContent.trim())) return true;
        return el.matches('button, summary') && el.textContent.trim() !== '';
    };
    const controls = [...root.querySelectorAll(controlSelector)].filter((el) => el.type !== 'hidden');
    const unnamed = controls.filter((el) => !named(el)).map(where);
    // A name on a plain div or span, without a role, is one no reader reads.
    const idle = [...root.querySelectorAll('div[aria-label], span[aria-label], p[aria-label], div[aria-labelledby], span[aria-labelledby]')]
        .filter((el) => !el.getAttribute('role')).map(where);
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    const repeated = ids.filter((id, i) => ids.indexOf(id) !== i);
    // A reader moving by landmarks finds every text in one.
    const landmark = 'header, main, aside, nav, footer, dialog, section[aria-label], section[aria-labelledby]';
    const stray = texts.filter((el) => !el.closest(landmark)).map(where);
    // The kinds of text the test put on show, of which none was looked at.
    const unseen = expected.filter((s) => !texts.some((el) => el.matches(s)));
    return { low, unnamed, idle, stray, repeated, unseen, counted: { texts: texts.length, controls: controls.length } };
}

test('every text reads at 4.5:1 against its background and stands in a landmark, every control has a name, ids are unique', async (t) => {
    const { page } = await open(t, several);
    await showEverything(page);
    const shown = ['#files .status.refused', '#console .log .refused', '#console .group summary', '#sound .loud',
        '#inspector .attr.disabled label', '#inspector .attr .silent', '#bands caption', '#bands .why', '.box .marker', '#console input'];
    const found = await page.evaluate(audit, ['body', CONTROLS, shown]);
    assert.deepEqual(found.unseen, [], 'texts on show but not looked at');
    assert.deepEqual(found.low, [], 'texts below 4.5:1');
    assert.deepEqual(found.unnamed, [], 'controls without a name');
    assert.deepEqual(found.idle, [], 'names on elements without a role');
    assert.deepEqual(found.stray, [], 'texts outside every landmark');
    assert.deepEqual(found.repeated, [], 'ids used twice');

    // The question the Open button asks, over a page that has boxes.
    await page.locator('#files [name="file"]').fill('patch.json');
    await page.locator('#files [name="open"]').click();
    await page.locator('#file-question[open]').waitFor();
    const asked = await page.evaluate(audit, ['#file-question', CONTROLS]);
    assert.ok(asked.counted.controls >= 2, 'the question offers its choices');
    assert.deepEqual([...asked.low, ...asked.unnamed, ...asked.idle], []);
});

// Installs in the page where the keyboard stands, named as a path from
// the body, with whether it shows an outline or a shadow there.
function installFocusPath() {
    window.pathOf = (el) => {
        const path = [];
        for (let e = el; e && e !== document.body; e = e.parentElement)
            path.unshift(`${e.tagName.toLowerCase()}:${[...e.parentElement.children].indexOf(e)}`);
        return path.join('/');
    };
    window.focusPath = () => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const style = getComputedStyle(el);
        const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
        return { path: window.pathOf(el), ring };
    };
}

test('Tab reaches every control, and each shows where the focus is', async (t) => {
    const { page } = await open(t, several);
    await showEverything(page);
    await page.evaluate(installFocusPath);
    const wanted = await page.$$eval(CONTROLS, (all) => {
        const shown = all.filter((el) => el.type !== 'hidden' && !el.disabled && el.getClientRects().length > 0
            && getComputedStyle(el).visibility === 'visible' && !el.closest('[inert], dialog:not([open])'));
        return {
            reachable: shown.filter((el) => el.tabIndex >= 0).map(window.pathOf),
            // Taken out of the Tab order: each needs another keyboard path.
            skipped: shown.filter((el) => el.tabIndex < 0).map((el) => el.outerHTML.slice(0, 80)),
        };
    });
    assert.deepEqual(wanted.skipped, []);
    await page.evaluate(() => document.activeElement?.blur());
    const reached = new Map();
    let last = null;
    for (let i = 0; i < wanted.reachable.length * 2 + 10; ++i) {
        await page.keyboard.press('Tab');
        // A box hears its keys first and hands Tab back after it answers.
        await page.waitForFunction((before) => window.focusPath()?.path !== before, last, { timeout: 1000 })
            .catch(() => {});
        const at = await page.evaluate(() => window.focusPath());
        if (!at) continue;
        if (at.path === last) {
            // A box's canvas takes Tab for its next section; Escape hands
            // the focus back, and Tab then goes on from the canvas.
            assert.ok(at.path.endsWith('canvas:0'), `the focus stays on ${at.path} after Tab`);
            await page.keyboard.press('Escape');
            await page.waitForFunction(() => !document.activeElement?.matches('canvas'));
            continue;
        }
        if (reached.has(at.path)) break;  // round once
        reached.set(at.path, at.ring);
        last = at.path;
    }
    const missed = wanted.reachable.filter((p) => !reached.has(p));
    assert.deepEqual(missed, [], 'controls Tab does not reach');
    const ringless = [...reached].filter(([, ring]) => !ring).map(([p]) => p);
    assert.deepEqual(ringless, [], 'controls focused without a visible indicator');
});

// The window sizes a sound engineer meets, each at one and two device
// pixels to the CSS pixel.
const windows = [[1280, 800], [1920, 1080], [800, 900]].flatMap(([width, height]) =>
    [1, 2].map((scale) => ({ width, height, scale })));

test('at every window size the inspector\'s labels and values are whole and nothing spills out of its panel', async (t) => {
    const { session, browser } = await open(t, several);
    for (const size of windows) {
        const { page, context } = await openPage(browser, session, { ...size, zoom: 'fit' });
        try {
            await page.$$eval('#inspector details', (all) => { for (const d of all) d.open = true; });
            const found = await page.evaluate(() => {
                const labels = [...document.querySelectorAll('#inspector .attr label')];
                const cut = labels.filter((l) => {
                    const range = document.createRange();
                    range.selectNodeContents(l);
                    const text = range.getBoundingClientRect(), box = l.getBoundingClientRect();
                    return l.scrollWidth > l.clientWidth || l.scrollHeight > l.clientHeight
                        || getComputedStyle(l).textOverflow === 'ellipsis'
                        || text.right > box.right + 0.5 || text.bottom > box.bottom + 0.5;
                }).map((l) => l.textContent);
                // A list's field shows its whole value, as the box sets it.
                const values = [...document.querySelectorAll('#inspector input[type="text"]')]
                    .filter((f) => f.scrollWidth > f.clientWidth).map((f) => `${f.dataset.attr} = ${f.value}`);
                // Panels that scroll do so downwards only; the page itself not at all.
                const wide = ['#inspector', '#bands', 'header', '#sound', '#console .log', 'html']
                    .filter((s) => { const e = document.querySelector(s); return e.scrollWidth > e.clientWidth; });
                const tall = document.documentElement.scrollHeight > document.documentElement.clientHeight;
                const offScreen = [...document.querySelectorAll('header :is(input, select, button), #sound :is(input, select, button), #ab button, #patcher .view select')]
                    .filter((e) => e.getBoundingClientRect().right > innerWidth).map((e) => e.name || e.id);
                return { labels: labels.map((l) => l.textContent), cut, values, wide, tall, offScreen };
            });
            const at = `${size.width}x${size.height} at ${size.scale}x`;
            assert.ok(found.labels.includes('Constrains Minimum Frequency'), `${at}: the inspector lists the box`);
            assert.deepEqual(found.cut, [], `${at}: labels cut`);
            assert.deepEqual(found.values, [], `${at}: values cut`);
            assert.deepEqual(found.wide, [], `${at}: panels wider than their room`);
            assert.equal(found.tall, false, `${at}: the page scrolls`);
            assert.deepEqual(found.offScreen, [], `${at}: controls off screen`);
        } finally {
            await context.close();
        }
    }
});
