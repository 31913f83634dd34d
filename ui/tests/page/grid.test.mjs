// The library grid against the mock shell with a generated library: the filter's requests, the
// mounted window and the tiles it lets go once scrolled away, thumbnails while scrolling, caption
// batches, the video hover animation, the tray's star and rating actions and the viewer hand-off.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { encodeGridReply, generatedLibrary, laidOut, layoutGrid, layoutParams, mountedIds, priorityIds, runMenuEntry, scrollEndAndBack, scrollGridTo, scroller, shows, startupAnswers, until, useBrowser, windowIds, windowRange, withRating } from './harness.mjs';

const env = useBrowser();

function libraryAnswers(library, { ui = {}, ...over } = {}) {
  const answers = startupAnswers({ locale: 'en', grid: { bytes: library.bytes }, ...over });
  Object.assign(answers.get_app_options.ok.options.ui, ui);
  return answers;
}


test('three characters in the search box send one grid and one timeline request after 150 ms; a date only the grid', async () => {
  const library = generatedLibrary({ folders: 2, perFolder: 10 });
  const { page, callsOf, argsOf } = await env.fresh({ answers: libraryAnswers(library) });
  const search = page.getByRole('searchbox', { name: 'Search photos' });
  for (const ch of 'sea') {
    await search.press(ch);
    await page.clock.runFor(60);
  }
  const [grids, timelines] = [await callsOf('grid'), await callsOf('timeline')];
  await page.clock.runFor(89);
  assert.deepEqual([await callsOf('grid'), await callsOf('timeline')], [grids, timelines], 'nothing before 150 ms of quiet');
  await page.clock.runFor(1);
  assert.deepEqual([await callsOf('grid'), await callsOf('timeline')], [grids + 1, timelines + 1]);
  await page.clock.runFor(1000);
  assert.deepEqual([await callsOf('grid'), await callsOf('timeline')], [grids + 1, timelines + 1]);
  assert.equal((await argsOf('grid')).at(-1).filter.text, 'sea');
  assert.deepEqual((await argsOf('timeline')).at(-1), { filter: { star: false, video: false, photos_only: false, geo: false, text: 'sea' } });
  assert.equal(await page.locator('.status-state').textContent(), 'Filtering');

  await page.getByLabel('Start date').fill('2024-05-01');
  await page.clock.runFor(1);
  assert.deepEqual([await callsOf('grid'), await callsOf('timeline')], [grids + 2, timelines + 1], 'dates leave the timeline alone');
  assert.equal((await argsOf('grid')).at(-1).filter.from, Date.UTC(2024, 4, 1));
});

test('an answer to an older filter is dropped even when it arrives last', async () => {
  const library = generatedLibrary({ folders: 2, perFolder: 10 });
  const { page, mock, callsOf } = await env.fresh({ answers: libraryAnswers(library) });
  await mock(() => window.__torvelMock.hold('grid'));
  await page.getByRole('button', { name: 'Starred only' }).click();
  await page.clock.runFor(10);
  await page.getByRole('button', { name: 'Photos', exact: true }).click();
  await page.clock.runFor(10);
  assert.equal(await callsOf('grid'), 3);
  const stale = generatedLibrary({ folders: 1, perFolder: 1 });
  await mock((bytes) => window.__torvelMock.release('grid', { bytes }), stale.bytes);
  await page.clock.runFor(50);
  assert.equal(await page.locator('.status-detail').textContent(), '20 items / 2 folders   ');
});

test('the mounted tiles cover the viewport and one viewport above and below, visible rows prioritized', async () => {
  const library = generatedLibrary({ folders: 8, perFolder: 60 });
  const { page, argsOf } = await env.fresh({ answers: libraryAnswers(library) });
  await page.clock.runFor(200);
  const { width, height } = await scroller(page).evaluate((e) => ({ width: e.clientWidth, height: e.clientHeight }));
  const layout = layoutGrid(library.groups.map((g) => g.count), layoutParams(width, false, 160));
  await laidOut(page, layout);
  const ids = Uint32Array.from(library.items.map(([id]) => id));
  for (const offset of [0, 2500, layout.totalHeight - height]) {
    await scrollGridTo(page, offset);
    await page.clock.runFor(100);
    const range = windowRange(layout.blocks, offset, height);
    const expected = windowIds(layout.blocks, range, ids);
    assert.deepEqual((await mountedIds(page)).sort((a, b) => a - b), [...expected].sort((a, b) => a - b), `offset ${offset}`);
    assert.deepEqual((await argsOf('prioritize')).at(-1).ids, priorityIds(layout.blocks, range, ids, offset, height), `priority at ${offset}`);
  }
});

