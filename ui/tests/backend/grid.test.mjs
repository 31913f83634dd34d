// The library grid against the real program on a generated library (four folders of 300 photos
// and one clip), added as a root through the program and scanned and thumbnailed before the first
// page opens: the filter's requests and what they find, the mounted window, every thumbnail while
// scrolling, caption batches with the catalogue's names, the clip's hover sprite, and the tray's
// stars and ratings in the catalogue and the sidecars. One program and library serve every test.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { decodeGridReply, laidOut, layoutGrid, layoutParams, mountedIds, priorityIds, scrollEndAndBack, scrollGridTo, scroller, shows, windowIds, windowRange } from '../page/harness.mjs';
import { eventually, launch, openOn, startTorvel, until } from './backend.mjs';
import { h264Encoder, query, readSidecar, writeGeneratedLibrary } from './generated.mjs';

const folders = { coast: 300, forest: 300, hills: 300, market: 300 };
const photoCount = 1200;
// 4 s of clip: a sampled duration of 4000 ms, 250 ms a frame.
const clipSeconds = 4;
const encoder = h264Encoder();

let browser;
let imageless;
let torvel;
let opened;
const db = () => path.join(torvel.lib, 'library.db');
const catalogue = (sql) => query(db(), sql);
// Media id -> file name, from the catalogue.
let names;

before(async () => {
  [browser, imageless, torvel] = await Promise.all([launch(), launch({ images: false }), startTorvel()]);
  await writeGeneratedLibrary(torvel.photos, { folders, clipSeconds, encoder });
  const { options } = await torvel.ipc('get_app_options');
  await torvel.ipc('set_app_options', { options: { ...options, locale: 'en' } });
  await torvel.ipc('add_folder', { path: torvel.photos });
  const items = photoCount + (encoder ? 1 : 0);
  const thumbs = path.join(torvel.lib, 'thumbs.db');
  let seen = 'no database yet';
  await eventually(() => {
    try {
      const [{ n }] = catalogue('SELECT count(*) AS n FROM media');
      const [{ t, s }] = query(thumbs, 'SELECT (SELECT count(*) FROM thumb) AS t, (SELECT count(*) FROM sprite) AS s');
      seen = `${n} items, ${t} thumbnails, ${s} sprites`;
      return n === items && t === items && s === (encoder ? 1 : 0) ? true : undefined;
    } catch (e) {
      seen = e.message; // the databases are made by the first scan
      return undefined;
    }
  }, 120000).catch((e) => assert.fail(`${e.message} for the scan and thumbnails: ${seen}; ${torvel.output().stderr.slice(-2000)}`));
  names = new Map(catalogue('SELECT id, filename FROM media').map((r) => [r.id, r.filename]));
});

after(async () => {
  await opened?.context.close();
  await Promise.all([browser?.close(), imageless?.close()]);
  await torvel?.stop();
});

// A page of its own for each test, on the paused clock.
async function fresh(viewport, on = browser) {
  await opened?.context.close();
  opened = await openOn(on, torvel, { clock: true, viewport });
  return opened;
}

const idOf = (name) => [...names].find(([, n]) => n === name)[0];
const last = async (callsOf, cmd) => (await callsOf(cmd)).at(-1);

// The grid the page was last answered, asked again of the program with the same filter.
async function lastGrid(callsOf) {
  return decodeGridReply(await torvel.ipc('grid', (await last(callsOf, 'grid')).args));
}

test('three characters in the search box send one grid and one timeline request after 150 ms, answered with the matches', async () => {
  const { page, callsOf, answered } = await fresh();
  const count = async () => [(await callsOf('grid')).length, (await callsOf('timeline')).length];
  const search = page.getByRole('searchbox', { name: 'Search photos' });
  for (const ch of 'coa') {
    await search.press(ch);
    await page.clock.runFor(60);
  }
  const [grids, timelines] = await count();
  await page.clock.runFor(89);
  assert.deepEqual(await count(), [grids, timelines], 'nothing before 150 ms of quiet');
  await page.clock.runFor(1);
  assert.deepEqual(await count(), [grids + 1, timelines + 1]);
  await answered();
  await page.clock.runFor(1000);
  assert.deepEqual(await count(), [grids + 1, timelines + 1]);
  assert.equal((await last(callsOf, 'grid')).args.filter.text, 'coa');
  assert.equal((await last(callsOf, 'timeline')).status, 200);
  await until(page, () => document.querySelector('.status-detail')?.textContent.startsWith('300 items / 1 folder'), null, 'the status');
  const shown = await mountedIds(page);
  assert.ok(shown.length > 0 && shown.every((id) => names.get(id).startsWith('coast_')), JSON.stringify(shown.map((id) => names.get(id))));
});

