// The band table: it shows what the runner prints for the same bank, an
// edit of a row does what the runner does for the message line it stands
// for, a value that cannot be taken is refused where it was typed, and A/B
// gives the box back its settings exactly.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { boxPoint, runScripts, sessions, settledEvents, typeLine } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// eq4 with sections 1 and 3 linked, section 2 in the analog flavour and
// section 3's gain off, so that every column holds something to get wrong.
const bank = `${eq4}link 1 3\nanalog 2 1\ngainmode 3 0\n`;
const withBank = { files: { 'bank.txt': bank }, scripts: ['bank.txt'] };

// The sections' frequency, gain and Q as the box's outlets print them
// after `params`: index (outlet 6), bandwidth, Q, gain, frequency.
function paramsOf(lines) {
    const out = new Map();
    for (let i = 0; i + 4 < lines.length; ++i) {
        const m = /^out 6 int (\d+)$/.exec(lines[i]);
        if (!m) continue;
        const value = (j) => Number(lines[i + j].split(' ')[3]);
        out.set(Number(m[1]), { q: value(2), gain: value(3), freq: value(4) });
    }
    return out;
}

// What the page sent to change the box: messages, stored values, attributes set, lines.
const changesSent = (sent) => sent.filter((m) => m?.type === 'message' || m?.type === 'line' ||
    (m?.type === 'value' && 'atoms' in m) || (m?.type === 'attr' && 'value' in m));

const rowValues = (page) => page.$$eval('#bands tbody tr', (rows) => rows.map((r) => {
    const v = (name) => r.querySelector(`input.${name}`);
    return {
        type: r.querySelector('select').value,
        freq: Number(v('freq').dataset.value), gain: Number(v('gain').dataset.value), q: Number(v('q').dataset.value),
        shown: { freq: v('freq').value, gain: v('gain').value, q: v('q').value },
        gainmode: r.querySelector('[id$="-gainmode"]').checked,
        analog: r.querySelector('[id$="-analog"]').checked,
        link: r.querySelector('.link select').value,
    };
}));

test('the table shows the bank as the runner prints it, and marks what the box marks', async (t) => {
    const { page, dir } = await open(t, withBank);
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
    const printed = paramsOf(runScripts(dir, ['bank.txt'], 'params\n'));
    const storedLine = runScripts(dir, ['bank.txt'], ':getvalueof\n').at(-1);
    const stored = storedLine.split(' ').slice(2).map(Number);
    const rows = await rowValues(page);
    assert.equal(rows.length, 4);
    rows.forEach((row, i) => {
        const want = printed.get(i);
        assert.deepEqual({ freq: row.freq, gain: row.gain, q: row.q }, want, `section ${i}`);
        // What it shows reads back as those values, to the digits shown.
        assert.ok(Math.abs(Number(row.shown.freq) / want.freq - 1) < 1e-5, `${row.shown.freq} Hz for ${want.freq}`);
        assert.ok(Math.abs(Number(row.shown.gain) - 20 * Math.log10(want.gain)) <= 0.005, `${row.shown.gain} dB for ${want.gain}`);
        assert.ok(Math.abs(Number(row.shown.q) / want.q - 1) < 1e-3, `Q ${row.shown.q} for ${want.q}`);
        const [index, mode, gainmode, analog] = stored.slice(8 * i, 8 * i + 4);
        assert.equal(index, i);
        assert.deepEqual([Number(row.type), row.gainmode, row.analog], [mode, gainmode === 1, analog === 1], `section ${i}`);
    });
    // Sections 1 and 3 are one group, led by 1; the stored value says so too.
    assert.deepEqual(rows.map((r) => r.link), ['', '1', '', '1']);
    assert.ok(storedLine.includes(' 0 linked 0 0 1 2 1 -1 '), storedLine);

    // The box's current section (section 3 after eq4) and, with the pointer
    // over the 3 kHz peak's handle, its focus: the runner's handlestate for the same.
    const state = (script) => runScripts(dir, ['bank.txt'], script).at(-1);
    assert.equal(state(':attr handlestate\n'), 'attr handlestate current 3 selected 0 focus -1');
    assert.equal(await page.locator('#bands tr[aria-current="true"]').getAttribute('data-section'), '3');
    const p = await boxPoint(page, 1, 184, 50);
    await page.mouse.move(p.x, p.y, { steps: 2 });
    assert.match(state(':mousemove 184 50\n:attr handlestate\n'), /focus 2$/);
    await page.waitForFunction(() => document.querySelector('#bands tr.focus')?.dataset.section === '2');
    await typeLine(page, 'whichfilt 1');
    await page.waitForFunction(() => document.querySelector('#bands tr[aria-current="true"]')?.dataset.section === '1');

    // Hovering a row marks its section over the box, at its own place
    // there: the 3 kHz peak sits right of the 400 Hz cut.
    await page.hover('#bands tr[data-section="1"] th');
    const cut = Number(await page.locator('.band-marker').getAttribute('data-x'));
    await page.hover('#bands tr[data-section="2"] th');
    const peak = Number(await page.locator('.band-marker').getAttribute('data-x'));
    assert.ok(peak > cut + 40, `peak at ${peak}, cut at ${cut}`);
    await page.mouse.move(0, 0);
    assert.equal(await page.locator('.band-marker').count(), 0);
});

