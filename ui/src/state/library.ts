// The library data the page keeps for now: the folder groups and item arrays of the last grid
// answer, the timeline, and thumbnail versions. The filter, the layout and the viewer come with
// the grid screens; these loads already follow the rule that only the newest answer counts.

import { signal } from '@preact/signals';
import { convertFileSrc, invoke } from '../bridge';
import { decodeGridReply, type GridData } from '../logic/grid';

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
export const timeline = signal<TimelineMonth[]>([]);
export const libraryFilter = signal<Record<string, unknown>>({});
// Version of each id's thumbnail address; a bump makes the tile load the picture again.
export const thumbVersions = signal<ReadonlyMap<number, number>>(new Map());
export const failedThumbIds = new Set<number>();
let allThumbsVersion = 0;
let gridGeneration = 0;
let timelineGeneration = 0;

// Resolves with the load's figures, or null when a newer load superseded this one.
export async function reloadLibrary(): Promise<GridLoad | null> {
  const generation = ++gridGeneration;
  const started = performance.now();
  const bytes = await invoke<ArrayBuffer>('grid', { filter: libraryFilter.peek() });
  if (generation !== gridGeneration) return null;
  const fetched = performance.now();
  const data = decodeGridReply(bytes);
  grid.value = data;
  return { n: data.ids.length, fetchMs: fetched - started, layoutMs: performance.now() - fetched };
}

export async function reloadTimeline(): Promise<void> {
  const generation = ++timelineGeneration;
  const months = await invoke<TimelineMonth[]>('timeline', { filter: libraryFilter.peek() });
  if (generation === timelineGeneration) timeline.value = months;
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

export function thumbAddress(id: number, versions: ReadonlyMap<number, number>): string {
  const v = versions.get(id) ?? allThumbsVersion;
  const base = convertFileSrc(String(id), 'thumb');
  return v > 0 ? `${base}?v=${v}` : base;
}

export function previewAddress(id: number): string {
  return convertFileSrc(`p${id}`, 'thumb');
}
