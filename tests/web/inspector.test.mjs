// The inspector's groups: the box's own categories open, the host's
// general attributes folded away but a key or a click from sight, and a
// group a person opens or folds stays so while the panel is redrawn.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { sessions, typeLine, untilSent } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// Each group's name and whether it is open, in the panel's order.
const groups = (page) => page.$$eval('#inspector details', (all) =>
    all.map((d) => [d.querySelector('summary').textContent, d.open]));
const group = (page, name) => page.locator('#inspector details').filter({ has: page.locator('summary', { hasText: name }) });

test('the inspector opens on the box\'s own attributes; the general ones open by keyboard and edit as before', async (t) => {
    const { page, sent } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    assert.deepEqual(await groups(page),
        [['General', false], ['Value', true], ['Filter', true], ['Appearance', true], ['Color', true]]);
    assert.ok(await page.locator('#attr-nfilters').isVisible());
    assert.ok(!(await page.locator('#attr-patching_rect').isVisible()));

    await group(page, 'General').locator('summary').focus();
    await page.keyboard.press('Enter');
    const rect = page.locator('#attr-patching_rect');
    await rect.waitFor();
    await rect.fill('0. 0. 300. 150.');
    await rect.press('Enter');
    await untilSent(sent, (m) => m?.type === 'attr' && m.box === 1 && m.name === 'patching_rect'
        && m.value === '0. 0. 300. 150.');
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]').clientWidth === 300);

    // Folded by hand, a group stays folded when a new list of entries
    // redraws the panel (the section menu follows nfilters).
    await group(page, 'Color').locator('summary').click();
    const menu = () => page.locator('#attr-edit_filter option').count();
    const before = await menu();
    await typeLine(page, ':attr nfilters 9');
    await page.waitForFunction((n) => document.querySelectorAll('#attr-edit_filter option').length !== n, before);
    assert.deepEqual(await groups(page),
        [['General', true], ['Value', true], ['Filter', true], ['Appearance', true], ['Color', false]]);
});

test('a box with only the general attributes shows them; a box of its own attributes folds them', async (t) => {
    const { page } = await open(t, {
        files: { 'two.txt': ':new biquads~ 2\n:new tavlin~\n:attr patching_rect 200 20 256 128\n:box 1\n' },
        scripts: ['two.txt'],
    });
    await page.waitForFunction(() => document.querySelector('#inspector h2')?.textContent === 'Box 1: biquads~');
    assert.deepEqual(await groups(page), [['General', true]]);
    assert.ok(await page.locator('#attr-patching_rect').isVisible());
    await page.locator('canvas[data-box="2"]').click({ position: { x: 5, y: 5 } });
    await page.waitForFunction(() => document.querySelector('#inspector h2')?.textContent === 'Box 2: tavlin~');
    assert.deepEqual((await groups(page)).slice(0, 2), [['General', false], ['Value', true]]);
});
