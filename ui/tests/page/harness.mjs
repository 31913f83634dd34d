// Shared set-up of the page tests: a loopback server for the built page, Debian's chromium
// through playwright-core (never a downloaded browser), and the page booted against the
// scripted mock shell with answers for every start-up command.

import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { createServer } from 'node:http';
import { crc32, deflateSync } from 'node:zlib';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { after, afterEach, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const dist = path.resolve(process.env.TORVEL_UI_DIST ?? path.join(ui, 'dist'));
export const outputDir = path.resolve(process.env.TORVEL_UI_OUTPUT ?? path.join(ui, 'test-output'));

// The pages' content policy, which the program's shells send with every page document; the
// server here sends it too, so a page that breaks it reports violations (see watchPolicy).
export const contentPolicy = (await readFile(path.join(ui, 'content-policy.txt'), 'utf8')).trim();

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
// A 1 x 1 PNG for every scheme address.
export const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64');

// A PNG of `width` x `height` pixels in one colour ([r, g, b]), for a picture of a given size.
export function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + 3 * width);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + 3 * x);
  const rows = Buffer.concat(Array.from({ length: height }, () => row));
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', head), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

export async function startServer() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/s/')) {
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(pixel);
      return;
    }
    const file = path.join(dist, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file.startsWith(dist)) return void res.writeHead(404).end();
    try {
      const body = await readFile(file);
      const type = types[path.extname(file)] ?? 'application/octet-stream';
      const policy = type === 'text/html' ? { 'Content-Security-Policy': contentPolicy } : {};
      res.writeHead(200, { 'Content-Type': type, ...policy }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The bound of every wait on the page, in real time: it catches a stuck page or program on a
// loaded machine and is no timing under test.
export const waitBound = 120000;

// `images: false` starts a browser that loads no image at all. Every context it opens waits up to
// `waitBound` for what a locator or an action needs, in place of Playwright's 30 s.
export async function launch({ images = true } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.TORVEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(images ? [] : ['--blink-settings=imagesEnabled=false'])],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(waitBound);
    return context;
  };
  return browser;
}

// The page's own option defaults, grid encoder, layout and texts, so that fixtures and expectations
// follow the sources.
async function loadSources() {
  const result = await build({
    stdin: {
      contents: [
        `export { defaultAppOptions } from './src/logic/default-options';`,
        `export { decodeGridReply, encodeGridReply, withRating } from './src/logic/grid';`,
        `export { layoutGrid, layoutParams, priorityIds, windowRange, windowIds } from './src/logic/layout';`,
        `export { en } from './src/i18n/en';`,
        `export { ja } from './src/i18n/ja';`,
        `export { lookup } from './src/logic/interpolate';`,
      ].join('\n'),
      resolveDir: ui,
      loader: 'ts',
    },
    bundle: true,
    format: 'esm',
    write: false,
  });
  return import(`data:text/javascript;base64,${Buffer.from(result.outputFiles[0].text).toString('base64')}`);
}
const sources = await loadSources();
export const { defaultAppOptions, decodeGridReply, encodeGridReply, withRating, layoutGrid, layoutParams, priorityIds, windowRange, windowIds } = sources;

// The interface text of `key` in `locale` ("en" or "ja"); with parameters, filled as the page
// fills it (its counts choosing their words).
export const text = (locale, key, params) =>
  params ? sources.lookup({ ja: sources.ja, en: sources.en }, locale, key, params) : sources[locale][key];

export function startupAnswers({ locale = 'ja', ...over } = {}) {
  const options = defaultAppOptions();
  options.locale = locale;
  return {
    config: { ok: { bench: false, interactive_throttle: false, roots: [] } },
    get_app_options: { ok: { options, warning: null, setup_explicitly_completed: true } },
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 2, taken_at: null }], [[5, 1.5, 0], [6, 1, 0]])] },
    timeline: { ok: [] },
    shutdown_status: { ok: { phase: 'idle', message: null } },
    worker_pause_status: { ok: { revision: 0, import: { phase: 'running' }, thumbnails: { phase: 'running' } } },
    startup_ready: { ok: null },
    // The people panel's first loads: no people, face recognition not set up.
    list_people: { ok: [] },
    face_status: { ok: { available: false, running: false, processed: 0, total: 0, detected: 0, error: null, provider: null } },
    ...over,
  };
}

// The watched pages' violation lists since the last test ended.
const watched = [];

