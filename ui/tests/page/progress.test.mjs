// The progress stack against the mock shell: pausing and resuming the workers, the import card's
// texts, closing and reopening it, and the scan notices.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chooseOnceInWizard, startupAnswers, useBrowser } from './harness.mjs';

const env = useBrowser();
const fresh = (options = { answers: startupAnswers({ locale: 'en' }) }) => env.fresh(options);

const pause = (revision, imp, thumbs = 'running') => ({
  ok: { revision, import: { phase: imp }, thumbnails: { phase: thumbs } },
});
const scan = (over = {}) => ({ root: '/home/u/Pictures', done: 3, total: 10, finished: false, error: null, ...over });

test('pausing import from the card polls every 300 ms until paused, then offers resume', async () => {
  const { page, emit, answer, callsOf, mock } = await fresh();
  await emit('scan-progress', scan());
  await page.clock.runFor(20);
  const card = page.getByRole('region', { name: 'Photo and video import status' });
  assert.equal(await card.locator('.import-heading').textContent(), 'Importing 3 of 10 items');
  assert.equal(await page.locator('.import-status').textContent(), 'Importing 3 / 10 items');

  await answer('set_import_paused', pause(1, 'pausing'));
  await answer('worker_pause_status', pause(2, 'pausing'));
  await card.getByRole('button', { name: 'Pause import' }).click();
  const pausing = card.getByRole('button', { name: 'Pausing import…' });
  assert.equal(await pausing.isDisabled(), true);
  assert.equal(await card.locator('.import-heading').textContent(), 'Pausing import…');
  assert.deepEqual(await mock(() => window.__torvelMock.calls.find((c) => c.cmd === 'set_import_paused').args), { paused: true });

  const polls = await callsOf('worker_pause_status');
  await page.clock.runFor(299);
  assert.equal(await callsOf('worker_pause_status'), polls);
  await page.clock.runFor(1);
  assert.equal(await callsOf('worker_pause_status'), polls + 1);
  await answer('worker_pause_status', pause(3, 'paused'));
  await page.clock.runFor(300);
  assert.equal(await callsOf('worker_pause_status'), polls + 2);
  await card.getByRole('button', { name: 'Resume import' }).waitFor();
  assert.equal(await card.locator('.import-heading').textContent(), 'Import paused');
  await page.clock.runFor(3000);
  assert.equal(await callsOf('worker_pause_status'), polls + 2, 'polling stops once settled');

  // An older revision, by event, changes nothing.
  await emit('worker-pause-status', pause(2, 'running').ok);
  await page.clock.runFor(20);
  assert.equal(await card.locator('.import-heading').textContent(), 'Import paused');

  await answer('set_import_paused', pause(4, 'running'));
  await card.getByRole('button', { name: 'Resume import' }).click();
  assert.deepEqual(await mock(() => window.__torvelMock.calls.filter((c) => c.cmd === 'set_import_paused').at(-1).args), { paused: false });
  await card.getByRole('button', { name: 'Pause import' }).waitFor();
});

test('pausing thumbnails shows the video card and the card line; a refused pause goes to the status bar', async () => {
  const { page, emit, answer, mock } = await fresh();
  await emit('scan-progress', scan());
  await answer('set_thumbnail_paused', pause(1, 'running', 'paused'));
  await page.getByRole('button', { name: 'Pause thumbnails' }).first().click();
  await page.locator('.video-card').waitFor();
  assert.equal(await page.locator('.video-card strong').textContent(), 'Thumbnail generation');
  assert.equal(await page.locator('.import-card .thumbnails-line').textContent(), 'Photo and video thumbnails paused');
  assert.deepEqual(await mock(() => window.__torvelMock.calls.find((c) => c.cmd === 'set_thumbnail_paused').args), { paused: true });

  await answer('set_thumbnail_paused', { error: 'shutting down' });
  await page.locator('.video-card').getByRole('button', { name: 'Resume thumbnails' }).click();
  await page.clock.runFor(20);
  assert.equal(await page.locator('.status-message').textContent(), 'Could not change pause state: shutting down');
});

