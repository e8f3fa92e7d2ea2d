// The console as a log to read: a gesture's events as one entry, filters,
// what survives an overflow of events, and the typed line's history.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, mouseScript, runScripts, sessions, settledEvents, typeLine, untilSent } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });
const withEq4 = { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] };

// The lines the filters leave in sight, entries' lines included.
const shownLines = (page) => page.$$eval('#console .log [data-kind]',
    (els) => els.filter((e) => !e.hidden && !e.closest('[hidden]')).map((e) => e.textContent));

test('a drag is one entry that opens to the lines the runner prints for it, on every page and after a reload', async (t) => {
    const { page, sent, dir, pages } = await open(t, { ...withEq4, pages: 2 });
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    // The 3 kHz peak of eq4's box sits at column 184.
    const p = await boxPoint(page, 1, 184, 50);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x - 30, p.y + 12, { steps: 6 });
    await page.mouse.up();
    await untilSent(sent, (m) => m.type === 'mouse' && m.event === 'up');

    const script = mouseScript(sent);
    const press = script.findIndex((l) => l.startsWith(':mousedown'));
    const setUp = runScripts(dir, ['eq4.txt'], script.slice(0, press).join('\n') + '\n');
    const expected = runScripts(dir, ['eq4.txt'], script.join('\n') + '\n').slice(setUp.length);
    assert.ok(expected.length > 40, `a drag of six moves prints a section a move: ${expected.length} lines`);
    await settledEvents(page, mark + expected.length);

    const entries = page.locator('#console details.group');
    assert.equal(await entries.count(), 1);
    const entry = entries.first();
    assert.deepEqual(await entry.locator('.event').allTextContents(), expected);
    assert.match(await entry.locator('summary').textContent(), new RegExp(`box 1: ${expected.length} lines`));
    // Closed, its lines take no room; opened from the keyboard, they show.
    assert.equal(await entry.locator('.event').first().isVisible(), false);
    await entry.locator('summary').focus();
    await page.keyboard.press('Enter');
    assert.equal(await entry.locator('.event').first().isVisible(), true);

    // A line typed afterwards is not part of the gesture.
    await typeLine(page, 'bang');
    assert.equal(await entries.count(), 1);
    assert.equal(await entry.locator('.event').count(), expected.length);

    // The other page, and this one reloaded, hold the same one entry.
    const other = pages[1].page;
    await settledEvents(other, mark + expected.length);
    assert.deepEqual(await other.locator('#console details.group .event').allTextContents(), expected);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await page.locator('#console details.group').first().waitFor({ state: 'attached' });
    assert.equal(await entries.count(), 1);
    assert.deepEqual(await entry.locator('.event').allTextContents(), expected);
});

test('the filters show only errors, or only one box\'s lines', async (t) => {
    const files = { 'one.txt': ':new tavlin~ @nfilters 2\n' };
    const { page, dir } = await open(t, { files, scripts: ['one.txt'] });
    // While box 1 is alone its lines carry no `[1] `; they are box 1's all the same.
    const typed = ['params 1 700. 1. 1.', ':new biquads~', ':new biquads~', ':box 2', 'nosuchmessage', ':box 3', 'alsonothing', ':box 1', 'params 0 500. 1. 1.'];
    for (const line of typed) assert.equal(await typeLine(page, line), 'ok');
    const setUp = runScripts(dir, ['one.txt']);
    const printed = runScripts(dir, ['one.txt'], typed.join('\n') + '\n').slice(setUp.length);
    const errors = printed.filter((l) => /^\[\d\] error /.test(l));
    assert.deepEqual(errors.map((l) => l.slice(0, 4)), ['[2] ', '[3] '], printed.join('\n'));
    const all = await settledEvents(page, 0);
    assert.deepEqual(all.slice(-printed.length), printed);
    const about = (k) => all.filter((l) => l.startsWith(`[${k}] `) || (k === 1 && !/^\[\d+\] /.test(l)));
    assert.ok(all.some((l) => l === 'out 1 float 700.') && all.includes('[1] out 1 float 500.'));

    const errorsOnly = page.locator('#console [name="errors"]');
    const box = page.locator('#console [name="box"]');
    await errorsOnly.click();
    assert.equal(await errorsOnly.getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await shownLines(page), all.filter((l) => /^\[\d\] error /.test(l)));
    await box.selectOption('2');
    assert.deepEqual(await shownLines(page), [errors[0]], 'both filters at once');
    await errorsOnly.click();
    assert.deepEqual(await shownLines(page), about(2));
    await box.selectOption('1');
    assert.deepEqual(await shownLines(page), about(1));
    await box.selectOption('');
    assert.equal((await shownLines(page)).length, await page.locator('#console .log [data-kind]').count());
});

test('errors and typed lines outlast an overflow of events', async (t) => {
    const { page } = await open(t, withEq4);
    // A biquads~ box takes no such message, and says so.
    await typeLine(page, ':new biquads~');
    assert.equal(await typeLine(page, 'nosuchmessage'), 'ok');
    assert.equal(await typeLine(page, ':nosuchcommand'), 'refused');
    await typeLine(page, ':box 1');
    await typeLine(page, ':attr nfilters 24');
    // Each bang sends every section's outlets: 24 sections, five lines each and more.
    for (let i = 0; i < 20; ++i) await typeLine(page, 'bang');
    await page.waitForFunction(() => document.querySelectorAll('#console .event[data-kind="event"]').length === 2000);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#console .event[data-kind="event"]').count(), 2000, 'events keep to their budget');
    const kept = await page.locator('#console .log > :not(.event[data-kind="event"])').allTextContents();
    const first = kept.indexOf('> nosuchmessage');
    assert.ok(first >= 0, kept.slice(0, 10).join('\n'));
    assert.match(kept[first + 1], /^\[2\] error .*nosuchmessage/);
    assert.equal(kept[first + 2], '> :nosuchcommand');
    assert.match(kept[first + 3], /nosuchcommand/);
    assert.equal(await page.locator('#console .refused').count(), 1);
    assert.equal(kept.filter((l) => l === '> bang').length, 20);
});

test('a half-typed line comes back after the history, and the history after a reload', async (t) => {
    const { page } = await open(t, withEq4);
    const input = page.locator('#console input');
    await typeLine(page, 'params 0 500. 1. 1.');
    await typeLine(page, 'whichfilt 2');
    await input.fill('params 3 70');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'whichfilt 2');
    await input.press('ArrowUp');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'params 0 500. 1. 1.', 'the oldest line stays at the top');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    assert.equal(await input.inputValue(), 'params 3 70');

    await page.reload();
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'whichfilt 2');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'params 0 500. 1. 1.');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    assert.equal(await input.inputValue(), '');
});

test('the history kept across reloads is the last 200 lines', async (t) => {
    const { page, context } = await open(t, withEq4);
    const older = Array.from({ length: 300 }, (_, i) => `whichfilt ${i % 4} ${i}`);
    await context.addInitScript((lines) => {
        if (!sessionStorage.getItem('seeded')) {
            localStorage.setItem('tavlin-console-history', JSON.stringify(lines));
            sessionStorage.setItem('seeded', '1');
        }
    }, older);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await typeLine(page, 'bang');
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('tavlin-console-history')));
    assert.deepEqual(kept, [...older.slice(-199), 'bang']);
    const input = page.locator('#console input');
    for (let i = 0; i < 250; ++i) await input.press('ArrowUp');
    assert.equal(await input.inputValue(), older.at(-199), 'up stops at the oldest line kept');
});