// Makes every test of the calling file fail when a page it watched broke the policy.
export function failOnPolicyViolations() {
  afterEach(() => {
    const found = watched.splice(0).flat();
    assert.deepEqual(found, [], 'the page broke its content policy');
  });
}

// Collects every content policy violation of `page`'s documents, reloads included, as
// "directive blocked-address" texts; the function returned answers them so far.
export async function watchPolicy(page) {
  const seen = [];
  watched.push(seen);
  await page.exposeFunction('__torvelPolicyViolation', (text) => seen.push(text));
  await page.addInitScript(() =>
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__torvelPolicyViolation(`${e.effectiveDirective} ${e.blockedURI}`)),
  );
  return () => [...seen];
}

// Opens the page on a paused fake clock and lets it finish booting. Returns the page and helpers
// to read the mock's call log and send events.
export async function openPage(context, origin, { answers = startupAnswers(), hold = [] } = {}) {
  const page = await context.newPage();
  const violations = await watchPolicy(page);
  // The installed clock runs in real time until it is paused, and pausing at a moment already
  // passed fails: the pause is far enough ahead for a slow machine. No timer exists before the page
  // loads, so the jump fires nothing.
  await page.clock.install({ time: new Date('2026-03-01T09:00:00Z') });
  await page.clock.pauseAt(new Date('2026-03-01T09:10:00Z'));
  await page.addInitScript((mock) => (window.__TORVEL_MOCK__ = mock), { answers, hold });
  await page.goto(`${origin}/index.html`);
  await page.clock.runFor(50);
  const calls = () => page.evaluate(() => window.__torvelMock.calls.map((c) => c.cmd));
  const callsOf = async (cmd) => (await calls()).filter((c) => c === cmd).length;
  const argsOf = (cmd) => page.evaluate((c) => window.__torvelMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const emit = (name, payload) => page.evaluate(([n, p]) => window.__torvelMock.emit(n, p), [name, payload]);
  const answer = (cmd, scripted) => page.evaluate(([c, s]) => window.__torvelMock.answer(c, s), [cmd, scripted]);
  const mock = (fn, arg) => page.evaluate(fn, arg);
  return { page, calls, callsOf, argsOf, emit, answer, mock, violations };
}

// Waits in real time for something the page does off the fake clock (image loads, scrolls,
// answers, a render after an event), letting a paused clock run `tick` ms a round for the frames
// that follow; `within` (ms) bounds the wait for a stuck page.
export async function until(page, fn, arg, what, { tick = 16, within = waitBound } = {}) {
  for (const end = Date.now() + within; ; ) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    if (tick > 0) await page.clock.runFor(tick);
    await sleep(10);
  }
}

// Until `read()` answers `want` (deeply equal), for what the page shows once it has applied an
// action: a loaded machine may render it a while after the action returned. Fails with the last
// answer after `waitBound`.
export async function shows(read, want, message) {
  let seen;
  for (const end = Date.now() + waitBound; ; ) {
    seen = await read();
    if (isDeepStrictEqual(seen, want) || Date.now() > end) break;
    await sleep(10);
  }
  assert.deepEqual(seen, want, message);
}

// Whether two boxes (client rectangles) share more than half a pixel each way.
export const boxesOverlap = (a, b) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

export const scroller = (page) => page.locator('main.scroller');

// Until the page shows `layout`: it lays out for a default size until it has measured its
// scroller, and a scroll made before then is undone by the anchor the measure restores.
export const laidOut = (page, layout) =>
  until(page, (h) => document.querySelector('.spacer')?.style.height === `${h}px`, layout.totalHeight, 'the measured layout');
export const mountedIds = (page) => page.$$eval('img.thumb', (els) => els.map((e) => Number(e.dataset.id)));

// Scrolls the grid to `top` and waits until the page has had the scroll event (a loaded machine
// can deliver it after the clock has moved on); a scroll that moves nothing sends none.
export async function scrollGridTo(page, top) {
  const moved = await scroller(page).evaluate((e, t) => {
    window.__scrolled = false;
    e.addEventListener('scroll', () => (window.__scrolled = true), { once: true });
    const before = e.scrollTop;
    e.scrollTop = t;
    return e.scrollTop !== before;
  }, top);
  if (moved) await until(page, () => window.__scrolled, null, `the scroll to ${top}`);
}

