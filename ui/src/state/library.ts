// The library data the page keeps: the filter the toolbar edits, the folder groups and item
// arrays of the last grid answer, the timeline, the reveal of one item, the viewer's place in the
// list (which holds reloads back while it is open), and thumbnail addresses with their versions.
// The page never sorts or filters itself; it keeps the newest answer, and a generation counter
// per request kind drops every older one.
//
// A grid load raises two notices: "requested" when the request leaves (for what a room must note
// before the list changes under it) and "arrived" once the answer is the current grid. The rooms
// above (selection, captions, layout) subscribe to them; this room knows none of them.

import { batch, computed, signal } from '@preact/signals';
import { convertFileSrc, invoke } from '../bridge';
import { i18n } from '../i18n/store';
import { createCoalescer, type Coalescer } from '../logic/coalesce';
import { emptyFilter, gridFilterArg, timelineFilterArg, type LibraryFilter } from '../logic/filter';
import { decodeGridReply, flagEdited, type GridData } from '../logic/grid';
import { indexOfId } from '../logic/layout';
import { nextFrame } from './host';
import { statusMessage, type Text } from './page';
import { setScrollOffset } from './scroll';

export interface TimelineMonth {
  year: number;
  month: number;
  photos: number;
  videos: number;
}

export interface GridLoad {
  n: number;
  fetchMs: number;
  // The time the arrival's subscribers took: the layout, for the most part.
  layoutMs: number;
}

// What a grid load tells its subscribers. `before` is the grid that was current when the load was
// requested (and still is when it arrives: a load that another answer overtook is dropped).
export interface GridRequest {
  generation: number;
  force: boolean;
}

export interface GridArrival extends GridRequest {
  data: GridData;
  before: GridData | null;
}

export const grid = signal<GridData | null>(null);
// Bumped when flags or aspects change in place between answers (stars, ratings, rotations).
export const flagsTick = signal(0);
export const timeline = signal<TimelineMonth[]>([]);
export const libraryFilter = signal<LibraryFilter>(emptyFilter());
export const revealTarget = signal<number | null>(null);
export const viewerIndex = signal(-1);
export const thumbVersions = signal<ReadonlyMap<number, number>>(new Map());

// The counts part of the status bar reads "loading" in the default language until the first
// grid answer, whatever language the options choose.
const loadingText = i18n.translate('page.loading');
export const countsText = computed<Text>(() => {
  const data = grid.value;
  return data ? { key: 'page.status.counts', params: { photos: data.ids.length, folders: data.groups.length } } : loadingText;
});

const editedIds = new Set<number>();
// Bumped when ids leave the edited set between grid answers (a reset of edits).
export const editedTick = signal(0);
// Ids whose thumbnail failed to load since their last version bump. The grid asks for them
// again after the next reload; the tray's preview and the viewer's filmstrip show their
// placeholder in their place until then.
export const failedThumbIds = signal<ReadonlySet<number>>(new Set());
let allThumbsVersion = 0;
let gridGeneration = 0;
// The grid generation current when flags last changed in place. A grid answer of that generation
// was asked for before the change was stored and may hold the old values, so one more follows it.
let flagsChangedIn = 0;
let timelineGeneration = 0;
let reloadPending = false;
let navigationGeneration = 0;
let filterTimer: number | undefined;

const requestListeners = new Set<(request: GridRequest) => void>();
const arrivalListeners = new Set<(arrival: GridArrival) => void>();

// Calls `listener` when a grid request leaves; returns the end of the subscription.
export function onGridRequested(listener: (request: GridRequest) => void): () => void {
  requestListeners.add(listener);
  return () => requestListeners.delete(listener);
}

// Calls `listener` inside the batch that makes an answer the current grid, so that no effect or
// render sees the new list before every subscriber has followed it.
export function onGridArrived(listener: (arrival: GridArrival) => void): () => void {
  arrivalListeners.add(listener);
  return () => arrivalListeners.delete(listener);
}

export const gridGenerationNow = () => gridGeneration;
export const navigationNow = () => navigationGeneration;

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
  if (viewerIndex.peek() >= 0 && !force) {
    reloadPending = true;
    return null;
  }
  const before = grid.peek();
  for (const listener of requestListeners) listener({ generation, force });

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
  editedIds.clear();
  for (let i = 0; i < data.ids.length; i++) if (flagEdited(data.flags[i])) editedIds.add(data.ids[i]);

  const applied = performance.now();
  batch(() => {
    grid.value = data;
    if (force && viewerIndex.peek() >= 0) viewerIndex.value = keepViewerOn === null ? -1 : indexOfId(data.ids, keepViewerOn);
    const arrival = { generation, force, data, before };
    for (const listener of arrivalListeners) listener(arrival);
  });
  const layoutMs = performance.now() - applied;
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

async function reloadNow(): Promise<void> {
  try {
    await Promise.all([reloadLibrary(), reloadTimeline()]);
    bumpThumbVersions([...failedThumbIds.peek()]);
  } catch {
    statusMessage.value = { key: 'page.msg.noRefresh' };
  }
}

let coalescer: Coalescer | null = null;

// The reload that change notices ask for, at most one per 500 ms.
export function coalescedReload(): void {
  coalescer ??= createCoalescer(reloadNow, 500, {
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
  });
  coalescer.request();
}

export function stopCoalescedReload(): void {
  coalescer?.cancel();
  coalescer = null;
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

// Starts a reveal of `id`: the filter is emptied and the next load lists the item whatever the
// filter would say; returns the navigation generation the reveal runs under.
export function startReveal(id: number): number {
  const generation = newNavigation();
  revealTarget.value = id;
  cancelFilterTimer();
  libraryFilter.value = emptyFilter();
  return generation;
}

// Whether the current grid lists `id` as an edited photo (or a reset has not cleared it since).
export const isEdited = (id: number) => editedIds.has(id);

// Edits removed after their command answered: the ids show their plain thumbnails from now on.
export function forgetEdits(ids: Iterable<number>): void {
  for (const id of ids) editedIds.delete(id);
  editedTick.value += 1;
}

export function bumpThumbVersions(ids: Iterable<number>): void {
  const next = new Map(thumbVersions.peek());
  const failed = new Set(failedThumbIds.peek());
  for (const id of ids) {
    next.set(id, (next.get(id) ?? allThumbsVersion) + 1);
    failed.delete(id);
  }
  batch(() => {
    thumbVersions.value = next;
    if (failed.size !== failedThumbIds.peek().size) failedThumbIds.value = failed;
  });
}

export function bumpAllThumbVersions(): void {
  allThumbsVersion += 1;
  const next = new Map<number, number>();
  for (const [id, v] of thumbVersions.peek()) next.set(id, Math.max(v, allThumbsVersion) + 1);
  batch(() => {
    if (failedThumbIds.peek().size > 0) failedThumbIds.value = new Set();
    thumbVersions.value = next;
  });
}

// A thumbnail that failed to load is asked for again with a new version after the next reload.
export function thumbFailed(id: number): void {
  const failed = failedThumbIds.peek();
  if (!failed.has(id)) failedThumbIds.value = new Set(failed).add(id);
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
