// The slideshow against the mock shell: every item, tall, wide, small or a turned clip, stands
// whole inside the stage, centred, with a screenshot of a tall photo and of a turned clip in
// each language; a wide and a tall clip at each turn, in a portrait and a landscape window; a clip
// whose first start the player leaves standing is asked again, plays to its end and the show moves on;
// a photo's slide time and its bar wait for the photo to be drawn.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import { encodeGridReply, runMenuEntry, screenshot, solidPng, startupAnswers, until, useBrowser } from './harness.mjs';

const env = useBrowser();

// The print renditions' sizes: a photo turned by its EXIF orientation 6 as the rendition comes,
// a portrait, a landscape a little taller than the window, and a small one.
const photos = { 5: [1280, 2048], 6: [768, 1024], 7: [1400, 908], 8: [100, 50] };
const clip = { id: 9, size: [960, 540] };
const tallClip = [540, 960];
let clipBytes;
let tallClipBytes;

before(async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'torvel-slideshow-'));
  const make = async ([w, h]) => {
    const file = path.join(dir, `clip-${w}x${h}.webm`);
    const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=duration=1:size=${w}x${h}:rate=10`,
      '-c:v', 'libvpx', '-b:v', '200k', file], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    return readFile(file);
  };
  clipBytes = await make(clip.size);
  tallClipBytes = await make(tallClip);
  await rm(dir, { recursive: true, force: true });
});

const info = (filename) => ({ filename, folder: 'trip', width: 0, height: 0, size: 1000, taken_at: null, camera: null, tags: [], auto_tags: [], edit: null, filter: null });

async function openSlideshow(locale) {
  // The clip's flags: the video bit and a quarter turn (rotation 90 in bits 26-27).
  const items = [...Object.entries(photos).map(([id, [w, h]]) => [Number(id), w / h, 0]), [clip.id, clip.size[1] / clip.size[0], (1 << 24) | (1 << 26)]];
  const answers = startupAnswers({
    locale,
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: items.length, taken_at: null }], items)] },
    media_info: { ok: info('photo-5.jpg') },
    prepare_video: { ok: 'native' },
  });
  answers.get_app_options.ok.options.slideshow = { ...answers.get_app_options.ok.options.slideshow, interval_seconds: 600, loop: false, show_caption: true };
  const opened = await env.fresh({ answers });
  const { page } = opened;
  await page.route('**/s/print/**', (r) => {
    // The clip's own read-ahead, made while a photo's information stood for it, gets a pixel.
    const [w, h] = photos[new URL(r.request().url()).pathname.split('/').pop()] ?? [1, 1];
    return r.fulfill({ status: 200, contentType: 'image/png', body: solidPng(w, h, [60, 110, 170]) });
  });
  await page.route(`**/s/media/${clip.id}`, (r) => r.fulfill({ status: 200, contentType: 'video/webm', body: clipBytes }));
  await runMenuEntry(page, 'view', 'slideshow');
  await page.locator('.slideshow').waitFor();
  return opened;
}

// The shown item's box on the screen (turned included) and the stage's.
const boxes = (page, selector) =>
  page.evaluate((s) => {
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    return { item: rect(document.querySelector(s)), stage: rect(document.querySelector('.slide-stage')) };
  }, selector);

function containedWhole({ item, stage }, [w, h], what) {
  const inside = item.left >= stage.left - 0.5 && item.top >= stage.top - 0.5 && item.right <= stage.right + 0.5 && item.bottom <= stage.bottom + 0.5;
  assert.ok(inside, `${what} stands out of the stage: ${JSON.stringify({ item, stage })}`);
  assert.ok(Math.abs(item.width / item.height - w / h) < 0.01, `${what} keeps its shape ${w} x ${h}: ${JSON.stringify(item)}`);
  assert.ok(Math.abs((item.left + item.right) / 2 - (stage.left + stage.right) / 2) <= 1, `${what} is centred across`);
  assert.ok(Math.abs((item.top + item.bottom) / 2 - (stage.top + stage.bottom) / 2) <= 1, `${what} is centred down`);
  const fills = Math.abs(item.width - Math.min(stage.width, w)) <= 1 || Math.abs(item.height - Math.min(stage.height, h)) <= 1;
  assert.ok(fills, `${what} is as large as the stage lets it be: ${JSON.stringify({ item, stage })}`);
}

test('every item of the slideshow stands whole inside the stage, a turned clip too', async () => {
  for (const locale of ['ja', 'en']) {
    const { page, answer } = await openSlideshow(locale);
    const ids = Object.keys(photos).map(Number);
    for (const [k, id] of ids.entries()) {
      if (k > 0) {
        await answer('media_info', { ok: info(`photo-${id}.jpg`) });
        await page.keyboard.press('ArrowRight');
      }
      await until(page, (i) => document.querySelector('.slide-caption')?.textContent === `photo-${i}.jpg` && document.querySelector('.slide-photo.shown')?.complete === true, id, `photo ${id}`);
      containedWhole(await boxes(page, '.slide-photo'), photos[id], `photo ${id} (${locale})`);
      if (id === 5) await screenshot(page, `slideshow-tall-photo-${locale}`);
    }
    await answer('media_info', { ok: info('clip.mkv') });
    await page.keyboard.press('ArrowRight');
    await until(page, () => document.querySelector('.slide-video')?.readyState >= 1, null, 'the clip');
    // Turned a quarter: the clip stands as a portrait of the clip's sides exchanged.
    containedWhole(await boxes(page, '.slide-video'), [clip.size[1], clip.size[0]], `the turned clip (${locale})`);
    await screenshot(page, `slideshow-turned-clip-${locale}`);
  }
});

test('a turned clip stands whole and centred in a portrait and a landscape window, at every turn', async () => {
  // Ids 20 to 25: the wide clip, then the tall one, each turned 90, 180 and 270 degrees.
  const clips = [clip.size, tallClip].flatMap((size) => [90, 180, 270].map((turn) => ({ size, turn })));
  const ids = clips.map((_, k) => 20 + k);
  const items = clips.map(({ size: [w, h], turn }, k) => [ids[k], w / h, (1 << 24) | ((turn / 90) << 26)]);
  for (const [width, height] of [[720, 1280], [1280, 720]]) {
    const answers = startupAnswers({
      locale: 'en',
      grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: items.length, taken_at: null }], items)] },
      media_info: { ok: info(`clip-${ids[0]}.mkv`) },
      prepare_video: { ok: 'native' },
    });
    answers.get_app_options.ok.options.slideshow = { ...answers.get_app_options.ok.options.slideshow, loop: false, show_caption: true };
    const { page, answer } = await env.fresh({ answers });
    await page.setViewportSize({ width, height });
    await page.route('**/s/media/*', (r) => {
      const k = ids.indexOf(Number(new URL(r.request().url()).pathname.split('/').pop()));
      return r.fulfill({ status: 200, contentType: 'video/webm', body: clips[k]?.size === tallClip ? tallClipBytes : clipBytes });
    });
    // The clips stand still, so that the show moves only on the test's own keys: a clip that
    // played to its end while a slow machine measured it would move the show on by itself.
    await page.evaluate(() => {
      Object.defineProperty(HTMLMediaElement.prototype, 'autoplay', { configurable: true, get: () => false, set() {} });
      HTMLMediaElement.prototype.play = () => Promise.resolve();
    });
    await runMenuEntry(page, 'view', 'slideshow');
    for (const [k, id] of ids.entries()) {
      if (k > 0) {
        await answer('media_info', { ok: info(`clip-${id}.mkv`) });
        await page.keyboard.press('ArrowRight');
      }
      await until(page, (i) => document.querySelector('.slide-caption')?.textContent === `clip-${i}.mkv` && document.querySelector('.slide-video')?.src.endsWith(`/${i}`) && document.querySelector('.slide-video').readyState >= 1, id, `clip ${id}`);
      const { size: [w, h], turn } = clips[k];
      const what = `the ${w} x ${h} clip turned ${turn} in ${width} x ${height}`;
      containedWhole(await boxes(page, '.slide-video'), turn === 180 ? [w, h] : [h, w], what);
      if (width < height && k === 0) await screenshot(page, 'slideshow-turned-clip-portrait-window');
    }
  }
});

test('a clip left standing paused by its first start is asked again, plays to its end and the show moves on', async () => {
  const answers = startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 2, taken_at: null }], [[clip.id, 16 / 9, (1 << 24) | (1 << 26)], [5, 1, 0]])] },
    media_info: { ok: info('clip.mkv') },
    prepare_video: { ok: 'native' },
  });
  answers.get_app_options.ok.options.slideshow = { ...answers.get_app_options.ok.options.slideshow, loop: false };
  const { page } = await env.fresh({ answers });
  // As WebKit's player can: the clip's first start is neither begun nor refused, and the element
  // does not start by itself.
  await page.evaluate(() => {
    const play = HTMLMediaElement.prototype.play;
    window.__plays = 0;
    Object.defineProperty(HTMLMediaElement.prototype, 'autoplay', { configurable: true, get: () => false, set() {} });
    HTMLMediaElement.prototype.play = function () {
      window.__plays += 1;
      return window.__plays === 1 ? new Promise(() => {}) : play.call(this);
    };
  });
  await page.route(`**/s/media/${clip.id}`, (r) => r.fulfill({ status: 200, contentType: 'video/webm', body: clipBytes }));
  await runMenuEntry(page, 'view', 'slideshow');
  await until(page, () => window.__plays >= 1 && document.querySelector('.slide-video')?.readyState >= 3, null, 'the clip asked to play');
  await until(page, () => document.querySelector('.slide-position')?.textContent === '2 / 2', null, 'the show past the clip');
  assert.ok(await page.evaluate(() => window.__plays >= 2), 'the clip was asked to play again');
});

test('a photo whose decoding the web view holds up runs no slide time and shows no bar until it is drawn', async () => {
  const answers = startupAnswers({ locale: 'en', media_info: { ok: info('photo-5.jpg') } });
  answers.get_app_options.ok.options.slideshow = { ...answers.get_app_options.ok.options.slideshow, interval_seconds: 2, loop: false };
  const { page } = await env.fresh({ answers });
  await page.route('**/s/print/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: solidPng(64, 48, [60, 110, 170]) }));
  // The slide's own element decodes only when the test lets it, as a web view busy elsewhere can.
  await page.evaluate(() => {
    const decode = HTMLImageElement.prototype.decode;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    window.__releaseDecode = release;
    HTMLImageElement.prototype.decode = function () {
      return this.classList.contains('slide-photo') ? held.then(() => decode.call(this)) : decode.call(this);
    };
  });
  await runMenuEntry(page, 'view', 'slideshow');
  await until(page, () => document.querySelector('.slide-photo')?.complete === true && document.querySelector('.slide-photo').naturalWidth > 0, null, 'the photo loaded');
  await page.clock.runFor(5000);
  assert.equal(await page.locator('.slide-position').textContent(), '1 / 2', 'no slide time ran out before the photo was drawn');
  assert.equal(await page.locator('.slide-bar').count(), 0, 'no bar runs before the photo is drawn');
  await page.evaluate(() => window.__releaseDecode());
  await until(page, () => document.querySelector('.slide-bar') !== null, null, 'the bar once the photo is drawn');
  assert.equal(await page.locator('.slide-photo.shown').count(), 1);
  assert.equal(await page.locator('.slide-position').textContent(), '1 / 2');
  await page.clock.runFor(1900);
  assert.equal(await page.locator('.slide-position').textContent(), '1 / 2', 'the slide time runs from the drawing');
  await until(page, () => document.querySelector('.slide-position').textContent === '2 / 2', null, 'the advance after the slide time');
});
