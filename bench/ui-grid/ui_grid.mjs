// The page's grid at a million items in Debian's chromium, against the mock shell, serving the
// reply bytes the back end's encoder wrote (grid_reply_file). Run by hand:
//   cmake --build build --target bench_ui_grid
// or TORVEL_UI_DIST=build/app/ui_assets/dist TORVEL_GRID_REPLY=FILE node bench/ui-grid/ui_grid.mjs [RUNS [SPEED]]
// Figures, each beside its target and the machine's load:
// - the time from handing the reply to the page to the first painted screen of tiles (best and
//   median of RUNS, default 3): decoding, the layout, the first render and its paint;
// - the frames over 16.7 ms while the page scrolls 100 screens at a steady SPEED px/s (default
//   6000): frames that missed their vsync, from the requestAnimationFrame timestamps of the scroll
//   itself, and the script time the page spent during it;
// - the page's JavaScript heap (after a collection) once the first five screens have been shown,
//   after the scroll and after another 100 screens further down;
// - the script time of a click on a tile (median and worst of 20 plain clicks on different tiles,
//   each from the mouse input to the rendered selection), from the browser's own count of the
//   time spent running script.

import { readFile } from 'node:fs/promises';
import os from 'node:os';
import { launch, startServer, startupAnswers } from '../../ui/tests/page/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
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

async function heap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const usage = await cdp.send('Runtime.getHeapUsage');
  return usage.usedSize;
}

// Scrolls the grid from `from` screens down by `screens` viewport heights at `speed` px/s, one
// step a frame from that frame's timestamp, so the speed stays steady whatever a frame costs.
function scroll(page, screens, speed, from = 0) {
  return page.evaluate(
    ([screens, speed, from]) =>
      new Promise((resolve) => {
        const scroller = document.querySelector('.scroller');
        const distance = (from + screens) * scroller.clientHeight;
        const start = from * scroller.clientHeight;
        const stamps = [];
        let first = null;
        const step = (ts) => {
          first ??= ts;
          stamps.push(ts);
          const at = Math.min(distance, start + ((ts - first) * speed) / 1000);
          scroller.scrollTop = at;
          if (at < distance) requestAnimationFrame(step);
          else resolve({ stamps, reached: scroller.scrollTop - start, distance: distance - start, viewport: scroller.clientHeight });
        };
        requestAnimationFrame(step);
      }),
    [screens, speed, from],
  );
}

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

const settle = (page, ms) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const browser = await launch();
const server = await startServer();
try {
  const painted = [];
  const mounted = [];
  for (let i = 0; i < runs; i++) {
    const { context, page } = await openHeld(browser, server.origin);
    const figures = await firstScreen(page);
    painted.push(figures.painted);
    mounted.push(figures.mounted);
    if (i === 0) console.log(`first screen: ${figures.tiles} tiles mounted`);
    await context.close();
  }
  painted.sort((a, b) => a - b);
  mounted.sort((a, b) => a - b);
  console.log(`reply to first painted screen: best ${painted[0].toFixed(0)} ms, median ${quantile(painted, 0.5).toFixed(0)} ms over ${runs} runs` +
    ` (tiles in the document: best ${mounted[0].toFixed(0)} ms); target within 300 ms; load ${await load()}`);

  const { context, page } = await openHeld(browser, server.origin);
  const cdp = await context.newCDPSession(page);
  await firstScreen(page);
  // The first screens: down five and back to the top, so that what the first scroll makes once
  // (compiled code, the side list's new render) is in both heap figures.
  await scroll(page, 5, speed);
  await page.evaluate(() => (document.querySelector('.scroller').scrollTop = 0));
  await settle(page, 1000);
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
  await context.close();

  // A frame is over its 16.7 ms when it misses its vsync: the next frame then comes one period or
  // more late. The timestamps are coarsened to 0.1 ms, so a frame on time reads 16.6 to 16.8 ms;
  // an interval counts as late once it is half a period over.
  const intervals = run.stamps.slice(1).map((t, k) => t - run.stamps[k]);
  const late = intervals.map((d) => Math.max(0, Math.round(d / frameMs) - 1));
  const over = late.filter((n) => n > 0).length;
  const missed = late.reduce((sum, n) => sum + n, 0);
  const span = run.stamps.at(-1) - run.stamps[0];
  const sorted = [...intervals].sort((a, b) => a - b);
  console.log(`scroll: ${screens} screens of ${run.viewport} px (${run.reached.toFixed(0)} of ${run.distance} px) at ${speed} px/s in ${(span / 1000).toFixed(1)} s, ${intervals.length} frames`);
  console.log(`frames over 16.7 ms (missed their vsync): ${over} of ${intervals.length} (${((100 * over) / intervals.length).toFixed(2)}%),` +
    ` ${missed} vsyncs missed in all; target at most 1%; load ${loadAfterScroll}`);
  console.log(`  frame intervals: median ${quantile(sorted, 0.5).toFixed(1)} ms, 99th ${quantile(sorted, 0.99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`);
  // The page's own share of the frames, which a loaded machine changes far less than the frames.
  console.log(`  script time during the scroll: ${scrollScript.toFixed(0)} ms, ${(scrollScript / intervals.length).toFixed(2)} ms a frame`);
  const growth = after - before;
  console.log(`JS heap after the first screens ${mib(before)}, after the scroll ${mib(after)} (${growth >= 0 ? '+' : ''}${mib(growth)},` +
    ` ${((100 * growth) / before).toFixed(1)}%), after another ${screens} screens ${mib(further)}; target flat; load ${await load()}`);

  {
    const { context, page } = await openHeld(browser, server.origin);
    const cdp = await context.newCDPSession(page);
    await firstScreen(page);
    await settle(page, 1000);
    const { costs, selected } = await clickCosts(page, cdp, 20);
    await context.close();
    console.log(`click on a tile in a library of ${items} items: script time median ${quantile(costs, 0.5).toFixed(2)} ms, worst ${costs.at(-1).toFixed(2)} ms` +
      ` over ${costs.length} clicks (${selected} tile selected after the last); target under 2 ms; load ${await load()}`);
  }
} finally {
  await browser.close();
  await server.close();
}
