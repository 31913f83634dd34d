// The program's size and the page's time to startup_ready in chromium against
// `torvel --dev-http`, on a fresh library each run. Run by hand:
//   cmake --build build --target bench_ui_boot
// or TORVEL_BIN=build/app/entry/torvel TORVEL_UI_DIST=build/app/ui_assets/dist node bench/ui-boot/ui_boot.mjs [RUNS]
// The time is the page's own clock from the start of navigation to the answer of startup_ready:
// loading the embedded files, the subscriptions, options, the first library load and the frame.

import { stat } from 'node:fs/promises';
import path from 'node:path';
import { launch, openOn, startTorvel } from '../../ui/tests/backend/backend.mjs';

const runs = Number(process.argv[2] ?? 10);
const { size } = await stat(process.env.TORVEL_BIN);
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB (${bytes} bytes)`;
console.log(`torvel: ${mib(size)}`);
// The compressed interface files inside it, packed beside the built ones.
const blob = await stat(path.join(process.env.TORVEL_UI_DIST, '..', 'ui_assets_blob.bin')).catch(() => null);
if (blob) console.log(`of which the embedded interface files: ${mib(blob.size)}`);

const browser = await launch();
const times = [];
try {
  for (let i = 0; i < runs; i++) {
    const torvel = await startTorvel();
    try {
      const { context, calls } = await openOn(browser, torvel);
      times.push((await calls()).find((c) => c.cmd === 'startup_ready').answeredAt);
      await context.close();
    } finally {
      await torvel.stop();
    }
  }
} finally {
  await browser.close();
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(0);
console.log(`startup_ready after navigation start: median ${at(0.5)} ms, min ${at(0)} ms, max ${at(1)} ms over ${runs} runs`);
