// The patcher view: boxes drawn at a zoom, the pointer mapped back to the
// box's own pixels, cords between the boxes' ports, and the frequency
// markers labelled where the box draws them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
    boxPoint, canvasPixels, mouseScript, nextPaint, runScripts, sessions, settledEvents, typeLine, untilSent,
} from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

async function chooseZoom(page, value) {
    await page.locator('#zoom').selectOption(value);
    await page.waitForFunction((z) => document.querySelector('canvas[data-box="1"]').dataset.zoom === z, value);
}

test('a drag sends the box the same points at 1x and 2x, and the box does what the runner does', async (t) => {
    // The 3 kHz peak's handle in eq4's 256 by 128 box.
    const path = [[184, 50], [174, 42], [164, 34], [154, 25]];
    const gestures = [];
    for (const zoom of ['1', '2']) {
        const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
        await chooseZoom(page, zoom);
        const mark = (await settledEvents(page, 0)).length;
        sent.length = 0;
        const points = [];
        for (const [x, y] of path) points.push(await boxPoint(page, 1, x, y));
        await page.mouse.move(points[0].x, points[0].y);
        await page.mouse.down();
        for (const p of points.slice(1)) await page.mouse.move(p.x, p.y);
        await page.mouse.up();
        await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up');
        const gesture = mouseScript(sent);
        assert.deepEqual(gesture.filter((l) => !l.startsWith(':mouseenter')).map((l) => l.split(' ').slice(1, 3).join(' ')),
            ['184 50', '184 50', '174 42', '164 34', '154 25', '154 25'], `at ${zoom}x:\n${gesture.join('\n')}`);
        gestures.push(gesture);

        const setUp = runScripts(dir, ['eq4.txt']);
        const expected = runScripts(dir, ['eq4.txt'], gesture.join('\n') + '\n').slice(setUp.length);
        assert.ok(expected.some((l) => l.startsWith('out 1 float')), 'the drag moves the peak');
        assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected, `at ${zoom}x`);
    }
    assert.deepEqual(gestures[1], gestures[0]);
});

test('the zoom chosen is kept across a reload, and fitting the window draws a newcomer a large box', async (t) => {
    const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'], zoom: null });
    assert.equal(await page.locator('#zoom').inputValue(), 'fit');
    const fitted = await page.locator('canvas[data-box="1"]').evaluate((c) => [Number(c.dataset.zoom), c.clientWidth]);
    assert.ok(fitted[0] >= 2 && fitted[1] >= 512, `fit to a 1400 by 900 window: ${fitted}`);
    await chooseZoom(page, '4');
    await page.reload();
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]')?.dataset.painted);
    assert.equal(await page.locator('#zoom').inputValue(), '4');
    assert.equal(await page.locator('canvas[data-box="1"]').getAttribute('data-zoom'), '4');
});

test('a zoomed box is replayed at its scale: a canvas pixel to each screen pixel, lines sharp', async (t) => {
    // A fresh box draws a frequency marker down column 57 in the grid's
    // colour (0.627 of full, red 160) over its background (0.94, red 240).
    const cases = [{ zoom: '2', scale: 1 }, { zoom: '4', scale: 2 }, { zoom: '1', scale: 2 }];
    for (const { zoom, scale } of cases) {
        const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'], scale, zoom });
        const s = Number(zoom) * scale;
        const { width, height, pixels } = await canvasPixels(page, 1);
        assert.deepEqual([width, height], [256 * s, 128 * s], `${zoom}x at density ${scale}`);
        assert.deepEqual(await page.locator('canvas[data-box="1"]').evaluate((c) => [c.clientWidth, c.clientHeight]),
            [256 * Number(zoom), 128 * Number(zoom)]);
        const red = (x, y) => pixels[(y * width + x) * 4];
        const row = 20 * s;
        const columns = [57 * s - 2, 57 * s - 1, 57 * s, 58 * s - 1, 58 * s, 58 * s + 1];
        assert.deepEqual(columns.map((x) => red(x, row)), [240, 240, 160, 160, 240, 240], `${zoom}x at density ${scale}`);
    }
});

