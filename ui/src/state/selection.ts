// The grid's selection on the page: the ids with their anchor and cursor, the values derived from
// them for the tray, menus and status bar, and the operations that change it. Every change says
// where the ids it may add sit in the list, so that a click costs what it changes, not the
// library's size; a grid answer is followed once, through the library's notice.

import { computed, signal } from '@preact/signals';
import { flagRating, flagRotation, flagStarred, flagVideo, type GridData, starOf } from '../logic/grid';
import { blockAt, indexOfId, rowBlockOfItem } from '../logic/layout';
import {
  allIds,
  clickSelect as clickRule,
  folderSelectionPlace,
  invertIds,
  moveSelect,
  ratingAtPositions,
  type Modifiers,
  type SelectionState,
} from '../logic/selection';
import { editedTick, flagsTick, grid, isEdited, navigationNow, onGridArrived, reloadLibrary, reloadTimeline, revealTarget, startReveal } from './library';
import { statusMessage } from './page';
import { setScrollOffset, scrollOffset } from './scroll';
import { countInteraction, currentFolder, layout, viewport } from './view';

export type { SelectionState } from '../logic/selection';

export const selectionState = signal<SelectionState>({ selection: new Set(), anchor: -1, cursor: -1 });
// For each selected id of the current grid, its position there; for each selected id, the star it
// is known to have (from its flags, or from the last star or rating change the page made).
const listedAt = new Map<number, number>();
const stars = new Map<number, boolean>();
// Bumped when known stars change without a change of the selection (a star or rating change, a
// restored selection), so that what reads them follows.
export const starsTick = signal(0);

export const selectionCount = computed(() => selectionState.value.selection.size);
export const selectionPreview = computed(() => {
  const first: number[] = [];
  for (const id of selectionState.value.selection) {
    if (first.length === 4) break;
    first.push(id);
  }
  return first;
});
// The display rotation of the tray preview's item (the first of `selectionPreview`), which turns
// its thumbnail as the grid turns the item's tile.
export const selectionPreviewRotation = computed(() => {
  flagsTick.value;
  const data = grid.value;
  const id = selectionPreview.value[0];
  const p = id === undefined ? undefined : listedAt.get(id);
  return data && p !== undefined && p < data.flags.length ? flagRotation(data.flags[p]) : 0;
});
export const selectionRating = computed(() => {
  flagsTick.value;
  const data = grid.value;
  selectionState.value;
  return data ? ratingAtPositions(data.flags, listedAt.values()) : { value: 0, mixed: false };
});

// The item the editor opens on: the cursor when it is selected, else the first selected position;
// -1 with nothing selected.
export const selectionFocus = computed(() => {
  const s = selectionState.value;
  const data = grid.value;
  if (!data || s.selection.size === 0) return -1;
  if (s.cursor >= 0 && s.cursor < data.ids.length && s.selection.has(data.ids[s.cursor])) return s.cursor;
  let first = -1;
  for (const p of listedAt.values()) if (first < 0 || p < first) first = p;
  return first;
});

// The selected listed photos that carry a saved edit.
export const resettableCount = computed(() => {
  editedTick.value;
  flagsTick.value;
  selectionState.value;
  const data = grid.value;
  if (!data) return 0;
  let count = 0;
  for (const [id, p] of listedAt) if (!flagVideo(data.flags[p]) && isEdited(id)) count += 1;
  return count;
});

// The selected listed items in list order, and those of them that are photos.
export function selectedInListOrder(): { ids: number[]; photos: number[] } {
  const data = grid.peek();
  const positions = [...listedAt.values()].sort((a, b) => a - b);
  const ids = data ? positions.map((p) => data.ids[p]) : [];
  const photos = data ? positions.filter((p) => !flagVideo(data.flags[p])).map((p) => data.ids[p]) : [];
  return { ids, photos };
}

