// Automatic tags, visual search and the import follow-up against the mock shell: the dialog's
// model, rows and status changes with the reload they cause, the visual search opening a result
// in the viewer, and the follow-up notice through a set-up import. Screenshots of both dialogs
// and of the notice in each state, for a person to look at.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chooseOnceInWizard, defaultAppOptions, encodeGridReply, screenshot, startupAnswers, until, useBrowser } from './harness.mjs';

const env = useBrowser();

const groups = [{ id: 100, name: 'Trip', count: 3, taken_at: null }];
const items = [[5, 1.5, 0], [6, 1, 0], [7, 1, 1 << 24]];
const ready = { ready: true, preparing: false, running: false, queued: false, done: 2, total: 2, failed: 0, current_file: null, message: null, device: 'cpu' };
const row = (media_id, concept_id, label, status, score) => ({ media_id, concept_id, label, status, score });

function answers(extra = {}) {
  return startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply(groups, items)] },
    auto_tag_status: { ok: ready },
    list_auto_tags: { ok: [row(5, 11, 'beach', 'suggested', 0.4123), row(5, 12, 'sea', 'accepted', 0.3), row(6, 13, 'dog', 'suggested', 0.25)] },
    auto_tag_counts: { ok: { suggested: 2, accepted: 1, rejected: 0, completed: 2, error: 0 } },
    media_info: { ok: { filename: 'IMG_0005.jpg' } },
    thumbnail_labels: { ok: [] },
    ...extra,
  });
}

test('the automatic tags dialog lists suggestions; accepting reloads the page, rejecting does not', async () => {
  const { page, argsOf, answer, callsOf } = await env.fresh({ answers: answers() });
  await page.locator('img.thumb[data-id="5"]').click();
  await page.locator('img.thumb[data-id="6"]').click({ modifiers: ['Control'] });
  await page.locator('.menu-trigger').nth(4).click();
  await page.locator('.menu-item[data-id="auto-tags"]').click();
  await page.clock.runFor(50);
  const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
  await dialog.getByText('beach').waitFor();
  await until(page, () => document.querySelectorAll('.tag-name[data-tip="IMG_0005.jpg"]').length === 2, null, 'the file names');
  assert.match(await dialog.locator('.counts-line').textContent(), /Selected: 2 photos · Suggested: 2 · Accepted: 1/);
  assert.deepEqual((await argsOf('list_auto_tags'))[0], { ids: [5, 6], locale: 'en' });
  assert.equal(await dialog.getByText('Device: CPU').count(), 1);
  await screenshot(page, 'auto-tags-dialog');

  const grids = await callsOf('grid');
  await answer('set_auto_tag_status', { ok: { changed: 1, warnings: [] } });
  await dialog.getByRole('button', { name: 'Reject' }).first().click();
  await until(page, () => !document.body.textContent.includes('beach'), null, 'the rejected row hidden');
  assert.equal(await callsOf('grid'), grids, 'rejecting reloads nothing');
  await dialog.getByRole('button', { name: 'Accept', exact: true }).first().click();
  await until(page, (n) => window.__torvelMock.calls.filter((c) => c.cmd === 'grid').length > n, grids, 'the reload after accepting');
  assert.deepEqual((await argsOf('set_auto_tag_status')).at(-1), { mediaId: 6, conceptId: 13, status: 'accepted' });

  // An answer of 0 changed refreshes the list and says so.
  await answer('set_auto_tag_status', { ok: { changed: 0, warnings: [] } });
  await dialog.getByRole('button', { name: 'Remove' }).first().click();
  await dialog.getByText('Suggestion status was already updated. The list has been refreshed.').waitFor();
  await dialog.press('Escape');
  assert.equal(await dialog.count(), 0);
});

