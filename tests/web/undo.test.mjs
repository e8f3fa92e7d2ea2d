// Ctrl+Z and Ctrl+Shift+Z in the page: what they send the session, against
// the runner given the same gesture and :undo / :redo as a script.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, mouseScript, runScripts, sessions, settledEvents, untilSent } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// eq4's 3 kHz peak, whose handle no other comes near (pointer.test.mjs).
const PEAK = { x: 184, y: 50 };

test('Ctrl+Z takes a drag back and Ctrl+Shift+Z does it again, as :undo and :redo do', async (t) => {
    const { page, sent, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    const start = await boxPoint(page, 1, PEAK.x, PEAK.y), end = await boxPoint(page, 1, PEAK.x - 30, PEAK.y - 25);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(end.x, end.y, { steps: 4 });
    await page.mouse.up();
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up');
    await page.keyboard.press('Control+z');
    await untilSent(sent, (m) => m.type === 'undo');
    await page.keyboard.press('Control+Shift+Z');
    await untilSent(sent, (m) => m.type === 'redo');

    const script = mouseScript(sent).join('\n') + '\n:undo\n:redo\n';
    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], script).slice(setUp.length);
    // The undo sends the peak back at 3 kHz, the redo where the drag left it.
    const peaks = expected.filter((l) => l.startsWith('out 1 float'));
    assert.ok(peaks.includes('out 1 float 3000.'), peaks.join('\n'));
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);
});

test('in the console line Ctrl+Z is the field\'s own', async (t) => {
    const { page, sent } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const line = page.locator('#console input');
    await line.fill(':attrs');
    await line.press('Control+z');
    await line.press('Control+Shift+Z');
    await line.evaluate((e) => e.blur());
    // Outside the field the keys are the page's: the next undo is the first sent.
    await page.keyboard.press('Control+z');
    await untilSent(sent, (m) => m.type === 'undo');
    assert.deepEqual(sent.filter((m) => m.type === 'undo' || m.type === 'redo').map((m) => m.type), ['undo']);
});