// Scrolls the grid a viewport at a time to the end and back, waiting at every stop until each
// mounted tile's image has loaded; returns the ids of every tile seen loaded. On a slow machine
// the page can still be laying out its first list when this is called: the walk starts once a
// tile is mounted and reads the end again at every stop.
export async function scrollEndAndBack(page) {
  await until(page, () => document.querySelector('img.thumb') !== null, null, 'a tile');
  const shown = new Set();
  const visit = async (top) => {
    await scrollGridTo(page, top);
    await until(page, () => [...document.querySelectorAll('img.thumb')].every((i) => i.complete && i.naturalWidth > 0), null,
      `thumbnails at ${top}`);
    for (const id of await mountedIds(page)) shown.add(id);
  };
  const stops = [];
  for (let top = 0; ; ) {
    const { height, end } = await scroller(page).evaluate((e) => ({ height: e.clientHeight, end: e.scrollHeight - e.clientHeight }));
    stops.push(Math.min(top, end));
    await visit(stops.at(-1));
    if (top >= end) break;
    top += height;
  }
  for (const top of stops.reverse()) await visit(top);
  return shown;
}

export async function screenshot(page, name) {
  await mkdir(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, `${name}.png`) });
}

const menuOrder = ['file', 'edit', 'view', 'folder', 'image', 'help'];

// Runs a title bar entry as a person does: a click on its menu (by the menu's id), then on the entry.
// In the open setup wizard (English): chooses `root` from the folder tree to be scanned once.
export async function chooseOnceInWizard(page, root) {
  await page.getByRole('button', { name: 'Choose folders…' }).click();
  await page.clock.runFor(200);
  await page.locator(`.tree-name[data-tip="${root}"]`).click();
  await page.locator('.policy-choice.once').click();
  await page.getByRole('button', { name: 'Confirm selection' }).click();
}

export async function runMenuEntry(page, menu, id) {
  await page.locator('.menu-trigger').nth(menuOrder.indexOf(menu)).click();
  await page.locator(`.menu-item[data-id="${id}"]`).click();
}

// One browser and one server for a test file, started before its first test and stopped after
// its last. `fresh` closes the previous test's context and opens the page in a new one.
export function useBrowser() {
  const env = { browser: null, server: null, context: null };
  before(async () => {
    [env.browser, env.server] = await Promise.all([launch(), startServer()]);
  });
  failOnPolicyViolations();
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  env.fresh = async (options) => {
    await env.context?.close();
    env.context = await env.browser.newContext({ viewport: { width: 1400, height: 900 } });
    return openPage(env.context, env.server.origin, options);
  };
  return env;
}

// A generated library for the grid: `folders` groups of `perFolder` items, ids from 1 in order;
// aspects cycle through `aspects` (landscape, portrait, square and a panorama), every `videoEvery`-th item
// is a video, and every item gets its own background colour.
export function generatedLibrary({ folders = 3, perFolder = 40, videoEvery = 7, start = Date.UTC(2023, 0, 1), aspects = [1.5, 0.75, 1, 3.2] } = {}) {
  const groups = [];
  const items = [];
  for (let f = 0; f < folders; f++) {
    groups.push({ id: 100 + f, name: `Folder ${f + 1}`, count: perFolder, taken_at: start + f * 40 * 86400000 });
    for (let k = 0; k < perFolder; k++) {
      const id = items.length + 1;
      const video = videoEvery > 0 && id % videoEvery === 0 ? 1 << 24 : 0;
      const colour = ((id * 2654435761) >>> 8) & 0xffffff;
      items.push([id, aspects[id % aspects.length], (colour | video) >>> 0]);
    }
  }
  return { groups, items, bytes: [...encodeGridReply(groups, items)] };
}

// Moves the range input labelled `label` to `value` as a user's drag does (input events), and
// with `release` lets go of it (the change event).
export const slideTo = (page, label, value, release) =>
  page.getByLabel(label).evaluate(
    (el, [v, done]) => {
      el.value = String(v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      if (done) el.dispatchEvent(new Event('change', { bubbles: true }));
    },
    [value, release],
  );

// A mouse drag over the element `selector` between two fractions of its bounding rectangle.
export async function dragOver(page, selector, [u0, v0], [u1, v1]) {
  const r = await page.locator(selector).boundingBox();
  await page.mouse.move(r.x + u0 * r.width, r.y + v0 * r.height);
  await page.mouse.down();
  await page.mouse.move(r.x + u1 * r.width, r.y + v1 * r.height, { steps: 3 });
  await page.mouse.up();
}