test('while the model is prepared no rows are asked; the dialog offers to stop the setup', async () => {
  const preparing = { ...ready, ready: false, preparing: true, done: 0, total: 0, message: 'Downloading the model (40%)', device: null };
  const { page, callsOf } = await env.fresh({ answers: answers({ auto_tag_status: { ok: preparing } }) });
  await page.locator('img.thumb[data-id="5"]').click();
  await page.locator('.menu-trigger').nth(4).click();
  await page.locator('.menu-item[data-id="auto-tags"]').click();
  await page.clock.runFor(50);
  const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
  await dialog.getByRole('button', { name: 'Stop setup' }).waitFor();
  await page.clock.runFor(3000);
  assert.equal(await callsOf('list_auto_tags'), 0);
  assert.equal(await callsOf('auto_tag_counts'), 0);
  await screenshot(page, 'auto-tags-dialog-preparing');
});

test('a scan running when the dialog opens: rows once done moves, then at most every 3 s, and once more at its end', async () => {
  const running = (done) => ({ ok: { ...ready, running: true, done, total: 10 } });
  const { page, answer, callsOf } = await env.fresh({ answers: answers({ auto_tag_status: running(0) }) });
  await page.locator('img.thumb[data-id="5"]').click();
  await page.locator('.menu-trigger').nth(4).click();
  await page.locator('.menu-item[data-id="auto-tags"]').click();
  await page.clock.runFor(50);
  const dialog = page.getByRole('dialog', { name: 'Automatic tags' });
  await dialog.getByText('Suggestions will appear here when the scan finishes.').waitFor();
  assert.equal(await callsOf('list_auto_tags'), 0, 'nothing while done is 0');
  await answer('auto_tag_status', running(3));
  await page.clock.runFor(1000);
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'list_auto_tags'), null, 'the first rows');
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'auto_tag_counts'), null, 'the first counts');
  for (const done of [4, 5]) {
    await answer('auto_tag_status', running(done));
    await page.clock.runFor(1000);
  }
  assert.equal(await callsOf('list_auto_tags'), 1, 'within 3 s of the last rows');
  await page.clock.runFor(1000);
  await until(page, () => window.__torvelMock.calls.filter((c) => c.cmd === 'list_auto_tags').length === 2, null, 'rows 3 s later');
  await page.clock.runFor(3000);
  assert.equal(await callsOf('list_auto_tags'), 2, 'done did not move');
  await answer('auto_tag_status', { ok: ready });
  await page.clock.runFor(1000);
  await until(page, () => window.__torvelMock.calls.filter((c) => c.cmd === 'list_auto_tags').length === 3, null, 'rows at the end');
  await dialog.getByText('beach').waitFor();
});

test('the visual search lists the best matches and opens one in the viewer; closing it restores the filter', async () => {
  const hits = [{ media_id: 6, filename: 'IMG_0006.jpg', score: 0.318 }, { media_id: 5, filename: 'IMG_0005.jpg', score: 0.2 }];
  const { page, argsOf } = await env.fresh({ answers: answers({ semantic_search: { ok: hits } }) });
  await page.getByRole('button', { name: 'Visual search…' }).click();
  await page.clock.runFor(50);
  const dialog = page.getByRole('dialog', { name: 'Visual search' });
  const search = dialog.getByRole('button', { name: 'Search', exact: true });
  await dialog.getByPlaceholder('Example: Children playing by the sea').fill('   ');
  assert.equal(await search.isDisabled(), true, 'blanks search nothing');
  await dialog.getByPlaceholder('Example: Children playing by the sea').fill(' a dog on the beach ');
  await page.keyboard.press('Enter');
  await dialog.getByText('Showing the top 2 analyzed photos. Photos that have not been analyzed are excluded.').waitFor();
  assert.deepEqual(await argsOf('semantic_search'), [{ query: 'a dog on the beach' }]);
  await screenshot(page, 'visual-search-dialog');

  await dialog.getByRole('button', { name: /IMG_0006\.jpg/ }).click();
  await page.clock.runFor(50);
  await page.locator('.viewer').waitFor();
  assert.equal(await dialog.count(), 0);
  assert.equal((await argsOf('grid')).at(-1).filter.text, 'IMG_0006.jpg');
  await page.keyboard.press('Escape');
  await until(page, () => document.querySelector('.viewer') === null, null, 'the viewer closed');
  await until(page, () => window.__torvelMock.calls.filter((c) => c.cmd === 'grid').at(-1).args.filter.text === '', null, 'the filter restored');
});

