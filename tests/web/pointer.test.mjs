// The real pointer: what a gesture in the page sends the box, and what the
// box makes of it, against the runner given the same gesture as a script.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
    boxPoint, canvasPixels, eventLines, mouseScript, nextPaint, runScripts, sessions, settledEvents, typeLine, untilSent,
} from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// In eq4's 256 by 128 box the 3 kHz peak's handle spans columns 173 to 195
// (the hand shows there) and no other handle comes near it.
const PEAK = { x: 184, y: 50 };

test('a drag of a handle sends what the runner prints for the same gesture', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const at = (x, y) => boxPoint(page, 1, x, y);
    const start = await at(PEAK.x, PEAK.y), end = await at(PEAK.x - 30, PEAK.y - 25);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(end.x, end.y, { steps: 6 });
    await page.keyboard.down('Shift');
    await page.mouse.move(end.x + 4, end.y + 2);
    await page.keyboard.up('Shift');
    await page.mouse.up();
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up');

    const gesture = mouseScript(sent);
    const kinds = gesture.map((l) => l.split(' ')[0]);
    assert.deepEqual(kinds.slice(0, 3), [':mouseenter', ':mousemove', ':mousedown']);
    assert.equal(kinds.at(-1), ':mouseup');
    assert.ok(kinds.slice(3, -1).every((k) => k === ':mousedrag') && kinds.length >= 3 + 7 + 1, gesture.join('\n'));
    const drags = sent.filter((m) => m.type === 'mouse' && m.event === 'drag');
    assert.deepEqual([drags.at(-2).x, drags.at(-2).y], [PEAK.x - 30, PEAK.y - 25]);
    assert.equal(drags.at(-1).mods, 2, 'shift is the host\'s bit 2');

    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], gesture.join('\n') + '\n').slice(setUp.length);
    assert.ok(expected.filter((l) => l.startsWith('out 1 float')).length >= 7, 'every drag event moves the peak');
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);
});

test('hovering a handle shows its readout and the hand; leaving it, neither', async (t) => {
    const { page } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const canvas = page.locator('canvas[data-box="1"]');
    // The readout's frequency label starts 8 pixels in along the top.
    const inkInReadout = async () => {
        const { width, pixels } = await canvasPixels(page, 1);
        let dark = 0;
        for (let y = 2; y < 12; ++y)
            for (let x = 8; x < 50; ++x) if (pixels[(y * width + x) * 4] < 100) ++dark;
        return dark;
    };
    assert.equal(await inkInReadout(), 0);
    assert.equal(await canvas.evaluate((c) => c.style.cursor), 'default');

    const over = await boxPoint(page, 1, PEAK.x, PEAK.y);
    await nextPaint(page, 1, () => page.mouse.move(over.x, over.y));
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').style.cursor === 'pointer');
    assert.ok(await inkInReadout() > 20, 'the readout is drawn');

    const away = await boxPoint(page, 1, 150, PEAK.y);
    await nextPaint(page, 1, () => page.mouse.move(away.x, away.y));
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').style.cursor === 'default');
    assert.equal(await inkInReadout(), 0);
});

// Two peaks whose handles overlap at column 150, in different groups: a
// press there makes section 1 current (it is in front); a double-click
// reaches section 2 behind it. `freq 500.` then shows which is current.
const overlapping = [':attr nfilters 3', 'whichfilt 1', 'peaknotch', 'params 1 1000. 2. 1.',
    'whichfilt 2', 'peaknotch', 'params 2 1050. 0.5 1.', 'whichfilt 0', ''].join('\n');

function currentAfter(lines) {
    const i = lines.lastIndexOf('out 1 float 500.');
    assert.ok(i > 0, lines.join('\n'));
    return lines[i - 4];
}

test('a double-click reaches the handle behind, as in the runner; two slow presses do not', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'overlap.txt': overlapping }, scripts: ['overlap.txt'] });
    const at = await boxPoint(page, 1, 150, 60);
    const mark = (await settledEvents(page, 0)).length;
    const presses = (n) => untilSent(sent, () => sent.filter((m) => m.type === 'mouse' && m.event === 'up').length === n);
    // What the page sends for each step, cut where the runner's virtual
    // clock must move on as the wall clock did.
    const steps = [];
    const step = async (action, then = []) => {
        const from = sent.length;
        await action();
        steps.push(...mouseScript(sent.slice(from)), ...then);
    };
    sent.length = 0;
    await step(async () => { await page.mouse.click(at.x, at.y); await presses(1); }, [':wait 600']);
    await page.waitForTimeout(600);
    await step(async () => { await page.mouse.click(at.x, at.y); await presses(2); }, ['freq 500.', ':wait 600']);
    await typeLine(page, 'freq 500.');
    const slow = (await eventLines(page)).slice(mark);
    assert.equal(currentAfter(slow), 'out 6 int 1', 'presses 600 ms apart keep the front handle');

    await page.waitForTimeout(600);
    await step(async () => { await page.mouse.dblclick(at.x, at.y); await presses(4); }, ['freq 500.']);
    await typeLine(page, 'freq 500.');
    assert.equal(steps.filter((l) => l.startsWith(':mousedown')).length, 4);
    const setUp = runScripts(dir, ['overlap.txt']);
    const expected = runScripts(dir, ['overlap.txt'], steps.join('\n') + '\n').slice(setUp.length);
    const lines = (await settledEvents(page, mark + expected.length)).slice(mark);
    assert.deepEqual(lines, expected);
    assert.equal(currentAfter(lines), 'out 6 int 2', 'the double-click reached the handle behind');
});

test('the corner handle resizes the box through its size limit', async (t) => {
    const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'] });
    const canvas = page.locator('canvas[data-box="1"]');
    const corner = page.locator('.box .corner');
    const drag = async (dx, dy) => {
        const c = await corner.boundingBox();
        const x = c.x + c.width / 2, y = c.y + c.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx / 2, y + dy / 2);
        await page.mouse.move(x + dx, y + dy);
        await page.mouse.up();
    };
    const size = () => canvas.evaluate((c) => [c.clientWidth, c.clientHeight]);
    assert.deepEqual(await size(), [256, 128]);
    await drag(100, 50);
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').clientWidth === 356);
    assert.deepEqual(await size(), [356, 178]);
    // The box is never narrower than 64 nor lower than 32.
    await drag(-400, -400);
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').clientWidth === 64);
    assert.deepEqual(await size(), [64, 32]);
    assert.equal(await page.locator('[data-attr="patching_rect"]').inputValue(), '0. 0. 64. 32.');
});
