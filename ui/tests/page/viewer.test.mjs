// The viewer against the mock shell: the export of its selection tray, the side panels' widths in
// small windows, the trim controls of a clip that does not play, when the shown photo is asked for,
// a clip the player leaves standing, in the viewer and in the slideshow, the placeholders of
// thumbnails and face crops that fail, wherever they show, and the layout of its bars and of the
// tray's preview beside the status text, here and in the library.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boxesOverlap, encodeGridReply, generatedLibrary, openPage, runMenuEntry, screenshot, shows, solidPng, startupAnswers, until, useBrowser } from './harness.mjs';

const env = useBrowser();

const info = (filename) => ({ filename, folder: 'trip', width: 1500, height: 1000, size: 1000, taken_at: null, camera: null, tags: [], auto_tags: [], edit: null, filter: null });

// A photo (5) and a video (6, the video bit of its flags), whose preparation `videoStatus` answers.
function viewerAnswers({ videoStatus = 'native', locale = 'en', ...over } = {}) {
  return startupAnswers({
    locale,
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 2, taken_at: null }], [[5, 1.5, 0], [6, 1.5, 1 << 24]])] },
    media_info: { ok: info('a.jpg') },
    edit_history: { ok: { past: [], future: [] } },
    set_edit: { ok: null },
    prepare_video: { ok: videoStatus },
    ...over,
  });
}

// By Enter on the item's tile, which opens a video too (a double-click opens it elsewhere).
async function openViewer(id, options) {
  const opened = await env.fresh({ answers: viewerAnswers(options) });
  await opened.page.locator(`img.thumb[data-id="${id}"]`).click();
  await opened.page.keyboard.press('Enter');
  await opened.page.clock.runFor(20);
  await opened.page.locator('.viewer').waitFor();
  return opened;
}

test('Export in the viewer’s tray opens the export dialog for the selection; the tray then shows the run and its outcome', async () => {
  const { page, argsOf, mock } = await openViewer(5, { 'dialog:pick_folder': { ok: '/out' } });
  const tray = page.locator('.viewer .selection-tray');
  await tray.getByRole('button', { name: 'Export…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Export 1 item' });
  await dialog.waitFor();
  await mock(() => window.__torvelMock.hold('export'));
  await dialog.getByRole('button', { name: 'Choose a folder and export…' }).click();
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'export'), null, 'the export');
  assert.deepEqual((await argsOf('export')).map((a) => [a.ids, a.dir]), [[[5], '/out']]);
  const busy = tray.getByRole('button', { name: 'Exporting…' });
  assert.ok(await busy.isDisabled(), 'the tray’s export waits for the running one');
  assert.equal(await tray.locator('.tray-message').textContent(), 'Exporting 0 / 1 item (failed: 0)…');
  await mock(() => window.__torvelMock.release('export', { ok: [1, []] }));
  await until(page, () => document.querySelector('.viewer .tray-message')?.textContent.startsWith('Export complete: 1 of 1 succeeded'), null, 'the outcome');
  assert.ok(await tray.getByRole('button', { name: 'Export…' }).isEnabled());
});

test('the editing and information panels narrow together at windows of 1000 px and 760 px', async () => {
  const { page } = await openViewer(5);
  await page.getByRole('button', { name: 'Info' }).click();
  for (const [width, panels] of [[1001, [240, 256]], [1000, [220, 220]], [760, [196, 196]]]) {
    await page.setViewportSize({ width, height: 800 });
    await page.clock.runFor(20);
    const widths = await page.evaluate(() => ['.viewer .tools', '.viewer .panel'].map((s) => document.querySelector(s).getBoundingClientRect().width));
    assert.deepEqual(widths, panels, `at ${width} px`);
  }
});

test('a clip that cannot be played offers no Start or End, and stores no trim', async () => {
  const { page, argsOf } = await openViewer(6, { videoStatus: 'unsupported', media_info: { ok: info('clip.mp4') } });
  await until(page, () => document.querySelector('.viewer .msg')?.textContent === 'This format cannot be displayed yet. Showing the thumbnail.', null, 'the message');
  const trim = page.locator('.viewer .trim');
  for (const name of ['Start', 'End']) {
    const button = trim.getByRole('button', { name, exact: true });
    assert.ok(await button.isDisabled(), name);
    await button.click({ force: true });
  }
  await page.clock.runFor(20);
  assert.deepEqual(await argsOf('set_edit'), []);
});

