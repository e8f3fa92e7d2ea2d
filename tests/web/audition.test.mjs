// Auditioning a band: holding the middle button, or pressing with
// control, on a band's handle gives the worklet that band alone, the
// bandpass the box sends for `audition X` (the runner's for the same
// column), and the release gives it the cascade back; the box is not
// pressed or dragged meanwhile.
import assert from 'node:assert/strict';
import test, { after, before } from 'node:test';
import { boxPoint, runScripts, sessions, untilSent } from './session.mjs';

const open = sessions({ before, after });
const setUp = [':attr nfilters 2', 'whichfilt 0', 'peaknotch', 'params 0 1000. 2. 2.',
    'whichfilt 1', 'lowshelf', 'params 1 200. 0.5 1.', ''].join('\n');
const files = { 'a.txt': setUp };

// A column of section 0's handle, where the box shows the hand when hovered.
function handleColumn(dir) {
    const probe = [];
    for (let x = 0; x < 256; ++x) probe.push(`:mousemove ${x} 64`, ':assist in 0');
    let x = 0;
    for (const line of runScripts(dir, ['a.txt'], `:trace on\nwhichfilt 0\n${probe.join('\n')}\n`)) {
        if (line.startsWith('assist')) ++x;
        else if (line === 'cursor 10' && x > 128) return x;  // the 1 kHz peak's, right of the shelf's
    }
    throw new Error('no handle found');
}

// The coefficient lists the page hands its worklet, in order.
function recordWorkletLists(page) {
    return page.addInitScript(() => {
        window.workletLists = [];
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (m, ...rest) {
            if (m && m.type === 'list') window.workletLists.push(Array.from(m.list));
            return post.call(this, m, ...rest);
        };
    });
}

const lastOut0 = (lines) => lines.filter((l) => l.startsWith('out 0 list ')).at(-1).slice('out 0 list '.length).split(' ').map(Number);

test('a middle-button hold and a control-press each play the band alone until release', async (t) => {
    const { page, dir, sent, context } = await open(t, { files, scripts: ['a.txt'] });
    const column = handleColumn(dir);
    await recordWorkletLists(context);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]')?.dataset.painted);
    await page.click('#sound button[name=play]');
    await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
    // The boxes design for the rate the page plays at, and so does the runner here.
    await untilSent(sent, (m) => m?.type === 'audio' && m.on);
    const dsp = `:dsp ${sent.find((m) => m?.type === 'audio' && m.on).rate}\n`;
    const cascade = lastOut0(runScripts(dir, ['a.txt'], `${dsp}bang\n`));
    assert.equal(cascade.length, 10);
    await page.waitForFunction((c) => JSON.stringify(window.workletLists.at(-1)) === JSON.stringify(c), cascade);

    const at = await boxPoint(page, 1, column, 64);
    const gestures = [
        { name: 'middle button', down: () => page.mouse.down({ button: 'middle' }), up: () => page.mouse.up({ button: 'middle' }) },
        {
            name: 'control-press',
            down: async () => { await page.keyboard.down('Control'); await page.mouse.down(); },
            up: async () => { await page.mouse.up(); await page.keyboard.up('Control'); },
        },
    ];
    for (const g of gestures) {
        await page.mouse.move(at.x, at.y);
        const from = sent.length;
        await g.down();
        await untilSent(sent, (m, i) => i >= from && m?.type === 'audition');
        const start = sent.slice(from).find((m) => m?.type === 'audition');
        assert.equal(start.box, 1);
        const band = lastOut0(runScripts(dir, ['a.txt'], `${dsp}:drawing\naudition ${start.x}\n`));
        assert.equal(band.length, 5, `${g.name}: the box sends one section`);
        await page.waitForFunction((b) => JSON.stringify(window.workletLists.at(-1)) === JSON.stringify(b), band);
        // Moving while holding neither drags the band nor ends the audition.
        await page.mouse.move(at.x + 30, at.y + 20);
        await page.waitForTimeout(200);
        assert.deepEqual(await page.evaluate(() => window.workletLists.at(-1)), band, g.name);
        await g.up();
        await page.waitForFunction((c) => JSON.stringify(window.workletLists.at(-1)) === JSON.stringify(c), cascade);
        const during = sent.slice(from).filter((m) => m?.type === 'mouse' && ['down', 'drag', 'up'].includes(m.event));
        assert.deepEqual(during, [], `${g.name}: the box was not pressed`);
        assert.deepEqual(sent.slice(from).filter((m) => m?.type === 'audition').map((m) => 'x' in m), [true, false]);
    }
});
