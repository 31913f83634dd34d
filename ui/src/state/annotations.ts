// The annotations the tray and the keys make on the selection: stars, ratings, rotations and
// tags. Each updates the listed flags after the command answers; the next grid answer replaces
// them with the stored values.

import { invoke } from '../bridge';
import { flagRating, flagRotation, starOf, withRating, withRotation } from '../logic/grid';
import { listValue } from '../logic/text';
import { invalidateLabels } from './captions';
import { applyFilter, flagsChanged, grid, libraryFilter } from './library';
import { options, statusMessage } from './page';
import { knownStar, selectionState, setKnownStars } from './selection';
import { computeLayout } from './view';

function sidecarMessage(failed: string[]): boolean {
  if (failed.length === 0) return false;
  statusMessage.value = { key: 'page.msg.sidecarOnly', params: { folders: listValue(failed) } };
  return true;
}

function forSelected(ids: Iterable<number>, edit: (i: number) => void): void {
  const data = grid.peek();
  if (!data) return;
  const wanted = new Set(ids);
  for (let i = 0; i < data.ids.length; i++) if (wanted.has(data.ids[i])) edit(i);
  flagsChanged();
}

export async function toggleStars(): Promise<void> {
  const ids = [...selectionState.peek().selection];
  const data = grid.peek();
  if (ids.length === 0 || !data) return;
  const star = !ids.every(knownStar);
  const failed = await invoke<string[]>('set_star', { ids, star }).catch(() => null);
  if (failed === null) return;
  forSelected(ids, (i) => {
    data.flags[i] = withRating(data.flags[i], star ? Math.max(flagRating(data.flags[i]), 1) : 0);
  });
  setKnownStars(ids, star);
  if (!sidecarMessage(failed)) statusMessage.value = '';
  if (libraryFilter.peek().star) applyFilter();
}

export async function setRating(rating: number): Promise<void> {
  const ids = [...selectionState.peek().selection];
  const data = grid.peek();
  if (ids.length === 0 || !data || !Number.isInteger(rating) || rating < 0 || rating > 5) return;
  const failed = await invoke<string[]>('set_rating', { ids, rating }).catch(() => null);
  if (failed === null) return;
  forSelected(ids, (i) => {
    data.flags[i] = withRating(data.flags[i], rating);
  });
  setKnownStars(ids, starOf(rating));
  if (!sidecarMessage(failed)) statusMessage.value = rating > 0 ? { key: 'page.msg.rating', params: { rating: String(rating) } } : { key: 'page.msg.ratingRemoved' };
  if (libraryFilter.peek().star) applyFilter();
}

export async function rotateItems(ids: number[], delta: 90 | -90): Promise<void> {
  const data = grid.peek();
  if (ids.length === 0 || !data) return;
  const failed = await invoke<string[]>('rotate', { ids, delta }).catch(() => null);
  if (failed === null) return;
  forSelected(ids, (i) => {
    data.flags[i] = withRotation(data.flags[i], (((flagRotation(data.flags[i]) + delta) % 360) + 360) % 360);
    data.aspects[i] = 1 / data.aspects[i];
  });
  computeLayout();
  if (!sidecarMessage(failed)) statusMessage.value = '';
}

// Told the ids after a tag was added to them (the viewer shows the new chip of its item).
const tagListeners = new Set<(ids: readonly number[]) => void>();
export function onTagsAdded(listener: (ids: readonly number[]) => void): () => void {
  tagListeners.add(listener);
  return () => tagListeners.delete(listener);
}

export async function addTag(tag: string): Promise<void> {
  const ids = [...selectionState.peek().selection];
  if (ids.length === 0 || tag === '') return;
  const failed = await invoke<string[]>('edit_tag', { ids, tag, add: true }).catch(() => null);
  if (failed === null) return;
  for (const listener of tagListeners) listener(ids);
  if (options.peek().ui.thumbnail_label === 'tags') invalidateLabels(ids);
  if (!sidecarMessage(failed)) statusMessage.value = { key: 'page.msg.tagAdded', params: { tag } };
  if (libraryFilter.peek().text.trim() !== '') applyFilter();
}
