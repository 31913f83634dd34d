// The grid's view state: the layout mode and cell size, the measured viewport, the layout of the
// whole list and the mounted window of blocks derived from them and the scroll offset, the
// thumbnail priority hint, the interaction hint and the scroll anchors kept across resizes and
// reloads. The layout follows every grid answer through the library's notices.

import { computed, effect, signal } from '@preact/signals';
import { invoke } from '../bridge';
import {
  blockAt,
  blockAtOffset,
  captureReloadAnchor,
  captureScrollAnchor,
  clampOffset,
  emptyLayout,
  HEADER,
  indexOfId,
  layoutGrid,
  layoutJustified,
  layoutParams,
  MAX_CELL,
  MIN_CELL,
  priorityIds,
  restoreScrollAnchor,
  rowBlockOfItem,
  windowRange,
  type Layout,
  type LayoutParams,
} from '../logic/layout';
import { endReveal, gridGenerationNow, grid, onGridArrived, onGridRequested, viewerIndex } from './library';
import { nextFrame } from './host';
import { interactiveThrottle, options } from './page';
import { scrollEventCount, scrollOffset, setScrollOffset } from './scroll';

export const layoutMode = signal<'grid' | 'justified'>('grid');
export const baseCellSize = signal(160);
export const viewport = signal({ width: 1200, height: 800 });
export const layout = signal<Layout>(emptyLayout);
export const params = signal<LayoutParams>(layoutParams(1200, false, 160));
let folderHeaderOffsets: number[] = [];
let interactionCount = 0;

export function computeLayout(): number {
  const started = performance.now();
  const data = grid.peek();
  const p = layoutParams(viewport.peek().width, options.peek().ui.thumbnail_label !== 'none', baseCellSize.peek());
  const counts = data?.groups.map((g) => g.count) ?? [];
  const next = !data ? emptyLayout : layoutMode.peek() === 'grid' ? layoutGrid(counts, p) : layoutJustified(data.aspects, counts, p);
  const { kind, y } = next.blocks;
  const headers: number[] = [];
  for (let k = 0; k < next.blocks.length; k++) if (kind[k] === HEADER) headers.push(y[k]);
  folderHeaderOffsets = headers;
  params.value = p;
  layout.value = next;
  return performance.now() - started;
}

// The same tuple while the range stays, so that scrolling inside it re-renders nothing.
let lastRange: [number, number] = [0, 0];
export const mountedRange = computed<[number, number]>(() => {
  const next = windowRange(layout.value.blocks, scrollOffset.value, viewport.value.height);
  if (next[0] !== lastRange[0] || next[1] !== lastRange[1]) lastRange = next;
  return lastRange;
});

export const currentFolder = computed(() => {
  const blocks = layout.value.blocks;
  const k = blockAtOffset(blocks, scrollOffset.value + 1);
  return k < blocks.length ? blocks.folder[k] : -1;
});

// A reload keeps the item at the top of the screen where it was, unless the user scrolls before
// the new layout is drawn. The anchor is taken when the request leaves, from the list shown then.
let reloadAnchor: { generation: number; scrolls: number; anchor: ReturnType<typeof captureReloadAnchor> } | null = null;

onGridRequested(({ generation }) => {
  const before = grid.peek();
  const anchor = before && before.ids.length > 0 && viewerIndex.peek() < 0 ? captureReloadAnchor(layout.peek(), before.ids, scrollOffset.peek()) : null;
  reloadAnchor = { generation, scrolls: scrollEventCount.peek(), anchor };
});

onGridArrived(({ generation, force, data }) => {
  computeLayout();
  const taken = reloadAnchor?.generation === generation ? reloadAnchor : null;
  if (force || !taken?.anchor) return;
  const { scrolls, anchor } = taken;
  const at = indexOfId(data.ids, anchor.id);
  if (at < 0) return;
  void nextFrame().then(() => {
    if (generation !== gridGenerationNow() || scrolls !== scrollEventCount.peek()) return;
    const now = layout.peek();
    const block = blockAt(now.blocks, rowBlockOfItem(now.blocks, at));
    if (block) setScrollOffset(clampOffset(block.y + anchor.delta, now, viewport.peek().height));
  });
});

