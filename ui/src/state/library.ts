// The library data the page keeps: the filter the toolbar edits, the folder groups and item
// arrays of the last grid answer, the timeline, the reveal of one item, and thumbnail addresses
// with their versions. The page never sorts or filters itself; it keeps the newest answer, and
// a generation counter per request kind drops every older one.

import { signal } from '@preact/signals';
import { convertFileSrc, invoke } from '../bridge';
import { emptyFilter, gridFilterArg, timelineFilterArg, type LibraryFilter } from '../logic/filter';
import { decodeGridReply, flagEdited, type GridData } from '../logic/grid';
import { blockAt, captureReloadAnchor, clampOffset, indexOfId, rowBlockOfItem } from '../logic/layout';
import { invalidateLabels } from './captions';
import { countsText, statusMessage } from './page';
import { selectionState, setSelectionState } from './selection';
import { computeLayout, layout, scrollEventCount, scrollOffset, setScrollOffset, viewport } from './view';

export interface TimelineMonth {
  year: number;
  month: number;
  photos: number;
  videos: number;
}

export interface GridLoad {
  n: number;
  fetchMs: number;
  layoutMs: number;
}

export const grid = signal<GridData | null>(null);
// Bumped when flags or aspects change in place between answers (stars, ratings, rotations).
export const flagsTick = signal(0);
export const timeline = signal<TimelineMonth[]>([]);
export const libraryFilter = signal<LibraryFilter>(emptyFilter());
export const revealTarget = signal<number | null>(null);
export const viewerIndex = signal(-1);
export const editedIds = new Set<number>();
// Ids edited in the viewer since it opened; their thumbnails are re-versioned when it closes.
export const viewerEditedIds = new Set<number>();
export const thumbVersions = signal<ReadonlyMap<number, number>>(new Map());
export const failedThumbIds = new Set<number>();
let allThumbsVersion = 0;
let gridGeneration = 0;
// The grid generation current when flags last changed in place. A grid answer of that generation
// was asked for before the change was stored and may hold the old values, so one more follows it.
let flagsChangedIn = 0;
let timelineGeneration = 0;
export let reloadPending = false;
export let navigationGeneration = 0;
let filterTimer: number | undefined;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export const gridGenerationNow = () => gridGeneration;

// Flags or aspects were changed in place after their command answered.
export function flagsChanged(): void {
  flagsChangedIn = gridGeneration;
  flagsTick.value += 1;
}

export function clearReloadPending(): boolean {
  const was = reloadPending;
  reloadPending = false;
  return was;
}

export function endReveal(): void {
  if (revealTarget.peek() !== null) {
    navigationGeneration += 1;
    revealTarget.value = null;
  }
}

export function newNavigation(): number {
  return ++navigationGeneration;
}

interface ReloadOptions {
  force?: boolean;
  keepViewerOn?: number | null;
  include?: number | null;
}

// Resolves with the load's figures, or null when the answer was dropped; rejects when the
// command fails.
export async function reloadLibrary({ force = false, keepViewerOn = null, include = null }: ReloadOptions = {}): Promise<GridLoad | null> {
  const generation = ++gridGeneration;
  const scrolls = scrollEventCount.peek();
  if (viewerIndex.peek() >= 0 && !force) {
    reloadPending = true;
    return null;
  }
  const before = grid.peek();
  const sel = selectionState.peek();
  const anchorId = before && sel.anchor >= 0 && sel.anchor < before.ids.length ? before.ids[sel.anchor] : null;
  const cursorId = before && sel.cursor >= 0 && sel.cursor < before.ids.length ? before.ids[sel.cursor] : null;
  const reloadAnchor = before && before.ids.length > 0 && viewerIndex.peek() < 0
    ? captureReloadAnchor(layout.peek(), before.ids, scrollOffset.peek())
    : null;

  const started = performance.now();
  const arg = gridFilterArg(libraryFilter.peek(), include ?? revealTarget.peek());
  const bytes = await invoke<ArrayBuffer>('grid', { filter: arg });
  if (generation !== gridGeneration) return null;
  if (viewerIndex.peek() >= 0 && !force) {
    reloadPending = true;
    return null;
  }
  const fetched = performance.now();
  const data = decodeGridReply(bytes);

  // One pass over the list, holding no set of every id: a million of them would cost the first
  // screen more than its layout does.
  editedIds.clear();
  const listed = new Set<number>();
  for (let i = 0; i < data.ids.length; i++) {
    const id = data.ids[i];
    if (sel.selection.has(id)) listed.add(id);
    if (flagEdited(data.flags[i])) editedIds.add(id);
  }
  const kept = new Set([...sel.selection].filter((id) => listed.has(id)));
  invalidateLabels();
  grid.value = data;
  setSelectionState({ ...selectionState.peek(), selection: kept });

  if (force && viewerIndex.peek() >= 0) viewerIndex.value = keepViewerOn === null ? -1 : indexOfId(data.ids, keepViewerOn);
  const laid = performance.now();
  computeLayout();
  const layoutMs = performance.now() - laid;

  if (!force && reloadAnchor) {
    const at = indexOfId(data.ids, reloadAnchor.id);
    if (at >= 0) {
      void nextFrame().then(() => {
        if (generation !== gridGeneration || scrolls !== scrollEventCount.peek()) return;
        const now = layout.peek();
        const block = blockAt(now.blocks, rowBlockOfItem(now.blocks, at));
        if (block) setScrollOffset(clampOffset(block.y + reloadAnchor.delta, now, viewport.peek().height));
      });
    }
  }
  if (!force) {
    const s = selectionState.peek();
    setSelectionState({
      ...s,
      anchor: anchorId === null ? -1 : indexOfId(data.ids, anchorId),
      cursor: cursorId === null ? -1 : indexOfId(data.ids, cursorId),
    });
  }
  countsText.value = { key: 'page.status.counts', params: { photos: data.ids.length, folders: data.groups.length } };
  // After the frame that puts the anchor back, so that the next load keeps the same place.
  if (flagsChangedIn === generation) void nextFrame().then(() => reloadLibrary().catch(() => {}));
  return { n: data.ids.length, fetchMs: fetched - started, layoutMs };
}

