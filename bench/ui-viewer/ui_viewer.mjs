// The wait from a double-click on a tile to the viewer's full picture painted, in Debian's
// chromium at 1400 x 900 against `torvel --dev-http`, on a library of one 24 MP JPEG, one 12 MP
// HEIC of one image (heif-enc's) and one 12 MP HEIC of 512 x 512 tiles with a preview (a phone's),
// made at the start. Run by hand:
//   cmake --build build --target bench_ui_viewer
// or TORVEL_BIN=build/app/entry/torvel TORVEL_UI_DIST=build/app/ui_assets/dist node bench/ui-viewer/ui_viewer.mjs [RUNS]
// Each run opens a fresh page (an empty browser cache) and double-clicks one photo's tile. The
// figures (median, min and max of RUNS, default 10, beside the machine's load), all from the
// double-click event, on the page's own clock:
// - painted: the frame that draws the full picture (class `shown` given, the picture decoded,
//   then the frame out); faded in: the end of its fade;
// - the steps on the way: the viewer in the document, media_info asked and answered, the full
//   picture asked, the back end's time to its first byte (read, decode, resize, encode), its
//   bytes and their transfer, its load event, and its decode in the page.
// Then one run of each under chromium's performance trace: the page's main-thread time and the
// image decodes and paints it recorded, to show where the rest goes.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { catalogued, launch, openOn, startTorvel } from '../../ui/tests/backend/backend.mjs';
import { ffmpeg } from '../../ui/tests/backend/generated.mjs';