test('an unedited photo is asked for at the screen size while its information is on its way, and only once; an edited one waits for its information', async () => {
  const items = [[5, 1.5, 0], [6, 1.5, 1 << 24], [7, 1.5, 1 << 28]];
  const grid = { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: items.length, taken_at: null }], items)] };
  for (const [id, earlyAsked] of [[5, true], [7, false]]) {
    const { page, mock } = await env.fresh({ answers: viewerAnswers({ grid }) });
    const asked = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname.includes('/media/')) asked.push(url.pathname + url.search);
    });
    const address = `/s/media/${id}?max=1400`;
    await mock(() => window.__torvelMock.hold('media_info'));
    await page.locator(`img.thumb[data-id="${id}"]`).click();
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'media_info'), null, 'the information asked');
    if (earlyAsked) await shows(() => asked.includes(address), true, `${id} asked before its information came`);
    else {
      await page.clock.runFor(100);
      assert.deepEqual(asked.filter((a) => a.startsWith(`/s/media/${id}?`)), [], `${id} waits for its information`);
    }
    await mock(() => window.__torvelMock.release('media_info'));
    await until(page, () => document.querySelector('.viewer img.full.shown')?.complete === true, null, 'the full picture');
    assert.equal(await page.locator('.viewer img.full').getAttribute('src'), address);
    assert.deepEqual(asked.filter((a) => a.startsWith(`/s/media/${id}?`)), [address], `${id} asked once`);
  }
});

// The element is made to read as WebKit's player leaves it on a busy machine: asked to play, at
// the same position at every look (on its current frame only, or on its last frame with all of it
// there), loaded up to `loadedTo` of its 3 s. The viewer's clip and the slideshow's, each alone in
// the selection.
test('a clip that stands still with all of it loaded, also on its last frame, is asked to pause and play again; one still loading is left alone', async () => {
  const places = [
    ['viewer', '.viewer video', (page) => page.keyboard.press('Enter')],
    ['slideshow', '.slide-video', (page) => runMenuEntry(page, 'view', 'slideshow')],
  ];
  for (const [place, selector, open] of places) {
    const stands = [
      { readyState: 2, position: 0.16, loadedTo: 3, asked: ['pause', 'play'] },
      { readyState: 4, position: 2.96, loadedTo: 3, asked: ['pause', 'play'] },
      { readyState: 2, position: 0.16, loadedTo: 1.5, asked: [] },
    ];
    for (const { readyState, position, loadedTo, asked } of stands) {
      const { page } = await env.fresh({ answers: viewerAnswers({ media_info: { ok: info('clip.mp4') } }) });
      // The clip's bytes never come, so the element neither plays nor fails by itself.
      await page.route('**/s/media/**', () => {});
      await page.locator('img.thumb[data-id="6"]').click();
      await open(page);
      await until(page, (s) => document.querySelector(s) !== null, selector, `the ${place}'s clip`);
      await page.evaluate(([s, state, at, end]) => {
        const v = document.querySelector(s);
        const reads = { paused: false, ended: false, seeking: false, readyState: state, currentTime: at, duration: 3, buffered: { length: 1, start: () => 0, end: () => end } };
        for (const [name, value] of Object.entries(reads)) Object.defineProperty(v, name, { configurable: true, get: () => value, set: () => {} });
        window.__asked = [];
        v.pause = () => window.__asked.push('pause');
        v.play = () => (window.__asked.push('play'), Promise.resolve());
      }, [selector, readyState, position, loadedTo]);
      await page.clock.runFor(2500);
      assert.deepEqual(await page.evaluate(() => window.__asked), asked, `${place}, ready state ${readyState} at ${position} s, loaded to ${loadedTo} s`);
    }
  }
});

// The angle in degrees of an element's turn, read from its computed transform (0 without one).
const turnOf = (page, selector) =>
  page.locator(selector).first().evaluate((el) => {
    const t = getComputedStyle(el).transform;
    if (t === 'none') return 0;
    const m = new DOMMatrixReadOnly(t);
    return (Math.round((Math.atan2(m.b, m.a) * 180) / Math.PI) + 360) % 360;
  });