test('scrolling to the end and back shows every tile its thumbnail', async () => {
  const library = generatedLibrary({ folders: 4, perFolder: 50 });
  const { page } = await env.fresh({ answers: libraryAnswers(library) });
  const shown = await scrollEndAndBack(page);
  assert.equal(shown.size, library.items.length);
});

test("tiles scrolled out of the window are let go: a screen's images are collected once 40 more have passed", async () => {
  const library = generatedLibrary({ folders: 400, perFolder: 100 });
  const { page } = await env.fresh({ answers: libraryAnswers(library) });
  await page.clock.runFor(200);
  // A steady scroll of a screen in 40 frames, as a wheel or a dragged bar scrolls: most rows
  // stay in the window from one render to the next.
  const scrollScreens = (from, to) =>
    page.evaluate(
      async ([from, to]) => {
        const scroller = document.querySelector('.scroller');
        for (let k = 40 * from; k <= 40 * to; k++) {
          scroller.scrollTop = (k * scroller.clientHeight) / 40;
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      },
      [from, to],
    );
  await page.clock.resume();
  await scrollScreens(0, 10);
  const watched = await page.evaluate(() => {
    const images = [...document.querySelectorAll('.scroller img.thumb')];
    window.__watchedImages = images.map((image) => new WeakRef(image));
    return images.length;
  });
  assert.ok(watched > 20, `${watched} tiles mounted`);
  await scrollScreens(10, 50);
  const cdp = await env.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const kept = await page.evaluate(() => window.__watchedImages.filter((ref) => ref.deref() !== undefined).length);
  assert.equal(kept, 0, `${kept} of the ${watched} images mounted 40 screens ago still held`);
});

test('with 10,000 folders the side panel mounts a bounded band of entries and keeps the current one in view', async () => {
  const library = generatedLibrary({ folders: 10_000, perFolder: 2 });
  const { page } = await env.fresh({ answers: libraryAnswers(library) });
  await page.clock.runFor(200);
  assert.equal(await page.locator('.side .group').textContent(), 'Folders (10,000)');
  const { width } = await scroller(page).evaluate((e) => ({ width: e.clientWidth }));
  const { blocks } = layoutGrid(library.groups.map((g) => g.count), layoutParams(width, false, 160));
  const headerOf = (k) => blocks.y[blocks.folder.indexOf(k)];
  // The mounted rows cover the part of the list the panel shows, and stay few.
  const panel = () =>
    page.evaluate(() => {
      const side = document.querySelector('.side').getBoundingClientRect();
      const list = document.querySelector('.folder-list').getBoundingClientRect();
      const rows = [...document.querySelectorAll('.folder-list > *')].map((e) => e.getBoundingClientRect());
      const current = [...document.querySelectorAll('.folder.current')];
      const at = current[0]?.getBoundingClientRect();
      return {
        rows: rows.length,
        covered: Math.min(...rows.map((r) => r.top)) <= Math.max(side.top, list.top) && Math.max(...rows.map((r) => r.bottom)) >= Math.min(side.bottom, list.bottom),
        current: current.map((e) => e.dataset.tip),
        inView: at !== undefined && at.top >= side.top && at.bottom <= side.bottom,
      };
    });
  const bounded = (state, what) => {
    assert.ok(state.rows > 20 && state.rows <= 80, `${what}: ${state.rows} rows mounted`);
    assert.ok(state.covered, `${what}: the panel's view is covered`);
  };
  bounded(await panel(), 'at the start');
  // Down the list, then far back up: the entry comes into view from below and from above.
  for (const k of [4_999, 9_000, 10]) {
    const top = headerOf(k);
    await scroller(page).evaluate((e, t) => (e.scrollTop = t), top);
    await until(page, (t) => document.querySelector('main.scroller').scrollTop === t, top, `the grid at folder ${k}`);
    await page.clock.runFor(150);
    await until(page, (name) => document.querySelector('.folder.current')?.dataset.tip === name, `Folder ${k + 1}`, `the entry of folder ${k}`);
    const state = await panel();
    assert.deepEqual(state.current, [`Folder ${k + 1}`], `folder ${k}`);
    assert.ok(state.inView, `folder ${k} in view`);
    bounded(state, `folder ${k}`);
  }
  // A click on an entry moves the grid to its folder and the highlight to the entry.
  await page.locator('.folder[data-tip="Folder 14"]').click();
  await until(page, (t) => document.querySelector('main.scroller').scrollTop === t, headerOf(13), 'the grid at folder 13');
  await until(page, () => document.querySelectorAll('.folder.current').length === 1 && document.querySelector('.folder.current').dataset.tip === 'Folder 14', null, 'the clicked entry highlighted');
});

test('1,200 ids in the window are captioned in batches of 512, 512 and 176, one after the other', async () => {
  // Slivers in justified rows put over a hundred tiles in a row and the whole list in the window.
  const library = generatedLibrary({ folders: 1, perFolder: 1200, videoEvery: 0, aspects: [0.01] });
  const rows = library.items.map(([id]) => ({ id, filename: `IMG_${id}.JPG`, width: 6000, height: 4000, tags: [] }));
  const context = await env.browser.newContext({ viewport: { width: 1400, height: 1500 } });
  const { openPage } = await import('./harness.mjs');
  const { page, argsOf, mock } = await openPage(context, env.server.origin, {
    answers: libraryAnswers(library, { ui: { thumbnail_label: 'filename' }, thumbnail_labels: { ok: rows } }),
    hold: ['thumbnail_labels'],
  });
  // The switch comes before the first 100 ms of quiet end, so the first run is cancelled.
  // (A CSS locator: role queries would weigh every caption's accessible name.)
  await page.locator('.layout-controls button').click();
  await page.clock.runFor(99);
  assert.equal((await argsOf('thumbnail_labels')).length, 0);
  await page.clock.runFor(1);
  const sizes = [];
  for (let k = 0; k < 3; k++) {
    const asked = await argsOf('thumbnail_labels');
    assert.equal(asked.length, k + 1, 'the next batch waits for the previous answer');
    sizes.push(asked[k].ids.length);
    if (k === 0) {
      // A narrower window lays the grid out anew with the same ids mounted: no change of the
      // window, so the batch in flight is kept and no new quiet is waited for.
      const place = () => JSON.stringify([...document.querySelectorAll('img.thumb')].map((e) => e.getBoundingClientRect().x));
      const before = await page.evaluate(place);
      await page.setViewportSize({ width: 1300, height: 1500 });
      await until(page, (p) => JSON.stringify([...document.querySelectorAll('img.thumb')].map((e) => e.getBoundingClientRect().x)) !== p, before, 'the new layout');
      assert.equal(await page.locator('img.thumb').count(), 1200);
      await page.clock.runFor(100);
      assert.equal((await argsOf('thumbnail_labels')).length, 1, 'the same window asks nothing anew');
    }
    if (k < 2) await mock(() => window.__torvelMock.hold('thumbnail_labels'));
    await mock(() => window.__torvelMock.release('thumbnail_labels'));
    await page.clock.runFor(1);
  }
  assert.deepEqual(sizes, [512, 512, 176]);
  const asked = (await argsOf('thumbnail_labels')).flatMap((a) => a.ids);
  assert.equal(new Set(asked).size, 1200);
  await page.clock.runFor(20);
  assert.equal(await page.locator('.thumb-caption').first().textContent(), 'IMG_1.JPG');
  await page.clock.runFor(1000);
  assert.equal((await argsOf('thumbnail_labels')).length, 3, 'cached captions are not asked again');
  await context.close();
});

test('a video tile animates its sprite on hover; leaving within 300 ms asks nothing', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 12, videoEvery: 3 });
  // Item 6 is a video turned by 90 degrees: its displayed aspect is the stored one inverted.
  const [, aspect, flags] = library.items[5];
  library.items[5] = [6, 1 / aspect, (flags | (1 << 26)) >>> 0];
  library.bytes = [...encodeGridReply(library.groups, library.items)];
  const { page, callsOf, argsOf } = await env.fresh({
    answers: libraryAnswers(library, { media_info: { ok: { sample_duration_ms: 8000, duration_ms: 30000 } } }),
  });
  const video = page.locator('img.thumb[data-id="3"]');
  const photo = page.locator('img.thumb[data-id="1"]');
  await video.hover();
  await page.clock.runFor(299);
  await photo.hover();
  await page.clock.runFor(1000);
  assert.equal(await callsOf('media_info'), 0);

  await video.hover();
  await page.clock.runFor(300);
  assert.deepEqual(await argsOf('media_info'), [{ id: 3 }]);
  const overlay = page.locator('.hover');
  // The clock stands still meanwhile: the frames count from the sprite's load.
  await until(page, () => document.querySelector('.hover') !== null, null, 'the sprite', { tick: 0 });
  const position = () => overlay.evaluate((e) => e.style.backgroundPosition);
  const box = await video.boundingBox();
  assert.equal(await position(), '0px 0px');
  await page.clock.runFor(499);
  assert.equal(await position(), '0px 0px');
  await page.clock.runFor(1);
  assert.equal(await position(), `${-box.width}px 0px`);
  await page.clock.runFor(500 * 4);
  assert.equal(await position(), `${-box.width}px ${-box.height}px`, 'frame 5: second column of the second row');
  assert.match(await overlay.evaluate((e) => e.style.backgroundImage), /s3/);
  await photo.hover();
  await page.clock.runFor(20);
  assert.equal(await overlay.count(), 0);

  // A video turned a quarter: the sprite is stored unturned like the thumbnail and is turned with it.
  const turned = page.locator('img.thumb[data-id="6"]');
  await turned.hover();
  await page.clock.runFor(300);
  await until(page, () => document.querySelector('.hover') !== null, null, 'the turned sprite', { tick: 0 });
  const [tile, sprite] = await Promise.all([turned, overlay].map((l) => l.evaluate((e) => [e.style.width, e.style.height, e.style.transform])));
  assert.deepEqual(sprite, tile);
  assert.match(tile[2], /rotate\(90deg\)/);
  assert.equal(await overlay.evaluate((e) => e.style.backgroundSize), `${4 * parseFloat(tile[0])}px ${4 * parseFloat(tile[1])}px`);
});