export async function reloadTimeline(): Promise<{ count: number; fetchMs: number }> {
  const generation = ++timelineGeneration;
  const started = performance.now();
  const months = await invoke<TimelineMonth[]>('timeline', { filter: timelineFilterArg(libraryFilter.peek()) });
  if (generation === timelineGeneration) timeline.value = months;
  return { count: months.length, fetchMs: performance.now() - started };
}

export function cancelFilterTimer(): void {
  if (filterTimer !== undefined) window.clearTimeout(filterTimer);
  filterTimer = undefined;
}

export function applyFilter(delayMs = 0, withTimeline = true): void {
  endRevealAlways();
  cancelFilterTimer();
  gridGeneration += 1;
  if (withTimeline) timelineGeneration += 1;
  filterTimer = window.setTimeout(() => {
    filterTimer = undefined;
    if (viewerIndex.peek() < 0) setScrollOffset(0);
    // A filter change reports nothing; the previous list stays.
    reloadLibrary().catch(() => {});
    if (withTimeline) reloadTimeline().catch(() => {});
  }, delayMs);
}

function endRevealAlways(): void {
  navigationGeneration += 1;
  revealTarget.value = null;
}

export function setFilter(next: LibraryFilter): void {
  libraryFilter.value = next;
}

export function clearFilters(): void {
  libraryFilter.value = emptyFilter();
  applyFilter();
}

// Lists one item whatever the filter, selects it alone and scrolls it near the top.
export async function revealMedia(id: number): Promise<void> {
  const generation = newNavigation();
  revealTarget.value = id;
  cancelFilterTimer();
  libraryFilter.value = emptyFilter();
  setSelectionState({ selection: new Set(), anchor: -1, cursor: -1 });
  try {
    await Promise.all([reloadLibrary({ force: true, include: id }), reloadTimeline()]);
    if (generation !== navigationGeneration || revealTarget.peek() !== id) return;
    const data = grid.peek();
    const at = data ? indexOfId(data.ids, id) : -1;
    if (!data || at < 0) {
      statusMessage.value = { key: 'page.msg.openSelected' };
      return;
    }
    setSelectionState({ selection: new Set([id]), anchor: at, cursor: at });
    const now = layout.peek();
    const block = blockAt(now.blocks, rowBlockOfItem(now.blocks, at));
    if (block) setScrollOffset(Math.max(0, block.y - 36));
    statusMessage.value = '';
  } catch {
    statusMessage.value = { key: 'page.msg.noRefresh' };
  }
}

export function bumpThumbVersions(ids: Iterable<number>): void {
  const next = new Map(thumbVersions.peek());
  for (const id of ids) {
    next.set(id, (next.get(id) ?? allThumbsVersion) + 1);
    failedThumbIds.delete(id);
  }
  thumbVersions.value = next;
}

export function bumpAllThumbVersions(): void {
  allThumbsVersion += 1;
  const next = new Map<number, number>();
  for (const [id, v] of thumbVersions.peek()) next.set(id, Math.max(v, allThumbsVersion) + 1);
  failedThumbIds.clear();
  thumbVersions.value = next;
}

function versioned(path: string, id: number, versions: ReadonlyMap<number, number>): string {
  const v = versions.get(id) ?? allThumbsVersion;
  const base = convertFileSrc(path, 'thumb');
  return v > 0 ? `${base}?v=${v}` : base;
}

export function thumbAddress(id: number, versions: ReadonlyMap<number, number>): string {
  return versioned(editedIds.has(id) ? `e${id}` : String(id), id, versions);
}

export function spriteAddress(id: number, versions: ReadonlyMap<number, number>): string {
  return versioned(`s${id}`, id, versions);
}

export function previewAddress(id: number): string {
  return convertFileSrc(`p${id}`, 'thumb');
}