test('a rotation in the viewer turns its filmstrip thumbnail and the tray preview as the grid turns the tile', async () => {
  const { page } = await openViewer(5, { rotate: { ok: [] } });
  const places = ['.viewer .film-item img', '.viewer .tray-preview img'];
  for (const place of places) assert.equal(await turnOf(page, place), 0, `${place} before`);
  await page.locator('.viewer .top').getByRole('button', { name: 'Rotate right' }).click();
  await until(page, () => document.querySelector('.viewer .film-item img')?.style.transform.includes('rotate(90deg)'), null, 'the turn');
  for (const place of places) assert.equal(await turnOf(page, place), 90, `${place} after`);
  // The filmstrip item's box holds the turned picture, its sides exchanged.
  const film = await page.locator('.viewer .film-item img').first().evaluate((img) => {
    const box = img.parentElement.getBoundingClientRect();
    const r = img.getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height), Math.round(box.width - 4), Math.round(box.height - 4)];
  });
  assert.equal(film[0], film[2], JSON.stringify(film));
  assert.equal(film[1], film[3], JSON.stringify(film));
  await page.keyboard.press('Escape');
  await until(page, () => document.querySelector('.viewer') === null, null, 'the close');
  assert.equal(await turnOf(page, 'img.thumb[data-id="5"]'), 90, 'the grid tile');
  assert.equal(await turnOf(page, '.tray .tray-preview img'), 90, 'the library tray’s preview');
});

// What the tray previews and the filmstrip show: the images that stand failed (the engine's
// broken mark), the previews showing the photo icon and the filmstrip items showing a colour,
// by their numbers (the items' ids here).
const failedPlaces = (page) =>
  page.evaluate(() => ({
    broken: [...document.querySelectorAll('.tray-preview img, .film-item img')]
      .filter((i) => i.complete && i.naturalWidth === 0 && i.offsetWidth > 0)
      .map((i) => i.parentElement.className),
    icons: document.querySelectorAll('.tray-preview svg').length,
    film: [...document.querySelectorAll('.film-placeholder')].map((e) => [Number(e.parentElement.getAttribute('aria-label').match(/\d+/)[0]), getComputedStyle(e).backgroundColor]),
  }));
const allLoaded = (selector) => {
  const images = [...document.querySelectorAll(selector)];
  return images.length > 0 && images.every((i) => i.complete && i.naturalWidth > 0);
};

test('a thumbnail that fails leaves the tray previews their photo icon and the filmstrip the mean colour, until it is asked for again', async () => {
  // Items 1-120; 2 fails from the start, where the grid meets it first, and 118 is met first in
  // the filmstrip, after a jump to the end of the list.
  const library = generatedLibrary({ videoEvery: 0 });
  const broken = new Set([2, 118]);
  const context = await env.browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.route('**/s/thumb/**', (r) =>
    broken.has(Number(new URL(r.request().url()).pathname.split('/').at(-1))) ? r.fulfill({ status: 404 }) : r.continue(),
  );
  const { page, emit } = await openPage(context, env.server.origin, { answers: viewerAnswers({ grid: { bytes: library.bytes } }) });
  const colour = (id) => {
    const c = library.items[id - 1][2];
    return `rgb(${(c >> 16) & 255}, ${(c >> 8) & 255}, ${c & 255})`;
  };
  await until(page, () => document.querySelector('img.thumb[data-id="2"]')?.complete, null, 'the failed tile');
  await page.locator('img.thumb[data-id="2"]').click();
  await page.clock.runFor(20);
  await shows(() => failedPlaces(page), { broken: [], icons: 1, film: [] }, 'the library tray');
  await page.keyboard.press('Enter');
  await page.clock.runFor(20);
  await page.locator('.viewer .filmstrip').waitFor();
  await shows(() => failedPlaces(page), { broken: [], icons: 2, film: [[2, colour(2)]] }, 'the viewer on the failed item');
  await screenshot(page, 'thumb-failed-viewer');

  // The viewer's keys are listened for once its effects have run.
  await page.clock.runFor(20);
  await page.keyboard.press('End');
  await page.clock.runFor(20);
  await until(page, () => document.querySelector('.film-position').textContent === '120 / 120' && [...document.querySelectorAll('.film-item img')].every((i) => i.complete), null, 'the filmstrip at the end');
  const atEnd = async () => {
    const { broken: marks, film } = await failedPlaces(page);
    return { marks, film };
  };
  await shows(atEnd, { marks: [], film: [[118, colour(118)]] }, 'a failure met first in the filmstrip');

  // New thumbnails of both are asked for and shown.
  broken.clear();
  await emit('thumbs-ready', { ids: [2, 118], relayout: false });
  await page.clock.runFor(20);
  await until(page, () => document.querySelectorAll('.film-item img').length === 9, null, 'the thumbnail at the end');
  await until(page, allLoaded, '.film-item img', 'the filmstrip at the end loaded');
  await page.keyboard.press('Home');
  await page.clock.runFor(20);
  await until(page, () => document.querySelectorAll('.film-item img').length === 9 && document.querySelectorAll('.tray-preview svg').length === 0, null, 'the thumbnails at the start');
  await until(page, allLoaded, '.film-item img, .tray-preview img', 'the filmstrip and previews loaded');
  await context.close();
});