test('stars and ratings from the tray send their commands and show on the tiles', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 0 });
  const { page, argsOf } = await env.fresh({ answers: libraryAnswers(library, { set_star: { ok: [] }, set_rating: { ok: [] } }) });
  const tray = page.getByRole('region', { name: 'Selected photo actions' });
  const stars = tray.getByRole('group', { name: 'Rating for selection' });
  assert.equal(await tray.getByRole('button', { name: 'Clear selection' }).count(), 0);
  assert.equal(await stars.getByRole('button', { name: 'Clear Rating for selection and mark it unrated' }).isDisabled(), true);

  await page.locator('img.thumb[data-id="2"]').click();
  await page.locator('img.thumb[data-id="4"]').click({ modifiers: ['Shift'] });
  await page.clock.runFor(20);
  assert.equal(await tray.locator('.tray-count').textContent(), '3 selected');
  assert.equal(await tray.locator('.tray-badge').textContent(), '+2');
  await tray.getByRole('button', { name: 'Add or remove a star from selected photos' }).click();
  await page.clock.runFor(20);
  assert.deepEqual((await argsOf('set_star')).at(-1), { ids: [2, 3, 4], star: true });
  assert.deepEqual(await page.locator('.tile-stars').allTextContents(), ['★', '★', '★']);

  await stars.getByRole('button', { name: 'Set Rating for selection to 4 stars' }).click();
  await page.clock.runFor(20);
  assert.deepEqual((await argsOf('set_rating')).at(-1), { ids: [2, 3, 4], rating: 4 });
  assert.deepEqual(await page.locator('.tile-stars').allTextContents(), ['★★★★', '★★★★', '★★★★']);
  assert.match(await page.locator('.status-detail').textContent(), /Rated 4 stars$/);

  await page.locator('img.thumb[data-id="5"]').click({ modifiers: ['Control'] });
  await page.clock.runFor(20);
  assert.equal(await stars.locator('.rating-mixed').textContent(), 'Mixed ratings');
  assert.equal(await stars.locator('.star.filled').count(), 0);
  await stars.getByRole('button', { name: 'Set Rating for selection to 5 stars' }).focus();
  await page.keyboard.press('ArrowRight');
  await page.clock.runFor(20);
  assert.deepEqual((await argsOf('set_rating')).at(-1), { ids: [2, 3, 4, 5], rating: 1 });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.star), '1');
  await stars.getByRole('button', { name: 'Clear Rating for selection and mark it unrated' }).click();
  await page.clock.runFor(20);
  assert.deepEqual((await argsOf('set_rating')).at(-1), { ids: [2, 3, 4, 5], rating: 0 });
  assert.equal(await page.locator('.tile-stars').count(), 0);
});