test('a closed import card can be reopened, and the next scan progress brings it back', async () => {
  const { page, emit } = await fresh();
  await emit('scan-progress', scan());
  await page.getByRole('button', { name: 'Close import status' }).click();
  const reopen = page.getByRole('button', { name: 'Reopen import status' });
  assert.equal(await reopen.textContent(), 'Show import status');
  await emit('scan-progress', scan({ done: 4 }));
  await page.clock.runFor(20);
  assert.equal(await reopen.count(), 0);
  assert.equal(await page.locator('.import-heading').textContent(), 'Importing 4 of 10 items');
});

test('an import shows its files in the card, not as notices, and the finished card goes after 5 s', async () => {
  const { page, emit } = await fresh();
  await emit('scan-progress', scan());
  const added = { root: '/home/u/Pictures', folder_name: 'Pictures', filename: 'IMG_1.jpg', media_id: 5, added_count: 1, finished: false, failed: false, error: null };
  await emit('scan-file-added', added);
  await page.clock.runFor(20);
  assert.equal(await page.locator('.file-line').textContent(), 'Latest: IMG_1.jpg');
  assert.equal(await page.locator('.card-count').textContent(), '1 added');
  assert.equal(await page.locator('.scan-notice').count(), 0);
  await emit('scan-progress', scan({ done: 10, finished: true }));
  await page.clock.runFor(20);
  assert.equal(await page.locator('.import-heading').textContent(), 'Import complete');
  assert.equal(await page.locator('.import-card .pause-button').count(), 0);
  assert.equal(await page.locator('.import-card [role=progressbar]').getAttribute('aria-valuenow'), '10');
  await page.clock.runFor(5000);
  assert.equal(await page.locator('.import-card').count(), 0);
});

test('a scan that adds nothing searches while it runs and, complete, names no search', async () => {
  const { page, emit } = await fresh();
  const card = page.locator('.import-card');
  await emit('scan-progress', scan({ done: 0, total: 1 }));
  await page.clock.runFor(20);
  assert.match(await card.textContent(), /Searching for photos and videos/);
  await emit('scan-progress', scan({ done: 1, total: 1, finished: true }));
  await page.clock.runFor(20);
  assert.equal(await page.locator('.import-heading').textContent(), 'Import complete');
  assert.equal(await page.locator('.card-count').textContent(), '0 added');
  assert.doesNotMatch(await card.textContent(), /Searching/);
});

test('failures A, B, A outside an import fold into one notice with B and one related text', async () => {
  const { page, emit } = await fresh();
  for (const message of ['A', 'B', 'A']) await emit('scan-failure', { root: '/p', kind: 'scan', message });
  await page.clock.runFor(20);
  const notice = page.locator('.scan-notice[data-kind=error]');
  assert.equal(await notice.locator('.notice-message').textContent(), 'B');
  assert.equal(await notice.locator('.related').textContent(), 'More failures: 1');
  assert.equal(await notice.locator('.related').getAttribute('data-tip'), 'A');
  await page.clock.runFor(9000);
  assert.equal(await notice.count(), 0);
});

test('a video that fails twice is counted once', async () => {
  const { page, emit } = await fresh();
  await emit('scan-progress', scan());
  await emit('video-thumbnail-progress', { id: 9, filename: 'clip.mp4', phase: 'generating' });
  await page.clock.runFor(20);
  assert.equal(await page.locator('.video-card .card-line').first().textContent(), 'Creating frames from clip.mp4');
  for (let i = 0; i < 2; i++) await emit('video-thumbnail-progress', { id: 9, filename: 'clip.mp4', phase: 'failed' });
  await page.clock.runFor(20);
  assert.equal(await page.locator('.video-card .muted').textContent(), 'Created 0 · failed 1');
  assert.equal(await page.locator('.video-card .card-box').textContent(), '!');
});

test('the stack stays above the status bar and tray', async () => {
  const { page, emit } = await fresh();
  await emit('scan-progress', scan());
  await page.clock.runFor(50);
  const stack = await page.locator('.progress-stack').boundingBox();
  const status = await page.locator('.statusbar').boundingBox();
  assert.ok(stack.y + stack.height <= status.y, `${stack.y + stack.height} <= ${status.y}`);
});

