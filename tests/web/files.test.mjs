// Saving and opening from the page: Save asks before it replaces a file,
// Open asks whether the file's boxes replace the session's, and the names
// last used are offered again, also after a reload.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { canvasPixels, sessions, settledEvents, typeLine } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });
const withEq4 = { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] };

function panel(page) {
    const field = (name) => page.locator(`#files [name="${name}"]`);
    const question = page.locator('#file-question');
    return {
        field,
        status: page.locator('#files .status'),
        question,
        async press(button, name) {
            await field('file').fill(name);
            await field(button).click();
        },
        answer: (label) => question.locator('button', { hasText: label }).click(),
    };
}

// What the session's boxes are, as the host lists them: the current box's
// inspector list through the runner's :attrs, for every box in turn.
async function boxesListed(page) {
    const numbers = await page.$$eval('canvas[data-box]', (cs) => cs.map((c) => Number(c.dataset.box)));
    const out = [];
    for (const k of numbers) {
        await typeLine(page, `:box ${k}`);
        const before = await page.locator('#console .reply').count();
        await typeLine(page, ':attrs');
        // Without the `[K] ` that lines about a box carry while more than one is alive.
        out.push((await page.locator('#console .reply').allTextContents()).slice(before).map((l) => l.replace(/^\[\d+\] /, '')));
    }
    return out;
}

test('Save asks before it replaces a file, and leaves it as it was on no', async (t) => {
    const { page, dir, sent } = await open(t, withEq4);
    const p = panel(page);
    // The script the session started from is no patcher file to overwrite unasked.
    await p.press('save', 'eq4.txt');
    await p.question.waitFor();
    assert.match(await p.question.textContent(), /eq4\.txt is there already/);
    assert.ok(await p.question.locator('button', { hasText: 'Cancel' }).evaluate((b) => b === document.activeElement),
        'the safe answer has the focus');
    await page.keyboard.press('Escape');
    await p.status.filter({ hasText: 'not saved: eq4.txt is left as it was' }).waitFor();
    await p.press('save', 'eq4.txt');
    await p.answer('Cancel');
    await p.status.filter({ hasText: 'not saved' }).waitFor();
    assert.equal(readFileSync(join(dir, 'eq4.txt'), 'utf8'), eq4);
    assert.ok(!sent.some((m) => m?.type === 'save'), 'no save was sent');

    await p.press('save', 'eq4.txt');
    await p.answer('Replace');
    await p.status.filter({ hasText: 'saved eq4.txt' }).waitFor();
    const replaced = JSON.parse(readFileSync(join(dir, 'eq4.txt'), 'utf8'));
    assert.deepEqual(replaced.boxes.map((b) => b.class), ['tavlin~'], 'now a patcher of the one box');

    // A new name is saved without a question.
    await p.press('save', 'fresh.json');
    await p.status.filter({ hasText: 'saved fresh.json' }).waitFor();
    assert.equal(await p.question.isVisible(), false);
    assert.ok(readFileSync(join(dir, 'fresh.json'), 'utf8').length > 0);
});

test('Open replaces the session with the file\'s boxes, or adds them, or does nothing', async (t) => {
    const { page, sent } = await open(t, withEq4);
    const p = panel(page);
    await typeLine(page, 'params 2 6000. 1.4 2.');
    await p.press('save', 'mine.json');
    await p.status.filter({ hasText: 'saved mine.json' }).waitFor();
    const saved = await boxesListed(page);
    const picture = await canvasPixels(page, 1);

    // Cancelled, nothing is asked of the server.
    await p.press('open', 'mine.json');
    await p.answer('Cancel');
    await p.status.filter({ hasText: 'not opened: mine.json' }).waitFor();
    assert.ok(!sent.some((m) => m?.type === 'open'));

    // Replaced: one box, the one saved, where Open used to leave two.
    await p.press('open', 'mine.json');
    await p.answer('Replace the session');
    await p.status.filter({ hasText: 'opened mine.json' }).waitFor();
    await page.locator('canvas[data-box="2"][data-painted]').waitFor();
    await page.locator('canvas[data-box="1"]').waitFor({ state: 'detached' });
    assert.equal(await page.locator('canvas[data-box]').count(), 1);
    assert.deepEqual(await boxesListed(page), saved);
    assert.deepEqual((await canvasPixels(page, 2)).pixels, picture.pixels);
    assert.ok(sent.some((m) => m?.type === 'open' && m.name === 'mine.json' && m.replace === true));

    // Added: the file's box beside the one there.
    await p.press('open', 'mine.json');
    await p.answer('Add its boxes');
    await page.locator('canvas[data-box="3"][data-painted]').waitFor();
    assert.equal(await page.locator('canvas[data-box]').count(), 2);
    assert.deepEqual(await boxesListed(page), [...saved, ...saved]);

    // A file that cannot be opened leaves the session as it was.
    await p.press('open', 'absent.json');
    await p.answer('Replace the session');
    await p.status.and(page.locator('.refused')).filter({ hasText: 'absent.json' }).waitFor();
    assert.equal(await page.locator('canvas[data-box]').count(), 2);
    await settledEvents(page, 0);
});

test('the files last used are offered again, newest first, after a reload', async (t) => {
    const { page } = await open(t, withEq4);
    const p = panel(page);
    const offered = () => p.field('recent').locator('option').evaluateAll((os) => os.slice(1).map((o) => o.value));
    assert.deepEqual(await offered(), []);
    await p.press('save', 'a.json');
    await p.status.filter({ hasText: 'saved a.json' }).waitFor();
    await p.press('export', 'b.txt');
    await p.status.filter({ hasText: 'exported b.txt' }).waitFor();
    await p.press('open', 'a.json');
    await p.answer('Add its boxes');
    await p.status.filter({ hasText: 'opened a.json' }).waitFor();
    // A refused name is not one to offer.
    await p.press('save', '../c.json');
    await p.status.and(page.locator('.refused')).waitFor();
    assert.deepEqual(await offered(), ['a.json', 'b.txt']);

    await page.reload();
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    assert.deepEqual(await offered(), ['a.json', 'b.txt']);
    await p.field('recent').selectOption('b.txt');
    assert.equal(await p.field('file').inputValue(), 'b.txt');
});