test('a box of another class has no rows, and the table asks it nothing', async (t) => {
    const { page, sent } = await open(t, withBank);
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
    await typeLine(page, ':new biquads~');
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '0');
    await page.waitForTimeout(300);
    assert.deepEqual(sent.filter((m) => (m?.type === 'value' || m?.type === 'attr') && m.box === 2), []);
    assert.ok(await page.locator('#ab [name="b"]').isDisabled());
    assert.equal(await page.locator('#console .note, #console .event').filter({ hasText: /error/ }).count(), 0);
    // Back on the equaliser, its rows come back.
    await typeLine(page, ':box 1');
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
});

// Each edit, and the message line a patch would send for it; applied one
// after another, so each line's expected events follow the lines before.
const EDITS = [
    { what: 'frequency 2k', line: 'params 2 2000. 1.4 2.',
        act: (page) => page.fill('#band-2-freq', '2k').then(() => page.press('#band-2-freq', 'Enter')) },
    { what: 'gain -3 dB', line: `params 1 400. ${10 ** (-3 / 20)} 1.`,
        act: (page) => page.fill('#band-1-gain', '-3 dB').then(() => page.press('#band-1-gain', 'Enter')) },
    { what: 'a linear gain x0.25', line: 'params 0 100. 0.25 1.',
        act: (page) => page.fill('#band-0-gain', 'x0.25').then(() => page.press('#band-0-gain', 'Enter')) },
    { what: 'Q 0.7', line: 'params 3 8000. 1. 0.7',
        act: (page) => page.fill('#band-3-q', '0.7').then(() => page.press('#band-3-q', 'Enter')) },
    { what: 'type lowpass', line: 'mode 1 1', act: (page) => page.selectOption('#band-1-type', 'lowpass') },
    { what: 'gain off', line: 'gainmode 0 0', act: (page) => page.uncheck('#band-0-gainmode') },
    { what: 'analog on', line: 'analog 1 1', act: (page) => page.check('#band-1-analog') },
    { what: 'flat', line: 'flat 2', act: (page) => page.click('#band-2-flat') },
    { what: 'link with 0', line: 'link 0 2', act: (page) => page.selectOption('#band-2-link', 'with 0') },
    { what: 'unlink', line: 'unlink 3', act: (page) => page.selectOption('#band-3-link', 'alone') },
];

test('an edit of a row does what the runner does for the message line it stands for', async (t) => {
    const { page, sent, dir } = await open(t, withBank);
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
    const lines = [];
    for (const edit of EDITS) {
        const mark = (await settledEvents(page, 0)).length;
        const before = runScripts(dir, ['bank.txt'], lines.join('\n') + '\n');
        lines.push(edit.line);
        const expected = runScripts(dir, ['bank.txt'], lines.join('\n') + '\n').slice(before.length);
        sent.length = 0;
        await edit.act(page);
        assert.deepEqual((await settledEvents(page, mark + expected.length)).slice(mark), expected, edit.what);
        assert.deepEqual(changesSent(sent).map((m) => [m.type, m.box]), [['message', 1]], `${edit.what}: one message`);
        // The row then shows what the box now holds.
        const printed = paramsOf(runScripts(dir, ['bank.txt'], [...lines, 'params'].join('\n') + '\n').slice(-20));
        await page.waitForFunction((want) => [...document.querySelectorAll('#bands tbody tr')].every((r, i) =>
            Number(r.querySelector('input.freq').dataset.value) === want[i].freq &&
            Number(r.querySelector('input.gain').dataset.value) === want[i].gain &&
            Number(r.querySelector('input.q').dataset.value) === want[i].q), [0, 1, 2, 3].map((i) => printed.get(i)));
        // And the groups the runner's stored value holds: a leader for each
        // section of a group of two or more, none for one alone.
        const atoms = runScripts(dir, ['bank.txt'], [...lines, ':getvalueof'].join('\n') + '\n').at(-1).split(' ');
        const at = atoms.indexOf('linked');
        const leaders = at < 0 ? [0, 1, 2, 3] : atoms.slice(at + 2, at + 6).map(Number);
        const groups = leaders.map((l) => (leaders.filter((m) => m === l).length > 1 ? String(l) : ''));
        await page.waitForFunction((want) => [...document.querySelectorAll('#bands .link select')].map((e) => e.value)
            .join() === want.join(), groups);
    }
});

