// The grid's selection on the page: the ids with their anchor and cursor, the values derived
// from them for the tray, menus and status bar, the library keys, and the hand-off between the
// grid and the viewer.

import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { flagRating, flagRotation, flagStarred, withRating, withRotation } from '../logic/grid';
import { blockAt, rowBlockOfItem } from '../logic/layout';
import {
  allIds,
  clickSelect as clickRule,
  invertIds,
  libraryKeyAction,
  moveSelect,
  selectionRating as ratingOf,
  verticalNeighbour,
  type Modifiers,
  type SelectionState,
} from '../logic/selection';
import {
  bumpThumbVersions,
  clearReloadPending,
  endReveal,
  flagsChanged,
  flagsTick,
  grid,
  libraryFilter,
  newNavigation,
  reloadLibrary,
  applyFilter,
  viewerEditedIds,
  viewerIndex,
} from './library';
import { invalidateLabels } from './captions';
import { options, shutdownInProgress, statusMessage } from './page';
import { computeLayout, countInteraction, layout, params, scrollOffset, setScrollOffset, viewport } from './view';

export const selectionState = signal<SelectionState>({ selection: new Set(), anchor: -1, cursor: -1 });
export const selectionStars = new Map<number, boolean>();

export const selectionCount = computed(() => selectionState.value.selection.size);
export const selectionPreview = computed(() => [...selectionState.value.selection].slice(0, 4));
export const selectionRating = computed(() => {
  flagsTick.value;
  const data = grid.value;
  return data ? ratingOf(data.ids, data.flags, selectionState.value.selection) : { value: 0, mixed: false };
});
// Every change goes through here: the known star of each selected listed id follows its flags.
export function setSelectionState(next: SelectionState): void {
  const data = grid.peek();
  for (const id of [...selectionStars.keys()]) if (!next.selection.has(id)) selectionStars.delete(id);
  if (data) for (let i = 0; i < data.ids.length; i++) if (next.selection.has(data.ids[i])) selectionStars.set(data.ids[i], flagStarred(data.flags[i]));
  selectionState.value = next;
}

export function clickSelect(p: number, mods: Modifiers): void {
  const data = grid.peek();
  if (data && p >= 0 && p < data.ids.length) setSelectionState(clickRule(selectionState.peek(), data.ids, p, mods));
}

export function clearSelection(): void {
  setSelectionState({ ...selectionState.peek(), selection: new Set() });
  statusMessage.value = '';
}

export function selectAll(): void {
  const data = grid.peek();
  if (data) setSelectionState({ ...selectionState.peek(), selection: allIds(data.ids) });
}

export function invertSelection(): void {
  const data = grid.peek();
  if (data) setSelectionState({ selection: invertIds(data.ids, selectionState.peek().selection), anchor: -1, cursor: -1 });
}

// Keeps the row of position t inside the visible band, 8 px clear of its edge.
function scrollRowIntoView(t: number): void {
  const blocks = layout.peek().blocks;
  const block = blockAt(blocks, rowBlockOfItem(blocks, t));
  if (!block) return;
  const top = scrollOffset.peek();
  const height = viewport.peek().height;
  if (block.y < top) setScrollOffset(block.y - 8);
  else if (block.y + block.height > top + height) setScrollOffset(block.y + block.height - height + 8);
}

export function moveCursor(target: number, shift: boolean): void {
  const data = grid.peek();
  if (!data || data.ids.length === 0) return;
  countInteraction();
  const next = moveSelect(selectionState.peek(), data.ids, target, shift);
  setSelectionState(next);
  scrollRowIntoView(next.cursor);
}

