// Takes the picture of the page playing pink noise through eq4, with the
// analyser over the box, in Debian's chromium.
//   TAVLIN_RUN=build/run/tavlin-run node tools/pictures/page-sound.mjs docs/page-sound.png
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cleanUp, launch, openPage, serve, workDir } from '../../tests/web/session.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, '../../docs/page-sound.png'));
const dir = workDir({ 'eq4.txt': readFileSync(join(here, '../../examples/eq4.txt'), 'utf8') + ':size 640 320\n' });
const session = await serve(dir, ['eq4.txt']);
const browser = await launch();
try {
    const { page } = await openPage(browser, session, { width: 1100, height: 1000 });
    await page.check('#sound input[name=showinput]');
    await page.click('#sound button[name=play]');
    await page.waitForFunction(() => document.querySelector('#sound').dataset.playing === '1');
    await page.waitForTimeout(2500);
    await page.screenshot({ path: out });
    console.log(`wrote ${out}`);
} finally {
    await browser.close();
    await session.stop();
    cleanUp(dir);
}