test('a value that cannot be taken is refused in place, and nothing is sent', async (t) => {
    const { page, sent } = await open(t, withBank);
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
    const CASES = [['#band-2-freq', 'abc', '3000'], ['#band-2-freq', '-5 Hz', '3000'], ['#band-2-freq', '2 MHz', '3000'],
        ['#band-1-gain', 'loud', '-3.10'], ['#band-1-gain', 'x0', '-3.10'], ['#band-3-q', '0', '1'], ['#band-3-q', '1e999', '1']];
    const mark = (await settledEvents(page, 0)).length;
    sent.length = 0;
    for (const [field, typed, old] of CASES) {
        await page.fill(field, typed);
        await page.press(field, 'Enter');
        assert.equal(await page.inputValue(field), old, `${typed}: the old value stays`);
        assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true', typed);
        const why = await page.locator(`${field}-why`).textContent();
        assert.ok(why.includes(typed.trim()), `${typed}: the reason names what was typed (${why})`);
    }
    assert.deepEqual(changesSent(sent), []);
    assert.equal((await settledEvents(page, 0)).length, mark, 'the box heard nothing');
    // A good value afterwards clears the reason.
    await page.fill('#band-3-q', '2');
    await page.press('#band-3-q', 'Enter');
    await page.waitForFunction(() => document.querySelector('#band-3-q-why').textContent === '');
    assert.equal(await page.getAttribute('#band-3-q', 'aria-invalid'), null);
});

// Values a float holds exactly, since the stored value keeps them to single precision.
const exactBank = ':attr nfilters 3\nwhichfilt 0\nlowshelf\nparams 0 125. 2. 1.\nparams 1 1000. 0.5 4.\n' +
    'whichfilt 2\nhighpass\nparams 2 6000. 1. 0.75\nlink 0 2\n';

test('A/B gives the box back each setting exactly, and copy A to B makes them one', async (t) => {
    const { page } = await open(t, { files: { 'bank.txt': exactBank }, scripts: ['bank.txt'] });
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '3');
    // The box's own report of its sections and groups.
    const report = async () => {
        const mark = (await settledEvents(page, 0)).length;
        await typeLine(page, 'params');
        return { params: (await settledEvents(page, mark + 15)).slice(mark) };
    };
    const stored = async () => {
        const before = await page.locator('#console .reply').count();
        await typeLine(page, ':getvalueof');
        return page.locator('#console .reply').nth(before).textContent();
    };
    const switchTo = async (name) => {
        const mark = (await settledEvents(page, 0)).length;
        await page.click(`#ab [name="${name}"]`);
        await page.waitForFunction((n) => document.querySelector('#ab').dataset.active === n.toUpperCase() &&
            !document.querySelector('#ab [name="a"]').disabled, name);
        return (await settledEvents(page, mark + 1)).slice(mark);
    };

    const a = await report(), aStored = await stored();
    // B starts as A; change it.
    await switchTo('b');
    await page.fill('#band-1-freq', '2k');
    await page.press('#band-1-freq', 'Enter');
    await typeLine(page, 'mode 0 5');
    await typeLine(page, 'unlink 2');
    await page.waitForFunction(() => document.querySelector('#band-1-freq').value === '2000');
    const b = await report(), bStored = await stored();
    assert.notDeepEqual(b.params, a.params);

    const toA = await switchTo('a');
    assert.ok(toA.some((l) => l.startsWith('out 0 list')), 'the box sends its list: the sound follows');
    assert.deepEqual((await report()).params, a.params);
    assert.equal(await stored(), aStored, 'types, flags and groups too');
    await switchTo('b');
    assert.deepEqual((await report()).params, b.params);
    assert.equal(await stored(), bStored);
    assert.equal(await page.getAttribute('#ab [name="b"]', 'aria-pressed'), 'true');

    // Copy while on B: B becomes A, and the box shows it.
    await page.click('#ab [name="copy"]');
    await page.waitForFunction(() => document.querySelector('#band-1-freq').value === '1000');
    assert.deepEqual((await report()).params, a.params);
    await switchTo('a');
    await switchTo('b');
    assert.equal(await stored(), aStored);
});

test('the inspector says which of its fields wait for a bang; ids are unique and every control is named', async (t) => {
    const { page } = await open(t, withBank);
    for (const name of ['edit_freq', 'edit_amp', 'edit_Q']) {
        const note = await page.locator(`#attr-${name}-note`).textContent();
        assert.match(note, /next bang/);
        assert.equal(await page.getAttribute(`#inspector [data-attr="${name}"]`, 'aria-describedby'), `attr-${name}-note`);
    }
    assert.equal(await page.locator('#attr-edit_mode-note').count(), 0);
    await page.waitForFunction(() => document.querySelector('#bands')?.dataset.shown === '4');
    const ids = await page.$$eval('[id]', (els) => els.map((e) => e.id));
    assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
    // Each control of the table, A/B and the inspector has a name a screen reader reads.
    const unnamed = await page.$$eval('#bands input, #bands select, #bands button, #inspector input, #inspector select',
        (els) => els.filter((e) => !(e.getAttribute('aria-label') || e.labels?.length || e.textContent.trim()))
            .map((e) => e.id || e.outerHTML));
    assert.deepEqual(unnamed, []);
});
