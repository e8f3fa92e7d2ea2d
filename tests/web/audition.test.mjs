// Auditioning a band: holding the middle button, or pressing with control,
// on a band's handle, or holding a band table row's Listen control with the
// keyboard, gives this page's worklet that band alone, the bandpass the box
// designs (its numbers are those the box sends for `audition X`, and the
// textbook constant-peak bandpass of the band's frequency and Q), and the
// release gives it the cascade back. Meanwhile nothing leaves the box's
// outlets: another page gets no list, the runner prints none, and the box
// is not pressed or dragged.
import assert from 'node:assert/strict';
import test, { after, before } from 'node:test';
import { boxPoint, runScripts, sessions, untilSent } from './session.mjs';

const open = sessions({ before, after });
const setUp = [':attr nfilters 2', 'whichfilt 0', 'peaknotch', 'params 0 1000. 2. 2.',
    'whichfilt 1', 'lowshelf', 'params 1 200. 0.5 1.', ''].join('\n');
const files = { 'a.txt': setUp };
const bands = [{ freq: 1000, q: 2 }, { freq: 200, q: 1 }];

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
function recordWorkletLists(context) {
    return context.addInitScript(() => {
        window.workletLists = [];
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (m, ...rest) {
            if (m && m.type === 'list') window.workletLists.push(Array.from(m.list));
            return post.call(this, m, ...rest);
        };
    });
}

const lastOut0 = (lines) => lines.filter((l) => l.startsWith('out 0 list ')).at(-1).slice('out 0 list '.length).split(' ').map(Number);
const outLists = (text) => text.split('\n').filter((l) => l.startsWith('out 0 list ')).length;

// The textbook bandpass with unity gain at f0: (al, 0, -al) over
// (1 + al, -2 cos w, 1 - al), al = sin w / 2Q, normalised to a0 of the
// denominator 1.
function textbookBandpass({ freq, q }, rate) {
    const w = (2 * Math.PI * freq) / rate, al = Math.sin(w) / (2 * q), d = 1 + al;
    return [al / d, 0, -al / d, (-2 * Math.cos(w)) / d, (1 - al) / d];
}

// |H| of a cascade of biquads (five numbers a section) at f.
function magnitude(list, f, rate) {
    const w = (2 * Math.PI * f) / rate;
    let m = 1;
    for (let i = 0; i < list.length; i += 5) {
        const [a0, a1, a2, b1, b2] = list.slice(i, i + 5);
        const re = (c0, c1, c2) => c0 + c1 * Math.cos(w) + c2 * Math.cos(2 * w);
        const im = (c1, c2) => -(c1 * Math.sin(w) + c2 * Math.sin(2 * w));
        m *= Math.hypot(re(a0, a1, a2), im(a1, a2)) / Math.hypot(re(1, b1, b2), im(b1, b2));
    }
    return m;
}

function assertClose(got, want, what) {
    assert.equal(got.length, want.length, what);
    got.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-12, `${what}: coefficient ${i} ${v}, expected ${want[i]}`));
}

const lastList = (page) => page.evaluate(() => window.workletLists.at(-1));
const untilPlays = (page, list) => page.waitForFunction((l) => JSON.stringify(window.workletLists.at(-1)) === JSON.stringify(l), list);

// The session and its first page playing, with a second page beside it.
async function playing(t, source) {
    const opened = await open(t, { files, scripts: ['a.txt'], pages: 2 });
    const { page, sent, context } = opened;
    await recordWorkletLists(context);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('canvas[data-box="1"]')?.dataset.painted);
    if (source) {
        await page.selectOption('#sound select[name=source]', source.kind);
        await page.fill('#sound input[name=tone]', String(source.tone));
    }
    await page.click('#sound button[name=play]');
    await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
    // The boxes design for the rate the page plays at, and so does the runner here.
    await untilSent(sent, (m) => m?.type === 'audio' && m.on);
    const rate = sent.find((m) => m?.type === 'audio' && m.on).rate;
    const dsp = `:dsp ${rate}\n`;
    const cascade = lastOut0(runScripts(opened.dir, ['a.txt'], `${dsp}bang\n`));
    assert.equal(cascade.length, 10);
    await untilPlays(page, cascade);
    // Starting audio sent the cascade out of outlet 0: the runner printed it
    // and the other page got it, as an audition's bandpass must not be.
    assert.ok(outLists(opened.session.output()) > 0, 'the runner prints what leaves outlet 0');
    await opened.pages[1].page.waitForTimeout(100);
    assert.ok(opened.pages[1].received.some((m) => m.type === 'list'), 'the other page hears outlet 0');
    return { ...opened, rate, dsp, cascade, other: opened.pages[1] };
}

// What the hold left undone elsewhere: no list reached the other page or
// this one, and the runner printed none.
function assertOutletsQuiet(before, { other, received, session }, what) {
    assert.deepEqual(other.received.slice(before.other).filter((m) => m.type === 'list'), [], `${what}: the other page got a list`);
    assert.deepEqual(received.slice(before.self).filter((m) => m.type === 'list'), [], `${what}: a list came back to this page`);
    assert.equal(outLists(session.output()), before.printed, `${what}: the runner printed a list`);
}
const mark = ({ other, received, session }) => ({ other: other.received.length, self: received.length, printed: outLists(session.output()) });

