// The page against the real back end through the loopback HTTP shell: the embedded files, the
// boot order, the workers' pause controls and the shutdown overlay.

import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { contentPolicy, dist, pixel, runMenuEntry, text } from '../page/harness.mjs';
import { eventually, ja, launch, openOn, withTorvel } from './backend.mjs';
import { ffmpeg, h264Encoder } from './generated.mjs';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const readbackScript = path.join(ui, 'tests/shared/image_readback.js');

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

test('every built file is served byte-exact, only with the token, its page documents with the content policy; the page boots in order', { timeout: 600000 }, () =>
  withTorvel(async (torvel) => {
    const files = await distFiles();
    assert.ok(files.includes('/index.html') && files.includes('/splash.html'));
    for (const file of files) {
      const res = await fetch(`${torvel.origin}${file.split('/').map(encodeURIComponent).join('/')}`, {
        headers: { 'X-Torvel-Token': torvel.token },
      });
      assert.equal(res.status, 200, file);
      assert.equal(res.headers.get('Content-Security-Policy'), file.endsWith('.html') ? contentPolicy : null, file);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(await readFile(path.join(dist, file))), file);
    }
    assert.equal((await fetch(`${torvel.origin}/index.html`)).status, 403);
    assert.equal((await fetch(`${torvel.origin}/no-such-file.js`, { headers: { 'X-Torvel-Token': torvel.token } })).status, 404);

    const { page, calls, context } = await openOn(browser, torvel);
    // Calls the page sent after startup_ready (a prioritize of the tiles) may still be on their way,
    // and the page may send another meanwhile: the log is read whole at a moment when every call in
    // it has its answer.
    const log = await eventually(async () => {
      const now = await calls();
      return now.every((c) => c.status !== null) ? now : undefined;
    }, 60000);
    const order = ['config', 'get_app_options', 'grid', 'timeline', 'startup_ready'];
    assert.deepEqual(log.map((c) => c.cmd).filter((c) => order.includes(c)), order);
    assert.ok(log.some((c) => c.cmd === 'shutdown_status') && log.some((c) => c.cmd === 'worker_pause_status'));
    assert.ok(log.every((c) => c.status === 200), JSON.stringify(log));
    assert.equal(await page.locator('.settings-warning').count(), 0);
    await context.close();
  }));