test('the mounted tiles cover the viewport and one viewport above and below, visible rows prioritized', async () => {
  const { page, callsOf, answered } = await fresh();
  const data = await lastGrid(callsOf);
  assert.equal(data.ids.length, names.size);
  const { width, height } = await scroller(page).evaluate((e) => ({ width: e.clientWidth, height: e.clientHeight }));
  const layout = layoutGrid(data.groups.map((g) => g.count), layoutParams(width, false, 160));
  await laidOut(page, layout);
  for (const offset of [0, Math.round(layout.totalHeight / 2), layout.totalHeight - height]) {
    await scrollGridTo(page, offset);
    await page.clock.runFor(100);
    await answered();
    const range = windowRange(layout.blocks, offset, height);
    const expected = windowIds(layout.blocks, range, data.ids);
    assert.deepEqual((await mountedIds(page)).sort((a, b) => a - b), [...expected].sort((a, b) => a - b), `offset ${offset}`);
    const prioritized = await last(callsOf, 'prioritize');
    assert.deepEqual(prioritized.args.ids, priorityIds(layout.blocks, range, data.ids, offset, height), `priority at ${offset}`);
    assert.equal(prioritized.status, 200);
  }
});

test('scrolling to the end and back shows every tile its thumbnail from the program', async () => {
  // A tall viewport: fewer stops for the same proof.
  const { page } = await fresh({ width: 1400, height: 2000 });
  const shown = await scrollEndAndBack(page);
  assert.equal(shown.size, names.size);
});

test('1,200 photos in the window are captioned in batches of 512, 512 and 176, one after the other, with their file names', async () => {
  await torvel.ipc('set_thumbnail_label', { label: 'filename' });
  try {
    // A browser that loads no image: the 1,200 thumbnails mounted at once would hold chromium's
    // six connections to the shell ahead of the caption requests (the scroll test proves them).
    const { page, callsOf, answered } = await fresh({ width: 1400, height: 2000 }, imageless);
    // Whatever the boot's window asked first is answered before the list changes.
    await answered();
    await page.clock.runFor(200);
    await answered();
    // Photos only leaves the 1,200 photos; the grid's answer drops every caption row.
    await page.getByRole('button', { name: 'Photos', exact: true }).click();
    await page.clock.runFor(1);
    await until(page, () => window.__ipc.filter((c) => c.cmd === 'grid').at(-1).args.filter.photos_only, null, 'the request', { tick: 0 });
    await answered({ still: true });
    const before = (await callsOf('thumbnail_labels')).length;
    // Slivers in justified rows put a hundred tiles in a row and the whole list in the window.
    // The switch comes within the 100 ms of quiet that the answer's run waits for, and cancels it.
    await page.locator('.layout-controls button').click();
    // The new layout mounts the whole list; its measure comes from the browser's own observers,
    // which a loaded machine can deliver late, and each change of the window's ids restarts the quiet.
    await until(page, (n) => document.querySelectorAll('img.thumb').length === n, photoCount, 'the whole list mounted', { tick: 0, within: 240000 });
    await page.clock.runFor(99);
    assert.equal((await callsOf('thumbnail_labels')).length, before);
    await page.clock.runFor(1);
    // Three answers of the program one after the other: a loaded machine can take a minute.
    await until(page, (n) => window.__ipc.filter((c) => c.cmd === 'thumbnail_labels' && c.status !== null).length >= n + 3, before,
      'three batches', { tick: 0, within: 240000 });
    const batches = (await callsOf('thumbnail_labels')).slice(before);
    assert.deepEqual(batches.map((b) => b.args.ids.length), [512, 512, 176]);
    for (let k = 1; k < batches.length; k++) assert.ok(batches[k].sent > batches[k - 1].answered, 'the next batch waits for the previous answer');
    assert.ok(batches.every((b) => b.status === 200));
    const asked = new Set(batches.flatMap((b) => b.args.ids));
    assert.equal(asked.size, photoCount);
    assert.ok([...asked].every((id) => names.get(id).endsWith('.jpg')));

    // The last answer's captions reach the tiles when the page has taken the answer in, which a
    // loaded machine can do well after the shell logged it: wait for them, within the bound.
    const miscaptioned = async () => {
      await page.clock.runFor(16);
      const captions = await page.evaluate(() => {
        const ids = [...document.querySelectorAll('img.thumb')].map((e) => Number(e.dataset.id));
        const texts = [...document.querySelectorAll('.thumb-caption')].map((e) => e.textContent);
        return ids.map((id, k) => [id, texts[k]]);
      });
      return [captions.length, captions.filter(([id, text]) => names.get(id) !== text)];
    };
    await shows(miscaptioned, [photoCount, []], 'every tile has its own file name');
    await page.clock.runFor(1000);
    assert.equal((await callsOf('thumbnail_labels')).length, before + 3, 'cached captions are not asked again');
  } finally {
    await torvel.ipc('set_thumbnail_label', { label: 'none' });
  }
});