test('the follow-up: two roots imported, the model prepared, suggestions for the imported photos, then the review', async () => {
  const options = defaultAppOptions();
  options.locale = 'en';
  const a = '/home/u/Pictures';
  const b = '/mnt/photos';
  const stored = { ...options, setup_pending_roots: [a, b], auto_tag_pending_roots: [a, b], auto_tag_on_first_scan: true };
  const { page, emit, answer, argsOf } = await env.fresh({
    answers: answers({
      get_app_options: { ok: { options: stored, warning: null, setup_explicitly_completed: true } },
      set_app_options: { ok: { ...stored, setup_pending_roots: [b] } },
      photo_ids_under_roots: { ok: [5, 6] },
      start_auto_tag_scan: { ok: null },
      retry_setup_scans: { ok: null },
    }),
  });
  const notice = page.locator('.setup-tag-notice');
  // Restarted while the import ran: not every root has a result.
  await notice.getByText('You can resume the previous import').waitFor();
  await screenshot(page, 'follow-up-resume');
  await notice.getByRole('button', { name: 'Resume import' }).click();
  // The resumed import names the folders it waits for and offers no Stop: no tags are made yet.
  await notice.getByText('Resuming the previous import…').waitFor();
  assert.equal(await notice.locator('.card-line').textContent(), `${a}, ${b}`);
  assert.equal(await notice.locator('.card-buttons button').count(), 0);
  assert.deepEqual((await argsOf('retry_setup_scans'))[0], { paths: [a, b] });

  // A failed scan offers the resume again.
  await emit('scan-progress', { root: a, done: 1, total: 4, finished: true, error: 'The folder is gone.' });
  await notice.getByText('Photo scan failed. Setup is still incomplete: The folder is gone.').waitFor();
  await screenshot(page, 'follow-up-scan-failed');

  await emit('scan-progress', { root: a, done: 4, total: 4, finished: true, error: null });
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'set_app_options'), null, 'the first save');
  assert.deepEqual((await argsOf('set_app_options'))[0].options.setup_pending_roots, [b]);
  assert.equal((await argsOf('set_app_options'))[0].deferRescan, true);

  const last = { ...stored, setup_pending_roots: [], setup_completed: true };
  await answer('get_app_options', { ok: { options: { ...stored, setup_pending_roots: [b] }, warning: null, setup_explicitly_completed: true } });
  await answer('set_app_options', { ok: last });
  await answer('auto_tag_status', { ok: { ...ready, ready: false, preparing: true, message: 'Preparing the runtime' } });
  await emit('scan-progress', { root: b, done: 2, total: 2, finished: true, error: null });
  await notice.getByText('Preparing automatic tags').waitFor();
  await screenshot(page, 'follow-up-preparing');
  assert.equal((await argsOf('set_app_options')).at(-1).options.setup_completed, true);
  assert.deepEqual((await argsOf('photo_ids_under_roots'))[0], { paths: [a, b] });

  await answer('auto_tag_status', { ok: { ...ready, running: true, done: 1, total: 2, current_file: 'IMG_0005.jpg' } });
  await page.clock.runFor(2100);
  await notice.getByText('Reviewing IMG_0005.jpg · 1 / 2 photos').waitFor();
  assert.deepEqual((await argsOf('start_auto_tag_scan'))[0], { ids: [5, 6] });
  await screenshot(page, 'follow-up-scanning');

  await answer('get_app_options', { ok: { options: last, warning: null, setup_explicitly_completed: true } });
  await answer('set_app_options', { ok: { ...last, auto_tag_pending_roots: [] } });
  await answer('auto_tag_status', { ok: ready });
  await page.clock.runFor(1100);
  await notice.getByText('Automatic tag suggestions are ready', { exact: true }).waitFor();
  assert.deepEqual((await argsOf('set_app_options')).at(-1).options.auto_tag_pending_roots, []);
  await screenshot(page, 'follow-up-ready');
  await notice.getByRole('button', { name: 'Review suggestions' }).click();
  await page.clock.runFor(50);
  await page.getByRole('dialog', { name: 'Automatic tags' }).getByText('Selected: 2 photos', { exact: false }).waitFor();
});