function addListed(data: GridData, next: ReadonlySet<number>, from: number, to: number): void {
  const last = Math.min(to, data.ids.length - 1);
  for (let i = Math.max(0, from); i <= last; i++) {
    const id = data.ids[i];
    if (!next.has(id) || listedAt.has(id)) continue;
    listedAt.set(id, i);
    stars.set(id, flagStarred(data.flags[i]));
  }
}

// Every change goes through here. The ids that `next` adds lie at positions from..to of the current
// grid (the whole list unless the caller says less).
function commit(next: SelectionState, from = 0, to = Number.MAX_SAFE_INTEGER): void {
  const before = selectionState.peek().selection;
  if (next.selection.size === 0) {
    listedAt.clear();
    stars.clear();
  } else {
    for (const id of before) {
      if (next.selection.has(id)) continue;
      listedAt.delete(id);
      stars.delete(id);
    }
  }
  const data = grid.peek();
  if (data) addListed(data, next.selection, from, to);
  selectionState.value = next;
}

// A grid answer keeps the selected ids it lists; an ordinary reload also keeps the anchor and the
// cursor on their items. Both follow the selection as it is when the answer arrives: a click or a
// key the user gave while the request was on its way stays. `before` is still the current grid
// then (an answer another request overtook is dropped), so the anchor's and cursor's positions
// name their items in it.
onGridArrived(({ force, data, before }) => {
  const now = selectionState.peek();
  const wanted = now.selection;
  listedAt.clear();
  stars.clear();
  if (wanted.size > 0) {
    for (let i = 0; i < data.ids.length; i++) {
      const id = data.ids[i];
      if (!wanted.has(id)) continue;
      listedAt.set(id, i);
      stars.set(id, flagStarred(data.flags[i]));
    }
  }
  // Iterating the old selection keeps its order.
  const selection = new Set([...wanted].filter((id) => listedAt.has(id)));
  const moved = (p: number) => (before && p >= 0 && p < before.ids.length ? indexOfId(data.ids, before.ids[p]) : -1);
  selectionState.value = force ? { ...now, selection } : { selection, anchor: moved(now.anchor), cursor: moved(now.cursor) };
});

// The star the page knows for `id`, false for an id it knows nothing of.
export const knownStar = (id: number) => stars.get(id) ?? false;

// A star or rating change the page made to `ids` after its command answered.
export function setKnownStars(ids: readonly number[], star: boolean): void {
  const selection = selectionState.peek().selection;
  for (const id of ids) if (selection.has(id)) stars.set(id, star);
  starsTick.value += 1;
}

export function clickSelect(p: number, mods: Modifiers): void {
  const data = grid.peek();
  if (!data || p < 0 || p >= data.ids.length) return;
  const s = selectionState.peek();
  const next = clickRule(s, data.ids, p, mods);
  if (mods.shift && s.anchor >= 0) commit(next, Math.min(s.anchor, p), Math.max(s.anchor, p));
  else commit(next, p, p);
}

// Sets the selection to the one item at position p, with its anchor and cursor there.
export function selectOnly(p: number): void {
  const data = grid.peek();
  if (data && p >= 0 && p < data.ids.length) commit({ selection: new Set([data.ids[p]]), anchor: p, cursor: p }, p, p);
}

// The selection a context menu acts on: the tile's own when the tile is not selected.
export function selectForMenu(p: number): void {
  const data = grid.peek();
  if (data && p >= 0 && p < data.ids.length && !selectionState.peek().selection.has(data.ids[p])) selectOnly(p);
}

// Keeps the selected ids and moves the anchor and cursor to position p (-1 for none), after the
// viewer hands the grid back.
export function placeCursor(p: number, selection: Set<number>): void {
  commit({ selection, anchor: p, cursor: p }, p, p);
}

// A selection taken earlier, put back on the current list: the ids still listed with the starred
// flags they had, the anchor and cursor on their ids (-1 when gone).
export interface TakenSelection {
  ids: number[];
  stars: boolean[];
  anchorId: number | null;
  cursorId: number | null;
}

