// The page against the real back end through the loopback HTTP shell: the embedded files, the
// boot order, the workers' pause controls and the shutdown overlay.

import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { dist } from '../page/harness.mjs';
import { eventually, ja, launch, openOn, withTorvel } from './backend.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

async function distFiles(dir = dist, prefix = '') {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) out.push(...(await distFiles(path.join(dir, entry.name), rel)));
    else out.push(rel);
  }
  return out;
}

test('every built file is served byte-exact, only with the token; the page boots in order', { timeout: 120000 }, () =>
  withTorvel(async (torvel) => {
    const files = await distFiles();
    assert.ok(files.includes('/index.html') && files.includes('/splash.html'));
    for (const file of files) {
      const res = await fetch(`${torvel.origin}${file.split('/').map(encodeURIComponent).join('/')}`, {
        headers: { 'X-Torvel-Token': torvel.token },
      });
      assert.equal(res.status, 200, file);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(await readFile(path.join(dist, file))), file);
    }
    assert.equal((await fetch(`${torvel.origin}/index.html`)).status, 403);
    assert.equal((await fetch(`${torvel.origin}/no-such-file.js`, { headers: { 'X-Torvel-Token': torvel.token } })).status, 404);

    const { page, calls, context } = await openOn(browser, torvel);
    const log = await calls();
    const order = ['config', 'get_app_options', 'grid', 'timeline', 'startup_ready'];
    assert.deepEqual(log.map((c) => c.cmd).filter((c) => order.includes(c)), order);
    assert.ok(log.some((c) => c.cmd === 'shutdown_status') && log.some((c) => c.cmd === 'worker_pause_status'));
    assert.ok(log.every((c) => c.status === 200), JSON.stringify(log));
    assert.equal(await page.locator('.settings-warning').count(), 0);
    await context.close();
  }));

test('options that cannot be read show the warning, and startup_ready still goes', { timeout: 120000 }, () =>
  withTorvel(
    async (torvel) => {
      const { page, calls, context } = await openOn(browser, torvel);
      const { warning } = await torvel.ipc('get_app_options');
      assert.match(warning, /^設定を読み込めませんでした。/);
      assert.equal(await page.locator('.settings-warning[role=alert]').textContent(), warning);
      const log = (await calls()).map((c) => c.cmd);
      assert.ok(log.indexOf('grid') < log.indexOf('startup_ready'));
      await context.close();
    },
    // A folder where the options database should be: unreadable, even to root.
    { prepare: (lib) => mkdir(path.join(lib, 'options.db')) },
  ));

test('pausing and resuming import and thumbnails from the card reaches the worker', { timeout: 120000 }, () =>
  withTorvel(async (torvel) => {
    const { page, context } = await openOn(browser, torvel);
    const { photos } = torvel;
    const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64');
    for (let i = 0; i < 5; i++) await writeFile(path.join(photos, `p${i}.png`), pixel);
    await torvel.ipc('add_folder', { path: photos });
    // The card opens on the scan's progress events, which come over the event stream.
    const card = page.locator('.import-card');
    await card.waitFor();

    const phase = (worker) => async () => (await torvel.ipc('worker_pause_status'))[worker].phase;
    const settled = (worker, want) => eventually(async () => ((await phase(worker)()) === want ? true : undefined));
    for (const [worker, label] of [['import', 'import'], ['thumbnails', 'thumbnails']]) {
      const button = card.locator(`.pause-${worker}`);
      assert.equal(await button.textContent(), ja(`page.pause.${label}Pause`));
      await button.click();
      await settled(worker, 'paused');
      await eventually(async () => ((await button.textContent()) === ja(`page.pause.${label}Resume`) ? true : undefined));
      await button.click();
      await settled(worker, 'running');
      await eventually(async () => ((await button.textContent()) === ja(`page.pause.${label}Pause`) ? true : undefined));
    }
    await context.close();
  }));

test('a close request shows the shutdown overlay until the program has stopped', { timeout: 120000 }, () =>
  withTorvel(async (torvel) => {
    const { page } = await openOn(browser, torvel);
    const close = await fetch(`${torvel.origin}/shell/close`, {
      method: 'POST',
      headers: { 'X-Torvel-Token': torvel.token, 'Content-Type': 'application/json' },
      body: '{}',
    });
    assert.equal(close.status, 200);
    assert.equal(await torvel.exited, 0, torvel.output().stderr);
    const dialog = page.locator('[role=dialog]');
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.evaluate((d) => d === document.activeElement), true);
    assert.notEqual(await page.locator('#shutdown-description').textContent(), '');
  }));
