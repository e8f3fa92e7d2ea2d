// Equaliser profiles through the page: Import loads a profile into the
// current box as `:import` does, Export writes the box, and names that
// lead out of the served directory are refused.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { runScripts, sessions, settledEvents } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const profile = readFileSync(join(examples, 'headphone-eq.txt'), 'utf8');
const open = sessions({ before, after });

async function press(page, name, file) {
    await page.fill('#files input[name=file]', file);
    await page.click(`#files button[name=${name}]`);
}

test('Import and Export in the page do what :import and :export do', async (t) => {
    const { page, dir } = await open(t, { files: { 'box.txt': ':new tavlin~\n', 'eq.txt': profile }, scripts: ['box.txt'] });
    const mark = (await settledEvents(page, 0)).length;
    await press(page, 'import', 'eq.txt');
    await page.waitForFunction(() => document.querySelector('#files .status').textContent.includes('eq.txt'));
    const setUp = runScripts(dir, ['box.txt']);
    const expected = runScripts(dir, ['box.txt'], ':import eq.txt\n').slice(setUp.length);
    assert.ok(expected.some((l) => l.startsWith('out 0 list ')), 'the import sends the cascade');
    assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected);

    await press(page, 'export', 'out.csv');
    await page.waitForFunction(() => document.querySelector('#files .status').textContent.includes('out.csv'));
    runScripts(dir, ['box.txt'], ':import eq.txt\n:export mine.csv\n');
    assert.equal(readFileSync(join(dir, 'out.csv'), 'utf8'), readFileSync(join(dir, 'mine.csv'), 'utf8'));
    // Six filters on and the preamp: seven sections, a row each.
    const rows = readFileSync(join(dir, 'out.csv'), 'utf8').trim().split('\n').filter((l) => !l.startsWith('#'));
    assert.equal(rows.length, 7);

    for (const name of ['../eq.txt', '/tmp/tavlin-out.txt', 'sub/out.txt']) {
        await page.$eval('#files .status', (el) => { el.textContent = ''; el.classList.remove('refused'); });
        await press(page, 'export', name);
        await page.waitForFunction(() => document.querySelector('#files .status').classList.contains('refused'));
        const why = await page.textContent('#files .status');
        assert.ok(why.length > 0, `${name} is refused with a reason`);
    }
    assert.ok(!existsSync('/tmp/tavlin-out.txt'));
    assert.ok(!existsSync(join(dir, '..', 'eq.txt')));
});
