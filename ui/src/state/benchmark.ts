// Benchmark mode: after the first grid load the page lays the list out in both layout modes and
// scrolls each at two steady speeds, timing every frame and counting the images still unloaded
// on screen, then hands the figures to the program's `report` command.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { scrollRunFigures } from '../logic/benchmark';
import type { GridLoad } from './library';
import { mounted } from './page';
import { scrollerElement, setScrollOffset } from './scroll';
import { layout, setLayoutMode } from './view';

const modes = ['grid', 'justified'] as const;
const speeds = [1500, 6000];
const settleMs = 500;
const runMs = 8000;

// Set when a run has reported; the status bar then says the measurement is complete.
export const benchmarkDone = signal(false);

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));

// One timed scroll from the top at `speed` px per second.
async function scrollRun(scroller: HTMLElement, speed: number) {
  setScrollOffset(0);
  await wait(settleMs);
  const times: number[] = [];
  let images = 0;
  let notLoaded = 0;
  const start = performance.now();
  let previous = start;
  for (;;) {
    const now = await frame();
    const elapsed = now - start;
    if (elapsed > runMs) break;
    times.push(now - previous);
    previous = now;
    setScrollOffset((elapsed / 1000) * speed);
    const height = scroller.clientHeight;
    for (const img of scroller.querySelectorAll('img')) {
      const box = img.getBoundingClientRect();
      if (box.bottom < 0 || box.top > height) continue;
      images += 1;
      if (!img.complete || img.naturalWidth === 0) notLoaded += 1;
    }
  }
  return scrollRunFigures(times, images, notLoaded);
}

export async function runBenchmark(load: GridLoad): Promise<void> {
  const scroller = scrollerElement();
  if (!scroller || !mounted.peek()) return;
  const report: Record<string, unknown> = { ...load, viewW: scroller.clientWidth, viewH: scroller.clientHeight };
  for (const mode of modes) {
    const started = performance.now();
    setLayoutMode(mode);
    const laidOut = layout.peek();
    report[mode] = { layoutMs: (performance.now() - started).toFixed(1), blocks: laidOut.blocks.length, totalHeight: Math.round(laidOut.totalHeight) };
    for (const speed of speeds) report[`${mode}_speed${speed}`] = await scrollRun(scroller, speed);
  }
  setLayoutMode('grid');
  await invoke('report', { text: JSON.stringify(report) }).catch(() => {});
  benchmarkDone.value = true;
}
