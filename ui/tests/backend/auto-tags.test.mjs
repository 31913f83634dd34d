// Automatic tags and visual search against the real program with the fake worker, on one library
// the three tests work through in order: the setup wizard with automatic tags imports two folders,
// the model is prepared, the imported photos get suggestions and the follow-up notice offers
// their review; two accepted tags show in the captions and the text filter finds their photos;
// the visual search lists the photos seeded with the query first and opens one in the viewer.
// Each photo has a size of its own, and the worker seeds a photo's vector by its preview size, so
// which concept a photo suggests and how it ranks are known.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { runMenuEntry, screenshot } from '../page/harness.mjs';
import { catalogued, eventually, launch, openOn, startTorvel, withTorvel } from './backend.mjs';
import { fakeTagging } from './fake-worker.mjs';
import { ffmpeg, query } from './generated.mjs';

// The prompt the program has the worker embed for a concept (the Japanese one, whatever the locale).
const prompt = (ja) => `写真に${ja}が写っています。`;
const search = 'a red kite over the hills';
// Folder -> photos: name, width (even, as ffmpeg writes it; all are 30 high) and the text their vector is seeded with.
const photos = {
  alpha: [['a1.jpg', 40, prompt('灯台')], ['a2.jpg', 42, prompt('火山')], ['a3.jpg', 44, search]],
  beta: [['b1.jpg', 46, prompt('風車')], ['b2.jpg', 48, search]],
};
const all = Object.values(photos).flat();
// Seeded with a concept's prompt: the one suggestion the scan must store for the photo.
const suggested = { 'a1.jpg': 'lighthouse', 'a2.jpg': 'volcano', 'b1.jpg': 'windmill' };

let browser;
let base;
let torvel;
let tagging;
let session;
before(async () => {
  browser = await launch();
  base = await mkdtemp(path.join(os.tmpdir(), 'torvel-auto-tags-'));
});
after(async () => {
  await browser?.close();
  await torvel?.stop();
  if (base) await rm(base, { recursive: true, force: true });
});

const mediaIds = () => new Map(query(path.join(torvel.lib, 'library.db'), 'SELECT id, filename FROM media').map((r) => [r.filename, r.id]));
const tagRows = () =>
  query(path.join(torvel.lib, 'library.db'), 'SELECT m.filename, t.concept_id, t.status FROM auto_tag t JOIN media m ON m.id = t.media_id ORDER BY m.filename')
    .map((r) => `${r.filename}=${r.concept_id}:${r.status}`);

async function expand(page, folder) {
  await page.locator('.tree-row', { has: page.locator(`.tree-name[data-tip="${folder}"]`) }).locator('.tree-toggle').click();
  await page.locator('.tree-row[aria-expanded="true"]', { has: page.locator(`.tree-name[data-tip="${folder}"]`) }).waitFor();
}

async function choose(page, folder, policy) {
  await page.locator(`.tree-name[data-tip="${folder}"]`).click();
  await page.locator(`.policy-choice.${policy}`).click();
  await page.locator(`.policy-choice.${policy}.chosen`).waitFor();
}