test('a new import through the wizard takes the place of the previous import\'s resume offer', async () => {
  const old = '/mnt/old';
  const root = '/home/u/Pictures';
  const stored = { ...defaultAppOptions(), locale: 'en', setup_started: true, setup_pending_roots: [old] };
  const { page, argsOf, callsOf } = await env.fresh({
    answers: answers({
      get_app_options: { ok: { options: stored, warning: null, setup_explicitly_completed: true } },
      folder_children: { ok: { entries: [{ path: root, name: 'Pictures' }] } },
      folder_manager_settings: { ok: [] },
      set_app_options: { ok: { ...stored, setup_pending_roots: [root] } },
      apply_folder_manager: { ok: null },
    }),
  });
  const notice = page.locator('.setup-tag-notice');
  await notice.getByText('You can resume the previous import').waitFor();
  await page.locator('.menu-trigger').first().click();
  await page.locator('.menu-item[data-id="setup-wizard"]').click();
  await page.clock.runFor(50);
  await chooseOnceInWizard(page, root);
  await page.getByRole('button', { name: 'Import selected folders' }).click();
  await until(page, () => !document.querySelector('.wizard'), null, 'the wizard to close');
  assert.deepEqual((await argsOf('set_app_options'))[0].options.setup_pending_roots, [root]);
  await page.clock.runFor(50);
  assert.equal(await notice.count(), 0, 'the old notice and its Resume import are gone');
  assert.equal(await callsOf('retry_setup_scans'), 0);
});

test('a tag run over roots without photos ends with the no-photos notice and clears the list', async () => {
  const options = defaultAppOptions();
  options.locale = 'en';
  const stored = { ...options, auto_tag_pending_roots: ['/empty'] };
  const { page, argsOf } = await env.fresh({
    answers: answers({
      get_app_options: { ok: { options: stored, warning: null, setup_explicitly_completed: true } },
      set_app_options: { ok: { ...stored, auto_tag_pending_roots: [] } },
      photo_ids_under_roots: { ok: [] },
    }),
  });
  const notice = page.locator('.setup-tag-notice');
  await notice.getByRole('button', { name: 'Retry automatic tags' }).click();
  await notice.getByText('There are no photos for automatic tagging').waitFor();
  assert.deepEqual((await argsOf('set_app_options')).at(-1), { options: { ...stored, auto_tag_pending_roots: [] } });
  await screenshot(page, 'follow-up-no-photos');
  await notice.getByRole('button', { name: 'Dismiss notification' }).click();
  assert.equal(await notice.count(), 0);
});

test('the import card shows the latest photo, asked for at most every 200 ms and for the last id only', async () => {
  const { page, emit, answer, argsOf } = await env.fresh({ answers: answers() });
  const root = '/home/u/Pictures';
  await emit('scan-progress', { root, done: 1, total: 9, finished: false, error: null });
  await answer('thumbnail_labels', { ok: [{ id: 5, filename: 'IMG_0005.jpg', width: 3, height: 2 }] });
  await emit('thumbs-ready', { ids: [5], relayout: false });
  await page.clock.runFor(1);
  assert.deepEqual(await argsOf('thumbnail_labels'), [{ ids: [5] }]);
  await page.locator('.import-card .file-line', { hasText: 'IMG_0005.jpg' }).waitFor();

  await answer('thumbnail_labels', { ok: [{ id: 9, filename: 'IMG_0009.jpg', width: 3, height: 2 }] });
  for (const ids of [[6], [7, 8], [9]]) {
    await emit('thumbs-ready', { ids, relayout: false });
    await page.clock.runFor(20);
  }
  await page.clock.runFor(100);
  assert.equal((await argsOf('thumbnail_labels')).length, 1, 'within 200 ms of the last request');
  await page.clock.runFor(100);
  assert.deepEqual((await argsOf('thumbnail_labels')).slice(1), [{ ids: [9] }]);
  await page.locator('.import-card .file-line', { hasText: 'IMG_0009.jpg' }).waitFor();

  // A file added by the watcher drops the photo and the pending request.
  await emit('thumbs-ready', { ids: [6], relayout: false });
  await emit('scan-file-added', { root, folder_name: 'Pictures', filename: 'new.jpg', media_id: 6, added_count: 1, finished: false, failed: false, error: null });
  await page.clock.runFor(400);
  assert.equal((await argsOf('thumbnail_labels')).length, 2);
});