test("the tiles' labels follow the display language the options dialog shows, and return with its cancel", async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 4 });
  library.items[1][2] = withRating(library.items[1][2], 3);
  library.bytes = [...encodeGridReply(library.groups, library.items)];
  const { page } = await env.fresh({ answers: libraryAnswers(library) });
  const labels = () =>
    page.evaluate(() => [...document.querySelectorAll('.tile-stars, .video-badge')].map((e) => `${e.className}: ${e.getAttribute('aria-label')}`));
  const english = ['tile-stars: 3 stars', 'video-badge: Video', 'video-badge: Video'];
  await shows(labels, english, 'the English labels');

  await runMenuEntry(page, 'edit', 'options');
  const dialog = page.locator('.options-dialog');
  await dialog.getByLabel('Display language').selectOption('ja');
  await page.clock.runFor(20);
  await shows(labels, ['tile-stars: 3つ星', 'video-badge: 動画', 'video-badge: 動画'], 'the Japanese labels');
  await dialog.getByRole('button', { name: 'キャンセル' }).click();
  await page.clock.runFor(20);
  await shows(labels, english, 'the English labels after the cancel');
});

test('a grid answer asked for before a star was stored is followed by one more, which shows the star', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 0 });
  const { page, callsOf, mock } = await env.fresh({ answers: libraryAnswers(library, { set_star: { ok: [] } }) });
  const starred = library.items.map(([id, aspect, flags]) => [id, aspect, id === 2 ? withRating(flags, 1) : flags]);
  await page.locator('img.thumb[data-id="2"]').click();
  await page.clock.runFor(20);
  const grids = await callsOf('grid');
  await mock(() => window.__torvelMock.hold('grid'));
  await mock(() => window.__torvelMock.emit('library-changed', null));
  await page.clock.runFor(600);
  assert.equal(await callsOf('grid'), grids + 1);
  await page.getByRole('button', { name: 'Add or remove a star from selected photos' }).click();
  await page.clock.runFor(20);
  assert.deepEqual(await page.locator('.tile-stars').allTextContents(), ['★']);
  // The held request was read before the star was stored: its answer still has none. The store
  // answers the next one with the star.
  await mock((bytes) => window.__torvelMock.answer('grid', { bytes }), [...encodeGridReply(library.groups, starred)]);
  await mock((bytes) => window.__torvelMock.release('grid', { bytes }), library.bytes);
  await page.clock.runFor(50);
  assert.equal(await callsOf('grid'), grids + 2);
  assert.deepEqual(await page.locator('.tile-stars').allTextContents(), ['★']);
  await page.clock.runFor(600);
  assert.equal(await callsOf('grid'), grids + 2, 'one more, not a loop');
});

