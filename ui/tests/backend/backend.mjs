// The real back end for page tests: `torvel --dev-http=127.0.0.1:0` on a temporary library
// directory (beside it an empty folder `photos` for the test's files), its page address read from its one line of standard output, and a page opened on it
// in chromium with every /ipc/ call logged in order.

import { build } from 'esbuild';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export { launch } from '../page/harness.mjs';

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
export async function eventually(probe, bound = 20000) {
  const end = Date.now() + bound;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error('gave up waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// `prepare(libraryDir)` runs before the program starts.
export async function startTorvel({ prepare } = {}) {
  const base = await mkdtemp(path.join(os.tmpdir(), 'torvel-backend-'));
  const [lib, photos] = [path.join(base, 'library'), path.join(base, 'photos')];
  await Promise.all([mkdir(lib), mkdir(photos)]);
  await prepare?.(lib);
  const proc = spawn(process.env.TORVEL_BIN, ['--dev-http=127.0.0.1:0'], {
    env: { ...process.env, LUMORA_LIB_DIR: lib },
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
    const text = await res.text();
    if (!res.ok) throw new Error(text);
    return JSON.parse(text);
  };
  return {
    url, origin, token, photos, ipc, exited,
    output: () => ({ stdout, stderr }),
    async stop() {
      proc.kill('SIGKILL');
      await exited;
      await rm(base, { recursive: true, force: true });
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

// Opens the page of `torvel` and waits until it has sent startup_ready and got its answer.
export async function openOn(browser, torvel) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__ipc = [];
    const original = window.fetch;
    window.fetch = async (input, init) => {
      const match = String(input).match(/\/ipc\/([^?]+)/);
      const entry = match ? { cmd: decodeURIComponent(match[1]), status: null, answeredAt: null } : null;
      if (entry) window.__ipc.push(entry);
      const res = await original(input, init);
      if (entry) [entry.status, entry.answeredAt] = [res.status, performance.now()];
      return res;
    };
  });
  await page.goto(torvel.url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__ipc.some((c) => c.cmd === 'startup_ready' && c.status !== null));
  const calls = () => page.evaluate(() => window.__ipc);
  return { context, page, calls };
}
