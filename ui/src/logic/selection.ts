// The grid's selection model: clicks with their modifiers, keyboard moves and ranges, the bulk
// operations, the library key table and the derived rating. Positions index the decoded arrays;
// the selection is a set of ids whose iteration follows insertion order.

import { blockAt, rowBlockOfItem, rowTiles, ROW, type Blocks, type LayoutParams } from './layout';
import { flagRating } from './grid';

export interface SelectionState {
  selection: Set<number>;
  anchor: number;
  cursor: number;
}

export interface Modifiers {
  shift: boolean;
  ctrl: boolean;
}

function addRange(selection: Set<number>, ids: ArrayLike<number>, a: number, b: number): void {
  const lo = Math.max(0, Math.min(a, b));
  const hi = Math.min(ids.length - 1, Math.max(a, b));
  for (let i = lo; i <= hi; i++) selection.add(ids[i]);
}

export function clickSelect(s: SelectionState, ids: ArrayLike<number>, p: number, mods: Modifiers): SelectionState {
  const selection = new Set(s.selection);
  let anchor = s.anchor;
  if (mods.shift && anchor >= 0) {
    if (!mods.ctrl) selection.clear();
    addRange(selection, ids, anchor, p);
  } else if (mods.ctrl) {
    if (!selection.delete(ids[p])) selection.add(ids[p]);
    anchor = p;
  } else {
    selection.clear();
    selection.add(ids[p]);
    anchor = p;
  }
  return { selection, anchor, cursor: p };
}

// The selection side of a keyboard move; t is clamped to the list.
export function moveSelect(s: SelectionState, ids: ArrayLike<number>, target: number, shift: boolean): SelectionState {
  const t = Math.min(Math.max(0, target), ids.length - 1);
  if (shift && s.anchor >= 0) {
    const selection = new Set<number>();
    addRange(selection, ids, s.anchor, t);
    return { selection, anchor: s.anchor, cursor: t };
  }
  return { selection: new Set([ids[t]]), anchor: t, cursor: t };
}

// The item of the next row up or down whose centre is nearest; p itself at either end.
export function verticalNeighbour(blocks: Blocks, aspects: ArrayLike<number>, params: Pick<LayoutParams, 'margin' | 'spacing'>, p: number, d: 1 | -1): number {
  const k = rowBlockOfItem(blocks, p);
  if (k < 0) return p;
  const from = blockAt(blocks, k);
  if (!from || from.kind !== 'row') return p;
  let j = k + d;
  while (j >= 0 && j < blocks.length && blocks.kind[j] !== ROW) j += d;
  const to = blockAt(blocks, j);
  if (!to || to.kind !== 'row') return p;
  const here = rowTiles(from.row, aspects, params).find((t) => t.i === p);
  if (!here) return p;
  const centre = here.x + here.w / 2;
  let best = to.row.start;
  let bestDistance = Infinity;
  for (const tile of rowTiles(to.row, aspects, params)) {
    const distance = Math.abs(tile.x + tile.w / 2 - centre);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = tile.i;
    }
  }
  return best;
}

export function allIds(ids: ArrayLike<number>): Set<number> {
  return new Set(Array.from(ids));
}

export function invertIds(ids: ArrayLike<number>, selection: ReadonlySet<number>): Set<number> {
  const out = new Set<number>();
  for (let i = 0; i < ids.length; i++) if (!selection.has(ids[i])) out.add(ids[i]);
  return out;
}

// The rating shared by every selected listed item; mixed when two differ.
export function selectionRating(ids: ArrayLike<number>, flags: ArrayLike<number>, selection: ReadonlySet<number>): { value: number; mixed: boolean } {
  if (selection.size === 0) return { value: 0, mixed: false };
  function* listed() {
    for (let i = 0; i < ids.length; i++) if (selection.has(ids[i])) yield i;
  }
  return ratingAtPositions(flags, listed());
}

// The same over the positions of the selected listed items, for a caller that knows them.
export function ratingAtPositions(flags: ArrayLike<number>, positions: Iterable<number>): { value: number; mixed: boolean } {
  let value = -1;
  for (const i of positions) {
    const r = flagRating(flags[i]);
    if (value < 0) value = r;
    else if (value !== r) return { value: 0, mixed: true };
  }
  return { value: Math.max(0, value), mixed: false };
}

export interface KeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
}

export type KeyAction =
  | { kind: 'clear' }
  | { kind: 'invert' }
  | { kind: 'all' }
  | { kind: 'open'; at: number }
  | { kind: 'rotate'; delta: 90 | -90 }
  | { kind: 'move'; to: number; vertical?: 1 | -1 };

// The library key table, tested in order; modifiers a row does not name are not checked. A
// vertical move names the row direction; the caller resolves it against the layout.
export function libraryKeyAction(k: KeyPress, cursor: number, last: number): KeyAction | null {
  const n = cursor;
  const lower = k.key.toLowerCase();
  if (k.key === 'Escape') return { kind: 'clear' };
  if (k.ctrl && lower === 'd' && k.key.length === 1) return { kind: 'clear' };
  if (k.ctrl && lower === 'i' && k.key.length === 1) return { kind: 'invert' };
  if (k.ctrl && k.key === 'a') return { kind: 'all' };
  if (k.key === 'Enter' && n >= 0) return { kind: 'open', at: n };
  if (k.ctrl && lower === 'r' && k.key.length === 1) return { kind: 'rotate', delta: k.shift ? -90 : 90 };
  if (k.key === 'ArrowRight') return { kind: 'move', to: n + 1 };
  if (k.key === 'ArrowLeft') return { kind: 'move', to: n < 0 ? 0 : n - 1 };
  if (k.key === 'ArrowDown') return n < 0 ? { kind: 'move', to: 0 } : { kind: 'move', to: n, vertical: 1 };
  if (k.key === 'ArrowUp') return n < 0 ? { kind: 'move', to: 0 } : { kind: 'move', to: n, vertical: -1 };
  if (k.ctrl && k.key === 'Home') return { kind: 'move', to: 0 };
  if (k.ctrl && k.key === 'End') return { kind: 'move', to: last };
  return null;
}

// Where the anchor and cursor go when one folder's items are selected: the cursor's own position
// when it lies in the folder on a visible row, else the first item of the folder's first visible
// row, else the folder's first item. Rows are visible when they overlap [offset, offset + height).
export function folderSelectionPlace(blocks: Blocks, folder: number, first: number, end: number, cursor: number, offset: number, height: number): number {
  const visible = (k: number) => blocks.y[k] < offset + height && blocks.y[k] + blocks.height[k] > offset;
  let firstVisible = -1;
  for (let k = 0; k < blocks.length; k++) {
    if (blocks.kind[k] !== ROW || blocks.folder[k] !== folder || !visible(k)) continue;
    if (cursor >= blocks.start[k] && cursor < blocks.end[k] && cursor >= first && cursor < end) return cursor;
    if (firstVisible < 0) firstVisible = blocks.start[k];
  }
  return firstVisible >= 0 ? firstVisible : first;
}
