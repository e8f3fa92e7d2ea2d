// Editing from the keyboard and the wheel, and a band by double-click,
// through the page: what the browser's gesture makes the page send is the
// host's wheel, key and mouse calls, and the session prints what the
// runner prints for those same calls.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, inputScript, runScripts, sessions, settledEvents, untilSent } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// In eq4's 256 by 128 box the 3 kHz peak (section 2) sits at column 184;
// column 150 at row 40 is over no handle.
const PEAK = { x: 184, y: 50 }, EMPTY = { x: 150, y: 40 };

// The session's events after `mark` equal the runner's for the page's
// gesture, replayed after eq4.txt; the runner's lines are returned.
async function sameAsRunner(page, sent, dir, mark) {
    const gesture = inputScript(sent);
    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], gesture.join('\n') + '\n').slice(setUp.length);
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);
    return expected;
}

// What the box printed for one section's parameters, each time: outlets 1
// to 3 come after its index on outlet 6 (see examples/eq4.txt).
function sectionLog(lines, index) {
    const out = [];
    for (let i = 0; i < lines.length; ++i)
        if (lines[i] === `out 6 int ${index}`)
            out.push({ q: Number(lines[i + 2].split(' ')[3]), gain: Number(lines[i + 3].split(' ')[3]),
                freq: Number(lines[i + 4].split(' ')[3]) });
    return out;
}

// Whether the page kept the browser from each wheel and key event it saw
// (the page's own listeners run before one on the window).
function watchDefaults(page) {
    return page.evaluate(() => {
        window.defaults = [];
        for (const type of ['wheel', 'keydown'])
            window.addEventListener(type, (e) => {
                if (type === 'wheel') window.defaults.push(`wheel ${e.defaultPrevented}`);
                else if (!['Shift', 'Alt', 'Control', 'Meta'].includes(e.key))
                    window.defaults.push(`keydown ${e.key} ${e.defaultPrevented}`);
            });
    });
}

test('a wheel notch over a handle steps its Q, without scrolling the page', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    await watchDefaults(page);
    sent.length = 0;
    let p = await boxPoint(page, 1, PEAK.x, PEAK.y);
    await page.mouse.move(p.x, p.y, { steps: 2 });
    // The page's notch is 100 pixels, towards the user for a positive deltaY.
    await page.mouse.wheel(0, -100);
    await page.keyboard.down('Alt');
    await page.mouse.wheel(0, 50);
    await page.keyboard.up('Alt');
    p = await boxPoint(page, 1, EMPTY.x, EMPTY.y);
    await page.mouse.move(p.x, p.y, { steps: 2 });
    await page.mouse.wheel(0, -100);
    await untilSent(sent, (m) => m.type === 'wheel' && m.x === EMPTY.x);

    const wheels = sent.filter((m) => m.type === 'wheel');
    assert.deepEqual(wheels.map((m) => [m.dx, m.dy, m.mods]), [[0, 1, 0], [0, -0.5, 8], [0, 1, 0]]);
    const expected = await sameAsRunner(page, sent, dir, mark);
    // The peak's Q 2 went up by 2^(1/6), then down by half that step; the
    // notch over empty space changed nothing.
    const q = sectionLog(expected, 2).map((s) => s.q);
    assert.equal(q.length, 2);
    assert.ok(Math.abs(q[0] - 2 * 2 ** (1 / 6)) < 1e-6 && Math.abs(q[1] - 2 * 2 ** (1 / 12)) < 1e-6, q.join(' '));
    // With control the wheel is the browser's zoom, and goes to no box.
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.defaults.length === 4);
    assert.deepEqual(await page.evaluate(() => window.defaults), ['wheel true', 'wheel true', 'wheel true', 'wheel false']);
    assert.equal(sent.filter((m) => m.type === 'wheel').length, 3);
});

