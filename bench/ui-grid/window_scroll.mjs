// The grid's scroll in the desktop window: the real program under xvfb-run, on a fresh library,
// with a page script (the program runs the file TORVEL_TEST_PAGE_SCRIPT names at the start of its
// pages, and writes their console to its output) that answers the page's `grid` request with the
// benchmark's reply bytes, scrolls the grid as the chromium run does and reports the frame stamps.
// The thumbnails come from the program's own scheme, which has none for these items.

import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// Scrolls the grid from `from` screens down by `screens` viewport heights at `speed` px/s, one
// step a frame from that frame's timestamp, so the speed stays steady whatever a frame costs.
// Runs in the page: the chromium run evaluates it there, the window's page script holds its text.
export function pageScroll([screens, speed, from]) {
  return new Promise((resolve) => {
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
  });
}

// The window's page script: on the main page only, after the first screen of tiles is shown and
// the window is visible, 120 frames with nothing moving, then at each speed five screens down and
// back (what the first scroll makes once) and the measured scroll; then it asks the window to close.
function pageScript(replyBase64, speeds, screens) {
  return `(() => {
  if (location.pathname !== '/index.html') return;
  const say = (what, detail) => console.log('torvel-bench ' + JSON.stringify({ what, detail }));
  const handler = window.webkit.messageHandlers.torvel;
  const send = handler.postMessage.bind(handler);
  const reply = ${JSON.stringify(replyBase64)};
  let bytes = null;
  const replyBytes = () => {
    if (!bytes) {
      const binary = atob(reply);
      bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    }
    return bytes.slice().buffer;
  };
  Object.defineProperty(handler, 'postMessage', {
    value: (m) => (m && m.kind === 'invoke' && m.cmd === 'grid' ? Promise.resolve(replyBytes()) : send(m)),
  });
  const scroll = ${pageScroll.toString()};
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test) => {
    const end = Date.now() + 120000;
    while (!test()) {
      if (Date.now() > end) throw new Error('the grid was not shown within 120 s');
      await sleep(50);
    }
  };
  window.addEventListener('load', async () => {
    try {
      await until(() => document.visibilityState === 'visible' && document.querySelector('.scroller img.thumb'));
      const scroller = document.querySelector('.scroller');
      // The window's own frame clock, with nothing moving: what the scrolls' frames compare with.
      const stamps = [];
      await new Promise((resolve) => {
        const frame = (ts) => (stamps.push(ts) < 120 ? requestAnimationFrame(frame) : resolve());
        requestAnimationFrame(frame);
      });
      say('idle', { stamps });
      for (const speed of ${JSON.stringify(speeds)}) {
        scroller.scrollTop = 0;
        await sleep(1000);
        await scroll([5, speed, 0]);
        scroller.scrollTop = 0;
        await sleep(1000);
        say('scroll', { speed, run: await scroll([${screens}, speed, 0]) });
      }
    } catch (e) {
      say('error', String(e));
    }
    say('done', null);
    send({ kind: 'op', op: 'close', args: {} });
  });
})();
`;
}

const load = async () => (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');

// Runs the window's scrolls and answers {idle, scrolls}: the frame stamps with nothing moving, and
// [{speed, run, loadAfter}], one for each speed.
export async function windowScrolls(torvel, reply, speeds, screens) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'torvel-window-grid-'));
  const script = path.join(dir, 'page.js');
  await writeFile(script, pageScript(reply.toString('base64'), speeds, screens));
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1920x1200x24', 'sh', '-c', 'exec "$0" 2>&1', torvel], {
    env: {
      ...process.env,
      LUMORA_LIB_DIR: path.join(dir, 'library'),
      TORVEL_TEST_PAGE_SCRIPT: script,
      XDG_RUNTIME_DIR: dir,
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // A bound for a window that never reports: the whole group the run started is ended by its id.
  const bound = setTimeout(() => process.kill(-child.pid, 'SIGTERM'), 600000);
  bound.unref();
  const results = [];
  let idle = null;
  try {
    for await (const line of readline.createInterface({ input: child.stdout })) {
      const at = line.indexOf('torvel-bench ');
      if (at < 0) continue;
      const { what, detail } = JSON.parse(line.slice(at + 'torvel-bench '.length));
      if (what === 'idle') idle = detail.stamps;
      else if (what === 'scroll') results.push({ speed: detail.speed, run: detail.run, loadAfter: await load() });
      else if (what === 'error') console.log(`desktop window: ${detail}`);
      // The window closes into the program's orderly shutdown; one that hangs there is ended.
      else if (what === 'done') setTimeout(() => process.kill(-child.pid, 'SIGTERM'), 60000).unref();
    }
    await exited;
  } finally {
    clearTimeout(bound);
    await rm(dir, { recursive: true, force: true });
  }
  return { idle, scrolls: results };
}