export function takeSelection(): TakenSelection {
  const data = grid.peek();
  const s = selectionState.peek();
  const idAt = (p: number) => (data && p >= 0 && p < data.ids.length ? data.ids[p] : null);
  const ids = [...s.selection];
  return { ids, stars: ids.map(knownStar), anchorId: idAt(s.anchor), cursorId: idAt(s.cursor) };
}

export function restoreSelection(taken: TakenSelection): void {
  const data = grid.peek();
  const position = (id: number | null) => (data && id !== null ? indexOfId(data.ids, id) : -1);
  const listed = taken.ids.filter((id) => position(id) >= 0);
  commit({ selection: new Set(listed), anchor: position(taken.anchorId), cursor: position(taken.cursorId) });
  taken.ids.forEach((id, k) => {
    if (listedAt.has(id)) stars.set(id, taken.stars[k]);
  });
  starsTick.value += 1;
}

export function clearSelection(): void {
  commit({ ...selectionState.peek(), selection: new Set() }, 0, -1);
  statusMessage.value = '';
}

export function selectAll(): void {
  const data = grid.peek();
  if (data) commit({ ...selectionState.peek(), selection: allIds(data.ids) });
}

// The listed items with the star bit or a rating that stars them.
export function selectStarred(): void {
  const data = grid.peek();
  if (!data) return;
  const next = new Set<number>();
  for (let i = 0; i < data.ids.length; i++) if (flagStarred(data.flags[i]) || starOf(flagRating(data.flags[i]))) next.add(data.ids[i]);
  commit({ selection: next, anchor: -1, cursor: -1 });
}

// Every item of the folder at the top of the grid, with the anchor and cursor placed as
// folderSelectionPlace says.
export function selectCurrentFolder(): void {
  const data = grid.peek();
  const k = currentFolder.peek();
  if (!data || k < 0 || k >= data.groups.length || data.groups[k].count === 0) return;
  let first = 0;
  for (let g = 0; g < k; g++) first += data.groups[g].count;
  const end = first + data.groups[k].count;
  const at = folderSelectionPlace(layout.peek().blocks, k, first, end, selectionState.peek().cursor, scrollOffset.peek(), viewport.peek().height);
  commit({ selection: new Set(data.ids.subarray(first, end)), anchor: at, cursor: at }, first, end - 1);
}

export function invertSelection(): void {
  const data = grid.peek();
  if (data) commit({ selection: invertIds(data.ids, selectionState.peek().selection), anchor: -1, cursor: -1 });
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
  const s = selectionState.peek();
  const next = moveSelect(s, data.ids, target, shift);
  if (shift && s.anchor >= 0) commit(next, Math.min(s.anchor, next.cursor), Math.max(s.anchor, next.cursor));
  else commit(next, next.cursor, next.cursor);
  scrollRowIntoView(next.cursor);
}

// Lists one item whatever the filter, selects it alone and scrolls it near the top.
export async function revealMedia(id: number): Promise<void> {
  const generation = startReveal(id);
  commit({ selection: new Set(), anchor: -1, cursor: -1 }, 0, -1);
  try {
    await Promise.all([reloadLibrary({ force: true, include: id }), reloadTimeline()]);
    if (generation !== navigationNow() || revealTarget.peek() !== id) return;
    const data = grid.peek();
    const at = data ? indexOfId(data.ids, id) : -1;
    if (!data || at < 0) {
      statusMessage.value = { key: 'page.msg.openSelected' };
      return;
    }
    selectOnly(at);
    const now = layout.peek();
    const block = blockAt(now.blocks, rowBlockOfItem(now.blocks, at));
    if (block) setScrollOffset(Math.max(0, block.y - 36));
    statusMessage.value = '';
  } catch {
    statusMessage.value = { key: 'page.msg.noRefresh' };
  }
}
