// Takes the page at the window sizes a sound engineer meets (1280x800,
// 1920x1080, 800x900, each at device scale 1 and 2) for two sessions, eq4
// alone and a patch of several boxes, to look over by eye after a layout
// change. Writes one PNG a case into the directory given.
//   TAVLIN_RUN=build/run/tavlin-run node tools/pictures/sizes.mjs /tmp/sizes
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cleanUp, launch, openPage, serve, workDir } from '../../tests/web/session.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? 'sizes');
mkdirSync(out, { recursive: true });
const eq4 = readFileSync(join(here, '../../examples/eq4.txt'), 'utf8');
const patch = [':new tavlin~', ':attr patching_rect 20 40 360 180', ':attr nfilters 3',
    ':new biquads~ 2', ':attr patching_rect 20 260 120 24',
    ':new tavlin~', ':attr patching_rect 420 40 300 160',
    ':new biquads~ 2', ':attr patching_rect 420 240 120 24',
    ':connect 1 0 2 0', ':connect 3 0 4 0', ':box 1', ''].join('\n');
const scenes = [
    { name: 'eq4', files: { 'eq4.txt': eq4 }, scripts: ['eq4.txt'] },
    { name: 'patch', files: { 'patch.txt': patch }, scripts: ['patch.txt'] },
];
const sizes = [[1280, 800], [1920, 1080], [800, 900]];

const browser = await launch();
try {
    for (const scene of scenes) {
        const dir = workDir(scene.files);
        const session = await serve(dir, scene.scripts);
        try {
            for (const [width, height] of sizes) {
                for (const scale of [1, 2]) {
                    const { page, context } = await openPage(browser, session, { width, height, scale, zoom: 'fit' });
                    await page.waitForTimeout(300);
                    const file = join(out, `${scene.name}-${width}x${height}@${scale}.png`);
                    await page.screenshot({ path: file });
                    console.log(`wrote ${file}`);
                    await context.close();
                }
            }
        } finally {
            await session.stop();
            cleanUp(dir);
        }
    }
} finally {
    await browser.close();
}
