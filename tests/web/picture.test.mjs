// The page's picture of a paint against the PNG that `:paint` writes for
// the same paint. Both come from one recording; they differ only where
// the browser's rasteriser and cairo's shade an edge or a glyph apart.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test, { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { decodePng } from './png.mjs';
import { boxPoint, canvasPixels, nextPaint, runScripts, sessions, typeLine } from './session.mjs';

const examples = join(dirname(fileURLToPath(import.meta.url)), '../../examples');
const eq4 = readFileSync(join(examples, 'eq4.txt'), 'utf8');
const open = sessions({ before, after });

// The largest difference of any channel, and the shares of pixels where
// some channel differs at all, by more than the rounding of a blend (2),
// and by more than 48. Colours are compared as they cover what lies
// behind them (premultiplied by alpha): the straight colour of a faint
// pixel magnifies its rounding.
export function difference(a, b) {
    assert.deepEqual([a.width, a.height], [b.width, b.height], 'the same size');
    let largest = 0, any = 0, beyondRounding = 0, loud = 0;
    const n = a.width * a.height;
    const channel = (px, p, k) => (k === 3 ? px[p * 4 + 3] : (px[p * 4 + k] * px[p * 4 + 3]) / 255);
    for (let p = 0; p < n; ++p) {
        let d = 0;
        for (let k = 0; k < 4; ++k) d = Math.max(d, Math.round(Math.abs(channel(a.pixels, p, k) - channel(b.pixels, p, k))));
        largest = Math.max(largest, d);
        any += d > 0;
        beyondRounding += d > 2;
        loud += d > 48;
    }
    return { largest, any: any / n, beyondRounding: beyondRounding / n, loud: loud / n };
}

const percent = (v) => `${(100 * v).toFixed(2)}%`;

const scenes = [
    { name: 'eq4 as it comes', lines: [] },
    { name: 'eq4 with the 3 kHz peak hovered', lines: [], hover: [184, 50] },
    { name: 'phase, 512 by 256, linear axes', lines: [':size 512 256', 'phasespect 1', 'lin', ':attr logamp 0'] },
    { name: 'translucent colours', lines: [':attr bgcolor 0.2 0.4 0.6 0.5', ':attr curvecolor 0.9 0.1 0.1 0.6', 'selectfilt 1'] },
];

test('the canvas matches the :paint PNG of the same paint', async (t) => {
    const { page, dir } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    for (const [i, scene] of scenes.entries()) {
        for (const line of scene.lines) await nextPaint(page, 1, () => typeLine(page, line));
        if (scene.hover) {
            const at = await boxPoint(page, 1, ...scene.hover);
            await nextPaint(page, 1, () => page.mouse.move(at.x, at.y));
        }
        const file = `scene${i}.png`;
        assert.equal(await typeLine(page, `:paint ${file}`), 'ok');
        const png = decodePng(readFileSync(join(dir, file)));
        const d = difference(await canvasPixels(page, 1), png);
        t.diagnostic(`${scene.name} (${png.width}x${png.height}): largest channel difference ${d.largest}; ` +
            `pixels differing ${percent(d.any)}, by more than 2 ${percent(d.beyondRounding)}, by more than 48 ${percent(d.loud)}`);
        // Edges and glyphs shade apart by a little; a call drawn a pixel
        // off, in the wrong colour or order, changes whole lines and areas.
        assert.ok(d.loud < 0.001, `${scene.name}: ${percent(d.loud)} of the pixels differ by more than 48`);
        assert.ok(d.beyondRounding < 0.03, `${scene.name}: ${percent(d.beyondRounding)} of the pixels differ by more than 2`);
        if (scene.hover) await page.mouse.move(0, 0);
    }
});

test('on a screen of twice the density the canvas has twice the pixels, and lines stay sharp', async (t) => {
    const { page } = await open(t, { files: { 'box.txt': ':new tavlin~\n' }, scripts: ['box.txt'], scale: 2 });
    const { width, height, pixels } = await canvasPixels(page, 1);
    assert.deepEqual([width, height], [512, 256]);
    assert.deepEqual(await page.locator('canvas[data-box="1"]').evaluate((c) => [c.clientWidth, c.clientHeight]), [256, 128]);
    // A fresh box draws a frequency marker down column 57 in the grid's
    // colour (0.627 of full) over its background (0.94): device columns 114
    // and 115, with nothing blurred into the columns beside them.
    const red = (x, y) => pixels[(y * width + x) * 4];
    const row = 2 * 20;
    assert.deepEqual([112, 113, 114, 115, 116, 117].map((x) => red(x, row)), [240, 240, 160, 160, 240, 240]);
});

// What the analyser lays over the box rests on this: every paint brings
// the mapping that paint drew with, as the runner prints it for the same
// paint (tests/web/mapping.test.mjs holds the mapping to the box's drawing).
test('each paint brings the plot mapping the box drew it with', async (t) => {
    const { page, dir, received } = await open(t, { files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] });
    const lines = [];
    for (const line of ['', ':size 300 150', 'fullspect 1', ':attr logfreq 0', ':attr range 0.5 4']) {
        if (line) {
            await nextPaint(page, 1, () => typeLine(page, line));
            lines.push(line);
        }
        const printed = runScripts(dir, ['eq4.txt'], [...lines, ':drawing', ':attr plotmapping', ''].join('\n'))
            .find((l) => l.startsWith('attr plotmapping ')).split(' ').slice(2);
        const want = {};
        for (let i = 0; i + 1 < printed.length; i += 2) want[printed[i]] = Number(printed[i + 1]);
        const paint = received.filter((r) => r.type === 'paint').at(-1);
        assert.deepEqual(paint.mapping, want, `after ${lines.at(-1) ?? 'the start'}`);
    }
});
