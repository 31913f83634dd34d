// The page's grid at a million items in Debian's chromium, against the mock shell, serving the
// reply bytes the back end's encoder wrote (grid_reply_file). Run by hand:
//   cmake --build build --target bench_ui_grid
// or TORVEL_UI_DIST=build/app/ui_assets/dist TORVEL_GRID_REPLY=FILE node bench/ui-grid/ui_grid.mjs [RUNS [SPEED]]
// The scroll alone at 6,000 and 12,000 px/s, with a performance trace of the faster one (style,
// layout, paint, raster, image decode and GPU a frame) and the same scrolls in the desktop window:
//   cmake --build build --target bench_ui_grid_speed
// or TORVEL_BIN=build/app/entry/torvel TORVEL_UI_DIST=… TORVEL_GRID_REPLY=FILE node bench/ui-grid/ui_grid.mjs --speed
// Figures, each beside its target and the machine's load:
// - the time from handing the reply to the page to the first painted screen of tiles (best and
//   median of RUNS, default 3): decoding, the layout, the first render and its paint;
// - the frames over 16.7 ms while the page scrolls 100 screens at a steady SPEED px/s (default
//   6000): frames that missed their vsync, from the requestAnimationFrame timestamps of the scroll
//   itself, and the script time the page spent during it;
// - the page's JavaScript heap (after a collection) once the first five screens have been shown,
//   and after 100, 200 and 1,000 screens scrolled;
// - the script time of a click on a tile (median and worst of 20 plain clicks on different tiles,
//   each from the mouse input to the rendered selection), from the browser's own count of the
//   time spent running script.

import { readFile } from 'node:fs/promises';
import os from 'node:os';
import { launch, startServer, startupAnswers } from '../../ui/tests/page/harness.mjs';
import { frameBreakdown, printBreakdown, traceDuring } from './frame_trace.mjs';
import { pageScroll, windowScrolls } from './window_scroll.mjs';

const speedOnly = process.argv[2] === '--speed';
const runs = speedOnly ? 0 : Number(process.argv[2] ?? 3);
const speed = Number(process.argv[3] ?? 6000);
const screens = 100;
const frameMs = 1000 / 60;
const reply = await readFile(process.env.TORVEL_GRID_REPLY);
const load = async () => (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const items = Math.floor((reply.length - ((4 + reply.readUInt32LE(0) + 3) & ~3)) / 12);
console.log(`library: ${items} items, reply ${mib(reply.length)}; ${os.availableParallelism()} processors, load ${await load()}`);

// A page booted on the mock with its first grid request held, so that the reply can be handed
// over at a known moment.
async function openHeld(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.route('**/bench/grid-reply.bin', (route) => route.fulfill({ body: reply, contentType: 'application/octet-stream' }));
  await page.addInitScript((mock) => (window.__TORVEL_MOCK__ = mock), { answers: startupAnswers({ locale: 'en' }), hold: ['grid'] });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__torvelMock?.calls.some((c) => c.cmd === 'grid'));
  return { context, page };
}

// Hands the held request its reply and times the first screen: `mounted` when the first tile is
// in the document, `painted` when the frame that holds it has been drawn (a message posted from
// that frame's animation callback runs once the frame is out).
function firstScreen(page) {
  return page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/bench/grid-reply.bin')).arrayBuffer());
    return new Promise((resolve) => {
      let mounted = null;
      let started = 0;
      const observer = new MutationObserver(() => {
        if (mounted !== null || !document.querySelector('.scroller img.thumb')) return;
        mounted = performance.now() - started;
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve({ mounted, painted: performance.now() - started, tiles: document.querySelectorAll('.scroller img.thumb').length });
          channel.port2.postMessage(null);
        });
      });
      observer.observe(document.body, { childList: true, subtree: true });
      started = performance.now();
      window.__torvelMock.release('grid', { bytes });
    });
  });
}

// The first screen, then no more routing: an intercepted request waits for this process, and
// the thumbnails of a fast scroll would queue behind each other, each keeping its image element
// (and the heap it holds) alive until it is answered.
async function shownFirstScreen(page) {
  const figures = await firstScreen(page);
  await page.unroute('**/bench/grid-reply.bin');
  return figures;
}

async function heap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const usage = await cdp.send('Runtime.getHeapUsage');
  return usage.usedSize;
}