const runs = Number(process.argv[2] ?? 10);
const viewport = { width: 1400, height: 900 };
const load = async () => (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');

// Photo-like content: a moving test pattern under grain, so that the entropy coder has real work.
function pattern(width, height) {
  return ['-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}`, '-vf', 'noise=alls=10:allf=u', '-frames:v', '1'];
}

// A phone's HEIC: a grid of 512 x 512 HEVC tiles (48 for 4000 x 3000) with a 320 x 240 preview,
// written by the tests' grid writer. Kept in the temporary folder between runs, since encoding the
// tiles takes a while.
async function phoneGrid(target) {
  const cached = path.join(os.tmpdir(), 'torvel-bench-viewer-grid-4000x3000.heic');
  try {
    await copyFile(cached, target);
    return;
  } catch {}
  const scratch = await mkdtemp(path.join(os.tmpdir(), 'torvel-grid-'));
  try {
    const ppm = path.join(scratch, 'source.ppm');
    ffmpeg([...pattern(4000, 3000), '-c:v', 'ppm', '-f', 'image2', ppm]);
    const writer = path.join(import.meta.dirname, '../../indexer/imaging/tests/heif_grid.py');
    const made = path.join(scratch, 'grid.heic');
    const run = spawnSync('python3', [writer, ppm, made, '--tile', '512', '--quality', '60', '--thumbnail', '320'], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    await copyFile(made, cached);
    await copyFile(made, target);
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

async function writePhotos(dir) {
  await mkdir(dir, { recursive: true });
  ffmpeg([...pattern(6000, 4000), '-c:v', 'mjpeg', '-q:v', '2', path.join(dir, 'large.jpg')]);
  const scratch = await mkdtemp(path.join(os.tmpdir(), 'torvel-heic-'));
  try {
    const png = path.join(scratch, 'source.png');
    ffmpeg([...pattern(4000, 3000), png]);
    const enc = spawnSync('heif-enc', ['-q', '60', '-o', path.join(dir, 'phone.heic'), png], { encoding: 'utf8' });
    assert.equal(enc.status, 0, enc.stderr);
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
  await phoneGrid(path.join(dir, 'phone-grid.heic'));
}

// Installed before the double-click: resolves with the run's timeline once the full picture of
// `id` has been painted and faded in.
function watchViewer(id) {
  window.__viewerRun = new Promise((resolve) => {
    const t = {};
    window.addEventListener('dblclick', (e) => (t.click = e.timeStamp), { capture: true, once: true });
    const afterFrame = () =>
      new Promise((done) => requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done(performance.now());
        channel.port2.postMessage(null);
      }));
    const finish = async (img) => {
      const faded = new Promise((done) => img.addEventListener('transitionend', () => done(performance.now()), { once: true }));
      await img.decode().catch(() => {});
      t.decoded = performance.now();
      t.painted = await afterFrame();
      t.faded = await Promise.race([faded, new Promise((done) => setTimeout(() => done(null), 2000))]);
      const entries = performance.getEntriesByType('resource');
      const last = (part) => entries.filter((e) => e.name.includes(part) && e.startTime >= t.click).at(-1);
      const info = last('/ipc/media_info');
      const full = last(`/s/media/${id}?`);
      t.info = info && { sent: info.startTime, answered: info.responseEnd };
      t.full = full && {
        sent: full.startTime, requestStart: full.requestStart, firstByte: full.responseStart, end: full.responseEnd,
        bytes: full.encodedBodySize, url: full.name,
      };
      t.natural = `${img.naturalWidth} x ${img.naturalHeight}`;
      resolve(t);
    };
    const observer = new MutationObserver(() => {
      if (t.mounted === undefined && document.querySelector('.viewer')) t.mounted = performance.now();
      const img = document.querySelector('.viewer img.full');
      if (!img) return;
      if (t.inserted === undefined) {
        t.inserted = performance.now();
        img.addEventListener('load', () => (t.load = performance.now()), { once: true });
      }
      if (img.classList.contains('shown')) {
        t.shown = performance.now();
        observer.disconnect();
        void finish(img);
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
}

// One double-click on the tile of `id` in a fresh page; the timeline, or with `trace` the trace's
// events as well.
async function openOnce(browser, torvel, id, { trace = false } = {}) {
  const { context, page } = await openOn(browser, torvel, { viewport });
  try {
    const tile = page.locator(`img.thumb[data-id="${id}"]`);
    await tile.waitFor();
    await page.waitForFunction((i) => document.querySelector(`img.thumb[data-id="${i}"]`)?.complete, id);
    // The page at rest before the click: its boot's own loads are done.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    const box = await tile.boundingBox();
    await page.evaluate(watchViewer, id);
    let cdp = null;
    const events = [];
    if (trace) {
      cdp = await context.newCDPSession(page);
      cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
      await cdp.send('Tracing.start', {
        categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,loading',
        transferMode: 'ReportEvents',
      });
    }
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    const run = await page.evaluate(() => window.__viewerRun);
    if (trace) {
      const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
      await cdp.send('Tracing.end');
      await done;
      run.trace = events;
    }
    return run;
  } finally {
    await context.close();
  }
}

const ms = (v) => (v === undefined || v === null ? '-' : `${v.toFixed(0)}`);
function summary(values) {
  const sorted = values.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  if (sorted.length === 0) return '-';
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `median ${ms(median)} ms (min ${ms(sorted[0])}, max ${ms(sorted.at(-1))})`;
}

// The steps of one run, each in ms from the double-click.
function steps(t) {
  const at = (v) => (typeof v === 'number' ? v - t.click : undefined);
  return {
    'viewer in the document': at(t.mounted),
    'media_info asked': at(t.info?.sent),
    'media_info answered': at(t.info?.answered),
    'full picture asked': at(t.full?.sent),
    'its first byte (back end: read, decode, resize, encode)': at(t.full?.firstByte),
    'its last byte': at(t.full?.end),
    'its load event': at(t.load),
    'decoded in the page': at(t.decoded),
    painted: at(t.painted),
    'faded in': at(t.faded),
  };
}

// What the trace shows of one run: main-thread task time between the click and the paint, and
// the image decodes and paints, in ms.
function traceFigures(run) {
  const events = run.trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const sum = (pred) => events.filter(pred).reduce((s, e) => s + (e.dur ?? 0), 0) / 1000;
  const onMain = (e) => main && e.pid === main.pid && e.tid === main.tid;
  const decodes = events.filter((e) => e.ph === 'X' && /Decode Image|ImageDecodeTask|Decode LazyPixelRef/.test(e.name));
  return {
    'main-thread tasks': sum((e) => e.ph === 'X' && e.name === 'RunTask' && onMain(e)).toFixed(0),
    'script (main)': sum((e) => e.ph === 'X' && (e.name === 'FunctionCall' || e.name === 'EvaluateScript') && onMain(e)).toFixed(0),
    'style and layout (main)': sum((e) => e.ph === 'X' && (e.name === 'UpdateLayoutTree' || e.name === 'Layout') && onMain(e)).toFixed(0),
    'paint (main)': sum((e) => e.ph === 'X' && e.name === 'Paint' && onMain(e)).toFixed(0),
    'image decodes': `${decodes.length}, ${(decodes.reduce((s, e) => s + e.dur, 0) / 1000).toFixed(0)} ms, longest ${(Math.max(0, ...decodes.map((e) => e.dur)) / 1000).toFixed(0)} ms`,
  };
}

const torvel = await startTorvel();
const browser = await launch();
try {
  await writePhotos(torvel.photos);
  await torvel.ipc('add_folder', { path: torvel.photos });
  const names = await catalogued(torvel, 3);
  const photos = [
    ['24 MP JPEG (6000 x 4000)', names.get('large.jpg')],
    ['12 MP single-image HEIC (4000 x 3000)', names.get('phone.heic')],
    ['12 MP tile-grid HEIC (4000 x 3000, 48 tiles of 512 x 512, 320 x 240 preview)', names.get('phone-grid.heic')],
  ];
  console.log(`library: a 24 MP JPEG, a 12 MP single-image HEIC and a 12 MP tile-grid HEIC as phones write them; window ${viewport.width} x ${viewport.height}; ${os.availableParallelism()} processors, load ${await load()}`);
  const timelines = new Map(photos.map(([label]) => [label, []]));
  for (let i = 0; i < runs; i++) {
    for (const [label, id] of photos) timelines.get(label).push(steps(await openOnce(browser, torvel, id)));
  }
  const loadAfter = await load();
  for (const [label, id] of photos) {
    const list = timelines.get(label);
    const sample = await openOnce(browser, torvel, id, { trace: true });
    console.log(`\n${label}: double-click to full picture painted ${summary(list.map((s) => s.painted))} over ${runs} runs; load ${loadAfter}`);
    for (const step of Object.keys(list[0])) console.log(`  ${step}: ${summary(list.map((s) => s[step]))}`);
    console.log(`  answer: ${sample.full?.url.replace(/^.*\/s\//, '')}, ${(sample.full?.bytes / 1024).toFixed(0)} KiB, picture ${sample.natural}`);
    const figures = traceFigures(sample);
    console.log(`  one traced run (painted at ${ms(sample.painted - sample.click)} ms): ${Object.entries(figures).map(([k, v]) => `${k} ${v}`).join('; ')}`);
  }
  console.log(`\ntargets: the JPEG painted within 300 ms, the 12 MP tile-grid HEIC within 500 ms; load ${await load()}`);
} finally {
  await browser.close();
  await torvel.stop();
}