test('clicks made while a grid answer is on its way stay selected when it arrives, less the items it no longer lists', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 0 });
  const { page, callsOf, mock, emit } = await env.fresh({ answers: libraryAnswers(library) });
  const selected = () => page.$$eval('img.thumb.selected', (els) => els.map((e) => Number(e.dataset.id)).sort((a, b) => a - b));
  await page.locator('img.thumb[data-id="2"]').click();
  await page.clock.runFor(20);
  const grids = await callsOf('grid');
  await mock(() => window.__torvelMock.hold('grid'));
  await emit('library-changed', null);
  await page.clock.runFor(600);
  assert.equal(await callsOf('grid'), grids + 1);
  await page.locator('img.thumb[data-id="5"]').click();
  await page.locator('img.thumb[data-id="7"]').click({ modifiers: ['Control'] });
  await page.clock.runFor(20);
  assert.deepEqual(await selected(), [5, 7]);
  // The answer lists the items the other way round and no longer lists 5.
  const changed = library.items.filter(([id]) => id !== 5).reverse();
  await mock((bytes) => window.__torvelMock.release('grid', { bytes }), [...encodeGridReply([{ ...library.groups[0], count: 7 }], changed)]);
  await until(page, () => document.querySelector('img.thumb[data-id="5"]') === null, null, 'the answer');
  await page.clock.runFor(50);
  assert.deepEqual(await selected(), [7]);
  // The anchor stayed on the last click's item, wherever the answer put it.
  await page.locator('img.thumb[data-id="6"]').click({ modifiers: ['Shift'] });
  await page.clock.runFor(20);
  assert.deepEqual(await selected(), [6, 7]);
});

