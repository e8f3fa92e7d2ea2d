// Link groups through the page: a shift-press on a section adds it to the
// selected section's group, as the box takes it from the host's mouse
// call, and a drag then moves the two together.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, mouseScript, runScripts, sessions, settledEvents, untilSent } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// In eq4's 256 by 128 box the 3 kHz peak (section 2) sits at column 184 and
// the 400 Hz cut (section 1) at column 109.
const PEAK = { x: 184, y: 50 }, CUT = { x: 109, y: 70 };

test('a shift-press links a section to the selected one, and a drag moves both', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const at = (p, dx = 0, dy = 0) => boxPoint(page, 1, p.x + dx, p.y + dy);
    // Select the peak with a click, shift-press the cut, then drag the peak.
    let p = await at(PEAK);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(450);
    p = await at(CUT);
    await page.mouse.move(p.x, p.y, { steps: 3 });
    await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.waitForTimeout(450);
    p = await at(PEAK);
    await page.mouse.move(p.x, p.y, { steps: 3 });
    await page.mouse.down();
    const q = await at(PEAK, 12, -10);
    await page.mouse.move(q.x, q.y, { steps: 4 });
    await page.mouse.up();
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up' && m.x === PEAK.x + 12);

    const gesture = mouseScript(sent);
    const downs = sent.filter((m) => m.type === 'mouse' && m.event === 'down');
    assert.deepEqual(downs.map((m) => m.mods ?? 0), [0, 2, 0], 'the second press carries shift, the host\'s bit 2');

    // The runner, given the same gesture, prints what the page's session printed.
    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], gesture.join('\n') + '\n').slice(setUp.length);
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);

    // And the drag moved the cut with the peak: its frequency went up by the
    // peak's ratio.
    const freqs = (index) => {
        const out = [];
        for (let i = 0; i < expected.length; ++i)
            if (expected[i] === `out 6 int ${index}`) out.push(Number(expected[i + 4].split(' ')[3]));
        return out;
    };
    const peak = freqs(2), cut = freqs(1);
    assert.ok(peak.length > 0 && cut.length > 0);
    assert.ok(peak.at(-1) > 3000 * 1.05, `the peak moved up to ${peak.at(-1)}`);
    assert.ok(Math.abs(cut.at(-1) / 400 - peak.at(-1) / 3000) < 1e-9, `the cut followed: ${cut.at(-1)}`);
});

// Alt (the host's bit 8) is no link key: an alt-press on the cut, with the
// peak selected, reaches the box with bit 8 and is a plain press there. It
// makes the cut current and drags it alone (a fine drag, at a tenth of the
// pointer's motion), where a shift-press would have linked the two and
// dragged nothing.
test('an alt-press carries bit 8 to the box and links nothing', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const at = (p, dx = 0, dy = 0) => boxPoint(page, 1, p.x + dx, p.y + dy);
    let p = await at(PEAK);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(450);
    p = await at(CUT);
    await page.mouse.move(p.x, p.y, { steps: 3 });
    await page.keyboard.down('Alt');
    await page.mouse.down();
    const q = await at(CUT, 10, -8);
    await page.mouse.move(q.x, q.y, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up('Alt');
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up' && m.x === CUT.x + 10);

    const downs = sent.filter((m) => m.type === 'mouse' && m.event === 'down');
    assert.deepEqual(downs.map((m) => m.mods ?? 0), [0, 8], 'the second press carries alt, the host\'s bit 8');
    const gesture = mouseScript(sent);
    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], gesture.join('\n') + '\n').slice(setUp.length);
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);

    const freqs = (index) => {
        const out = [];
        for (let i = 0; i < expected.length; ++i)
            if (expected[i] === `out 6 int ${index}`) out.push(Number(expected[i + 4].split(' ')[3]));
        return out;
    };
    const cut = freqs(1), peak = freqs(2);
    assert.ok(cut.length > 0 && cut.at(-1) > 400 && cut.at(-1) < 400 * 1.05, `the cut was dragged finely, to ${cut.at(-1)}`);
    // Linked, the peak would have followed the cut by its ratio.
    assert.ok(peak.length > 0 && peak.every((f) => f === 3000), `the peak stayed: ${peak.join(' ')}`);
});
