// The page around the boxes: the inspector, the console, files and
// presets, and what a reload or a second page sees of the session.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
    boxPoint, canvasPixels, cleanUp, nextPaint, runScripts, sessions, settledEvents, typeLine, workDir,
} from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });
const withEq4 = { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] };

const control = (page, name) => page.locator(`#inspector [data-attr="${name}"]`);

test('an inspector edit of nfilters redraws the box and prints what :attr nfilters prints', async (t) => {
    const { page, dir } = await open(t, withEq4);
    const mark = (await settledEvents(page, 0)).length;
    const picture = await canvasPixels(page, 1);
    await nextPaint(page, 1, async () => {
        await control(page, 'nfilters').fill('7');
        await control(page, 'nfilters').press('Enter');
    });
    const setUp = runScripts(dir, ['eq4.txt']);
    const expected = runScripts(dir, ['eq4.txt'], ':attr nfilters 7\n').slice(setUp.length);
    assert.ok(expected.includes('out 6 int 6'), 'seven sections go out');
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);
    assert.notDeepEqual((await canvasPixels(page, 1)).pixels, picture.pixels, 'the three new handles are drawn');
});

test('the inspector groups, labels and greys out as the host lists, and follows changes from elsewhere', async (t) => {
    const { page } = await open(t, withEq4);
    const groups = await page.locator('#inspector summary').allTextContents();
    for (const category of ['Value', 'Filter', 'Color']) assert.ok(groups.includes(category), groups.join(', '));
    const row = (name) => page.locator('#inspector .attr').filter({ has: page.locator(`[data-attr="${name}"]`) });
    assert.equal(await row('nfilters').locator('label').textContent(), 'Active Filter(s)');
    // The inspector shows section 0, a low shelf: its gain is always on, so that entry is disabled.
    assert.ok(await row('edit_gainmode').evaluate((r) => r.classList.contains('disabled')));
    assert.ok(await control(page, 'edit_gainmode').isDisabled());
    assert.ok(!(await control(page, 'edit_analog').isDisabled()));
    assert.equal(await control(page, 'edit_analog').getAttribute('type'), 'checkbox');
    assert.equal(await control(page, 'bgcolor').evaluate((e) => e.tagName), 'SPAN');
    assert.equal(await page.locator('#inspector [data-attr="bgcolor"] input[type="color"]').inputValue(), '#f0f0f0');

    // A message, another page's mouse or the console: the panel shows it.
    await typeLine(page, ':attr nfilters 2');
    await page.waitForFunction(() => document.querySelector('#inspector [data-attr="nfilters"]').value === '2');
    await typeLine(page, 'whichfilt 1');
    await typeLine(page, 'edit_filter 1');
    await page.waitForFunction(() => document.querySelector('#inspector [data-attr="edit_freq"]').value === '400');

    // A committed field shows what the box made of it, though it keeps the focus.
    await control(page, 'nfilters').fill('99');
    await control(page, 'nfilters').press('Enter');
    await page.waitForFunction(() => document.querySelector('#inspector [data-attr="nfilters"]').value === '24');
    assert.ok(await control(page, 'nfilters').evaluate((e) => e === document.activeElement));

    // An edit through a menu goes the same way: section 1 becomes a lowpass.
    const menu = control(page, 'edit_mode');
    assert.equal(await menu.evaluate((e) => e.tagName), 'SELECT');
    const lowpass = await menu.locator('option', { hasText: /^lowpass$/ }).getAttribute('value');
    await menu.selectOption(lowpass);
    await page.waitForFunction((v) => document.querySelector('#inspector [data-attr="edit_mode"]').value === v, lowpass);
    await typeLine(page, ':attrs');
    const listed = await page.locator('#console .reply').allTextContents();
    assert.ok(listed.some((l) => /^attrs edit_mode .* = 1$/.test(l)), listed.join('\n'));
});