test('a file added outside an import shows a notice whose preview retries after thumbs-ready', async () => {
  const { page, emit, callsOf } = await fresh();
  let thumbRequests = 0;
  await page.route('**/s/thumb/**', (route) => {
    thumbRequests += 1;
    return thumbRequests === 1 ? route.fulfill({ status: 404 }) : route.continue();
  });
  await emit('scan-file-added', {
    root: '/home/u/Pictures', folder_name: 'Pictures', filename: 'IMG_2.jpg', media_id: 5, added_count: 2, finished: true, failed: false, error: null,
  });
  await page.clock.runFor(20);
  const notice = page.locator('.scan-notice[data-kind=added]');
  assert.equal(await notice.locator('strong').textContent(), 'Added 2 items');
  await notice.getByLabel('Preparing thumbnails').waitFor();
  const grids = await callsOf('grid');
  await emit('thumbs-ready', { ids: [5], relayout: true });
  await page.clock.runFor(20);
  await notice.locator('img').waitFor();
  assert.match(await notice.locator('img').getAttribute('src'), /\/s\/thumb\/5\?v=1$/);
  assert.equal(await callsOf('grid'), grids + 1, 'relayout reloads the library');
  await page.clock.runFor(5000);
  assert.equal(await notice.count(), 0, 'a finished addition hides after 5 s');
});

test("the face card follows the people panel's face-progress reports and goes when the scan ends", async () => {
  const { page, emit } = await fresh();
  const status = { available: true, running: true, processed: 3, total: 12, detected: 4, error: null, provider: 'CPU' };
  await emit('face-progress', status);
  await page.clock.runFor(20);
  const card = page.getByRole('region', { name: 'Face scanning progress' });
  assert.equal(await card.locator('.card-line').textContent(), '3 / 12 · 4 faces found');
  assert.equal(await card.getByRole('progressbar').getAttribute('aria-valuenow'), '3');
  await emit('face-progress', { ...status, running: false, processed: 12, detected: 9 });
  await page.clock.runFor(20);
  assert.equal(await card.count(), 0);
});

test('a failed import ends with no pause controls or bar, and the status bar holds one current message', async () => {
  const root = '/home/u/Pictures';
  const base = { ...startupAnswers({ locale: 'en' }).get_app_options.ok.options };
  const importing = { ...base, setup_started: true, setup_pending_roots: [root] };
  const { page, emit } = await fresh({
    answers: startupAnswers({
      locale: 'en',
      get_app_options: { ok: { options: base, warning: null, setup_explicitly_completed: false } },
      folder_children: { ok: { entries: [{ path: root, name: 'Pictures' }] } },
      folder_manager_settings: { ok: [] },
      set_app_options: { ok: importing },
      apply_folder_manager: { ok: null },
    }),
  });
  await page.locator('.wizard').waitFor();
  await chooseOnceInWizard(page, root);
  await page.getByRole('button', { name: 'Import selected folders' }).click();
  await page.locator('.statusbar .status-message').getByText('Started importing 1 folder.').waitFor();

  await emit('scan-progress', scan({ root, done: 3, total: 10 }));
  await page.clock.runFor(20);
  assert.equal(await page.locator('.import-status').textContent(), 'Importing 3 / 10 items');
  assert.equal(await page.locator('.status-message').textContent(), '', 'the import speaks for itself now');
  assert.equal(await page.locator('.import-card .pause-button').count(), 2);

  await emit('scan-progress', scan({ root, done: 3, total: 10, finished: true, error: 'The folder could not be found.' }));
  await page.clock.runFor(20);
  const card = page.locator('.import-card');
  assert.equal(await card.locator('.import-heading').textContent(), 'Import failed');
  assert.equal(await card.locator('.error-line').textContent(), 'The folder could not be found.');
  assert.equal(await card.locator('.pause-button').count(), 0, 'nothing left to pause');
  assert.equal(await card.locator('[role=progressbar]').count(), 0, 'no partial bar for an ended import');
  assert.equal(await page.locator('.import-status').textContent(), 'Import failed');
  assert.equal(await page.locator('.status-message').textContent(), '');

  // A worker left paused keeps its button after the import ends, so it can be resumed.
  await emit('worker-pause-status', pause(5, 'running', 'paused').ok);
  await page.clock.runFor(20);
  assert.deepEqual(await card.locator('.pause-button').allTextContents(), ['Resume thumbnails']);
});
