// The viewer, the slideshow and the print view against the real program, on a library made at test
// time: photos of several sizes (one turned by its EXIF orientation 6), a folder of slivers to
// scroll, an H.264 clip, and a clip in a container the browser cannot play, whose proxy cannot be
// made (the library's proxy folder is a plain file), and an AVI clip larger than its thumbnail.
// Screenshots of each layer in both languages land in the page output folder.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { runMenuEntry, screenshot } from '../page/harness.mjs';
import { catalogued, launch, openOn, startTorvel, until } from './backend.mjs';
import { ffmpeg, h264Encoder, writeGeneratedLibrary } from './generated.mjs';

const encoder = h264Encoder();
const photos = { 'wide.jpg': [1600, 900], 'small.jpg': [100, 50], 'tall.jpg': [600, 1200], 'turned.jpg': [800, 600] };
const clips = ['clip.mp4', 'other.mkv', 'wide.avi'];
const slivers = 240;
const viewport = { width: 1400, height: 900 };

let browser;
let torvel;
let opened;
let names;

async function writeLibrary(root) {
  const dir = path.join(root, 'album');
  await mkdir(dir, { recursive: true });
  for (const [name, [w, h]] of Object.entries(photos)) {
    const jpeg = ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=${w}x${h}`, '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'mjpeg', '-q:v', '3', '-']);
    await writeFile(path.join(dir, name), jpeg);
  }
  // Turned by its orientation, with a camera's shooting information for the panel's rows.
  const exif = spawnSync('exiftool', ['-q', '-overwrite_original', '-n', '-Orientation=6', '-Make=Torvel', '-Model=Test Camera', '-FNumber=2.8',
    '-ExposureTime=0.01', '-ISO=200', path.join(dir, 'turned.jpg')], { encoding: 'utf8' });
  assert.equal(exif.status, 0, exif.stderr);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=3:size=160x120:rate=10', '-c:v', encoder, '-pix_fmt', 'yuv420p', path.join(dir, 'clip.mp4')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x120:rate=10', '-c:v', 'mpeg4', path.join(dir, 'other.mkv')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=1:size=1024x576:rate=10', '-c:v', 'mpeg4', path.join(dir, 'wide.avi')]);
  await writeGeneratedLibrary(path.join(root, 'slivers'), { folders: { strip: slivers }, clipSeconds: 0, encoder: null });
}

before(async () => {
  assert.ok(encoder, 'ffmpeg has an H.264 encoder');
  // A file where the proxy folder would be: the clip that needs a proxy cannot be prepared.
  [browser, torvel] = await Promise.all([launch(), startTorvel({ prepare: (lib) => writeFile(path.join(lib, 'proxy'), 'not a folder') })]);
  await writeLibrary(torvel.photos);
  const { options } = await torvel.ipc('get_app_options');
  await torvel.ipc('set_app_options', { options: { ...options, locale: 'en', slideshow: { ...options.slideshow, interval_seconds: 2, loop: false } } });
  await torvel.ipc('add_folder', { path: torvel.photos });
  const items = Object.keys(photos).length + clips.length + slivers;
  names = await catalogued(torvel, items);
});

after(async () => {
  await opened?.context.close();
  await browser?.close();
  await torvel?.stop();
});

async function fresh(locale = 'en') {
  await opened?.context.close();
  const { options } = await torvel.ipc('get_app_options');
  if (options.locale !== locale) await torvel.ipc('set_app_options', { options: { ...options, locale } });
  opened = await openOn(browser, torvel, { clock: true, viewport });
  await until(opened.page, () => document.querySelectorAll('img.thumb').length > 0, null, 'the tiles');
  return opened;
}

// The tile of a file, scrolled into the grid's mounted window first.
async function tile(page, name) {
  const selector = `img.thumb[data-id="${names.get(name)}"]`;
  for (let top = 0; (await page.locator(selector).count()) === 0; top += 400) {
    const past = await page.evaluate((t) => {
      const s = document.querySelector('main.scroller');
      s.scrollTop = t;
      return t > s.scrollHeight;
    }, top);
    assert.ok(!past, `no tile for ${name}`);
    await page.clock.runFor(48);
  }
  const found = page.locator(selector);
  await found.scrollIntoViewIfNeeded();
  await page.clock.runFor(48);
  return found;
}

// A key, then the frames that draw what it did.
async function press(page, key) {
  await page.keyboard.press(key);
  await page.clock.runFor(20);
}
const viewerOf = (page) => page.locator('.viewer');
// The export dialog opened from the viewer's tray, on the one selected item, shot and cancelled.
async function trayExport(page, { exportLabel, title, shot }) {
  await viewerOf(page).locator('.selection-tray').getByRole('button', { name: exportLabel }).click();
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  await page.clock.runFor(20);
  await screenshot(page, shot);
  await dialog.locator('.dialog-buttons button:not(.primary)').click();
  await until(page, () => document.querySelector('.export-dialog') === null, null, 'the dialog’s close');
}
const positionText = (page) => page.locator('.viewer .top .position').textContent();
const shownFull = (page) => until(page, () => document.querySelector('.viewer img.full.shown')?.complete === true, null, 'the full picture');

test('a double-click opens the viewer on the item; the full picture comes from media at the screen size and fades in', { timeout: 600000 }, async () => {
  const { page, callsOf } = await fresh();
  await (await tile(page, 'wide.jpg')).dblclick();
  await page.clock.runFor(20);
  await viewerOf(page).waitFor();
  await shownFull(page);
  const full = await page.locator('.viewer img.full.shown').evaluate((img) => ({ src: img.getAttribute('src'), w: img.naturalWidth }));
  const max = Number(new URL(full.src, 'http://x').searchParams.get('max'));
  assert.match(full.src, new RegExp(`^/s/media/${names.get('wide.jpg')}\\?max=\\d+$`));
  assert.equal(max, Math.ceil(Math.max(viewport.width, viewport.height)), 'the screen long side in device pixels');
  assert.equal(full.w, 1600);
  const info = (await callsOf('media_info')).filter((c) => c.args.id === names.get('wide.jpg'));
  assert.ok(info.length >= 1);
  // The frame fits the stage less 16 px: 1600 x 900 keeps its shape.
  const frame = await page.locator('.viewer .frame').boundingBox();
  assert.ok(Math.abs(frame.width / frame.height - 16 / 9) < 0.01, JSON.stringify(frame));
  // The photo turned by its EXIF orientation is stored upright: a portrait frame.
  await press(page, 'Escape');
  await (await tile(page, 'turned.jpg')).dblclick();
  await page.clock.runFor(20);
  await shownFull(page);
  const turned = await page.locator('.viewer .frame').boundingBox();
  assert.ok(turned.height > turned.width, JSON.stringify(turned));
  await screenshot(page, 'viewer-photo-en');
  // Export in the viewer's tray: the export dialog for the selection, the shown item.
  await trayExport(page, { exportLabel: 'Export…', title: 'Export 1 item', shot: 'viewer-export-en' });
});

test('the keys step without wrapping; closing keeps the selection and the scroll position', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  const grid = page.locator('main.scroller');
  // Scrolled into the slivers, one of them selected and opened.
  await grid.evaluate((el) => {
    el.scrollTop = 600;
  });
  await until(page, () => document.querySelector('main.scroller').scrollTop === 600, null, 'the scroll');
  const target = page.locator('img.thumb').nth(20);
  await target.click();
  const openedId = Number(await target.getAttribute('data-id'));
  const offset = await grid.evaluate((el) => el.scrollTop);
  assert.ok(offset > 0, 'the grid is scrolled');
  await target.dblclick();
  await page.clock.runFor(20);
  await viewerOf(page).waitFor();
  const total = Object.keys(photos).length + clips.length + slivers;
  const before = await positionText(page);
  const at = Number(before.split(' / ')[0]);
  await press(page, 'ArrowRight');
  assert.equal(await positionText(page), `${at + 1} / ${total}`);
  await press(page, 'End');
  assert.equal(await positionText(page), `${total} / ${total}`);
  await press(page, 'ArrowRight');
  assert.equal(await positionText(page), `${total} / ${total}`, 'no wrap-around at the end');
  await press(page, 'Home');
  assert.equal(await positionText(page), `1 / ${total}`);
  await press(page, 'ArrowLeft');
  assert.equal(await positionText(page), `1 / ${total}`);
  for (let i = 1; i < at; i++) await press(page, 'ArrowRight');
  await press(page, 'ArrowRight');
  await press(page, 'Escape');
  await until(page, () => document.querySelector('.viewer') === null, null, 'the close');
  await until(page, (o) => document.querySelector('main.scroller').scrollTop === o, offset, 'the scroll back');
  const selected = await page.$$eval('img.thumb.selected', (els) => els.map((e) => Number(e.dataset.id)));
  assert.equal(selected.length, 1, 'the selection followed the viewer to the item shown last');
  assert.notEqual(selected[0], openedId);
});

test('I opens the panel with the camera rows and a drawn histogram', { timeout: 600000 }, async () => {
  const { page, callsOf } = await fresh();
  await (await tile(page, 'turned.jpg')).dblclick();
  await page.clock.runFor(20);
  await shownFull(page);
  await press(page, 'i');
  await until(page, () => document.querySelectorAll('.viewer .panel .histogram path').length === 3, null, 'the histogram');
  await until(page, () => document.querySelectorAll('.viewer .panel dl .row').length > 0, null, 'the camera rows');
  const camera = (await callsOf('camera_info')).at(-1);
  assert.deepEqual(camera.args, { id: names.get('turned.jpg'), locale: 'en' });
  const d = await page.locator('.viewer .panel .histogram path').first().getAttribute('d');
  assert.match(d, /^M0,64 L0,[\d.]+ L4,[\d.]+ .* L256,64 Z$/);
  assert.ok(d.split(' L').some((p) => !p.endsWith(',64') && !p.startsWith('M')), 'a bin above zero');
  assert.ok((await page.locator('.viewer .panel dt').count()) > 0);
  await screenshot(page, 'viewer-panel-en');
  await press(page, 'I');
  assert.equal(await page.locator('.viewer .panel').count(), 0);
});

test('the clip plays and seeks; the clip the browser cannot play shows the unsupported message over its thumbnail', { timeout: 600000 }, async () => {
  const { page, callsOf } = await fresh();
  // Enter opens the cursor's item, a video too.
  await (await tile(page, 'clip.mp4')).click();
  await press(page, 'Enter');
  await viewerOf(page).waitFor();
  await until(page, () => document.querySelector('.viewer video')?.readyState >= 1, null, 'the clip');
  const played = await page.locator('.viewer video').evaluate(async (v) => {
    v.muted = true;
    const seeked = new Promise((r) => v.addEventListener('seeked', r, { once: true }));
    v.currentTime = 1.5;
    await seeked;
    const at = v.currentTime;
    await v.play();
    return { duration: v.duration, at, src: v.getAttribute('src') };
  });
  assert.ok(Math.abs(played.duration - 3) < 0.2, JSON.stringify(played));
  assert.ok(Math.abs(played.at - 1.5) < 0.11, JSON.stringify(played));
  // Playback runs on the media clock, not the page's paused one.
  await until(page, (at) => document.querySelector('.viewer video').currentTime > at + 0.2, played.at, 'playback');
  await page.locator('.viewer video').evaluate((v) => v.pause());
  assert.equal(played.src, `/s/media/${names.get('clip.mp4')}`, 'a video is asked for without max');
  // Its duration is known: Start and End make a trim.
  for (const name of ['Start', 'End']) assert.ok(await page.locator('.viewer .trim').getByRole('button', { name, exact: true }).isEnabled(), name);
  assert.deepEqual((await callsOf('prepare_video')).at(-1).args, { id: names.get('clip.mp4') });
  await screenshot(page, 'viewer-video-en');

  await press(page, 'Escape');
  await (await tile(page, 'other.mkv')).click();
  await press(page, 'Enter');
  await until(page, () => document.querySelector('.viewer .msg')?.textContent === 'This format cannot be displayed yet. Showing the thumbnail.', null,
    'the unsupported message');
  assert.equal(await page.locator('.viewer video').count(), 0);
  assert.equal(await page.locator('.viewer img.fit').getAttribute('src'), `/s/thumb/${names.get('other.mkv')}`);
  for (const name of ['Start', 'End']) assert.ok(await page.locator('.viewer .trim').getByRole('button', { name, exact: true }).isDisabled(), name);
});

test('an AVI clip’s information bar reads the video’s own size, not its thumbnail’s', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  await (await tile(page, 'wide.avi')).click();
  await press(page, 'Enter');
  await until(page, () => document.querySelector('.viewer .bottom strong')?.textContent === 'wide.avi', null, 'the information bar');
  const parts = await page.locator('.viewer .bottom > *').allTextContents();
  assert.ok(parts.includes('1024 × 576'), JSON.stringify(parts));
});

test('the slideshow shows print renditions and advances a photo after its interval on the page clock', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  await (await tile(page, 'wide.jpg')).click();
  await (await tile(page, 'tall.jpg')).click({ modifiers: ['Control'] });
  await runMenuEntry(page, 'view', 'slideshow');
  const show = page.getByRole('dialog', { name: 'Slideshow' });
  await show.waitFor();
  await until(page, () => document.querySelector('.slide-photo.shown')?.complete === true, null, 'the first slide');
  const first = await page.locator('.slide-photo').evaluate((img) => ({ src: img.getAttribute('src'), w: img.naturalWidth, h: img.naturalHeight }));
  const ids = [names.get('wide.jpg'), names.get('tall.jpg')].sort((a, b) => a - b);
  assert.equal(await page.locator('.slide-position').textContent(), '1 / 2');
  assert.match(first.src, /^\/s\/print\/\d+\?target=2048&preview=0&full=1&l8=0$/);
  assert.ok(first.w > 0 && first.h > 0);
  await page.clock.runFor(1800);
  assert.equal(await page.locator('.slide-position').textContent(), '1 / 2', 'not before its interval');
  await page.clock.runFor(250);
  await until(page, () => document.querySelector('.slide-position').textContent === '2 / 2', null, 'the advance');
  await until(page, () => document.querySelector('.slide-photo.shown')?.complete === true, null, 'the second slide');
  const second = await page.locator('.slide-photo').getAttribute('src');
  // Read ahead as bytes while the first was shown, or asked from the scheme.
  assert.ok(second.startsWith('blob:') || second.startsWith('/s/print/'), second);
  assert.ok(ids.some((id) => first.src.startsWith(`/s/print/${id}?`)));
  await screenshot(page, 'slideshow-en');
  await press(page, 'Escape');
  await until(page, () => document.querySelector('.slideshow') === null, null, 'the close');
});

test('a clip in the slideshow is turned by its rotation and plays to its end, with no print rendition asked for it; the slideshow covers the title bar', { timeout: 600000 }, async () => {
  const clip = names.get('clip.mp4');
  const { options } = await torvel.ipc('get_app_options');
  await torvel.ipc('rotate', { ids: [clip], delta: 90 });
  await torvel.ipc('set_app_options', { options: { ...options, slideshow: { ...options.slideshow, interval_seconds: 1, loop: true } } });
  try {
    const { page } = await fresh();
    const printed = [];
    page.on('request', (r) => {
      if (r.url().includes('/s/print/')) printed.push(new URL(r.url()).pathname);
    });
    await (await tile(page, 'wide.jpg')).click();
    await (await tile(page, 'clip.mp4')).click({ modifiers: ['Control'] });
    // Each slide by its caption, with whether the clip shown before it had ended when it came.
    await page.evaluate(() => {
      window.__slides = [];
      window.__clipEnded = false;
      document.addEventListener('ended', () => (window.__clipEnded = true), true);
      new MutationObserver(() => {
        const caption = document.querySelector('.slide-caption')?.textContent;
        if (!caption || caption === window.__slides.at(-1)?.caption) return;
        window.__slides.push({ caption, clipEnded: window.__clipEnded });
        window.__clipEnded = false;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await runMenuEntry(page, 'view', 'slideshow');
    await page.getByRole('dialog', { name: 'Slideshow' }).waitFor();
    // The title bar lies under the slideshow: its menus take no click.
    const trigger = await page.locator('.menu-trigger').first().boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.slideshow') !== null, [trigger.x + trigger.width / 2, trigger.y + trigger.height / 2]);
    assert.ok(hit, 'the slideshow covers the title bar');
    // The photo, then the clip, then the photo again, on the page's clock running as a user's
    // does: the clip is replaced only at its end.
    await page.clock.resume();
    const cycled = () => {
      const seen = window.__slides.map((s) => s.caption).join(' ');
      return /wide\.jpg clip\.mp4 wide\.jpg/.test(seen);
    };
    await until(page, () => document.querySelector('.slide-video')?.readyState >= 1, null, 'the clip', { tick: 0 });
    const turned = await page.locator('.slide-video').boundingBox();
    await screenshot(page, 'slideshow-video-en');
    await until(page, cycled, null, 'a round of the slides', { tick: 0 });
    const slides = await page.evaluate(() => window.__slides);
    for (let i = 1; i < slides.length; i++) {
      if (slides[i - 1].caption === 'clip.mp4') assert.ok(slides[i].clipEnded, `the clip ended before ${JSON.stringify(slides)}`);
    }
    assert.ok(turned.height > turned.width, `the 160 x 120 clip stands turned: ${JSON.stringify(turned)}`);
    assert.deepEqual(printed.filter((p) => p === `/s/print/${clip}`), [], 'no print rendition of the clip');
    assert.ok(printed.includes(`/s/print/${names.get('wide.jpg')}`));
    await press(page, 'Escape');
    await until(page, () => document.querySelector('.slideshow') === null, null, 'the close');
  } finally {
    await torvel.ipc('rotate', { ids: [clip], delta: -90 });
    await torvel.ipc('set_app_options', { options });
  }
});

test('the print view shows one sheet per photo with its print rendition, and a print run mounts them all', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  const chosen = ['wide.jpg', 'tall.jpg', 'turned.jpg'];
  await (await tile(page, chosen[0])).click();
  for (const name of chosen.slice(1)) await (await tile(page, name)).click({ modifiers: ['Control'] });
  await runMenuEntry(page, 'file', 'print');
  const view = page.getByRole('dialog', { name: 'Print Preview' });
  await view.waitFor();
  assert.equal(await page.locator('.sheet').count(), 3);
  assert.equal(await page.locator('.sheet img.print-photo').count(), 1, 'only the current sheet loads on screen');
  await until(page, () => document.querySelector('.sheet.current img.print-photo')?.naturalWidth > 0, null, 'the preview');
  const src = await page.locator('.sheet.current img.print-photo').getAttribute('src');
  assert.match(src, /^\/s\/print\/\d+\?target=\d+&mode=preview&preview=1&full=0&l8=0&v=\d+-[a-z0-9]+$/);
  await screenshot(page, 'print-en');
  // The print run: every sheet's print rendition decoded before the web view's print is called.
  await page.evaluate(() => {
    window.print = () => {
      window.__printed = [...document.querySelectorAll('.sheet img.print-photo')].map((img) => ({ src: img.getAttribute('src'), w: img.naturalWidth }));
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
    };
  });
  await page.getByRole('button', { name: 'Print…', exact: true }).last().click();
  await until(page, () => Array.isArray(window.__printed), null, 'the print call');
  const printed = await page.evaluate(() => window.__printed);
  assert.equal(printed.length, 3);
  for (const p of printed) {
    assert.match(p.src, /mode=print&preview=0/);
    assert.ok(p.w > 0, 'decoded');
  }
  await until(page, () => document.querySelectorAll('.sheet img.print-photo').length === 1, null, 'the run’s end');
  // The focus is back in the view, where Tab moves it on.
  await until(page, () => document.querySelector('.print-view').contains(document.activeElement), null, 'the focus back in the view');
  await press(page, 'Tab');
  assert.ok(await page.evaluate(() => document.querySelector('.print-view').contains(document.activeElement)), 'Tab stays in the view');
  // On paper: one page per sheet, at the paper's size.
  await page.emulateMedia({ media: 'print' });
  const pdf = await page.pdf({ preferCSSPageSize: true });
  const info = spawnSync('pdfinfo', ['-'], { input: pdf, encoding: 'utf8' });
  assert.match(info.stdout, /Pages:\s+3\n/);
  assert.match(info.stdout, /Page size:\s+59[45](\.\d+)? x 84[12](\.\d+)? pts \(A4\)/);
  await page.emulateMedia({ media: 'screen' });
  await page.locator('.print-toolbar').getByRole('button', { name: 'Close' }).click();
  await until(page, () => document.querySelector('.print-view') === null, null, 'the close');
});

test('the layers in Japanese', { timeout: 600000 }, async () => {
  const { page } = await fresh('ja');
  await (await tile(page, 'wide.jpg')).dblclick();
  await page.clock.runFor(20);
  await shownFull(page);
  await screenshot(page, 'viewer-photo-ja');
  await trayExport(page, { exportLabel: '書き出す…', title: '1 件を書き出す', shot: 'viewer-export-ja' });
  await press(page, 'i');
  await until(page, () => document.querySelectorAll('.viewer .panel .histogram path').length === 3, null, 'the histogram');
  await screenshot(page, 'viewer-panel-ja');
  await press(page, 'i');
  await press(page, 'Escape');
  await (await tile(page, 'clip.mp4')).click();
  await press(page, 'Enter');
  await until(page, () => document.querySelector('.viewer video')?.readyState >= 2, null, 'the clip');
  await screenshot(page, 'viewer-video-ja');
  await press(page, 'Escape');
  await (await tile(page, 'wide.jpg')).click();
  await (await tile(page, 'tall.jpg')).click({ modifiers: ['Control'] });
  await runMenuEntry(page, 'view', 'slideshow');
  await until(page, () => document.querySelector('.slide-photo.shown')?.complete === true, null, 'the first slide');
  await page.clock.runFor(300);
  await screenshot(page, 'slideshow-ja');
  await press(page, 'Escape');
  await until(page, () => document.querySelector('.slideshow') === null, null, 'the close');
  await runMenuEntry(page, 'file', 'print');
  await until(page, () => document.querySelector('.sheet.current img.print-photo')?.naturalWidth > 0, null, 'the preview');
  await screenshot(page, 'print-ja');
});