// A number field takes fractions: 2.5 typed into the Q of the 3 kHz peak
// (section 2, Q 2 before) reaches the box as 2.5, not cut to a whole number.
test('an inspector edit of edit_Q 2.5 reaches the box as 2.5', async (t) => {
    const { page, dir } = await open(t, withEq4);
    await typeLine(page, 'edit_filter 2');
    await page.waitForFunction(() => document.querySelector('#inspector [data-attr="edit_freq"]').value === '3000');
    const mark = (await settledEvents(page, 0)).length;
    await nextPaint(page, 1, async () => {
        await control(page, 'edit_Q').fill('2.5');
        await control(page, 'edit_Q').press('Enter');
    });
    await page.waitForFunction(() => document.querySelector('#inspector [data-attr="edit_Q"]').value === '2.5');
    // The box's own answer, and its outlets on a bang: Q 2.5 and the
    // bandwidth 3000 / 2.5 = 1200 for section 2.
    await typeLine(page, ':attr edit_Q');
    const replies = await page.locator('#console .reply').allTextContents();
    assert.equal(replies.at(-1), 'attr edit_Q 2.5');
    await typeLine(page, 'bang');
    const setUp = runScripts(dir, ['eq4.txt'], 'edit_filter 2\n');
    const expected = runScripts(dir, ['eq4.txt'], 'edit_filter 2\n:attr edit_Q 2.5\nbang\n').slice(setUp.length);
    const events = (await settledEvents(page, mark + expected.length)).slice(mark);
    assert.deepEqual(events, expected);
    const section2 = events.indexOf('out 6 int 2');
    assert.deepEqual(events.slice(section2 + 1, section2 + 3), ['out 4 float 1200.', 'out 3 float 2.5']);
});

test('the console runs what a script holds, with history, and prints refusals', async (t) => {
    const { page, dir } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'] });
    const input = page.locator('#console input');
    const mark = (await settledEvents(page, 0)).length;
    assert.equal(await typeLine(page, 'params 0 1000. 2. 0.5'), 'ok');
    assert.equal(await typeLine(page, '5: 800.'), 'ok');
    assert.equal(await typeLine(page, ':nosuchcommand'), 'refused');
    const setUp = runScripts(dir, ['box.txt']);
    const expected = runScripts(dir, ['box.txt'], 'params 0 1000. 2. 0.5\n5: 800.\n').slice(setUp.length);
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);

    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), ':nosuchcommand');
    await input.press('ArrowUp');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'params 0 1000. 2. 0.5');
    await input.press('ArrowDown');
    assert.equal(await input.inputValue(), '5: 800.');

    await typeLine(page, ':new tavlin~ @nfilters 2');
    await page.locator('canvas[data-box="2"][data-painted]').waitFor();
});

test('a reload comes back to the same session: boxes, pictures, inspector and console', async (t) => {
    const { page } = await open(t, withEq4);
    const at = await boxPoint(page, 1, 184, 50);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x - 40, at.y + 10, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(0, 0);
    await typeLine(page, ':attr nfilters 5');
    const lines = await settledEvents(page, 0);
    const picture = await canvasPixels(page, 1);

    await page.reload();
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await page.locator('canvas[data-box="1"][data-painted]').waitFor();
    assert.deepEqual(await canvasPixels(page, 1), picture);
    assert.equal(await control(page, 'nfilters').inputValue(), '5');
    const again = await settledEvents(page, 1);
    assert.ok(again.length > 0);
    assert.deepEqual(again, lines.slice(lines.length - again.length), 'the console keeps the session\'s last lines');
});

test('two pages on one session stay in step', async (t) => {
    const { pages } = await open(t, { ...withEq4, pages: 2 });
    const [a, b] = pages.map((p) => p.page);
    const at = await boxPoint(a, 1, 184, 50);
    await a.mouse.move(at.x, at.y);
    await a.mouse.down();
    for (let i = 1; i <= 5; ++i) {
        await nextPaint(b, 1, () => a.mouse.move(at.x - 8 * i, at.y + 4 * i));
        assert.deepEqual(await canvasPixels(b, 1), await canvasPixels(a, 1), `after drag event ${i}`);
    }
    await a.mouse.up();
    await typeLine(b, ':attr nfilters 6');
    await a.waitForFunction(() => document.querySelector('#inspector [data-attr="nfilters"]').value === '6');
    assert.deepEqual(await settledEvents(a, 0), await settledEvents(b, 0));
});