// Every other place that shows a thumbnail or a face crop, with every such picture failing: how to
// show the place, an element that stands once it is shown, the pictures it draws, and its
// placeholder as read. A photo 5 and a video 6 with
// their mean colours.
const colours = { 5: 0x336699, 6: 0x994422 };
const rgb = (c) => `rgb(${(c >> 16) & 255}, ${(c >> 8) & 255}, ${c & 255})`;
const face = { id: 7, media_id: 5, person_id: 1, person_name: 'Ann', suggested_person_id: null, suggested_person_name: null, bbox: [0.1, 0.1, 0.3, 0.3], ignored: false };
const placeAnswers = (over) =>
  viewerAnswers({
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 2, taken_at: null }], [[5, 1.5, colours[5]], [6, 1.5, (colours[6] | (1 << 24)) >>> 0]])] },
    ...over,
  });
// Whether the picture at `selector` still has an address.
const addressed = (selector) => (page) => page.locator(selector).evaluate((e) => e.hasAttribute('src'));
const backgroundOf = (page, selector) => page.locator(selector).evaluate((e) => [e.hasAttribute('src'), getComputedStyle(e).backgroundColor]);
const tagsReady = { ok: { ready: true, preparing: false, running: false, queued: false, done: 1, total: 1, failed: 0, current_file: null, message: null, device: 'cpu' } };
const failingPlaces = [
  {
    place: 'the grid tile',
    ready: 'img.thumb',
    pictures: 'img.thumb',
    placeholder: (page) => backgroundOf(page, 'img.thumb[data-id="5"]'),
    want: [false, rgb(colours[5])],
  },
  {
    place: 'the viewer’s stage under a photo',
    ready: '.viewer .stage img.full',
    pictures: '.viewer .stage img',
    open: (page) => page.locator('img.thumb[data-id="5"]').dblclick(),
    placeholder: (page) => backgroundOf(page, '.viewer .stage img.thumb-under'),
    want: [false, rgb(colours[5])],
  },
  {
    place: 'the viewer’s stage for a clip that does not play',
    ready: '.viewer .stage .msg',
    answers: { prepare_video: { ok: 'unsupported' }, media_info: { ok: info('clip.mp4') } },
    pictures: '.viewer .stage img',
    async open(page) {
      await page.locator('img.thumb[data-id="6"]').click();
      await page.keyboard.press('Enter');
    },
    placeholder: addressed('.viewer .stage img.fit'),
    want: false,
  },
  {
    place: 'the automatic tags dialog',
    ready: '.tag-group',
    answers: {
      auto_tag_status: tagsReady,
      list_auto_tags: { ok: [{ media_id: 5, concept_id: 11, label: 'beach', status: 'suggested', score: 0.41 }] },
      auto_tag_counts: { ok: { suggested: 1, accepted: 0, rejected: 0, completed: 1, error: 0 } },
      thumbnail_labels: { ok: [] },
    },
    pictures: '.tag-thumb',
    async open(page) {
      await page.locator('img.thumb[data-id="5"]').click();
      await runMenuEntry(page, 'image', 'auto-tags');
    },
    placeholder: addressed('.tag-thumb'),
    want: false,
  },
  {
    place: 'the visual search results',
    ready: '.semantic-results li',
    answers: { auto_tag_status: tagsReady, semantic_search: { ok: [{ media_id: 5, filename: 'a.jpg', score: 0.3 }] } },
    pictures: '.semantic-results img',
    async open(page) {
      await page.locator('.semantic-open').click();
      await page.clock.runFor(50);
      await page.getByPlaceholder('Example: Children playing by the sea').fill('a beach');
      await page.keyboard.press('Enter');
    },
    placeholder: addressed('.semantic-results img'),
    want: false,
  },
  {
    place: 'the people panel',
    ready: '.face-tile',
    answers: {
      list_people: { ok: [{ id: 1, name: 'Ann', face_count: 1, photo_count: 1, representative_face_id: 7 }] },
      list_faces: { ok: [face] },
      face_status: { ok: { available: true, running: false, processed: 2, total: 2, detected: 1, error: null, provider: 'cpu' } },
    },
    pictures: '.people-panel img',
    open: (page) => page.locator('.people-link').first().click(),
    placeholder: (page) => page.evaluate(() => [document.querySelectorAll('.person-crop.placeholder').length, document.querySelectorAll('.face-crop-placeholder').length]),
    want: [1, 1],
  },
];

