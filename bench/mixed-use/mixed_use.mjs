// The program's anonymous memory over a long mixed use on a busy machine. `torvel --dev-http` runs on
// a watched root of generated photos while, beside it, one busy process per processor spins, and
// the clients of a day's use talk to it over the loopback HTTP shell:
//   - 16 thumbnail clients and 4 media clients (every other media request with `max`, which decodes
//     and re-encodes the photo), each one request after the other on a connection of its own;
//   - 2 listing clients cycling through grid, timeline, media_info and folder_children;
//   - set_rating of 200 photos every 3 s;
//   - the page in chromium, scrolling the grid up and down;
//   - photos added, deleted and rewritten under the root every minute.
// It prints the program's RssAnon (from /proc/PID/status) every minute with its threads, its
// allocator heaps and the requests so far, and at each checkpoint; the target is that from the second
// checkpoint on the figure stays within 2% of it.
//
// Accelerated three ways, each reaching the same steady state sooner: the library is a seventh of
// the 20,400 photos of an hour's use measured at the page's pace, so each photo's thumbnail, page
// and row comes round seven times as often for the same number of requests; the clients do not
// wait between requests (on a machine loaded to about 50 that is about the page's pace, on a quiet
// one several times it); and the files change every minute rather than every few. Memory that
// grows with use grows with what has been touched and how often, not with the clock, so the
// checkpoints at 3, 10 and 20 minutes stand for the 10th, 30th and 60th minute of such an hour.
// Each line also says which minute of the page's pace the requests served so far come to.
//
// Run by hand:
//   cmake --build build --target bench_mixed_use
// or TORVEL_BIN=build/app/entry/torvel node bench/mixed-use/mixed_use.mjs [--checkpoints=3,10,20]
//   [--busy=N (default: one per processor)] [--photos=3000] [--no-page]
// (from ui/, where the page tests' modules find their packages).

import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readdir, unlink } from 'node:fs/promises';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually, launch, openOn, startTorvel } from '../../ui/tests/backend/backend.mjs';
import { ffmpeg, query } from '../../ui/tests/backend/generated.mjs';

const option = (name, fallback) => {
  const arg = process.argv.slice(2).find((a) => a === `--${name}` || a.startsWith(`--${name}=`));
  if (arg === undefined) return fallback;
  return arg.includes('=') ? arg.slice(arg.indexOf('=') + 1) : true;
};
const checkpoints = String(option('checkpoints', '3,10,20')).split(',').map(Number);
const busy = Number(option('busy', os.availableParallelism()));
const photos = Number(option('photos', 3000));
const withPage = !option('no-page', false);
const folders = ['2023 trip', '2024 garden', '2025 family'];
const churnPerRound = 30; // photos added, deleted and rewritten each minute
// An hour of the page's own use on 20,400 photos served this many thumbnails: to say which of its
// minutes the requests served so far come to.
const paceThumbsPerMinute = 829608 / 60;

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const minutes = () => (performance.now() - started) / 60000;
let started = performance.now();

// The program's process: the one running its binary with this library directory.
function programPid(lib) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (environ.includes(`LUMORA_LIB_DIR=${lib}`) && readlinkSync(`/proc/${entry}/exe`) === path.resolve(process.env.TORVEL_BIN)) {
        return Number(entry);
      }
    } catch {
      // gone or not ours
    }
  }
  throw new Error('the program is not running');
}

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? -1);
  return { anonKib: field('RssAnon'), threads: field('Threads') };
}

// The allocator's heaps besides the main one: each is a 64 MiB aligned reservation, mapped read-write
// from its start as far as it is in use and without access beyond (which tells it from a large block
// mapped on its own that happens to start at such an address).
function allocatorHeaps(pid) {
  const heapSize = 64n << 20n;
  const anonymous = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').flatMap((line) => {
    const [range, perms, offset, , inode, name] = line.trim().split(/\s+/);
    if (!range || name !== undefined || inode !== '0' || offset !== '00000000') return [];
    const [from, to] = range.split('-').map((h) => BigInt(`0x${h}`));
    return [{ from, to, perms }];
  });
  return anonymous.filter(({ from, to, perms }, i) => {
    if (from % heapSize !== 0n || !perms.startsWith('rw')) return false;
    const rest = anonymous[i + 1];
    return to - from === heapSize || (rest?.from === to && rest.perms === '---p' && rest.to === from + heapSize);
  }).length;
}