test('at 2x the corner asks for the size the pointer shows in the box\'s own pixels', async (t) => {
    const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'], zoom: '2' });
    const c = await page.locator('.box .corner').boundingBox();
    const x = c.x + c.width / 2, y = c.y + c.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 50, y + 25);
    await page.mouse.move(x + 100, y + 50);
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').clientWidth === 2 * 306);
    assert.equal(await page.locator('[data-attr="patching_rect"]').inputValue(), '0. 0. 306. 153.');
    assert.equal((await canvasPixels(page, 1)).width, 612);
});

// Box 1 feeds box 2's left inlet; box 2's second outlet feeds box 3's second inlet.
const patch = [':new tavlin~', ':new biquads~ 2', ':attr patching_rect 40 200 120 24',
    ':new biquads~ 2', ':attr patching_rect 300 260 120 24', ':connect 1 0 2 0', ':connect 2 1 3 1', ':box 1', ''].join('\n');

test('each cord runs from its outlet, under the box it leaves, to its inlet, over the box it enters', async (t) => {
    const { page } = await open(t, { files: { 'patch.txt': patch }, scripts: ['patch.txt'] });
    const cords = async () => page.$$eval('svg.cords line.cord', (lines) => lines.map((l) => {
        const svg = l.ownerSVGElement.getBoundingClientRect();
        const n = (a) => Number(l.getAttribute(a));
        const { from, outlet, to, inlet } = l.dataset;
        return { ends: `${from} ${outlet} ${to} ${inlet}`, x1: svg.x + n('x1'), y1: svg.y + n('y1'), x2: svg.x + n('x2'), y2: svg.y + n('y2') };
    }));
    // A box's ports stand on its footprint's edges: the caption's strip
    // over the canvas, the labels' strip (for a box that has labels) under
    // it, so that no cord runs through either to reach its port.
    const rect = (k) => page.locator(`canvas[data-box="${k}"]`).boundingBox();
    const footprint = (k) => page.locator('figure.box', { has: page.locator(`canvas[data-box="${k}"]`) }).boundingBox();
    for (const zoom of ['1', '2']) {
        await chooseZoom(page, zoom);
        const z = Number(zoom);
        const drawn = await cords();
        assert.deepEqual(drawn.map((c) => c.ends).sort(), ['1 0 2 0', '2 1 3 1']);
        for (const c of drawn) {
            const [from, outlet, to, inlet] = c.ends.split(' ').map(Number);
            const a = await rect(from), b = await rect(to), fa = await footprint(from), fb = await footprint(to);
            // Just below the footprint it leaves and just above the one it
            // enters (within the half pixel a canvas's size is rounded to),
            // at the left end for the left-most port, the right for the last.
            assert.ok(c.y1 >= fa.y + fa.height - 0.5 && c.y1 <= fa.y + fa.height + 3 * z, `${c.ends} at ${zoom}x leaves box ${from}'s foot`);
            assert.ok(c.y2 <= fb.y && c.y2 >= fb.y - 3 * z, `${c.ends} at ${zoom}x enters box ${to}'s head`);
            assert.ok(fb.y < b.y && fa.y + fa.height >= a.y + a.height, `${c.ends}: the footprints hold the canvases`);
            const side = (r, port) => (port === 0 ? c.x1 - r.x : r.x + r.width - c.x1);
            assert.ok(side(a, outlet) >= 0 && side(a, outlet) <= 8 * z, `${c.ends}: outlet ${outlet} of box ${from}`);
            const end = inlet === 0 ? c.x2 - b.x : b.x + b.width - c.x2;
            assert.ok(end >= 0 && end <= 8 * z, `${c.ends}: inlet ${inlet} of box ${to}`);
        }
    }
    // Cords go with a disconnect, and with the box at their other end.
    await typeLine(page, ':disconnect 1 0 2 0');
    await page.waitForFunction(() => document.querySelectorAll('svg.cords line.cord').length === 1);
    await typeLine(page, ':box 3');
    await typeLine(page, ':free');
    await page.waitForFunction(() => document.querySelectorAll('svg.cords line.cord').length === 0);
    assert.equal(await page.locator('svg.cords').getAttribute('aria-label'), 'no cords');
});

