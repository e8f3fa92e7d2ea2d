// The token's cookie in the browser: the page's own files and WebSocket
// come with it, an address typed without the token opens the session, and
// a page another server on the same host serves gets nothing with it,
// though the browser sends it there too.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import test, { after, before } from 'node:test';
import { sessions } from './session.mjs';

const open = sessions({ before, after });

// Whether an image at `src` loads in the page, and its width if it does.
const imageWidth = (page, src) => page.evaluate((s) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(0);
    img.src = s;
}), src);

test('the cookie counts on the session\'s own page and an address typed, not on another local server\'s page', async (t) => {
    const { page, session } = await open(t, { files: { 'picture.txt': ':paint box.png\n' }, scripts: ['picture.txt'] });
    const file = `http://${session.host}/files/box.png`;
    assert.ok(await imageWidth(page, file) > 0, 'the session\'s own page loads the file with the cookie');

    await page.goto(`http://${session.host}/`);
    await page.waitForFunction(() => document.body.dataset.connection === 'connected');
    await page.waitForFunction(() => document.querySelector('canvas[data-box]')?.dataset.painted);

    const other = createServer((request, response) => {
        response.writeHead(200, { 'content-type': 'text/html' });
        response.end('<!doctype html><title>another server</title>');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => other.close(resolve)));
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    assert.equal(await imageWidth(page, file), 0, "another server's page must not read the session's file");
});
