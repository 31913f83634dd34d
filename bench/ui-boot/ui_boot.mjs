// The program's size, the page's time to startup_ready in chromium against `torvel --dev-http`,
// and the desktop window's start: from the launch of `torvel` on a catalogued library to the
// splash's first painted frame and to the main window's first painted frame whose tiles on
// screen all have their pictures. Run by hand:
//   cmake --build build --target bench_ui_boot
// or TORVEL_BIN=build/app/entry/torvel TORVEL_UI_DIST=build/app/ui_assets/dist node bench/ui-boot/ui_boot.mjs [RUNS [WINDOW_RUNS]]
// RUNS (default 10) times the chromium boot on a fresh library each run: the page's own clock
// from the start of navigation to the answer of startup_ready (loading the embedded files, the
// subscriptions, options, the first library load and the frame).
// WINDOW_RUNS (default 5) launches the window in an Xvfb server of the bench's own (WebKitGTK with
// the test switches for a container: no sandbox, no compositing), on one library of PHOTOS
// (default 300) photos that the bench catalogues once beforehand. The page script boot_page.js
// reports each moment with the wall clock; the program's own "[startup] " trace lines
// (TORVEL_STARTUP_TRACE) place the steps before the page. Each step is printed as the median
// over the runs of its time since the launch, beside the machine's load.
// Beside them, the processor time the program and WebKit's processes have used by the first tiles.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { catalogued, eventually, launch, openOn, startTorvel } from '../../ui/tests/backend/backend.mjs';
import { ffmpeg } from '../../ui/tests/backend/generated.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 10);
const windowRuns = Number(process.argv[3] ?? 5);
const photos = Number(process.env.PHOTOS ?? 300);
const bound = 120000; // for a stuck program, not a timing under test
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const machine = () => `${os.availableParallelism()} processors, load ${load()}`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};
const figure = (values) =>
  values.length === 0
    ? 'no runs'
    : `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms over ${values.length} runs`;

const { size } = await stat(process.env.TORVEL_BIN);
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB (${bytes} bytes)`;
console.log(`torvel: ${mib(size)}`);
// The compressed interface files inside it, packed beside the built ones.
const blob = await stat(path.join(process.env.TORVEL_UI_DIST, '..', 'ui_assets_blob.bin')).catch(() => null);
if (blob) console.log(`of which the embedded interface files: ${mib(blob.size)}`);
console.log(`machine: ${machine()}`);

// The chromium boot. The call log of the page tests counts calls rather than timing them, so the
// answer's moment is the browser's own resource timing of the startup_ready request.
if (runs > 0) {
  const browser = await launch();
  const times = [];
  try {
    for (let i = 0; i < runs; i++) {
      const torvel = await startTorvel();
      try {
        const { context, page } = await openOn(browser, torvel);
        const answered = await page.evaluate(
          () => performance.getEntriesByType('resource').find((e) => /\/ipc\/startup_ready\b/.test(e.name))?.responseEnd,
        );
        if (answered !== undefined) times.push(answered);
        await context.close();
      } finally {
        await torvel.stop();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`chromium, startup_ready after navigation start: ${figure(times)} (${machine()})`);
}

if (windowRuns > 0) await windowStart();

// A library of `photos` photos in three folders, catalogued with every thumbnail, its setup done.
async function cataloguedLibrary() {
  const torvel = await startTorvel({ base: await mkdtemp(path.join(os.tmpdir(), 'torvel-boot-bench-')) });
  try {
    const folders = ['2023 trip', '2024 garden', '2025 family'];
    for (const [n, folder] of folders.entries()) {
      const count = Math.floor(photos / folders.length) + (n < photos % folders.length ? 1 : 0);
      const dir = path.join(torvel.photos, folder);
      await mkdir(dir, { recursive: true });
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=640x480:rate=1`, '-frames:v', String(count), '-q:v', '4', path.join(dir, 'p_%04d.jpg')]);
    }
    await torvel.ipc('add_folder', { path: torvel.photos });
    await catalogued(torvel, photos);
    return torvel.base;
  } finally {
    // Kept: the library and its photos stay for the window runs.
    await torvel.stop();
  }
}

// An X server of the bench's own; resolves with its display and a way to end it.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display, stop: () => xvfb.kill('SIGTERM') };
}

