// The dialogs against the real program, from an empty library directory: the setup wizard on first
// start choosing English, pictures only and two folders (one watched, one scanned once) and
// importing them; the watcher bringing a new file into the grid; the Folder Manager excluding a
// subfolder; the Options dialog's change surviving a restart; and the duplicate review excluding
// one copy and moving another to a trash folder of the test's own. HOME and XDG_DATA_HOME point
// into the test's folder, so the tree's known folders and the trash are the test's.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { runMenuEntry, screenshot, shows } from '../page/harness.mjs';
import { eventually, launch, openOn, startTorvel } from './backend.mjs';
import { ffmpeg, query } from './generated.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

// A tiny JPEG; `tag` goes into a comment segment so that each tag gives other bytes.
const sliver = ffmpeg(['-f', 'lavfi', '-i', 'color=c=0x884422:size=8x8', '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'mjpeg', '-']);
function jpeg(tag) {
  const body = Buffer.from(tag, 'latin1');
  const segment = Buffer.alloc(4 + body.length);
  segment.writeUInt16BE(0xfffe, 0);
  segment.writeUInt16BE(2 + body.length, 2);
  body.copy(segment, 4);
  return Buffer.concat([sliver.subarray(0, 2), segment, sliver.subarray(2)]);
}

async function writePhotos(dir, names) {
  await mkdir(dir, { recursive: true });
  for (const name of names) await writeFile(path.join(dir, name), jpeg(`${dir}/${name}`));
}

async function scratch() {
  const base = await mkdtemp(path.join(os.tmpdir(), 'torvel-dialogs-'));
  const env = { HOME: path.join(base, 'home'), XDG_DATA_HOME: path.join(base, 'xdg') };
  // GIO takes the home trash only for files on the volume of an existing home folder.
  await Promise.all([mkdir(env.XDG_DATA_HOME, { recursive: true }), mkdir(env.HOME, { recursive: true })]);
  return { base, env, pictures: path.join(env.HOME, 'Pictures') };
}

const counts = (page) => page.locator('.statusbar .counts').textContent();
const mediaCount = (torvel) => query(path.join(torvel.lib, 'library.db'), 'SELECT count(*) AS n FROM media')[0].n;
const rootsManifest = async (torvel) => JSON.parse(await readFile(path.join(torvel.lib, 'roots.json'), 'utf8')).roots;
const treeRow = (page, folder) => page.locator('.tree-row', { has: page.locator(`.tree-name[data-tip="${folder}"]`) });

async function expand(page, folder) {
  await treeRow(page, folder).locator('.tree-toggle').click();
  await page.locator(`.tree-row[aria-expanded="true"]`, { has: page.locator(`.tree-name[data-tip="${folder}"]`) }).waitFor();
}

async function choose(page, folder, policy) {
  await page.locator(`.tree-name[data-tip="${folder}"]`).click();
  await page.locator(`.policy-choice.${policy}`).click();
  await page.locator(`.policy-choice.${policy}.chosen`).waitFor();
}

test('first start: the wizard imports two folders in English, the watcher adds a file, the Folder Manager excludes a subfolder, an option survives a restart', { timeout: 600000 }, async () => {
  const { base, env, pictures } = await scratch();
  const [watched, once] = [path.join(pictures, 'watched'), path.join(pictures, 'once')];
  await writePhotos(watched, ['w1.jpg', 'w2.jpg']);
  await writePhotos(path.join(watched, 'sub'), ['s1.jpg']);
  await writePhotos(once, ['o1.jpg']);
  let torvel = await startTorvel({ env, base, firstStart: true });
  try {
    let { page, context } = await openOn(browser, torvel);
    const wizard = page.locator('.wizard');
    await wizard.waitFor();
    await screenshot(page, 'wizard-1-start');
    await page.locator('.wizard select').selectOption('en');
    await shows(() => wizard.locator('h2').textContent(), 'Choose where to find photos', 'the wizard in English');
    await shows(() => page.evaluate(() => document.documentElement.lang), 'en', 'the document in English');
    await wizard.locator('.kinds input').nth(1).uncheck();
    await wizard.getByRole('button', { name: 'Choose file types +' }).click();
    // Videos off disables the video types.
    await shows(() => wizard.locator('.type-boxes').nth(1).evaluate((el) => el.disabled), true, 'the video types disabled');
    await screenshot(page, 'wizard-2-english-photos-only');

    await wizard.getByRole('button', { name: 'Choose folders…' }).click();
    const manager = page.locator('.folder-manager');
    await manager.waitFor();
    assert.equal(await manager.locator('h2').textContent(), 'Choose folders to import');
    assert.equal(await manager.locator('.fast-index').count(), 0);
    await expand(page, pictures);
    await choose(page, watched, 'always');
    await choose(page, once, 'once');
    // A folder under the watched one follows it until it has a choice of its own.
    await expand(page, watched);
    await page.locator(`.tree-name[data-tip="${path.join(watched, 'sub')}"]`).click();
    await manager.locator('.inherited').waitFor();
    assert.equal(await treeRow(page, path.join(watched, 'sub')).locator('.tree-state').getAttribute('aria-label'), 'Keep watching');
    await screenshot(page, 'folder-manager-draft');
    await manager.getByRole('button', { name: 'Confirm selection' }).click();
    await manager.waitFor({ state: 'detached' });
    await shows(() => wizard.locator('.target-list li').count(), 2, 'the two chosen folders');
    await screenshot(page, 'wizard-3-folders-chosen');
    await wizard.getByRole('button', { name: 'Import selected folders' }).click();
    await wizard.waitFor({ state: 'detached' });

    await shows(
      async () => (await rootsManifest(torvel)).map((r) => [r.path, r.policy]).sort(),
      [[once, 'once'], [watched, 'always']],
      'the imported roots',
    );
    await eventually(async () => ((await counts(page)) === '4 items / 3 folders' ? true : undefined), 60000);
    assert.equal(mediaCount(torvel), 4);
    assert.match(await page.locator('.statusbar').textContent(), /Library/);
    const saved = (await torvel.ipc('get_app_options')).options;
    assert.deepEqual([saved.locale, saved.scan_photos, saved.formats.video], ['en', true, false]);
    // Once both roots' first scans finished, setup is completed and the follow-up says so.
    await page.locator('.setup-tag-notice').getByText('Folder import is complete').waitFor();
    const completed = (await torvel.ipc('get_app_options')).options;
    assert.deepEqual([completed.setup_completed, completed.setup_pending_roots], [true, []]);
    await screenshot(page, 'wizard-4-imported');

    // The watched folder brings a new file into the grid without a reload of the page.
    await writeFile(path.join(watched, 'w3.jpg'), jpeg('new one'));
    await eventually(async () => ((await counts(page)) === '5 items / 3 folders' ? true : undefined), 60000);

    await runMenuEntry(page, 'folder', 'folder-manage');
    await manager.waitFor();
    assert.equal(await manager.locator('h2').textContent(), 'Folder Manager');
    await expand(page, pictures);
    await expand(page, watched);
    await choose(page, path.join(watched, 'sub'), 'excluded');
    await screenshot(page, 'folder-manager-normal');
    await manager.getByRole('button', { name: 'OK', exact: true }).click();
    await manager.waitFor({ state: 'detached' });
    await eventually(async () => ((await counts(page)) === '4 items / 2 folders' ? true : undefined), 60000);
    assert.deepEqual(
      (await rootsManifest(torvel)).map((r) => [r.path, r.policy]).sort(),
      [[once, 'once'], [watched, 'always'], [path.join(watched, 'sub'), 'excluded']],
    );

    await runMenuEntry(page, 'edit', 'options');
    const dialog = page.locator('.options-dialog');
    await dialog.waitFor();
    await screenshot(page, 'options-general');
    await dialog.getByRole('tab', { name: 'Print' }).click();
    await dialog.getByLabel('Size 1 width (cm)').fill('6.5');
    await screenshot(page, 'options-print');
    // Enter in a number field saves, as OK does.
    await dialog.getByLabel('Size 1 width (cm)').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await shows(async () => (await torvel.ipc('get_app_options')).options.printing.sizes_cm[0], [6.5, 8], 'the saved size');
    await context.close();

    await torvel.stop();
    torvel = await startTorvel({ env, base, firstStart: true });
    ({ page, context } = await openOn(browser, torvel));
    assert.equal(await page.locator('.wizard').count(), 0, 'a completed setup opens no wizard');
    await runMenuEntry(page, 'edit', 'options');
    await page.locator('.options-dialog').getByRole('tab', { name: 'Print' }).click();
    await shows(() => page.getByLabel('Size 1 width (cm)').inputValue(), '6.5', 'the size after the restart');
    await context.close();
  } finally {
    await torvel.stop();
    await rm(base, { recursive: true, force: true });
  }
});

// The sidecar entry of `name` in `folder`, wherever the format keeps file entries.
async function sidecarEntry(folder, name) {
  const doc = JSON.parse(await readFile(path.join(folder, '.lumora-desk.json'), 'utf8'));
  const find = (node) => {
    if (!node || typeof node !== 'object') return null;
    if (!Array.isArray(node) && Object.hasOwn(node, name) && typeof node[name] === 'object') return node[name];
    for (const value of Object.values(node)) {
      const hit = find(value);
      if (hit) return hit;
    }
    return null;
  };
  return find(doc);
}

test('the duplicate review shows three identical copies as one group, excludes one and moves one to the trash', { timeout: 600000 }, async () => {
  const { base, env } = await scratch();
  const torvel = await startTorvel({ env, base });
  try {
    const [a, b] = [path.join(torvel.photos, 'a'), path.join(torvel.photos, 'b')];
    await mkdir(a);
    await mkdir(b);
    const same = jpeg('the same bytes');
    await writeFile(path.join(a, 'copy1.jpg'), same);
    await writeFile(path.join(a, 'copy2.jpg'), same);
    await writeFile(path.join(b, 'copy3.jpg'), same);
    await writeFile(path.join(b, 'other.jpg'), jpeg('other bytes'));
    const { options } = await torvel.ipc('get_app_options');
    await torvel.ipc('set_app_options', { options: { ...options, locale: 'en', detect_duplicates: false } });

    // The empty library's button adds the folder the picker answers (the loopback shell has no
    // picker of its own: the test answers for it).
    const { page, context } = await openOn(browser, torvel);
    const picked = [];
    await page.route('**/shell/pick_folder', async (route) => {
      picked.push(route.request().postDataJSON());
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(torvel.photos) });
    });
    await page.getByRole('button', { name: 'Add folder…' }).click();
    await eventually(async () => ((await counts(page)) === '4 items / 2 folders' ? true : undefined), 60000);
    assert.deepEqual(picked, [{ title: 'Folder to import' }]);
    await shows(() => rootsManifest(torvel), [{ path: torvel.photos, policy: 'always' }], 'the added root');
    await runMenuEntry(page, 'image', 'duplicate-review');
    const review = page.locator('.duplicate-review');
    await review.waitFor();
    await review.getByRole('button', { name: 'Review duplicates' }).click();
    await review.locator('.review-row').nth(2).waitFor();
    assert.equal(await review.locator('.group-heading').count(), 1);
    assert.equal(await review.locator('.group-heading').textContent(), 'Group 1/1 · 3 items');
    assert.equal(await review.locator('.review-row.keeper').count(), 1);
    // Every extra copy is preselected, the keeper has no box.
    assert.deepEqual(await review.locator('.review-row input[type=checkbox]').evaluateAll((els) => els.map((e) => e.checked)), [true, true]);
    await screenshot(page, 'duplicate-review-group');

    const extras = review.locator('.review-row:not(.keeper)');
    const first = (await extras.nth(0).locator('.file b').textContent()).trim();
    const second = (await extras.nth(1).locator('.file b').textContent()).trim();
    const folderOf = async (name) => (query(path.join(torvel.lib, 'library.db'), `SELECT f.path AS p FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.filename = '${name}'`)[0] ?? {}).p;
    const firstFolder = await folderOf(first);
    const secondFolder = await folderOf(second);

    await review.getByRole('button', { name: 'Clear selection' }).click();
    await review.getByLabel(`Select as extra: ${first}`).check();
    await review.locator('.review-toolbar button.primary').click();
    await page.getByRole('menuitem', { name: 'Exclude from library (keep files)' }).click();
    await review.locator('.review-confirm').waitFor();
    await screenshot(page, 'duplicate-review-confirm');
    await review.getByRole('button', { name: 'Exclude items' }).click();
    await eventually(async () => ((await review.locator('.review-row').count()) === 2 ? true : undefined));
    await eventually(async () => ((await counts(page)) === '3 items / 2 folders' ? true : undefined));
    await shows(async () => (await sidecarEntry(firstFolder, first))?.library_excluded, true, 'the exclusion in the sidecar');
    await readFile(path.join(firstFolder, first)); // the file stays

    await review.getByLabel(`Select as extra: ${second}`).check();
    await review.locator('.review-toolbar button.primary').click();
    await page.getByRole('menuitem', { name: 'Move to the desktop trash' }).click();
    await review.getByRole('button', { name: 'Move to trash' }).click();
    await review.getByText('No byte-for-byte duplicates were found.').waitFor();
    // The keeper and the other photo are left.
    await eventually(async () => (/^2 items/.test(await counts(page)) ? true : undefined));
    const trash = path.join(env.XDG_DATA_HOME, 'Trash');
    assert.deepEqual(await readdir(path.join(trash, 'files')), [second]);
    const info = await readFile(path.join(trash, 'info', `${second}.trashinfo`), 'utf8');
    assert.match(info, new RegExp(`Path=${encodeURI(path.join(secondFolder, second))}`));
    await screenshot(page, 'duplicate-review-done');
    await context.close();
  } finally {
    await torvel.stop();
    await rm(base, { recursive: true, force: true });
  }
});