export function toggleLayoutMode(): void {
  layoutMode.value = layoutMode.peek() === 'grid' ? 'justified' : 'grid';
  computeLayout();
}

export function setLayoutMode(mode: 'grid' | 'justified'): void {
  layoutMode.value = mode;
  computeLayout();
}

export function setBaseCellSize(size: number): void {
  baseCellSize.value = Math.min(MAX_CELL, Math.max(MIN_CELL, size));
  computeLayout();
}

// A step of the cell size, in the grid layout only.
export function stepCellSize(delta: number): void {
  if (layoutMode.peek() === 'grid') setBaseCellSize(baseCellSize.peek() + delta);
}

// The grid layout at one of the fixed sizes.
export function setFixedCellSize(size: number): void {
  layoutMode.value = 'grid';
  setBaseCellSize(size);
}

let lastInteraction = Number.NEGATIVE_INFINITY;
let throttleTimer: number | undefined;

export function notifyInteraction(): void {
  const now = Date.now();
  if (now - lastInteraction < 100) return;
  lastInteraction = now;
  invoke('notify_library_interaction').catch(() => {});
}

export function countInteraction(): void {
  interactionCount += 1;
  notifyInteraction();
}

// Wheel and pointer-down anywhere in the page: the interaction hint, and the interactive
// throttle while the configuration asks for it (on at the first event, off 700 ms after the last).
export function listenForInteraction(): () => void {
  const handler = () => {
    countInteraction();
    if (!interactiveThrottle.peek()) return;
    if (throttleTimer === undefined) invoke('set_interactive_throttle', { active: true }).catch(() => {});
    else window.clearTimeout(throttleTimer);
    throttleTimer = window.setTimeout(() => {
      throttleTimer = undefined;
      invoke('set_interactive_throttle', { active: false }).catch(() => {});
    }, 700);
  };
  const opts = { capture: true, passive: true };
  window.addEventListener('wheel', handler, opts);
  window.addEventListener('pointerdown', handler, opts);
  return () => {
    window.removeEventListener('wheel', handler, opts);
    window.removeEventListener('pointerdown', handler, opts);
    if (throttleTimer !== undefined) window.clearTimeout(throttleTimer);
    throttleTimer = undefined;
  };
}

export function scrollToFolder(k: number): void {
  endReveal();
  countInteraction();
  setScrollOffset(folderHeaderOffsets[k] ?? 0);
}

// The ids of the window, visible rows first, 100 ms after the window last changed.
export function startPriorityHints(): () => void {
  let timer: number | undefined;
  const stop = effect(() => {
    const range = mountedRange.value;
    const offset = scrollOffset.value;
    const height = viewport.value.height;
    const blocks = layout.value.blocks;
    if (timer !== undefined) window.clearTimeout(timer);
    timer = window.setTimeout(() => {
      timer = undefined;
      const ids = grid.peek()?.ids ?? new Uint32Array();
      invoke('prioritize', { ids: priorityIds(blocks, range, ids, offset, height) }).catch(() => {});
    }, 100);
  });
  return () => {
    stop();
    if (timer !== undefined) window.clearTimeout(timer);
  };
}

let resizeNumber = 0;

// A new scroller size keeps the block at the top where it was.
export function resizeViewport(width: number, height: number): void {
  const size = viewport.peek();
  if (size.width === width && size.height === height) return;
  const data = grid.peek();
  const anchor = data && data.ids.length > 0 ? captureScrollAnchor(layout.peek(), data.ids, scrollOffset.peek(), data.groups) : null;
  const interactions = interactionCount;
  const generation = gridGenerationNow();
  const number = ++resizeNumber;
  viewport.value = { width, height };
  computeLayout();
  requestAnimationFrame(() => {
    if (number !== resizeNumber || interactions !== interactionCount || generation !== gridGenerationNow()) return;
    const now = grid.peek();
    if (!anchor || !now) return;
    const offset = restoreScrollAnchor(layout.peek(), now.ids, anchor, height, now.groups);
    if (offset !== null) setScrollOffset(offset);
  });
}