// Guards of the library keys: the keys belong to whatever has focus or covers the grid.
function keyBelongsElsewhere(e: KeyboardEvent): boolean {
  if (shutdownInProgress() || viewerIndex.peek() >= 0 || (grid.peek()?.ids.length ?? 0) === 0) return true;
  if (document.querySelector('[role=dialog], [role=menu]')) return true;
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return false;
  if (target.closest('[role=menu], [role=dialog], input, textarea, select, [contenteditable]:not([contenteditable=false])')) return true;
  if (target.closest('[role=menubar]')?.querySelector('[aria-expanded=true]')) return true;
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  const activating = ['Enter', ' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key);
  return plain && activating && target.closest('button, a, [role=button]') !== null;
}

export function libraryKeydown(e: KeyboardEvent): void {
  if (keyBelongsElsewhere(e)) return;
  const data = grid.peek()!;
  const s = selectionState.peek();
  const action = libraryKeyAction({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }, s.cursor, data.ids.length - 1);
  if (!action) return;
  e.preventDefault();
  switch (action.kind) {
    case 'clear':
      return clearSelection();
    case 'invert':
      return invertSelection();
    case 'all':
      return selectAll();
    case 'open':
      return openViewer(action.at);
    case 'rotate':
      return void rotateItems([...s.selection], action.delta);
    case 'move': {
      const to = action.vertical ? verticalNeighbour(layout.peek().blocks, data.aspects, params.peek(), action.to, action.vertical) : action.to;
      return moveCursor(to, e.shiftKey);
    }
  }
}

let viewerOpenOffset = 0;
let viewerFollowsSelection = false;
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function openViewer(p: number): void {
  newNavigation();
  endReveal();
  viewerOpenOffset = scrollOffset.peek();
  viewerFollowsSelection = selectionState.peek().selection.size === 1;
  viewerIndex.value = p;
}

export function viewerMoved(q: number): void {
  const data = grid.peek();
  viewerIndex.value = q;
  if (!data || q < 0 || q >= data.ids.length) return;
  if (viewerFollowsSelection && selectionState.peek().selection.size === 1) {
    setSelectionState({ selection: new Set([data.ids[q]]), anchor: q, cursor: q });
  }
}

export async function closeViewer(): Promise<void> {
  const before = grid.peek();
  const shown = before && viewerIndex.peek() >= 0 ? before.ids[viewerIndex.peek()] : null;
  viewerIndex.value = -1;
  const due = clearReloadPending() || viewerEditedIds.size > 0;
  if (due) await reloadLibrary().catch(() => null);
  bumpThumbVersions(viewerEditedIds);
  viewerEditedIds.clear();
  const data = grid.peek();
  const position = data && shown !== null ? data.ids.indexOf(shown) : -1;
  const s = selectionState.peek();
  let selection = s.selection;
  if (viewerFollowsSelection && selection.size === 1) selection = position >= 0 ? new Set([shown!]) : new Set();
  setSelectionState({ selection, anchor: position, cursor: position });
  await nextFrame();
  const l = layout.peek();
  setScrollOffset(Math.min(viewerOpenOffset, Math.max(0, l.totalHeight - viewport.peek().height)));
}

// The actions on the selection that the tray and the keys offer. Each updates the listed flags
// after the command answers; the next grid answer replaces them with the stored values.
function sidecarMessage(failed: string[]): boolean {
  if (failed.length === 0) return false;
  statusMessage.value = { key: 'page.msg.sidecarOnly', params: { folders: failed.join(options.peek().locale === 'en' ? ', ' : '、') } };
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
  const starred = (id: number) => selectionStars.get(id) ?? false;
  const star = !ids.every(starred);
  const failed = await invoke<string[]>('set_star', { ids, star }).catch(() => null);
  if (failed === null) return;
  forSelected(ids, (i) => {
    data.flags[i] = withRating(data.flags[i], star ? Math.max(flagRating(data.flags[i]), 1) : 0);
  });
  for (const id of ids) selectionStars.set(id, star);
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
  for (const id of ids) selectionStars.set(id, rating > 0);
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

export async function addTag(tag: string): Promise<void> {
  const ids = [...selectionState.peek().selection];
  if (ids.length === 0 || tag === '') return;
  const failed = await invoke<string[]>('edit_tag', { ids, tag, add: true }).catch(() => null);
  if (failed === null) return;
  if (options.peek().ui.thumbnail_label === 'tags') invalidateLabels(ids);
  if (!sidecarMessage(failed)) statusMessage.value = { key: 'page.msg.tagAdded', params: { tag } };
  if (libraryFilter.peek().text.trim() !== '') applyFilter();
}