test('options that cannot be read show the warning, and startup_ready still goes', { timeout: 600000 }, () =>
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

test('texts of the program follow a change to English: the people panel and the automatic-tags status', { timeout: 600000 }, () =>
  withTorvel(async (torvel) => {
    const { page, context } = await openOn(browser, torvel);
    // No face models beside this program: the panel carries the program's own error text.
    const error = page.locator('.people-error').first();
    const reads = (pattern) => eventually(async () => (pattern.test((await error.textContent()) ?? '') ? true : undefined));
    const english = /^[^\u3040-\u30ff\u4e00-\u9fff]*[Ff]ace recognition[^\u3040-\u30ff\u4e00-\u9fff]*$/;
    await reads(/顔認識/);
    assert.match((await torvel.ipc('auto_tag_status')).message, /^自動タグ/);
    await runMenuEntry(page, 'edit', 'options');
    const dialog = page.locator('.options-dialog');
    await dialog.getByLabel(text('ja', 'options.selectLanguage')).selectOption('en');
    // The language switches live, before the save: the panel asks again in the page's language,
    // and the whole text reads in it, the cause the program words included.
    await reads(english);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    await reads(english);
    // The status the set-up step wrote at start-up, in the saved language.
    assert.doesNotMatch((await torvel.ipc('auto_tag_status')).message, /自動タグ/);
    assert.match((await torvel.ipc('auto_tag_status', { locale: 'ja' })).message, /^自動タグ/);
    await context.close();
  }));

test('pausing and resuming import and thumbnails from the card reaches the worker', { timeout: 600000 }, () =>
  withTorvel(async (torvel) => {
    const { page, context } = await openOn(browser, torvel);
    const { photos } = torvel;
    for (let i = 0; i < 5; i++) await writeFile(path.join(photos, `p${i}.png`), pixel);
    // The import is held first, so that the scan cannot end under the test's hands: an ended import
    // offers no pause button. The card opens on the paused worker and on the scan's progress events,
    // which come over the event stream.
    await torvel.ipc('set_import_paused', { paused: true });
    await torvel.ipc('add_folder', { path: photos });
    const card = page.locator('.import-card');
    await card.waitFor();

    const phase = (worker) => async () => (await torvel.ipc('worker_pause_status'))[worker].phase;
    const settled = (worker, want) => eventually(async () => ((await phase(worker)()) === want ? true : undefined));
    const button = (worker) => card.locator(`.pause-${worker}`);
    const pause = async (worker) => {
      assert.equal(await button(worker).textContent(), ja(`page.pause.${worker}Pause`));
      await button(worker).click();
      await settled(worker, 'paused');
      await eventually(async () => ((await button(worker).textContent()) === ja(`page.pause.${worker}Resume`) ? true : undefined));
    };
    const resume = async (worker) => {
      await button(worker).click();
      await settled(worker, 'running');
    };
    // Import stays paused while the thumbnails go round: a paused worker keeps the card open.
    await settled('import', 'paused');
    await eventually(async () => ((await button('import').textContent()) === ja('page.pause.importResume') ? true : undefined));
    await pause('thumbnails');
    await resume('thumbnails');
    await eventually(async () => ((await button('thumbnails').textContent()) === ja('page.pause.thumbnailsPause') ? true : undefined));
    await resume('import');
    await context.close();
  }));

test('a close request shows the shutdown overlay until the program has stopped', { timeout: 600000 }, () =>
  withTorvel(async (torvel) => {
    const { page } = await openOn(browser, torvel);
    const close = await fetch(`${torvel.origin}/shell/close`, {
      method: 'POST',
      headers: { 'X-Torvel-Token': torvel.token, 'Content-Type': 'application/json' },
      body: '{}',
    });
    assert.equal(close.status, 200);
    assert.equal(await torvel.exited, 0, torvel.output().stderr);
    // The shutdown event may reach a loaded machine's page after the program has gone: wait for
    // the overlay and its focus rather than reading them once.
    const dialog = page.locator('[role=dialog]');
    await dialog.waitFor({ state: 'visible' });
    await eventually(async () => ((await dialog.evaluate((d) => d === document.activeElement)) ? true : undefined), 60000);
    assert.notEqual(await page.locator('#shutdown-description').textContent(), '');
  }));

const encoder = h264Encoder();

test('a stored thumbnail reads back through a canvas and an H.264 clip seeks, both by scheme address', {
  timeout: 600000,
  skip: encoder ? false : 'ffmpeg has no H.264 encoder to make the clip with',
}, () =>
  withTorvel(async (torvel) => {
    const { photos } = torvel;
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240', '-frames:v', '1', path.join(photos, 'photo.jpg')]);
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=3:size=320x240:rate=25', '-c:v', encoder, '-pix_fmt', 'yuv420p',
      path.join(photos, 'clip.mp4')]);
    await torvel.ipc('add_folder', { path: photos });

    // The page's own scheme addresses, from its HTTP transport.
    const bundle = await build({
      stdin: { contents: `import { createHttpTransport } from './src/bridge/http';
        window.__schemeUrl = (scheme, p) => createHttpTransport('').schemeUrl(scheme, p);`, resolveDir: ui, loader: 'ts' },
      bundle: true, format: 'iife', write: false,
    });
    const { page, context } = await openOn(browser, torvel);
    // Evaluated rather than added as script elements, which the page's policy does not run.
    await page.evaluate(bundle.outputFiles[0].text);
    await page.evaluate(await readFile(readbackScript, 'utf8'));

    // Which id is which, once the scan has catalogued both and the photo's thumbnail is stored.
    const get = async (scheme, id) => {
      const res = await fetch(`${torvel.origin}/s/${scheme}/${id}`, { headers: { 'X-Torvel-Token': torvel.token } });
      await res.body?.cancel();
      return res;
    };
    const ids = await eventually(async () => {
      const found = {};
      for (const id of [1, 2]) {
        const type = (await get('media', id)).headers.get('Content-Type') ?? '';
        if (type.startsWith('image/')) found.photo = id;
        if (type.startsWith('video/')) found.video = id;
      }
      if (found.photo === undefined || found.video === undefined) return undefined;
      return (await get('thumb', found.photo)).status === 200 ? found : undefined;
    }, 60000);

    const thumb = await page.evaluate(async (id) => {
      const img = new Image();
      img.src = window.__schemeUrl('thumb', String(id));
      await img.decode();
      return window.torvelImageReadback(img);
    }, ids.photo);
    assert.ok(thumb.width > 0 && thumb.lit, JSON.stringify(thumb));

    const video = await page.evaluate(async (id) => {
      const v = document.createElement('video');
      v.muted = true;
      v.preload = 'auto';
      const once = (name) => new Promise((resolve, reject) => {
        v.addEventListener(name, resolve, { once: true });
        v.addEventListener('error', () => reject(new Error(`video error ${v.error?.code}`)), { once: true });
      });
      const loaded = once('loadedmetadata');
      v.src = window.__schemeUrl('media', String(id));
      await loaded;
      const seeked = once('seeked');
      v.currentTime = 2;
      await seeked;
      return { duration: v.duration, at: v.currentTime };
    }, ids.video);
    assert.ok(Math.abs(video.duration - 3) < 0.2 && Math.abs(video.at - 2) < 0.1, JSON.stringify(video));
    await context.close();
  }));