test('the clip animates its sprite on hover, a frame every max(80, d / 16) ms; leaving within 300 ms asks nothing', {
  skip: encoder ? false : 'ffmpeg has no H.264 encoder to make the clip with',
}, async () => {
  const { page, callsOf, answered } = await fresh();
  const clip = idOf('clip.mp4');
  const [{ d }] = query(path.join(torvel.lib, 'thumbs.db'), `SELECT sample_duration_ms AS d FROM sprite WHERE media_id = ${clip}`);
  assert.equal(d, clipSeconds * 1000, 'the sampled duration the program stored');
  const interval = Math.max(80, d / 16);
  const video = page.locator(`img.thumb[data-id="${clip}"]`);
  const photo = page.locator(`img.thumb:not([data-id="${clip}"])`).first();
  await video.hover();
  await page.clock.runFor(299);
  await photo.hover();
  await page.clock.runFor(1000);
  assert.equal((await callsOf('media_info')).length, 0);

  await video.hover();
  await page.clock.runFor(300);
  assert.deepEqual((await callsOf('media_info')).map((c) => c.args), [{ id: clip }]);
  // The clock stays put while the answer comes: the sprite may load, and its frames start, then.
  await answered({ still: true });
  const overlay = page.locator('.hover');
  // The clock stands still meanwhile: the frames count from the sprite's load.
  await until(page, () => document.querySelector('.hover') !== null, null, 'the sprite', { tick: 0 });
  const position = () => overlay.evaluate((e) => e.style.backgroundPosition);
  const box = await video.boundingBox();
  assert.equal(await position(), '0px 0px');
  await page.clock.runFor(interval - 1);
  assert.equal(await position(), '0px 0px');
  await page.clock.runFor(1);
  assert.equal(await position(), `${-box.width}px 0px`);
  await page.clock.runFor(interval * 4);
  assert.equal(await position(), `${-box.width}px ${-box.height}px`, 'frame 5: second column of the second row');
  await page.clock.runFor(interval * 11);
  assert.equal(await position(), '0px 0px', 'frame 16 is frame 0 again');
  await photo.hover();
  await page.clock.runFor(20);
  assert.equal(await overlay.count(), 0);
});

test('stars and ratings set from the tray reach the catalogue and each folder\'s sidecar', async () => {
  const { page, answered } = await fresh();
  // Nine photos of each folder, all in view.
  await page.getByRole('searchbox', { name: 'Search photos' }).fill('_000');
  await page.clock.runFor(150);
  await answered();
  await until(page, () => document.querySelector('.status-detail')?.textContent.startsWith('36 items / 4 folders'), null, 'the filter');
  const picked = ['coast_0001.jpg', 'coast_0002.jpg', 'hills_0001.jpg'];
  const tile = (name) => page.locator(`img.thumb[data-id="${idOf(name)}"]`);
  await tile(picked[0]).click();
  for (const name of picked.slice(1)) await tile(name).click({ modifiers: ['Control'] });
  await page.clock.runFor(20);

  const tray = page.getByRole('region', { name: 'Selected photo actions' });
  const stars = tray.getByRole('group', { name: 'Rating for selection' });
  // The stars the tiles show, what the catalogue holds for every marked file, and each folder's
  // sidecar entries (a sidecar left with no entries is deleted).
  const stored = async () => ({
    tiles: await page.locator('.tile-stars').allTextContents(),
    marked: catalogue('SELECT filename, star, rating FROM media WHERE star != 0 OR rating != 0 ORDER BY filename'),
    coast: (await readSidecar(path.join(torvel.photos, 'coast')))?.files ?? null,
    hills: (await readSidecar(path.join(torvel.photos, 'hills')))?.files ?? null,
  });
  const expect = (star, rating) => ({
    tiles: picked.map(() => '★'.repeat(rating)).filter(Boolean),
    marked: rating === 0 ? [] : picked.map((filename) => ({ filename, star, rating })),
    coast: rating === 0 ? null : { 'coast_0001.jpg': { rating }, 'coast_0002.jpg': { rating } },
    hills: rating === 0 ? null : { 'hills_0001.jpg': { rating } },
  });
  const steps = [
    ['star', () => tray.getByRole('button', { name: 'Add or remove a star from selected photos' }).click(), expect(1, 1)],
    ['rating 4', () => stars.getByRole('button', { name: 'Set Rating for selection to 4 stars' }).click(), expect(1, 4)],
    ['cleared', () => stars.getByRole('button', { name: 'Clear Rating for selection and mark it unrated' }).click(), expect(0, 0)],
  ];
  for (const [what, act, want] of steps) {
    await act();
    await page.clock.runFor(20);
    await answered();
    // A reload asked for before the change can answer after it: the tiles settle on the reload
    // that follows the program's change notice.
    await until(page, (tiles) => [...document.querySelectorAll('.tile-stars')].map((e) => e.textContent).join() === tiles.join(),
      want.tiles, `the tiles ${what}`);
    assert.deepEqual(await stored(), want, what);
  }
});