test('a middle-button hold and a control-press each play the band alone on this page until release', async (t) => {
    const s = await playing(t, { kind: 'tone', tone: 100 });
    const { page, dir, sent, rate, dsp, cascade } = s;
    const column = handleColumn(dir);
    const band = lastOut0(runScripts(dir, ['a.txt'], `${dsp}:drawing\naudition ${column}\n`));
    assertClose(band, textbookBandpass(bands[0], rate), 'the box\'s own audition');
    const peakDb = () => page.$eval('#sound', (el) => Number(el.dataset.peakDb));
    // The tone at 100 Hz, through the cascade and through the 1 kHz bandpass.
    const drop = 20 * Math.log10(magnitude(band, 100, rate) / magnitude(cascade, 100, rate));
    assert.ok(drop < -15, `the bandpass takes ${drop} dB more of 100 Hz`);
    const settle = () => page.waitForTimeout(1200).then(peakDb);
    const through = await settle();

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
        const before = mark(s);
        await g.down();
        await untilPlays(page, band);
        const start = sent.slice(from).find((m) => m?.type === 'audition');
        assert.equal(start.box, 1);
        assert.ok(Math.abs(start.x - column) < 1, `${g.name}: column ${start.x}`);
        // What plays is the bandpass: the tone falls by what its magnitude says.
        const alone = await settle();
        assert.ok(Math.abs(alone - through - drop) < 1.5, `${g.name}: ${through} dB through the cascade, ${alone} dB alone, expected ${drop} dB apart`);
        // Moving while holding neither drags the band nor ends the audition.
        await page.mouse.move(at.x + 30, at.y + 20);
        await page.waitForTimeout(200);
        assert.deepEqual(await lastList(page), band, g.name);
        assertOutletsQuiet(before, s, g.name);
        await g.up();
        await untilPlays(page, cascade);
        const during = sent.slice(from).filter((m) => m?.type === 'mouse' && ['down', 'drag', 'up'].includes(m.event));
        assert.deepEqual(during, [], `${g.name}: the box was not pressed`);
        assert.equal(sent.slice(from).filter((m) => m?.type === 'audition').length, 1, `${g.name}: one request, none to end it`);
        assert.ok(Math.abs((await settle()) - through) < 1.5, `${g.name}: the cascade plays again`);
        assertOutletsQuiet(before, s, g.name);
    }
});

test('a row\'s Listen control plays its section alone while Space, Enter or the pointer holds it', async (t) => {
    const s = await playing(t);
    const { page, rate, cascade } = s;
    await page.waitForSelector('#band-1-listen');
    // It is reached with Tab from the row's Flat button, and shows its focus.
    await page.focus('#band-0-flat');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'band-0-listen');
    assert.equal(await page.$eval('#band-0-listen', (el) => getComputedStyle(el).outlineStyle), 'solid');
    assert.equal(await page.$eval('#band-0-listen', (el) => el.textContent), 'Listen');

    const key = (name) => async (p, section) => {
        await p.focus(`#band-${section}-listen`);
        await p.keyboard.down(name);
    };
    const pointer = async (p, section) => {
        const r = await p.locator(`#band-${section}-listen`).boundingBox();
        await p.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
        await p.mouse.down();
    };
    const holds = [
        { how: 'Space, up', section: 0, start: key('Space'), repeat: 'Space', end: (p) => p.keyboard.up('Space') },
        { how: 'Enter, up', section: 1, start: key('Enter'), repeat: 'Enter', end: (p) => p.keyboard.up('Enter') },
        // Focus moving away ends it though the key is still down.
        { how: 'Space, focus gone', section: 1, start: key('Space'), end: (p) => p.focus('#band-1-freq').then(() => p.keyboard.up('Space')) },
        // So does the page losing the focus.
        { how: 'Enter, page left', section: 0, start: key('Enter'),
            end: (p) => p.evaluate(() => window.dispatchEvent(new Event('blur'))), after: (p) => p.keyboard.up('Enter') },
        { how: 'pointer', section: 1, start: pointer, end: (p) => p.mouse.up() },
    ];
    for (const h of holds) {
        const before = mark(s);
        const band = textbookBandpass(bands[h.section], rate);
        await h.start(page, h.section);
        await page.waitForFunction((k) => document.querySelector('#sound').dataset.audition === String(k), h.section);
        assertClose(await lastList(page), band, `${h.how} on section ${h.section}`);
        assert.equal(await page.$eval(`#band-${h.section}-listen`, (el) => el.getAttribute('aria-pressed')), 'true');
        if (h.repeat) {
            // Held keys repeat; the band goes on playing, asked for once.
            await page.keyboard.down(h.repeat);
            await page.waitForTimeout(150);
            assertClose(await lastList(page), band, `${h.how}: held`);
        }
        await h.end(page);
        await untilPlays(page, cascade);
        assert.equal(await page.$eval('#sound', (el) => 'audition' in el.dataset), false, h.how);
        assert.equal(await page.$eval(`#band-${h.section}-listen`, (el) => el.getAttribute('aria-pressed')), 'false');
        assertOutletsQuiet(before, s, `${h.how} on section ${h.section}`);
        await h.after?.(page);
    }
    assert.equal(s.sent.filter((m) => m?.type === 'audition').length, holds.length, 'one request a hold');
    assert.deepEqual(s.sent.filter((m) => m?.type === 'audition').map((m) => m.section), holds.map((h) => h.section));
});
