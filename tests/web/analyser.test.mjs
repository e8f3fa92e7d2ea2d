// The analyser's layer, drawn by its worker over the box: while a tone
// plays it shows a peak in the tone's column, above the box's own curve,
// and after Stop the box shows exactly what the box painted again.
import assert from 'node:assert/strict';
import test, { after, before } from 'node:test';
import { decodePng } from './png.mjs';
import { sessions } from './session.mjs';

const open = sessions({ before, after });

// How many pixels of column x, from the top down to row `bottom`, differ
// between what the screen shows over the box and the box's own picture.
function changedInColumn(shown, own, x, bottom) {
    let n = 0;
    for (let y = 0; y < bottom; ++y) {
        const i = 4 * (y * own.width + x);
        if (Math.abs(shown.pixels[i] - own.pixels[i]) + Math.abs(shown.pixels[i + 2] - own.pixels[i + 2]) > 24) ++n;
    }
    return n;
}

test('a playing tone draws a peak over the box in its column; Stop leaves the box as painted', async (t) => {
    const { page } = await open(t, { files: { 'a.txt': ':size 512 256\n' }, scripts: ['a.txt'] });
    const box = page.locator('canvas[data-box="1"]');
    const own = decodePng(await box.screenshot());
    await page.selectOption('#sound select[name=source]', 'tone');
    await page.fill('#sound input[name=tone]', '1000');
    await page.click('#sound button[name=play]');
    await page.waitForFunction(() => document.querySelector('#sound').dataset.peakX > 0);
    await page.waitForTimeout(1000);
    const x = Math.round(await page.$eval('#sound', (el) => Number(el.dataset.peakX)));
    const frame = page.locator('.box canvas.analyser');
    assert.equal(await frame.count(), 1);
    const playing = decodePng(await box.screenshot());
    // The unity line is in the middle of the default 0.0625..16 range.
    const tone = changedInColumn(playing, own, x, own.height / 2), away = changedInColumn(playing, own, 40, own.height / 2);
    t.diagnostic(`column ${x}: ${tone} pixels changed above the unity line; column 40: ${away}`);
    assert.ok(tone > 10, `the tone's peak rises over the unity line at x ${x}`);
    assert.ok(away < tone / 2, 'far from the tone, the spectrum lies low');

    await page.click('#sound button[name=play]');
    await page.waitForFunction(() => !('playing' in document.querySelector('#sound').dataset));
    assert.equal(await frame.count(), 0);
    const stopped = decodePng(await box.screenshot());
    assert.deepEqual(stopped, own, 'the box as it painted');
});