test('dismissing the notice during a tag run hides it and leaves the scan running', async () => {
  const options = defaultAppOptions();
  options.locale = 'en';
  const stored = { ...options, auto_tag_pending_roots: ['/home/u/Pictures'] };
  const { page, callsOf } = await env.fresh({
    answers: answers({
      get_app_options: { ok: { options: stored, warning: null, setup_explicitly_completed: true } },
      photo_ids_under_roots: { ok: [5] },
      start_auto_tag_scan: { ok: null },
      auto_tag_status: { ok: { ...ready, running: true, done: 0, total: 1 } },
    }),
  });
  const notice = page.locator('.setup-tag-notice');
  await notice.getByRole('button', { name: 'Retry automatic tags' }).click();
  await notice.getByText('Creating automatic tag suggestions').waitFor();
  await notice.getByRole('button', { name: 'Dismiss notification' }).click();
  await page.clock.runFor(3000);
  assert.equal(await notice.count(), 0);
  assert.equal(await callsOf('stop_auto_tag_scan'), 0);
});

test('finishing the wizard with automatic tags prepares the model, and the scanned folder leads to suggestions for its photos', async () => {
  const root = '/home/u/Pictures';
  const base = { ...defaultAppOptions(), locale: 'en' };
  const importing = { ...base, setup_started: true, auto_tag_on_first_scan: true, setup_pending_roots: [root], auto_tag_pending_roots: [root] };
  const { page, argsOf, answer, callsOf, emit } = await env.fresh({
    answers: answers({
      get_app_options: { ok: { options: base, warning: null, setup_explicitly_completed: false } },
      folder_children: { ok: { entries: [{ path: root, name: 'Pictures' }] } },
      folder_manager_settings: { ok: [] },
      set_app_options: { ok: importing },
      apply_folder_manager: { ok: null },
      auto_tag_status: { ok: { ...ready, ready: false, done: 0, total: 0 } },
      prepare_auto_tag_model: { ok: null },
      photo_ids_under_roots: { ok: [5, 6] },
    }),
  });
  await page.locator('.wizard').waitFor();
  await page.getByText('Suggest automatic tags for imported photos').click();
  await chooseOnceInWizard(page, root);
  await answer('auto_tag_status', { ok: { ...ready, ready: false, preparing: true, done: 0, total: 0 } });
  await page.getByRole('button', { name: 'Import selected folders' }).click();
  await until(page, () => !document.querySelector('.wizard'), null, 'the wizard to close');
  const [first] = await argsOf('set_app_options');
  assert.deepEqual([first.options.setup_pending_roots, first.options.auto_tag_pending_roots, first.options.auto_tag_on_first_scan], [[root], [root], true]);
  await page.locator('.setup-tag-notice').getByText('Preparing automatic tags').waitFor();

  await answer('get_app_options', { ok: { options: importing, warning: null, setup_explicitly_completed: false } });
  await answer('set_app_options', { ok: { ...importing, setup_pending_roots: [], setup_completed: true } });
  await emit('scan-progress', { root, done: 2, total: 2, finished: true, error: null });
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'photo_ids_under_roots'), null, 'the tag run');
  assert.deepEqual((await argsOf('set_app_options')).at(-1).options.setup_completed, true);
  assert.deepEqual(await argsOf('photo_ids_under_roots'), [{ paths: [root] }]);
  assert.equal(await callsOf('start_auto_tag_scan'), 0, 'no scan before the model is ready');
});