// Two equalisers side by side, level, each feeding a box 40 patcher pixels
// under it: less room than a caption and a row of labels take below 1x.
const tight = [':new tavlin~', ':attr patching_rect 20 40 360 180', ':new biquads~ 2', ':attr patching_rect 20 260 120 24',
    ':new tavlin~', ':attr patching_rect 420 40 300 160', ':new biquads~ 2', ':attr patching_rect 420 240 120 24',
    ':connect 1 0 2 0', ':connect 3 0 4 0', ':connect 3 6 2 1', ':box 1', ''].join('\n');
const tightRects = { 1: [20, 40], 2: [20, 260], 3: [420, 40], 4: [420, 240] };

test('captions, labels and cords keep clear of one another at any zoom, the boxes where their rectangles say', async (t) => {
    const { page } = await open(t, { files: { 'tight.txt': tight }, scripts: ['tight.txt'] });
    await page.setViewportSize({ width: 800, height: 900 });
    const scene = () => page.evaluate(() => {
        const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        const boxes = [...document.querySelectorAll('figure.box')].map((f) => ({
            k: Number(f.querySelector('canvas').dataset.box),
            canvas: box(f.querySelector('canvas').getBoundingClientRect()),
            caption: box(f.querySelector('figcaption').getBoundingClientRect()),
            labels: [...f.querySelectorAll('.marker:not(.crowded)')].map((m) => box(m.getBoundingClientRect())),
        }));
        const svg = document.querySelector('svg.cords').getBoundingClientRect();
        const cords = [...document.querySelectorAll('svg.cords line.cord')].map((l) => {
            const n = (a) => Number(l.getAttribute(a));
            return { to: Number(l.dataset.to), x1: svg.x + n('x1'), y1: svg.y + n('y1'), x2: svg.x + n('x2'), y2: svg.y + n('y2') };
        });
        return { zoom: Number(document.querySelector('canvas[data-box="1"]').dataset.zoom), boxes, cords };
    });
    const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // A cord crosses a rectangle where a point along it, a quarter pixel
    // apart, falls inside.
    const crosses = (c, r) => {
        const steps = Math.ceil(Math.hypot(c.x2 - c.x1, c.y2 - c.y1) * 4);
        for (let i = 0; i <= steps; ++i) {
            const x = c.x1 + (c.x2 - c.x1) * i / steps, y = c.y1 + (c.y2 - c.y1) * i / steps;
            if (x > r.left && x < r.right && y > r.top && y < r.bottom) return true;
        }
        return false;
    };
    for (const zoom of ['fit', '1', '2']) {
        await page.locator('#zoom').selectOption(zoom);
        if (zoom !== 'fit') await page.waitForFunction((z) => document.querySelector('canvas[data-box="1"]').dataset.zoom === z, zoom);
        await page.waitForFunction(() => document.querySelectorAll('.box .marker').length > 0);
        const { zoom: z, boxes, cords } = await scene();
        if (zoom === 'fit') assert.ok(z < 1, `fitting the 800 by 900 window draws the patch below 1x: ${z}`);
        assert.equal(cords.length, 3, `cords at ${zoom}`);
        for (const a of boxes) {
            for (const b of boxes) {
                if (a === b) continue;
                for (const label of a.labels) assert.ok(!meet(label, b.caption), `box ${a.k}'s label meets box ${b.k}'s caption at ${zoom}`);
                assert.ok(!meet(a.caption, b.canvas), `box ${a.k}'s caption meets box ${b.k}'s canvas at ${zoom}`);
            }
            for (const c of cords) assert.ok(!crosses(c, a.caption), `the cord into box ${c.to} crosses box ${a.k}'s caption at ${zoom}`);
        }
        // Across, the boxes stand as far apart as their rectangles scaled;
        // down, in the same order, the two equalisers level.
        const at = new Map(boxes.map((b) => [b.k, b.canvas]));
        for (const [k, [x]] of Object.entries(tightRects)) {
            assert.ok(Math.abs(at.get(Number(k)).left - at.get(1).left - (x - tightRects[1][0]) * z) <= 1, `box ${k} across at ${zoom}`);
        }
        assert.ok(Math.abs(at.get(3).top - at.get(1).top) <= 0.5, `the equalisers level at ${zoom}`);
        assert.ok(at.get(4).top < at.get(2).top && at.get(3).bottom < at.get(4).top, `the order down at ${zoom}`);
    }
});