const counts = { thumb: 0, media: 0, listing: 0, rating: 0, churn: 0, errors: 0, missing: 0 };
const firstErrors = [];
function failed(what, detail) {
  counts.errors++;
  if (firstErrors.length < 5) firstErrors.push(`${what}: ${detail}`);
}

const torvel = await startTorvel({ base: await mkdtemp(path.join(os.tmpdir(), 'torvel-mixed-use-')) });
const pid = programPid(torvel.lib);
const spare = path.join(torvel.base, 'spare');
const stopping = { now: false };
const busyProcs = [];
let browser = null;
try {
  // The library: `photos` photos of 640 x 480 in three folders, and a spare folder outside the root
  // whose photos the churn copies in.
  for (const [n, folder] of folders.entries()) {
    const count = Math.floor(photos / folders.length) + (n < photos % folders.length ? 1 : 0);
    const dir = path.join(torvel.photos, folder);
    await mkdir(dir, { recursive: true });
    ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=640x480:rate=1`, '-frames:v', String(count), '-q:v', '4', path.join(dir, 'p_%05d.jpg')]);
  }
  await mkdir(spare, { recursive: true });
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=640x480:rate=1`, '-frames:v', '600', '-q:v', '4', path.join(spare, 's_%04d.jpg')]);
  const spares = (await readdir(spare)).sort();

  await torvel.ipc('add_folder', { path: torvel.photos });
  const db = path.join(torvel.lib, 'library.db');
  const thumbs = path.join(torvel.lib, 'thumbs.db');
  await eventually(() => {
    try {
      const [{ n }] = query(db, 'SELECT count(*) AS n FROM media');
      const [{ t }] = query(thumbs, 'SELECT count(*) AS t FROM thumb');
      return n === photos && t === photos ? true : undefined;
    } catch {
      return undefined;
    }
  }, 900000); // a bound for a stuck program on a loaded machine
  let ids = query(db, 'SELECT id FROM media ORDER BY id').map((r) => r.id);
  const pick = () => ids[Math.floor(Math.random() * ids.length)];
  console.log(`torvel --dev-http on ${photos} photos of 640 x 480 (pid ${pid}), ${busy} busy processes, ` +
    `${os.availableParallelism()} processors${withPage ? ', the page scrolling the grid' : ''}`);
  console.log(`catalogued: RssAnon ${(status(pid).anonKib / 1024).toFixed(1)} MiB, load ${load()}`);

  for (let i = 0; i < busy; i++) {
    busyProcs.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  }

  const headers = { 'X-Torvel-Token': torvel.token };
  const get = async (what, url) => {
    try {
      const res = await fetch(url, { headers });
      await res.arrayBuffer();
      if (res.status === 200) counts[what]++;
      else if (res.status === 404) counts.missing++; // a photo the churn deleted meanwhile
      else failed(what, `status ${res.status}`);
    } catch (e) {
      failed(what, e.message);
    }
  };
  const call = async (what, cmd, args) => {
    try {
      await torvel.ipc(cmd, args);
      counts[what]++;
    } catch (e) {
      // media_info of a photo the churn deleted answers null, never an error
      failed(`${what} ${cmd}`, e.message);
    }
  };
  const loop = async (body) => {
    while (!stopping.now) await body();
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const clients = [];
  for (let i = 0; i < 16; i++) clients.push(loop(() => get('thumb', `${torvel.origin}/s/thumb/${pick()}`)));
  for (let i = 0; i < 4; i++) {
    let n = 0;
    clients.push(loop(() => get('media', `${torvel.origin}/s/media/${pick()}${n++ % 2 ? '?max=320' : ''}`)));
  }
  const listings = [
    () => call('listing', 'grid', {}),
    () => call('listing', 'timeline', {}),
    () => call('listing', 'media_info', { id: pick() }),
    () => call('listing', 'folder_children', { path: path.join(torvel.photos, folders[0]) }),
  ];
  for (let i = 0; i < 2; i++) {
    let n = i;
    clients.push(loop(() => listings[n++ % listings.length]()));
  }
  let rating = 0;
  clients.push(loop(async () => {
    const chosen = Array.from({ length: 200 }, pick);
    await call('rating', 'set_rating', { ids: chosen, rating: rating++ % 6 });
    await sleep(3000);
  }));

  // Every minute: photos copied in from the spare folder, deleted, and rewritten in place.
  let spareNext = 0;
  clients.push(loop(async () => {
    await sleep(60000);
    if (stopping.now) return;
    try {
      const folder = path.join(torvel.photos, folders[counts.churn % folders.length]);
      const present = (await readdir(folder)).filter((f) => f.endsWith('.jpg'));
      for (let i = 0; i < churnPerRound; i++) {
        await copyFile(path.join(spare, spares[spareNext++ % spares.length]), path.join(folder, `added_${counts.churn}_${i}.jpg`));
      }
      for (let i = 0; i < churnPerRound && present.length > 0; i++) {
        const [victim] = present.splice(Math.floor(Math.random() * present.length), 1);
        await unlink(path.join(folder, victim));
      }
      for (let i = 0; i < churnPerRound && present.length > 0; i++) {
        const target = present[Math.floor(Math.random() * present.length)];
        await copyFile(path.join(spare, spares[spareNext++ % spares.length]), path.join(folder, target));
      }
      counts.churn++;
      await sleep(5000); // the watcher's batch and its rescan
      ids = query(db, 'SELECT id FROM media ORDER BY id').map((r) => r.id);
    } catch (e) {
      failed('churn', e.message);
    }
  }));

  if (withPage) {
    browser = await launch();
    const { page } = await openOn(browser, torvel);
    let direction = 1;
    let steps = 0;
    clients.push(loop(async () => {
      try {
        await page.mouse.move(700, 450);
        await page.mouse.wheel(0, direction * 900);
        if (++steps % 60 === 0) direction = -direction;
      } catch (e) {
        failed('page', e.message);
      }
      await sleep(100);
    }));
  }

  started = performance.now();
  const figures = [];
  const line = (label) => {
    const { anonKib, threads } = status(pid);
    const mib = anonKib / 1024;
    console.log(`${label}: RssAnon ${mib.toFixed(1)} MiB, ${threads} threads, ${allocatorHeaps(pid)} heaps besides the main one; ` +
      `${counts.thumb} thumbnail, ${counts.media} media, ${counts.listing} listing, ${counts.rating} rating requests, ` +
      `${counts.churn} churn rounds, ${counts.errors} errors (≈ minute ${(counts.thumb / paceThumbsPerMinute).toFixed(0)} ` +
      `at the page's pace); load ${load()}`);
    return mib;
  };
  const last = Math.max(...checkpoints);
  for (let minute = 1; minute <= last; minute++) {
    await sleep(Math.max(0, minute * 60000 - (performance.now() - started)));
    const label = `minute ${String(minute).padStart(2)}`;
    if (checkpoints.includes(minute)) figures.push([minute, line(`${label} (checkpoint)`)]);
    else line(label);
  }
  stopping.now = true;
  await Promise.race([Promise.all(clients), sleep(30000)]);

  console.log(`after ${minutes().toFixed(1)} minutes: ${counts.missing} answers 404 for photos the churn deleted, ` +
    `${counts.errors} errors${firstErrors.length ? ` (first: ${firstErrors.join('; ')})` : ''}`);
  for (const [minute, mib] of figures) console.log(`checkpoint at minute ${minute}: RssAnon ${mib.toFixed(1)} MiB`);
  if (figures.length >= 3) {
    const [from, base] = figures[1];
    const worst = Math.max(...figures.slice(2).map(([, mib]) => Math.abs(mib - base) / base));
    const [[before, a], [end, b]] = figures.slice(-2);
    console.log(`from minute ${from} on: within ${(worst * 100).toFixed(1)}% (target: within 2%) ${worst <= 0.02 ? 'met' : 'MISSED'}; ` +
      `${((b - a) / (end - before)).toFixed(2)} MiB a minute between the last two checkpoints`);
  } else {
    console.log('the target needs three checkpoints');
  }
} finally {
  stopping.now = true;
  for (const proc of busyProcs) proc.kill('SIGKILL');
  await browser?.close().catch(() => {});
  await torvel.stop();
}