test('no place draws a failed thumbnail or face crop: each shows its placeholder', async () => {
  const seen = [];
  for (const { place, answers, ready, pictures, open, placeholder } of failingPlaces) {
    const context = await env.browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.route(/\/s\/(thumb|face)\//, (r) => r.fulfill({ status: 404 }));
    const { page } = await openPage(context, env.server.origin, { answers: placeAnswers(answers) });
    await open?.(page);
    await page.clock.runFor(50);
    // Shown, and every picture there failed or without an address.
    await until(
      page,
      ([shown, sel]) => document.querySelector(shown) !== null && [...document.querySelectorAll(sel)].every((i) => i.complete || !i.hasAttribute('src')),
      [ready, pictures],
      place,
    );
    await page.clock.runFor(20);
    const broken = await page.evaluate(
      (sel) => [...document.querySelectorAll(sel)].filter((i) => i.hasAttribute('src') && i.complete && i.naturalWidth === 0 && i.offsetWidth > 0).map((i) => i.className),
      pictures,
    );
    seen.push({ place, broken, placeholder: await placeholder(page) });
    await screenshot(page, `thumb-failed-${failingPlaces.findIndex((p) => p.place === place)}`);
    await context.close();
  }
  assert.deepEqual(
    seen,
    failingPlaces.map(({ place, want }) => ({ place, broken: [], placeholder: want })),
  );
});

test('a tag added through the viewer’s tray shows as a chip of the shown item at once', async () => {
  const { page, answer } = await openViewer(5, { edit_tag: { ok: [] } });
  await until(page, () => document.querySelector('.viewer .bottom') !== null, null, 'the information bar');
  assert.equal(await page.locator('.viewer .bottom .chip').count(), 0);
  await answer('media_info', { ok: { ...info('a.jpg'), tags: ['beach'] } });
  await page.locator('.viewer .tray-tag input').fill('beach');
  await page.locator('.viewer .tray-tag input').press('Enter');
  await until(page, () => document.querySelector('.viewer .bottom .chip')?.firstChild?.textContent === 'beach', null, 'the chip');
  assert.ok(await page.locator('.viewer img.full').count() > 0, 'the photo stays on the stage');
});

// A name far longer than the bar, a selection and a message in the tray: at a wide window and at
// 760 px, where the tray stacks its parts.
test('a long file name is cut with an ellipsis before the date and size; the tray stands whole inside the window, clear of its left edge', async () => {
  const name = `${'a-very-long-file-name-'.repeat(12)}end.jpg`;
  const long = { ...info(name), folder: '/home/user/Pictures/trip', size: 1258291, taken_at: Date.UTC(2024, 4, 3, 14, 5), tags: ['beach'] };
  for (const locale of ['ja', 'en']) {
    const { page } = await env.fresh({ answers: viewerAnswers({ locale, media_info: { ok: long }, edit_tag: { ok: [] } }) });
    await page.locator('img.thumb[data-id="5"]').click();
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    await until(page, () => document.querySelector('.viewer .bottom strong') !== null, null, 'the information bar');
    // A message in the tray's line.
    await page.locator('.viewer .tray-tag input').fill('beach');
    await page.locator('.viewer .tray-tag input').press('Enter');
    await until(page, () => (document.querySelector('.viewer .tray-message')?.textContent ?? '') !== '', null, 'the message');
    for (const width of [1400, 760]) {
      await page.setViewportSize({ width, height: 800 });
      await page.clock.runFor(20);
      const seen = await page.evaluate(() => {
        const rect = (e) => e.getBoundingClientRect();
        const bar = document.querySelector('.viewer .bottom');
        const named = bar.querySelector('strong');
        const spans = [...bar.children];
        const pick = (re) => spans.find((s) => re.test(s.textContent));
        const tray = document.querySelector('.viewer .selection-tray');
        const parts = [...tray.querySelectorAll('.tray-preview, .tray-count, .tray-actions > *, .tray-tag > *, .tray-message')];
        return {
          ellipsis: getComputedStyle(named).textOverflow === 'ellipsis' && named.scrollWidth > named.clientWidth,
          date: rect(pick(/^2024\/05\/03 14:05$/)).right,
          pixels: rect(pick(/^1500 × 1000$/)).right,
          size: rect(pick(/^1\.2MB$/)).right,
          barRight: rect(bar).right,
          lowest: Math.max(...parts.map((p) => rect(p).bottom)),
          leftmost: Math.min(...parts.map((p) => rect(p).left)),
          preview: rect(tray.querySelector('.tray-preview')).left,
          message: rect(tray.querySelector('.tray-message')).left,
          height: window.innerHeight,
        };
      });
      const what = `${locale} at ${width} px: ${JSON.stringify(seen)}`;
      assert.ok(seen.ellipsis, `the name is cut with an ellipsis, ${what}`);
      for (const part of ['date', 'pixels', 'size']) assert.ok(seen[part] <= seen.barRight, `the ${part} shows, ${what}`);
      assert.ok(seen.lowest <= seen.height - 4, `the tray's lowest part stands inside the window, ${what}`);
      for (const part of ['leftmost', 'preview', 'message']) assert.ok(seen[part] >= 8, `the ${part} keeps clear of the left edge, ${what}`);
      await screenshot(page, `viewer-${width}-${locale}`);
    }
  }
});

// A portrait thumbnail, the shape that stood out of the tray's 40 px preview.
const portrait = solidPng(171, 256, [200, 120, 40]);

// Opens the viewer on a portrait photo with a short name and folder, one tag and a message in the tray.
async function openPortrait(locale) {
  const short = { ...info('tall_1280x1920.jpg'), folder: 'Landscapes', width: 1280, height: 1920, size: 1258291, taken_at: Date.UTC(2024, 4, 3, 14, 5), camera: 'Canon EOS R5', tags: ['夏休み'] };
  const opened = await env.fresh({ answers: viewerAnswers({ locale, media_info: { ok: short }, edit_tag: { ok: [] }, rotate: { ok: [] }, set_rating: { ok: [] } }) });
  await opened.page.route('**/s/thumb/**', (r) => r.fulfill({ contentType: 'image/png', body: portrait }));
  await opened.page.locator('img.thumb[data-id="5"]').click();
  await opened.page.keyboard.press('Enter');
  await opened.page.clock.runFor(20);
  await until(opened.page, () => document.querySelector('.viewer .bottom strong') !== null, null, 'the information bar');
  await opened.page.locator('.viewer .tray-tag input').fill('夏休み');
  await opened.page.locator('.viewer .tray-tag input').press('Enter');
  await until(opened.page, () => (document.querySelector('.viewer .tray-message')?.textContent ?? '') !== '', null, 'the message');
  await until(opened.page, () => document.querySelector('.viewer .tray-preview img')?.naturalWidth === 171, null, 'the preview');
  return opened;
}

test('the viewer’s bars: a name shows whole where there is room, every control stands inside the window clear of the others, tab labels keep to one line', async () => {
  for (const locale of ['ja', 'en']) {
    const { page } = await openPortrait(locale);
    for (const width of [1400, 1000, 760, 620]) {
      await page.setViewportSize({ width, height: 800 });
      await page.clock.runFor(20);
      await page.evaluate(() => document.fonts.ready);
      const seen = await page.evaluate(() => {
        const rect = (e) => e.getBoundingClientRect();
        const bar = document.querySelector('.viewer .bottom');
        const cut = (e) => e.scrollWidth > e.clientWidth;
        const last = bar.lastElementChild;
        const controls = [...document.querySelectorAll('.viewer .top button, .viewer .filmstrip button, .viewer .edit-tabs button, .viewer .selection-tray :is(button, input), .viewer .tray-preview, .viewer .tray-preview img')];
        return {
          nameCut: cut(bar.querySelector('.name')),
          folderCut: cut(bar.children[2]),
          barFull: rect(last).right >= rect(bar).right - parseFloat(getComputedStyle(bar).paddingRight) - 1,
          controls: controls.map((e) => ({ what: e.closest('.tray-preview') ? 'preview' : e.getAttribute('aria-label') || e.textContent.trim() || e.className, ...rect(e).toJSON() })),
          tabLines: [...document.querySelectorAll('.viewer .edit-tabs button')].map((b) => {
            const range = document.createRange();
            range.selectNodeContents(b);
            return [b.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
          }),
          window: [window.innerWidth, window.innerHeight],
        };
      });
      const what = `${locale} at ${width} px`;
      if (width === 1400) assert.deepEqual([seen.nameCut, seen.folderCut], [false, false], `${what}: the name and folder show whole`);
      else if (seen.nameCut || seen.folderCut) assert.ok(seen.barFull, `${what}: a cut name leaves no room in the bar`);
      const [w, h] = seen.window;
      const outside = seen.controls.filter((c) => c.left < 0 || c.top < 0 || c.right > w || c.bottom > h).map((c) => c.what);
      assert.deepEqual(outside, [], `${what}: controls outside the window`);
      const preview = seen.controls.filter((c) => c.what === 'preview');
      const others = seen.controls.filter((c) => c.what !== 'preview');
      const under = others.filter((c) => preview.some((p) => boxesOverlap(p, c))).map((c) => c.what);
      assert.deepEqual(under, [], `${what}: controls under the selection preview`);
      assert.deepEqual(seen.tabLines.filter(([, lines]) => lines !== 1), [], `${what}: tab labels on one line`);
      if (width === 1400 || width === 760) await screenshot(page, `viewer-bars-${width}-${locale}`);
    }
  }
});

// The viewer's tray shows the status message under its summary, the library's status bar above
// the tray; neither is covered by the preview, straight or turned a quarter.
test('the status text stays readable beside the selection preview, turned or not, in both languages', async () => {
  for (const locale of ['ja', 'en']) {
    const { page } = await openPortrait(locale);
    const places = [
      ['viewer', '.viewer .selection-tray', '.viewer .tray-message'],
      ['library', '.tray .selection-tray', '.statusbar .status-message'],
    ];
    for (const turned of [false, true]) {
      if (turned) {
        await page.locator('.viewer .tray-actions button').nth(1).click();
        await until(page, () => document.querySelector('.viewer .tray-preview img')?.style.transform === 'rotate(90deg)', null, 'the turn');
        // A rating puts a message back (the rotation leaves none).
        await page.locator('.viewer .tray-rating .star').nth(3).click();
        await until(page, () => /4/.test(document.querySelector('.viewer .tray-message')?.textContent ?? ''), null, 'the rating message');
      }
      for (const [place, tray, message] of places) {
        if (place === 'library') {
          await page.keyboard.press('Escape');
          await page.locator('.viewer').waitFor({ state: 'detached' });
        }
        for (const width of [1400, 760]) {
          await page.setViewportSize({ width, height: 800 });
          await page.clock.runFor(20);
          const seen = await page.evaluate(([t, m]) => {
            const rect = (e) => e.getBoundingClientRect().toJSON();
            const root = document.querySelector(t);
            return {
              picture: rect(root.querySelector('.tray-preview img')),
              box: rect(root.querySelector('.tray-preview')),
              texts: [rect(document.querySelector(m)), rect(root.querySelector('.tray-count'))],
              message: document.querySelector(m).textContent,
              width: window.innerWidth,
            };
          }, [tray, message]);
          const what = `${locale}, ${place} at ${width} px${turned ? ', turned' : ''}: ${JSON.stringify(seen)}`;
          const { picture, box } = seen;
          assert.ok(seen.message !== '', what);
          assert.ok(picture.left >= box.left - 0.5 && picture.right <= box.right + 0.5 && picture.top >= box.top - 0.5 && picture.bottom <= box.bottom + 0.5, `the picture stays in its box, ${what}`);
          assert.ok(picture.left >= 0 && picture.right <= seen.width, `inside the window, ${what}`);
          for (const text of seen.texts) assert.ok(!boxesOverlap(picture, text), `the text is not covered, ${what}`);
        }
        if (place === 'library') await screenshot(page, `tray-preview-${locale}${turned ? '-turned' : ''}`);
        if (place === 'library' && !turned) {
          await page.locator('img.thumb[data-id="5"]').click();
          await page.keyboard.press('Enter');
          await page.locator('.viewer').waitFor();
        }
      }
    }
  }
});