// The scroll, run in the page (see pageScroll).
const scroll = (page, screens, speed, from = 0) => page.evaluate(pageScroll, [screens, speed, from]);

// The browser's count of the time its page spent running script, in milliseconds.
async function scriptMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return 1000 * metrics.find((m) => m.name === 'ScriptDuration').value;
}

// Plain clicks on `clicks` different tiles of the first screen, each measured from just before
// the mouse input to after the next frame, by which the new selection has rendered.
async function clickCosts(page, cdp, clicks) {
  await cdp.send('Performance.enable');
  const boxes = await page.evaluate((n) =>
    [...document.querySelectorAll('.scroller img.thumb')].slice(0, n).map((img) => {
      const r = img.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }), clicks);
  const afterFrame = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  const costs = [];
  for (const { x, y } of boxes) {
    await afterFrame();
    const before = await scriptMs(cdp);
    await page.mouse.click(x, y);
    await afterFrame();
    costs.push((await scriptMs(cdp)) - before);
  }
  const selected = await page.evaluate(() => document.querySelectorAll('.scroller img.thumb.selected').length);
  return { costs: costs.sort((a, b) => a - b), selected };
}

// A frame is over its 16.7 ms when it misses its vsync: the next frame then comes one period or
// more late. The timestamps are coarsened to 0.1 ms, so a frame on time reads 16.6 to 16.8 ms;
// an interval counts as late once it is half a period over.
function printFrames(run, speed, scrollScript, loadAfterScroll, where = '') {
  const intervals = run.stamps.slice(1).map((t, k) => t - run.stamps[k]);
  const late = intervals.map((d) => Math.max(0, Math.round(d / frameMs) - 1));
  const over = late.filter((n) => n > 0).length;
  const missed = late.reduce((sum, n) => sum + n, 0);
  const span = run.stamps.at(-1) - run.stamps[0];
  const sorted = [...intervals].sort((a, b) => a - b);
  console.log(`scroll${where}: ${screens} screens of ${run.viewport} px (${run.reached.toFixed(0)} of ${run.distance} px) at ${speed} px/s in ${(span / 1000).toFixed(1)} s, ${intervals.length} frames`);
  console.log(`frames over 16.7 ms (missed their vsync): ${over} of ${intervals.length} (${((100 * over) / intervals.length).toFixed(2)}%),` +
    ` ${missed} vsyncs missed in all; target at most 1%; load ${loadAfterScroll}`);
  console.log(`  frame intervals: median ${quantile(sorted, 0.5).toFixed(1)} ms, 99th ${quantile(sorted, 0.99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`);
  // The page's own share of the frames, which a loaded machine changes far less than the frames.
  if (scrollScript !== null) console.log(`  script time during the scroll: ${scrollScript.toFixed(0)} ms, ${(scrollScript / intervals.length).toFixed(2)} ms a frame`);
}

const settle = (page, ms) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// A page with the grid shown and its first screens scrolled through at `speed`: down five and
// back to the top, so that what the first scroll makes once (compiled code, the side list's new
// render) is behind every figure taken after it.
async function afterFirstScreens(browser, origin, speed) {
  const { context, page } = await openHeld(browser, origin);
  const cdp = await context.newCDPSession(page);
  await shownFirstScreen(page);
  await scroll(page, 5, speed);
  await page.evaluate(() => (document.querySelector('.scroller').scrollTop = 0));
  await settle(page, 1000);
  return { context, page, cdp };
}

