// The sound panel's warning of a loud cascade: shown while the current
// box's peak gain, as its paint publishes it, is above +12 dB, and hidden
// again below; it follows the current box.
import assert from 'node:assert/strict';
import test, { after, before } from 'node:test';
import { nextPaint, sessions, typeLine } from './session.mjs';

const open = sessions({ before, after });
const setUp = [':attr nfilters 2', 'whichfilt 0', 'peaknotch', 'params 0 1000. 1. 2.', ''].join('\n');

const warning = (page) => page.$eval('#sound .loud', (el) => ({ hidden: el.hidden, text: el.textContent }));

test('the warning shows while the peak gain is above +12 dB and hides below it', async (t) => {
    const { page } = await open(t, { files: { 'a.txt': setUp }, scripts: ['a.txt'] });
    assert.equal((await warning(page)).hidden, true, 'a flat cascade');
    // Linear amplitudes: 4.1 is +12.26 dB, 3.9 is +11.82 dB; two sections
    // of 2.5 at one frequency make 6.25, +15.92 dB, though neither alone is loud.
    const cases = [
        { lines: ['params 0 1000. 8. 2.'], shown: '+18.1 dB' },
        { lines: ['params 0 1000. 3.9 2.'], shown: null },
        { lines: ['params 0 1000. 4.1 2.'], shown: '+12.3 dB' },
        { lines: ['params 0 1000. 0.1 2.'], shown: null },
        { lines: ['params 0 1000. 2.5 2.', 'whichfilt 1', 'peaknotch', 'params 1 1000. 2.5 2.'], shown: '+15.9 dB' },
    ];
    for (const c of cases) {
        for (const line of c.lines) await nextPaint(page, 1, () => typeLine(page, line));
        const w = await warning(page);
        assert.equal(w.hidden, c.shown === null, `${c.lines.join('; ')}: ${w.text}`);
        if (c.shown) assert.ok(w.text.includes(c.shown), w.text);
    }
});

// The box publishes the magnitude's peak whatever it shows, so that an
// edit made in the phase display raises and lowers the warning too.
test('in the phase display an edit shows and hides the warning', async (t) => {
    const { page } = await open(t, { files: { 'a.txt': `${setUp}phasespect 1\n` }, scripts: ['a.txt'] });
    assert.equal((await warning(page)).hidden, true, 'a flat cascade');
    const cases = [
        { line: 'params 0 1000. 8. 2.', shown: '+18.1 dB' },
        { line: 'params 0 1000. 3.9 2.', shown: null },
        { line: 'params 0 2000. 4.1 2.', shown: '+12.3 dB' },
        { line: 'params 0 2000. 1. 2.', shown: null },
    ];
    for (const c of cases) {
        await nextPaint(page, 1, () => typeLine(page, c.line));
        const w = await warning(page);
        assert.equal(w.hidden, c.shown === null, `${c.line}: ${w.text}`);
        if (c.shown) assert.ok(w.text.includes(c.shown), w.text);
    }
});

test('the warning follows the current box', async (t) => {
    const { page } = await open(t, { files: { 'a.txt': `${setUp}params 0 1000. 8. 2.\n:new tavlin~\n` }, scripts: ['a.txt'] });
    // Box 2, flat, is current after the script.
    await page.waitForFunction(() => document.querySelectorAll('canvas[data-box]').length === 2);
    assert.equal((await warning(page)).hidden, true);
    await typeLine(page, ':box 1');
    await page.waitForFunction(() => !document.querySelector('#sound .loud').hidden);
    await typeLine(page, ':box 2');
    await page.waitForFunction(() => document.querySelector('#sound .loud').hidden);
});