test('files and presets: store, recall and the slider between two slots; save and open', async (t) => {
    const { page, dir, sent } = await open(t, withEq4);
    const field = (name) => page.locator(`#files [name="${name}"]`);
    const status = page.locator('#files .status');
    const nfilters = () => control(page, 'nfilters').inputValue();

    await typeLine(page, ':preset store 1');
    await typeLine(page, 'params 2 6000. 1.4 2.');
    await field('slot').fill('2');
    await field('store').click();
    await status.filter({ hasText: 'preset 2 stored' }).waitFor();
    await field('slot').fill('1');
    await field('recall').click();
    await status.filter({ hasText: 'preset 1 recalled' }).waitFor();

    // Half way between the slots, the box does what `:preset interp 1 2 0.5` does.
    const mark = (await settledEvents(page, 0)).length;
    await field('mix').evaluate((e) => { e.value = '0.5'; e.dispatchEvent(new Event('input')); });
    await status.filter({ hasText: 'preset interp 1 2 0.500' }).waitFor();
    const script = ':preset store 1\nparams 2 6000. 1.4 2.\n:preset store 2\n:preset recall 1\n';
    const setUp = runScripts(dir, ['eq4.txt'], script);
    const expected = runScripts(dir, ['eq4.txt'], `${script}:preset interp 1 2 0.5\n`).slice(setUp.length);
    assert.ok(expected.some((l) => /^out 1 float /.test(l) && !['100.', '400.', '3000.', '8000.'].includes(l.split(' ')[3])),
        expected.join('\n'));
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);

    // The file is written in the served directory, under its whole name,
    // spaces and all; opening it makes its box again, which becomes the
    // current one, beside the box there.
    await field('file').fill('my eq.json');
    await field('save').click();
    await status.filter({ hasText: 'saved my eq.json' }).waitFor();
    assert.ok(existsSync(join(dir, 'my eq.json')));
    await typeLine(page, ':attr nfilters 9');
    await field('open').click();
    await page.locator('#file-question button', { hasText: 'Add its boxes' }).click();
    await status.filter({ hasText: 'opened my eq.json' }).waitFor();
    await page.locator('canvas[data-box="2"][data-painted]').waitFor();
    assert.equal(await page.locator('#inspector h2').textContent(), 'Box 2: tavlin~');
    assert.equal(await nfilters(), '4');

    // Names that lead out of the directory are refused, and nothing is written there.
    const outside = workDir();
    t.after(() => cleanUp(outside));
    symlinkSync(join(outside, 'target.json'), join(dir, 'link.json'));
    for (const name of ['../mine.json', join(outside, 'mine.json'), 'sub/mine.json', 'link.json']) {
        await field('file').fill(name);
        await field('save').click();
        await status.and(page.locator('.refused')).filter({ hasText: name }).waitFor();
    }
    assert.deepEqual(readdirSync(outside), []);
    assert.equal(await typeLine(page, 'bang'), 'ok', 'the session goes on');

    // The panel asked in typed messages; the only script text the page sent
    // is what was typed into the console.
    const asked = (m) => sent.some((s) => Object.entries(m).every(([k, v]) => s?.[k] === v));
    assert.ok(asked({ type: 'preset', action: 'store', slot: 2 }));
    assert.ok(asked({ type: 'preset', action: 'interp', from: 1, to: 2, position: 0.5 }));
    assert.ok(asked({ type: 'save', name: 'my eq.json' }));
    assert.ok(asked({ type: 'open', name: 'my eq.json' }));
    const typed = [':preset store 1', 'params 2 6000. 1.4 2.', ':attr nfilters 9', 'bang'];
    assert.deepEqual(sent.filter((m) => m?.type === 'line').map((m) => m.text), typed);
});