test('a press or a drag on a box shows no focus ring, the keyboard\'s focus does', async (t) => {
    const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'] });
    const ring = () => page.evaluate(() => {
        const el = document.activeElement, style = getComputedStyle(el);
        return { on: el.dataset.box ?? el.id, ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
    });
    const p = await boxPoint(page, 1, 100, 60);
    const press = () => page.mouse.click(p.x, p.y);
    const drag = async () => {
        await page.mouse.move(p.x, p.y);
        await page.mouse.down();
        await page.mouse.move(p.x + 30, p.y + 10);
        await page.mouse.up();
    };
    // From the zoom control, Tab reaches the canvas.
    const byKeyboard = async () => {
        await page.locator('#zoom').focus();
        await page.keyboard.press('Tab');
    };
    // Each step follows the one before: a press after the keyboard's focus
    // takes the ring away, and the keyboard's brings it back.
    for (const [what, step, want] of [['a press', press, false], ['Tab', byKeyboard, true], ['a press after Tab', press, false],
        ['a drag', drag, false], ['Tab again', byKeyboard, true], ['a drag after Tab', drag, false]]) {
        await step();
        assert.deepEqual(await ring(), { on: '1', ring: want }, `after ${what}`);
    }
});

test('the current box is outlined, and only it', async (t) => {
    const { page } = await open(t, { files: { 'patch.txt': patch }, scripts: ['patch.txt'] });
    const outlined = () => page.$$eval('figure.box', (boxes) => boxes.filter((b) =>
        getComputedStyle(b.querySelector('.frame')).outlineWidth === '2px').map((b) => b.querySelector('canvas').dataset.box));
    assert.deepEqual(await outlined(), ['1']);
    await typeLine(page, ':box 3');
    await page.waitForFunction(() => document.querySelector('canvas[data-box="3"]').closest('.box').classList.contains('current'));
    assert.deepEqual(await outlined(), ['3']);
});

// The columns the box draws its frequency markers down: full-height lines
// in the grid's colour, within the box, from the runner's drawing, in the
// order it draws them (in full-spectrum mode each marker, then its mirror).
function markerColumns(dir, lines) {
    const drawn = runScripts(dir, ['eq4.txt'], [...lines, ':drawing', ''].join('\n'));
    const columns = [];
    for (const l of drawn) {
        const m = /^draw line (\S+) 0 (\S+) 128 color 0\.627 0\.627 0\.627 1$/.exec(l);
        if (m && m[1] === m[2] && Number(m[1]) >= 0 && Number(m[1]) < 256) columns.push(Number(m[1]));
    }
    return columns;
}

test('the marker frequencies are labelled under the box where the box draws them', async (t) => {
    const { page, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    // Each scene's lines go after the ones before; `full`: the box draws
    // every marker on both halves, the left one labelled negative.
    const scenes = [
        { lines: [], hz: [100, 1000, 10000] },
        { lines: [':attr logmarkers 50 200 2000 8000'], hz: [50, 200, 2000, 8000] },
        { lines: [':attr logfreq 0'], hz: [5512.5, 11025, 16537.5] },
        { lines: [':attr fullspect 1'], hz: [5512.5, 11025, 16537.5], full: true },
        { lines: [':attr logfreq 1'], hz: [50, 200, 2000, 8000], full: true },
    ];
    const done = [];
    for (const { lines, hz, full } of scenes) {
        for (const line of lines) await nextPaint(page, 1, () => typeLine(page, line));
        done.push(...lines);
        const columns = markerColumns(dir, done);
        const signed = full ? hz.flatMap((f) => [f, -f]) : hz;
        assert.equal(columns.length, signed.length, `the box draws ${signed.length} marker lines after ${done.join(', ')}`);
        // Left to right, as the labels stand.
        const want = signed.map((f, i) => ({ hz: f, column: columns[i] })).sort((a, b) => a.column - b.column);
        for (const zoom of ['1', '2']) {
            await chooseZoom(page, zoom);
            await page.waitForFunction((n) => document.querySelectorAll('.box .marker').length === n, want.length);
            const canvas = await page.locator('canvas[data-box="1"]').boundingBox();
            const labels = await page.$$eval('.box .marker', (els) => els.map((e) => {
                const r = e.getBoundingClientRect();
                return { hz: Number(e.dataset.hz), centre: r.x + r.width / 2, text: e.textContent,
                    shown: !e.classList.contains('crowded') };
            }));
            assert.deepEqual(labels.map((l) => l.hz), want.map((w) => w.hz));
            if (full) {
                // Labels too close to stand together go in pairs: the halves read alike.
                const shown = (sign) => labels.filter((l) => l.shown && Math.sign(l.hz) === sign).map((l) => Math.abs(l.hz)).sort((a, b) => a - b);
                assert.ok(shown(1).length > 0, `labels shown at ${zoom}x`);
                assert.deepEqual(shown(-1), shown(1), `the labels shown on the left and on the right at ${zoom}x`);
            }
            for (const [i, label] of labels.entries()) {
                // The box's line fills column c, from c to c + 1.
                const x = (label.centre - canvas.x) / Number(zoom);
                assert.ok(Math.abs(x - (want[i].column + 0.5)) <= 1,
                    `${label.text} at ${zoom}x stands at ${x.toFixed(2)}, the box draws it in column ${want[i].column}`);
                assert.equal(label.text.startsWith('\u2212'), label.hz < 0, `${label.text} for ${label.hz} Hz`);
            }
        }
    }
});

test('the box is named, and described by its sections and the inspector\'s section, as the runner lists them', async (t) => {
    const { page, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const canvas = page.locator('canvas[data-box="1"]');
    assert.equal(await canvas.getAttribute('aria-label'), 'box 1, tavlin~');
    // The section's type is the one eq4 gives it.
    for (const [line, type] of [[null, 'lowshelf'], [':attr edit_filter 2', 'peaknotch']]) {
        if (line) await typeLine(page, line);
        const listed = new Map(runScripts(dir, ['eq4.txt'], `${line ?? ''}\n:attrs\n`)
            .map((l) => /^attrs (\S+) .* = (\S+)/.exec(l)).filter(Boolean).map((m) => [m[1], Number(m[2])]));
        const want = `${listed.get('nfilters')} sections in use; section ${listed.get('edit_filter')}: ${type}, ` +
            `${listed.get('edit_freq')} Hz, amplitude ${listed.get('edit_amp')}, Q ${listed.get('edit_Q')}`;
        await page.waitForFunction((w) => {
            const c = document.querySelector('canvas[data-box="1"]');
            return document.getElementById(c.getAttribute('aria-describedby'))?.textContent === w;
        }, want);
    }
});
