// Captions of the mounted tiles, fetched in batches after the window has been quiet for 100 ms
// and kept in a bounded cache, and the hover animation of a video tile over its sprite sheet.
// A load number stops every older loader run at its next step. Every grid answer empties the cache.

import { effect, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { i18n } from '../i18n/store';
import {
  CAPTION_BATCH,
  CAPTION_CACHE_MIN,
  chunks,
  evictOldest,
  frameInterval,
  sampleDuration,
  type CaptionMode,
  type CaptionRow,
} from '../logic/captions';
import { windowIds } from '../logic/layout';
import { grid, onGridArrived, spriteAddress, thumbVersions } from './library';
import { options } from './page';
import { layout, mountedRange } from './view';

const labelCache = new Map<number, CaptionRow | null>();
export const captionTick = signal(0);
const invalidationTick = signal(0);
let loadNumber = 0;

export function invalidateLabels(ids?: readonly number[]): void {
  loadNumber += 1;
  if (ids) for (const id of ids) labelCache.delete(id);
  else labelCache.clear();
  invalidationTick.value += 1;
  captionTick.value += 1;
}

onGridArrived(() => invalidateLabels());

// The cached caption row of `id`: undefined while unknown, null when it has none.
export const labelOf = (id: number) => labelCache.get(id);

export const captionMode = () => (options.value.ui.thumbnail_label ?? 'none') as CaptionMode;

async function loadCaptions(mode: CaptionMode, language: string, wanted: number[]): Promise<void> {
  const number = ++loadNumber;
  if (mode === 'none') return;
  const window = new Set(wanted);
  const limit = Math.max(CAPTION_CACHE_MIN, window.size);
  const missing = [...window].filter((id) => !labelCache.has(id));
  if (missing.length === 0) return;
  await new Promise((resolve) => setTimeout(resolve, 100));
  if (number !== loadNumber) return;
  for (const chunk of chunks(missing, CAPTION_BATCH)) {
    const args: Record<string, unknown> = mode === 'tags' ? { ids: chunk, includeTags: true, locale: language } : { ids: chunk };
    let rows: CaptionRow[];
    try {
      rows = await invoke<CaptionRow[]>('thumbnail_labels', args);
    } catch {
      return;
    }
    if (number !== loadNumber) return;
    for (const id of chunk) labelCache.set(id, null);
    for (const row of rows) labelCache.set(row.id, row);
    evictOldest(labelCache, limit, window);
    captionTick.value += 1;
  }
}

const sameIds = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((id, k) => id === b[k]);

// Runs the loader on every change of the mode, the language, an invalidation or the window's
// ids. A new layout or range that mounts the same ids is no change: restarting there would drop
// the batches in flight and wait out the quiet again. A new language empties the cache only
// where the captions are tag names in that language.
export function startCaptionLoader(): () => void {
  let language: string | null = null;
  let lastMode: CaptionMode | null = null;
  let lastTick = -1;
  let lastWanted: number[] = [];
  return effect(() => {
    const mode = captionMode();
    const lang = i18n.locale.value;
    const tick = invalidationTick.value;
    const range = mountedRange.value;
    const blocks = layout.value.blocks;
    const ids = grid.value?.ids;
    const wanted = ids ? windowIds(blocks, range, ids) : [];
    if (mode === lastMode && lang === language && tick === lastTick && sameIds(wanted, lastWanted)) return;
    if (language !== null && lang !== language && mode === 'tags' && lastMode === 'tags') labelCache.clear();
    language = lang;
    lastMode = mode;
    lastTick = tick;
    lastWanted = wanted;
    void loadCaptions(mode, lang, wanted);
  });
}

// The hover animation: 300 ms after the pointer enters a video's image, the sprite sheet plays
// its 16 frames at the pace of the sampled duration while the pointer stays.
export const hovered = signal<{ id: number; frame: number } | null>(null);
const spriteDurations = new Map<number, number>();
let hoverNumber = 0;
let startTimer: number | undefined;
let frameTimer: number | undefined;

export function stopHoverSprite(): void {
  hoverNumber += 1;
  if (startTimer !== undefined) window.clearTimeout(startTimer);
  if (frameTimer !== undefined) window.clearInterval(frameTimer);
  startTimer = frameTimer = undefined;
  if (hovered.peek() !== null) hovered.value = null;
}

async function spriteDuration(id: number): Promise<number> {
  const known = spriteDurations.get(id);
  if (known !== undefined) return known;
  const d = await invoke<{ sample_duration_ms?: number | null; duration_ms?: number | null }>('media_info', { id }).then(sampleDuration, () => 10000);
  spriteDurations.set(id, d);
  if (spriteDurations.size > 128) spriteDurations.delete(spriteDurations.keys().next().value!);
  return d;
}

export function startHoverSprite(id: number): void {
  stopHoverSprite();
  const number = ++hoverNumber;
  startTimer = window.setTimeout(async () => {
    startTimer = undefined;
    const d = await spriteDuration(id);
    if (number !== hoverNumber) return;
    const sprite = new Image();
    sprite.onload = () => {
      if (number !== hoverNumber) return;
      hovered.value = { id, frame: 0 };
      frameTimer = window.setInterval(() => {
        const h = hovered.peek();
        if (h) hovered.value = { id: h.id, frame: (h.frame + 1) % 16 };
      }, frameInterval(d));
    };
    sprite.src = spriteAddress(id, thumbVersions.peek());
  }, 300);
}

export function forgetSprites(ids: readonly number[]): void {
  stopHoverSprite();
  for (const id of ids) spriteDurations.delete(id);
}
