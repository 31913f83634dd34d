// The real back end for page tests: `torvel --dev-http=127.0.0.1:0` on a temporary library
// directory (beside it an empty folder `photos` for the test's files), its page address read from its one line of standard output, and a page opened on it
// in chromium with every /ipc/ call logged in order.

import { build } from 'esbuild';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { failOnPolicyViolations, until, waitBound, watchPolicy } from '../page/harness.mjs';
import { query } from './generated.mjs';

export { launch, until } from '../page/harness.mjs';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The Japanese texts, the default interface language of a fresh library.
async function loadTexts() {
  const result = await build({
    stdin: { contents: `export * from './src/i18n/ja';`, resolveDir: ui, loader: 'ts' },
    bundle: true,
    format: 'esm',
    write: false,
  });
  const groups = await import(`data:text/javascript;base64,${Buffer.from(result.outputFiles[0].text).toString('base64')}`);
  return (key) => Object.values(groups).find((g) => typeof g === 'object' && key in g)?.[key];
}
export const ja = await loadTexts();

// Resolves with what `probe` answers once it answers something other than undefined; fails after
// `bound` ms (a bound for a stuck back end, not a timing under test).
export async function eventually(probe, bound = waitBound) {
  const end = Date.now() + bound;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error('gave up waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Once the program's library holds `count` media, each with its thumbnail (bounded for a loaded
// machine, not a timing under test): the ids by file name.
export async function catalogued(torvel, count) {
  await eventually(() => {
    try {
      const [{ n }] = query(path.join(torvel.lib, 'library.db'), 'SELECT count(*) AS n FROM media');
      const [{ t }] = query(path.join(torvel.lib, 'thumbs.db'), 'SELECT count(*) AS t FROM thumb');
      return n === count && t === count ? true : undefined;
    } catch {
      return undefined;
    }
  }, 120000);
  return new Map(query(path.join(torvel.lib, 'library.db'), 'SELECT id, filename FROM media').map((r) => [r.filename, r.id]));
}

// `prepare(libraryDir)` runs before the program starts; `env` adds to its environment. With
// `base` the program runs on that folder's library (kept when it stops, for a restart). Unless
// `firstStart`, the setup counts as done, so that the page opens without the setup wizard. `bin`
// runs another link of the program (one beside a resources folder of the test's own).
export async function startTorvel({ prepare, env = {}, base: given = null, firstStart = false, bin = process.env.TORVEL_BIN } = {}) {
  const base = given ?? (await mkdtemp(path.join(os.tmpdir(), 'torvel-backend-')));
  const [lib, photos] = [path.join(base, 'library'), path.join(base, 'photos')];
  await Promise.all([mkdir(lib, { recursive: true }), mkdir(photos, { recursive: true })]);
  await prepare?.(lib);
  const proc = spawn(bin, ['--dev-http=127.0.0.1:0'], {
    env: { ...process.env, ...env, LUMORA_LIB_DIR: lib },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      stdout += d;
      if (stdout.includes('\n')) resolve(stdout.slice(0, stdout.indexOf('\n')));
    });
    exited.then((code) => reject(new Error(`torvel exited with ${code}: ${stderr}`)));
  });
  const { origin, searchParams } = new URL(url);
  const token = searchParams.get('t');
  const ipc = async (cmd, args = {}) => {
    const res = await fetch(`${origin}/ipc/${cmd}`, {
      method: 'POST',
      headers: { 'X-Torvel-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    if (!res.ok) throw new Error(await res.text());
    // The grid's reply is bytes.
    if ((res.headers.get('Content-Type') ?? '').startsWith('application/octet-stream')) return res.arrayBuffer();
    return JSON.parse(await res.text());
  };
  // A library whose options cannot be stored keeps the wizard.
  if (!firstStart) {
    const { options } = await ipc('get_app_options');
    await ipc('set_app_options', { options: { ...options, setup_started: true, setup_completed: true }, deferRescan: true }).catch(() => {});
  }
  return {
    url, origin, token, base, lib, photos, ipc, exited,
    output: () => ({ stdout, stderr }),
    async stop() {
      proc.kill('SIGKILL');
      await exited;
      if (!given) await rm(base, { recursive: true, force: true });
    },
  };
}

// Runs `fn` with a program of its own, stopped (and its library removed) afterwards.
export async function withTorvel(fn, options) {
  const torvel = await startTorvel(options);
  try {
    return await fn(torvel);
  } finally {
    await torvel.stop();
  }
}

// The program's page keeps to the content policy its shell sends: a test whose page broke it fails.
failOnPolicyViolations();

// Opens the page of `torvel` and waits until it has sent startup_ready and got its answer. Every
// /ipc/ call is logged with its arguments and two numbers of one running count, at its sending and
// at its answer, so that a test can tell which call waited for which. With `clock` the page runs on
// Playwright's paused clock, which the waits here and `until` move on 16 ms a round.
export async function openOn(browser, torvel, { clock = false, viewport = { width: 1400, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await watchPolicy(page);
  await page.addInitScript(() => {
    window.__ipc = [];
    let count = 0;
    const original = window.fetch;
    window.fetch = async (input, init) => {
      const match = String(input).match(/\/ipc\/([^?]+)/);
      const args = typeof init?.body === 'string' ? JSON.parse(init.body) : null;
      const entry = match ? { cmd: decodeURIComponent(match[1]), args, status: null, sent: ++count, answered: null } : null;
      if (entry) window.__ipc.push(entry);
      const res = await original(input, init);
      if (entry) [entry.status, entry.answered] = [res.status, ++count];
      return res;
    };
  });
  if (clock) {
    // As in the mock suite: paused far enough ahead of the real time for a slow machine.
    await page.clock.install({ time: new Date('2026-03-01T09:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-01T09:10:00Z'));
  }
  await page.goto(torvel.url, { waitUntil: 'commit' });
  const tick = clock ? 16 : 0;
  await until(page, () => window.__ipc.some((c) => c.cmd === 'startup_ready' && c.status !== null), null, 'startup_ready', { tick });
  const calls = () => page.evaluate(() => window.__ipc);
  const callsOf = (cmd) => page.evaluate((c) => window.__ipc.filter((x) => x.cmd === c), cmd);
  // Until every call sent so far has its answer; `still` keeps the clock where it is meanwhile.
  const answered = ({ still = false } = {}) =>
    until(page, () => window.__ipc.every((c) => c.status !== null), null, 'the answers', { tick: still ? 0 : tick });
  return { context, page, calls, callsOf, answered };
}