test('the viewer freezes the list: a reload waits for its close, which returns to the selection', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 0 });
  const { page, callsOf, emit } = await env.fresh({ answers: libraryAnswers(library) });
  await page.locator('img.thumb[data-id="2"]').dblclick();
  await page.clock.runFor(20);
  const viewer = page.getByRole('region', { name: 'Photo viewer' });
  await viewer.waitFor();
  const grids = await callsOf('grid');
  await emit('library-changed', null);
  await page.clock.runFor(600);
  assert.equal(await callsOf('grid'), grids, 'nothing is requested while the viewer is open');
  for (let k = 0; k < 4; k++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Escape');
  await page.clock.runFor(50);
  assert.equal(await viewer.count(), 0);
  assert.equal(await callsOf('grid'), grids + 1);
  assert.deepEqual(await page.$$eval('img.thumb.selected', (els) => els.map((e) => e.dataset.id)), ['6']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  await page.clock.runFor(20);
  assert.equal(await page.locator('img.thumb.selected').count(), 0);
});

test('a video the desktop cannot open says so on the status line, and no viewer opens', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 8, videoEvery: 4 });
  const failed = 'Could not open the photo or video with its default app.';
  const { page, argsOf } = await env.fresh({ answers: libraryAnswers(library, { open_media: { error: failed } }) });
  await page.locator('img.thumb[data-id="4"]').dblclick();
  await page.clock.runFor(20);
  assert.deepEqual(await argsOf('open_media'), [{ id: 4 }]);
  await until(page, (text) => document.querySelector('.statusbar .status-message').textContent === text, `Could not open with the default app: ${failed}`, 'the failure');
  assert.equal(await page.getByRole('region', { name: 'Photo viewer' }).count(), 0);
});

test('a tag removed in the viewer is gone from its grid caption once the viewer closes', async () => {
  const library = generatedLibrary({ folders: 1, perFolder: 4, videoEvery: 0 });
  const rows = (tags) => library.items.map(([id]) => ({ id, filename: `IMG_${id}.JPG`, width: 600, height: 400, tags: id === 2 ? tags : [] }));
  const info = { filename: 'IMG_2.JPG', folder: 'Folder 1', width: 600, height: 400, size: 1000, taken_at: null, camera: null, tags: ['beach', 'sea'], auto_tags: [], edit: null, filter: null };
  const { page, argsOf, answer } = await env.fresh({
    answers: libraryAnswers(library, { ui: { thumbnail_label: 'tags' }, thumbnail_labels: { ok: rows(['beach', 'sea']) }, media_info: { ok: info }, edit_tag: { ok: [] } }),
  });
  const captions = () => page.$$eval('.thumb-caption', (els) => els.map((e) => e.textContent).filter((text) => text !== ''));
  await page.clock.runFor(120);
  await until(page, () => [...document.querySelectorAll('.thumb-caption')].some((e) => e.textContent === 'beach, sea'), null, 'the tag caption', { tick: 20 });
  await page.locator('img.thumb[data-id="2"]').dblclick();
  const viewer = page.getByRole('region', { name: 'Photo viewer' });
  await viewer.waitFor();
  const remove = viewer.locator('.chip', { hasText: 'beach' }).getByRole('button', { name: 'Remove tag' });
  await until(page, () => document.querySelectorAll('.viewer .chip').length === 2, null, 'the tags in the viewer');
  await answer('thumbnail_labels', { ok: rows(['sea']) });
  await answer('media_info', { ok: { ...info, tags: ['sea'] } });
  await remove.click();
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'edit_tag'), null, 'the removal');
  assert.deepEqual(await argsOf('edit_tag'), [{ ids: [2], tag: 'beach', add: false }]);
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  await until(page, () => [...document.querySelectorAll('.thumb-caption')].some((e) => e.textContent === 'sea'), null, 'the caption without the tag', { tick: 20 });
  assert.deepEqual(await captions(), ['sea']);
  assert.deepEqual((await argsOf('thumbnail_labels')).at(-1).ids, [2], 'only the changed item is asked again');
});