// One launch of the window: the moments of its "[startup] " and page lines, in ms since the launch.
async function oneLaunch(display, base) {
  const moments = {};
  const note = (name, at) => {
    if (!(name in moments)) moments[name] = at - launched;
  };
  const launched = performance.timeOrigin + performance.now();
  const proc = spawn(process.env.TORVEL_BIN, [], {
    env: {
      ...process.env,
      DISPLAY: display,
      LUMORA_LIB_DIR: path.join(base, 'library'),
      TORVEL_TEST_PAGE_SCRIPT: path.join(here, 'boot_page.js'),
      TORVEL_STARTUP_TRACE: '1',
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const read = (stream) => {
    let rest = '';
    stream.on('data', (d) => {
      const lines = (rest + d).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const page = line.indexOf('torvel-boot ');
        if (page >= 0) {
          const m = JSON.parse(line.slice(page + 12));
          note(`${m.page === '/splash.html' ? 'splash' : 'main'} ${m.what}`, m.at);
          if (m.count !== undefined) moments.tileCount = m.count;
          if (m.late !== undefined) moments[`${m.page} timer late`] = m.late;
          if (m.viewport !== undefined) moments.hidden = `${m.viewport.join('x')} with ${m.tiles} tiles`;
        }
        const trace = line.match(/^\[startup\] trace (\d+(?:\.\d+)?) (.+)$/);
        if (trace) note(trace[2], Number(trace[1]));
      }
    });
  };
  read(proc.stdout);
  read(proc.stderr);
  try {
    await eventually(() => ('main tiles' in moments ? true : undefined), bound);
    moments.cpu = processorTimes(proc.pid);
  } finally {
    // The orderly shutdown, as the desktop asks; the process group goes after it either way.
    proc.kill('SIGTERM');
    const ended = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 60000))]);
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {}
    if (!ended) await exited;
  }
  return moments;
}

// The processor time each program of the launch's process group (the program and WebKit's
// processes) has used so far, whole process and main thread, in ms by command name. Unlike the
// moments it grows little with the load of a shared machine, so two builds compare by it too.
function processorTimes(group) {
  const ms = 1000 / 100; // the kernel's clock ticks (USER_HZ)
  const used = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { group: Number(fields[2]), ms: (Number(fields[11]) + Number(fields[12])) * ms };
  };
  const times = {};
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const whole = used(stat);
      if (whole.group !== group) continue;
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const main = used(readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8'));
      const sum = (times[name] ??= { total: 0, main: 0 });
      sum.total += whole.ms;
      sum.main += main.ms;
    } catch {
      // gone meanwhile
    }
  }
  return times;
}

async function windowStart() {
  const base = await cataloguedLibrary();
  const xvfb = await startXvfb();
  const all = [];
  const loads = [];
  try {
    for (let i = 0; i < windowRuns; i++) {
      loads.push(load());
      all.push(await oneLaunch(xvfb.display, base));
    }
  } finally {
    xvfb.stop();
    await rm(base, { recursive: true, force: true });
  }
  // Every moment seen, in the order of its median.
  const names = [...new Set(all.flatMap((m) => Object.keys(m)))].filter((n) => n !== 'tileCount' && n !== 'hidden' && n !== 'cpu' && !n.endsWith('timer late'));
  const rows = names
    .map((name) => ({ name, values: all.map((m) => m[name]).filter((v) => v !== undefined) }))
    .sort((a, b) => median(a.values) - median(b.values));
  console.log(`window start on ${photos} catalogued photos (${all.map((m) => m.tileCount).join(', ')} tiles on the first screen); load per run: ${loads.join(' | ')}`);
  console.log(`  the hidden main page at startup_ready: ${all.map((m) => m.hidden).join(', ')}`);
  console.log(`  a 35 ms timer after parsing came later by: main ${all.map((m) => m['/index.html timer late']?.toFixed(0)).join(', ')} ms; splash ${all.map((m) => m['/splash.html timer late']?.toFixed(0)).join(', ')} ms`);
  for (const { name, values } of rows) console.log(`  ${name.padEnd(34)} ${figure(values)}`);
  const programs = [...new Set(all.flatMap((m) => Object.keys(m.cpu ?? {})))];
  console.log('  processor time until the first tiles, whole process / main thread (medians):');
  for (const name of programs) {
    const of = (part) => median(all.map((m) => m.cpu?.[name]?.[part]).filter((v) => v !== undefined)).toFixed(0);
    console.log(`    ${name.padEnd(18)} ${of('total')} ms / ${of('main')} ms`);
  }
  const pick = (name) => all.map((m) => m[name]).filter((v) => v !== undefined);
  console.log(`window, launch to the splash window's first frame (its background colour): ${figure(pick('window splash drawn'))}`);
  console.log(`window, launch to splash painted: ${figure(pick('splash painted'))} (target 500 ms)`);
  console.log(`window, launch to first screen of tiles: ${figure(pick('main tiles'))} (target 2000 ms) (${machine()})`);
}