test('the wizard with automatic tags imports two folders, prepares the model, asks suggestions for exactly the imported photos and offers their review', { timeout: 600000 }, async () => {
  const env = { HOME: path.join(base, 'home'), XDG_DATA_HOME: path.join(base, 'xdg') };
  const pictures = path.join(env.HOME, 'Pictures');
  await mkdir(env.XDG_DATA_HOME, { recursive: true });
  // Noise of a seed of each photo's own, so that no two look alike to the duplicate check.
  const photo = (width, seed) =>
    ffmpeg(['-f', 'lavfi', '-i', `color=c=0x336699:size=${width}x30`, '-vf', `noise=alls=90:all_seed=${seed}`, '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'mjpeg', '-']);
  for (const [folder, list] of Object.entries(photos)) {
    await mkdir(path.join(pictures, folder), { recursive: true });
    for (const [name, width] of list) await writeFile(path.join(pictures, folder, name), photo(width, width));
  }
  // A photo beside the chosen folders stays out of the import and so out of the scan.
  await writeFile(path.join(pictures, 'left-out.jpg'), photo(50, 50));
  // The preparation and the last two photos wait until the notice has shown their state.
  const gates = { prepared: path.join(base, 'prepared-gate'), scanned: path.join(base, 'scanned-gate') };
  tagging = await fakeTagging(base, {
    image_seeds: Object.fromEntries(all.map(([, width, seed]) => [`${width}x30`, seed])),
    prepare_gate: gates.prepared,
    on: { image: 'gated' },
    after: { image: 3 },
    gate: gates.scanned,
  });
  torvel = await startTorvel({ env: { ...env, ...tagging.env }, base, firstStart: true, bin: tagging.bin, prepare: tagging.prepare });
  const { page, callsOf } = await openOn(browser, torvel);
  session = { page, callsOf };
  const wizard = page.locator('.wizard');
  await wizard.waitFor();
  await page.locator('.wizard select').selectOption('en');
  await wizard.getByText('Suggest automatic tags for imported photos').click();
  await wizard.getByRole('button', { name: 'Choose folders…' }).click();
  const manager = page.locator('.folder-manager');
  await manager.waitFor();
  await expand(page, pictures);
  await choose(page, path.join(pictures, 'alpha'), 'always');
  await choose(page, path.join(pictures, 'beta'), 'once');
  await manager.getByRole('button', { name: 'Confirm selection' }).click();
  await manager.waitFor({ state: 'detached' });
  await wizard.getByRole('button', { name: 'Import selected folders' }).click();
  await wizard.waitFor({ state: 'detached' });

  const notice = page.locator('.setup-tag-notice');
  await notice.getByText('Preparing automatic tags').waitFor();
  await screenshot(page, 'auto-tags-follow-up-preparing');
  await writeFile(gates.prepared, '');
  await notice.getByText('Creating automatic tag suggestions').waitFor();
  await screenshot(page, 'auto-tags-follow-up-scanning');
  await writeFile(gates.scanned, '');
  await notice.getByText('Automatic tag suggestions are ready', { exact: true }).waitFor();
  await screenshot(page, 'auto-tags-follow-up-ready');

  const ids = mediaIds();
  assert.deepEqual([...ids.keys()].sort(), all.map(([name]) => name).sort());
  const scans = await callsOf('start_auto_tag_scan');
  assert.equal(scans.length, 1);
  assert.deepEqual([...scans[0].args.ids].sort((x, y) => x - y), [...ids.values()].sort((x, y) => x - y));
  assert.deepEqual((await tagging.images()).sort(), all.map(([, width]) => `${width}x30`).sort());
  assert.deepEqual(tagRows(), Object.entries(suggested).map(([name, concept]) => `${name}=${concept}:suggested`));
  assert.equal((await callsOf('prepare_auto_tag_model')).length, 1);
  assert.deepEqual(await torvel.ipc('auto_tag_status').then((s) => [s.ready, s.device]), [true, 'fake-cpu']);
  const { options } = await torvel.ipc('get_app_options');
  assert.deepEqual([options.setup_completed, options.setup_pending_roots, options.auto_tag_pending_roots], [true, [], []]);

  await notice.getByRole('button', { name: 'Review suggestions' }).click();
  const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
  await dialog.getByText('Selected: 5 photos · Suggested: 3 · Accepted: 0').waitFor();
  await dialog.locator('.tag-name[data-tip="b1.jpg"]').waitFor();
  await screenshot(page, 'auto-tags-dialog-review');
});

// The captions of the grid's tiles by file name.
async function captions(page, names) {
  const byId = await page.evaluate(() => {
    const out = {};
    for (const caption of document.querySelectorAll('.thumb-caption')) {
      let tile = caption.previousElementSibling;
      while (tile && !tile.matches('img.thumb')) tile = tile.previousElementSibling;
      if (tile) out[tile.dataset.id] = caption.textContent;
    }
    return out;
  });
  return Object.fromEntries([...names].filter(([, id]) => id in byId).map(([name, id]) => [name, byId[id]]));
}

const shownIds = (page) => page.evaluate(() => [...document.querySelectorAll('img.thumb')].map((e) => Number(e.dataset.id)).sort((x, y) => x - y));

test('two accepted suggestions show in the tag captions and the text filter finds exactly their photos', { timeout: 600000 }, async () => {
  assert.ok(session, 'the import before');
  const { page } = session;
  const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
  for (const name of ['a1.jpg', 'b1.jpg']) {
    const row = dialog.locator('.tag-group', { has: page.locator(`.tag-name[data-tip="${name}"]`) }).locator('.tag-row', { hasText: suggested[name] });
    await row.getByRole('button', { name: 'Accept', exact: true }).click();
    await dialog.locator('.tag-group', { has: page.locator(`.tag-name[data-tip="${name}"]`) }).locator('.tag-row.accepted').waitFor();
  }
  await dialog.getByText('Selected: 5 photos · Suggested: 1 · Accepted: 2').waitFor();
  await screenshot(page, 'auto-tags-dialog-accepted');
  assert.deepEqual(tagRows(), ['a1.jpg=lighthouse:accepted', 'a2.jpg=volcano:suggested', 'b1.jpg=windmill:accepted']);
  await dialog.getByRole('button', { name: 'Close', exact: true }).first().click();
  await dialog.waitFor({ state: 'detached' });

  const ids = mediaIds();
  await runMenuEntry(page, 'view', 'thumbnail-label-tags');
  await eventually(async () => {
    const shown = await captions(page, ids);
    return shown['a1.jpg'] === 'lighthouse' && shown['b1.jpg'] === 'windmill' ? shown : undefined;
  }, 30000);
  // A suggestion not accepted is no tag of the photo.
  assert.deepEqual(await captions(page, ids), { 'a1.jpg': 'lighthouse', 'a2.jpg': '', 'a3.jpg': '', 'b1.jpg': 'windmill', 'b2.jpg': '' });

  const box = page.getByRole('searchbox', { name: 'Search photos' });
  for (const [text, names] of [['lighthouse', ['a1.jpg']], ['windmill', ['b1.jpg']], ['volcano', []], ['', all.map(([n]) => n)]]) {
    await box.fill(text);
    const want = names.map((n) => ids.get(n)).sort((x, y) => x - y);
    const shown = await eventually(async () => {
      const now = await shownIds(page);
      return JSON.stringify(now) === JSON.stringify(want) ? now : undefined;
    }, 30000).catch(() => shownIds(page));
    assert.deepEqual(shown, want, `the filter "${text}"`);
  }
});

test('the visual search lists the photos seeded with the query first and opens one in the viewer', { timeout: 600000 }, async () => {
  assert.ok(session, 'the import before');
  const { page } = session;
  await page.getByRole('button', { name: 'Visual search…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Visual search' });
  await dialog.getByPlaceholder('Example: Children playing by the sea').fill(search);
  // The search waits for the dialog's status check to find the model ready; Enter before then
  // asks nothing.
  await dialog.locator('button.primary:not([disabled])').waitFor();
  await page.keyboard.press('Enter');
  await dialog.getByText('Showing the top 5 analyzed photos', { exact: false }).waitFor();
  await screenshot(page, 'visual-search-dialog-results');
  const listed = await dialog.locator('.semantic-results button').evaluateAll((buttons) =>
    buttons.map((b) => [b.querySelector('.semantic-name').textContent, b.querySelector('small').textContent]));
  // Both seeded photos match exactly; equal scores come in the order of their ids.
  const ids = mediaIds();
  const best = ['a3.jpg', 'b2.jpg'].sort((x, y) => ids.get(x) - ids.get(y));
  assert.deepEqual(listed.slice(0, 2), best.map((n) => [n, 'Similarity 1.00']));
  assert.deepEqual(listed.map(([n]) => n).sort(), all.map(([n]) => n).sort());
  assert.ok(listed.slice(2).every(([, score]) => score !== 'Similarity 1.00'), JSON.stringify(listed));
  assert.deepEqual((await tagging.requests()).filter((r) => r.type === 'query').map((r) => r.query), [search]);

  await dialog.getByRole('button', { name: new RegExp(best[1].replace('.', '\\.')) }).click();
  await page.locator('.viewer').waitFor();
  await page.locator('.viewer .bottom strong', { hasText: best[1] }).waitFor();
  assert.equal(await dialog.count(), 0);
  await screenshot(page, 'visual-search-viewer');
});

test('with no worker installed, Prepare ends in the preparation\'s failure and shows no scan\'s result', { timeout: 600000 }, async () => {
  await withTorvel(async (bare) => {
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=64x48', '-frames:v', '1', path.join(bare.photos, 'lone.jpg')]);
    const { options } = await bare.ipc('get_app_options');
    await bare.ipc('set_app_options', { options: { ...options, locale: 'en' } });
    await bare.ipc('add_folder', { path: bare.photos });
    const ids = await catalogued(bare, 1);
    const { page, context } = await openOn(browser, bare);
    try {
      await page.locator(`img.thumb[data-id="${ids.get('lone.jpg')}"]`).click();
      await runMenuEntry(page, 'image', 'auto-tags');
      const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
      await dialog.getByRole('button', { name: 'Prepare automatic tagging' }).click();
      // The set-up has ended once the program says so and the dialog offers to try again.
      const status = await eventually(async () => {
        const s = await bare.ipc('auto_tag_status');
        return s.preparing ? undefined : s;
      });
      assert.equal(status.ready, false);
      assert.match(status.message, /^The automatic tagging worker was not found: /);
      await dialog.getByRole('button', { name: 'Retry setup' }).waitFor();
      const progress = dialog.getByRole('status', { name: 'Automatic tagging progress' });
      await progress.getByRole('alert').filter({ hasText: status.message }).waitFor();
      await screenshot(page, 'auto-tags-dialog-prepare-failed');
      const shown = await progress.textContent();
      assert.equal(shown, status.message, 'the preparation\'s failure alone: no scan line, count or track');
      assert.equal(await progress.locator('.tag-track').count(), 0);
    } finally {
      await context.close();
    }
  });
});