// Every figure at SPEED: the first screen, one scroll, the heap and the clicks.
async function allFigures(browser, origin) {
  const painted = [];
  const mounted = [];
  for (let i = 0; i < runs; i++) {
    const { context, page } = await openHeld(browser, origin);
    const figures = await shownFirstScreen(page);
    painted.push(figures.painted);
    mounted.push(figures.mounted);
    if (i === 0) console.log(`first screen: ${figures.tiles} tiles mounted`);
    await context.close();
  }
  painted.sort((a, b) => a - b);
  mounted.sort((a, b) => a - b);
  console.log(`reply to first painted screen: best ${painted[0].toFixed(0)} ms, median ${quantile(painted, 0.5).toFixed(0)} ms over ${runs} runs` +
    ` (tiles in the document: best ${mounted[0].toFixed(0)} ms); target within 300 ms; load ${await load()}`);

  const { context, page, cdp } = await afterFirstScreens(browser, origin, speed);
  const before = await heap(cdp);
  await cdp.send('Performance.enable');
  const scriptBefore = await scriptMs(cdp);
  const run = await scroll(page, screens, speed);
  const scrollScript = (await scriptMs(cdp)) - scriptBefore;
  const loadAfterScroll = await load();
  await settle(page, 1000);
  const after = await heap(cdp);
  // The caption cache fills up to its bound in the first scroll; from then on the heap stays.
  await scroll(page, screens, speed, screens);
  await settle(page, 1000);
  const further = await heap(cdp);
  await scroll(page, 8 * screens, speed, 2 * screens);
  await settle(page, 1000);
  const farthest = await heap(cdp);
  await context.close();

  printFrames(run, speed, scrollScript, loadAfterScroll);
  console.log(`JS heap after the first screens ${mib(before)}; heap after garbage collection: ${screens} screens ${mib(after)},` +
    ` ${2 * screens} screens ${mib(further)}, ${10 * screens} screens ${mib(farthest)}` +
    ` (${farthest - after >= 0 ? '+' : ''}${mib(farthest - after)} from ${screens} to ${10 * screens});` +
    ` target: ${10 * screens} screens within 2 MiB of ${screens}; load ${await load()}`);

  {
    const { context, page } = await openHeld(browser, origin);
    const cdp = await context.newCDPSession(page);
    await shownFirstScreen(page);
    await settle(page, 1000);
    const { costs, selected } = await clickCosts(page, cdp, 20);
    await context.close();
    console.log(`click on a tile in a library of ${items} items: script time median ${quantile(costs, 0.5).toFixed(2)} ms, worst ${costs.at(-1).toFixed(2)} ms` +
      ` over ${costs.length} clicks (${selected} tile selected after the last); target under 2 ms; load ${await load()}`);
  }
}

// The scroll alone at 6,000 and 12,000 px/s, each on a fresh page after the same first screens;
// then a traced scroll at 12,000 px/s for where its frames go; then, given the program
// (TORVEL_BIN), the desktop window's frames with nothing moving and the same scrolls in it, under
// an X server of its own.
async function speedFigures(browser, origin) {
  const speeds = [6000, 12000];
  const scrolled = async (speed, traced) => {
    const { context, page, cdp } = await afterFirstScreens(browser, origin, speed);
    await cdp.send('Performance.enable');
    const scriptBefore = await scriptMs(cdp);
    const { result: run, events } = traced ? await traceDuring(cdp, () => scroll(page, screens, speed)) : { result: await scroll(page, screens, speed) };
    const script = (await scriptMs(cdp)) - scriptBefore;
    const loadAfter = await load();
    await context.close();
    return { run, script, loadAfter, events };
  };
  for (const speed of speeds) {
    const { run, script, loadAfter } = await scrolled(speed, false);
    printFrames(run, speed, script, loadAfter, ' in chromium');
  }
  const traced = await scrolled(12000, true);
  printFrames(traced.run, 12000, traced.script, traced.loadAfter, ' in chromium, traced');
  printBreakdown(frameBreakdown(traced.events, frameMs));
  if (process.env.TORVEL_BIN) {
    const { idle, scrolls } = await windowScrolls(process.env.TORVEL_BIN, reply, speeds, screens);
    if (idle) {
      const intervals = idle.slice(1).map((t, k) => t - idle[k]).sort((a, b) => a - b);
      console.log(`desktop window (WebKitGTK, Xvfb) with nothing moving: frame intervals median ${quantile(intervals, 0.5).toFixed(1)} ms,` +
        ` 99th ${quantile(intervals, 0.99).toFixed(1)} ms over ${intervals.length} frames (its frame clock); load ${await load()}`);
    }
    for (const { speed, run, loadAfter } of scrolls) printFrames(run, speed, null, loadAfter, ' in the desktop window (WebKitGTK, Xvfb)');
  }
}

const browser = await launch();
const server = await startServer();
try {
  if (speedOnly) await speedFigures(browser, server.origin);
  else await allFigures(browser, server.origin);
} finally {
  await browser.close();
  await server.close();
}
