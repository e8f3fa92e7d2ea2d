// Takes the README's picture of the page: eq4 in a 512 by 256 box, fitted
// to a 1280 by 800 window as a newcomer first sees it, its 3 kHz peak
// dragged a little higher and still under the pointer, in Debian's chromium.
//   TAVLIN_RUN=build/run/tavlin-run node tools/pictures/page.mjs docs/page.png
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { boxPoint, cleanUp, launch, openPage, serve, workDir } from '../../tests/web/session.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, '../../docs/page.png'));
const dir = workDir({ 'eq4.txt': readFileSync(join(here, '../../examples/eq4.txt'), 'utf8') + ':size 512 256\n' });
const session = await serve(dir, ['eq4.txt']);
const browser = await launch();
try {
    const { page } = await openPage(browser, session, { width: 1280, height: 800, zoom: 'fit' });
    const at = await boxPoint(page, 1, 368, 90);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 20, at.y - 20, { steps: 4 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    await page.screenshot({ path: out });
    console.log(`wrote ${out}`);
} finally {
    await browser.close();
    await session.stop();
    cleanUp(dir);
}