test('keys while the box has the focus act on the current section; the box\'s unused keys stay the page\'s', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    await watchDefaults(page);
    sent.length = 0;
    const canvas = page.locator('canvas[data-box="1"]');
    await canvas.focus();
    // Section 3 is current: Tab goes round to 0, Shift+Tab back to 3, and
    // Tab again to 0, the low shelf at 100 Hz, gain 2, which the rest edit.
    for (const key of ['Tab', 'Shift+Tab', 'Tab', 'ArrowRight', 'Alt+ArrowLeft', 'ArrowUp', 'Alt+ArrowDown',
        ']', '[', '[', 'Delete', 'a'])
        await page.keyboard.press(key);
    // With control the key is the browser's: it never reaches the box.
    await page.keyboard.press('Control+ArrowLeft');
    await untilSent(sent, (m) => m.type === 'key' && m.key === 'a');
    const keys = sent.filter((m) => m.type === 'key');
    assert.deepEqual(keys.map((m) => `${m.key} ${m.mods}`), ['Tab 0', 'Tab 2', 'Tab 0', 'ArrowRight 0',
        'ArrowLeft 8', 'ArrowUp 0', 'ArrowDown 8', '] 0', '[ 0', '[ 0', 'Delete 0', 'a 0']);
    const expected = await sameAsRunner(page, sent, dir, mark);

    const steps = sectionLog(expected, 0);
    // A twelfth and a hundredth of an octave; 0.5 and 0.1 dB.
    const twelfth = 2 ** (1 / 12), hundredth = 2 ** (1 / 100), db = (d) => 10 ** (d / 20);
    const want = [
        { freq: 100 * twelfth, gain: 2 },
        { freq: 100 * twelfth / hundredth, gain: 2 },
        { freq: 100 * twelfth / hundredth, gain: 2 * db(0.5) },
        { freq: 100 * twelfth / hundredth, gain: 2 * db(0.4) },
    ];
    // Two Tabs onto section 0 send it, then each of the eight edits.
    assert.equal(steps.length, 10, `${steps.length} sends of section 0`);
    const edits = steps.slice(2);
    for (const [i, w] of want.entries()) {
        assert.ok(Math.abs(edits[i].freq / w.freq - 1) < 1e-9, `step ${i}: ${edits[i].freq} Hz, not ${w.freq}`);
        assert.ok(Math.abs(edits[i].gain / w.gain - 1) < 1e-6, `step ${i}: gain ${edits[i].gain}, not ${w.gain}`);
    }
    const slope = edits.slice(4, 7).map((s) => s.q);
    const step = 2 ** (1 / 6);
    for (const [i, w] of [step, 1, 1 / step].entries())
        assert.ok(Math.abs(slope[i] / w - 1) < 1e-6, `slope ${slope.join(' ')}`);
    // Delete: flat, gain 1.
    assert.equal(edits[7].gain, 1);

    // The box used all but `a`, which the page left alone too; Tab kept the
    // focus in the box.
    assert.equal(await canvas.evaluate((c) => document.activeElement === c), true);
    // Escape, which the box leaves to the host, takes the focus from it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.activeElement?.matches('canvas[data-box]'));
    const defaults = await page.evaluate(() => window.defaults);
    assert.deepEqual(defaults, [...keys.map((m) => `keydown ${m.key} true`), 'keydown ArrowLeft false',
        'keydown Escape true']);
});

test('a double-click on empty space adds a band there, through the mouse messages', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const p = await boxPoint(page, 1, EMPTY.x, EMPTY.y);
    await page.mouse.move(p.x, p.y, { steps: 2 });
    await page.mouse.dblclick(p.x, p.y);
    await untilSent(sent, () => sent.filter((m) => m.type === 'mouse' && m.event === 'up').length === 2);
    const expected = await sameAsRunner(page, sent, dir, mark);
    // Section 4 came, a peak at the pointer, Q 1.
    const added = sectionLog(expected, 4);
    assert.ok(added.length > 0, 'the new section was sent');
    assert.equal(added[0].q, 1);
    assert.ok(added[0].freq > 400 && added[0].freq < 3000, `at ${added[0].freq} Hz, between the cut and the peak`);
});

// While a press on a handle is in progress the box leaves Tab to the host:
// the page then moves the focus on, to where the browser's own Tab from
// the box goes.
test('a Tab the box does not use moves the focus on', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const p = await boxPoint(page, 1, PEAK.x, PEAK.y);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => !document.activeElement?.matches('canvas[data-box]'));
    await page.mouse.up();
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up');
    assert.deepEqual(sent.filter((m) => m.type === 'key').map((m) => m.key), ['Tab']);
    const next = await page.evaluate(() => document.activeElement.outerHTML);
    assert.ok(!next.startsWith('<body'), 'the focus went to a control');
    await sameAsRunner(page, sent, dir, mark);
    // The browser's own Tab, with the page's handler kept out of it.
    await page.locator('canvas[data-box="1"]').focus();
    await page.evaluate(() => document.querySelector('canvas[data-box="1"]').addEventListener('keydown',
        (e) => e.stopImmediatePropagation(), { capture: true }));
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.outerHTML), next);
});
