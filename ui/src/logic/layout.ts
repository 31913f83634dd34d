// The grid's layout: the whole list as an ordered run of blocks (a header per folder group, a
// block per row of thumbnails) with their offsets, in square cells or in justified rows that fill
// the width, plus the lookups the scroller, the keys and the scroll anchors need. Pure maths on
// the decoded arrays; nothing here touches the page.

export interface LayoutParams {
  width: number;
  idealHeight: number;
  spacing: number;
  headerHeight: number;
  margin: number;
  captionHeight: number;
  cell: number;
}

export interface Row {
  y: number;
  height: number;
  start: number;
  end: number;
  cell?: number;
}

export type Block =
  | { kind: 'header'; y: number; height: number; folder: number }
  | { kind: 'row'; y: number; height: number; folder: number; row: Row };

export const HEADER = 0;
export const ROW = 1;
// The start of a header that no row follows: past every list position.
const NO_ROW = 0x7fffffff;

// The blocks as parallel arrays, entry k describing block k: a million items lay out into a few
// typed arrays instead of an object per row, and the lookups search them in place. `blockAt`
// gives one block as a record.
export interface Blocks {
  length: number;
  kind: Uint8Array; // HEADER or ROW
  y: Float64Array;
  // The whole block: a header's height, or a row's image height plus its caption.
  height: Float64Array;
  // A row's image height (a header's own height).
  rowHeight: Float64Array;
  folder: Int32Array;
  // A row's list positions [start, end). A header carries the start of the row that follows it,
  // so the starts stay ordered for the search by position; NO_ROW when no row follows.
  start: Int32Array;
  end: Int32Array;
  // The side of the square cells in the grid layout; none in the justified one.
  cell: number | undefined;
}

export interface Layout {
  blocks: Blocks;
  totalHeight: number;
}

function allocBlocks(capacity: number, cell: number | undefined): Blocks {
  return {
    length: 0,
    kind: new Uint8Array(capacity),
    y: new Float64Array(capacity),
    height: new Float64Array(capacity),
    rowHeight: new Float64Array(capacity),
    folder: new Int32Array(capacity),
    start: new Int32Array(capacity),
    end: new Int32Array(capacity),
    cell,
  };
}

// The same blocks in arrays of `capacity` entries (at least their length).
function resized(b: Blocks, capacity: number): Blocks {
  const to = allocBlocks(capacity, b.cell);
  const n = b.length;
  to.length = n;
  to.kind.set(b.kind.subarray(0, n));
  to.y.set(b.y.subarray(0, n));
  to.height.set(b.height.subarray(0, n));
  to.rowHeight.set(b.rowHeight.subarray(0, n));
  to.folder.set(b.folder.subarray(0, n));
  to.start.set(b.start.subarray(0, n));
  to.end.set(b.end.subarray(0, n));
  return to;
}

export function blockAt(blocks: Blocks, k: number): Block | undefined {
  if (!(k >= 0 && k < blocks.length)) return undefined;
  const y = blocks.y[k];
  const height = blocks.height[k];
  const folder = blocks.folder[k];
  if (blocks.kind[k] === HEADER) return { kind: 'header', y, height, folder };
  const row: Row = { y, height: blocks.rowHeight[k], start: blocks.start[k], end: blocks.end[k] };
  if (blocks.cell !== undefined) row.cell = blocks.cell;
  return { kind: 'row', y, height, folder, row };
}

// The inverse, for tests and fixtures: blocks from their records.
export function blocksFrom(list: readonly Block[]): Blocks {
  const b = allocBlocks(list.length, undefined);
  for (const block of list) {
    const k = b.length++;
    b.kind[k] = block.kind === 'header' ? HEADER : ROW;
    b.y[k] = block.y;
    b.height[k] = block.height;
    b.folder[k] = block.folder;
    if (block.kind === 'row') {
      b.rowHeight[k] = block.row.height;
      b.start[k] = block.row.start;
      b.end[k] = block.row.end;
      b.cell = block.row.cell;
    } else {
      b.rowHeight[k] = block.height;
    }
  }
  // A header's start is that of the row after it.
  let next = NO_ROW;
  for (let k = b.length - 1; k >= 0; k--) {
    if (b.kind[k] === ROW) next = b.start[k];
    else b.start[k] = b.end[k] = next;
  }
  return b;
}

export const emptyLayout: Layout = { blocks: allocBlocks(0, undefined), totalHeight: 0 };
export const MIN_CELL = 64;
export const MAX_CELL = 320;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function cellSizeForWidth(base: number, width: number, reference = 1200): number {
  const scale = clamp(width / reference, 0.75, 1.25);
  return clamp(Math.floor((base * scale) / 8 + 0.5) * 8, MIN_CELL, MAX_CELL);
}

export function layoutParams(width: number, captions: boolean, baseCell: number): LayoutParams {
  return {
    width,
    idealHeight: 160,
    spacing: 10,
    headerHeight: 52,
    margin: 12,
    captionHeight: captions ? 18 : 0,
    cell: cellSizeForWidth(baseCell, width),
  };
}

export function gridColumns(p: LayoutParams): number {
  return Math.max(1, Math.floor((p.width - 2 * p.margin + p.spacing) / (p.cell + p.spacing)));
}

type RowSpan = [start: number, end: number, height: number];

// The rows of one folder as a breaker hands them over: parallel arrays sized for the largest
// folder and reused from folder to folder.
interface RowBuffer {
  length: number;
  start: Int32Array;
  end: Int32Array;
  height: Float64Array;
}

function rowBuffer(capacity: number): RowBuffer {
  return { length: 0, start: new Int32Array(capacity), end: new Int32Array(capacity), height: new Float64Array(capacity) };
}

// Lays out the groups in order; `rowsOf` fills `rows` with the rows of one group (first
// position, end) in order. `capacity` is a guess at the block count; the arrays grow past it.
function layoutGroups(
  counts: readonly number[],
  p: LayoutParams,
  capacity: number,
  cell: number | undefined,
  rows: RowBuffer,
  rowsOf: (first: number, end: number, rows: RowBuffer) => void,
): Layout {
  let b = allocBlocks(capacity, cell);
  let n = 0;
  let y = p.margin;
  let pos = 0;
  for (let folder = 0; folder < counts.length; folder++) {
    const count = counts[folder];
    rows.length = 0;
    rowsOf(pos, pos + count, rows);
    if (n + rows.length + 1 > b.kind.length) {
      b.length = n;
      b = resized(b, Math.max(2 * n, n + rows.length + 1));
    }
    const { kind, y: top, height, rowHeight, folder: group, start, end } = b;
    // Positions do not move past an empty group, so its header too starts where the next row does.
    kind[n] = HEADER;
    top[n] = y;
    height[n] = rowHeight[n] = p.headerHeight;
    group[n] = folder;
    start[n] = end[n] = pos;
    n++;
    y += p.headerHeight;
    for (let r = 0; r < rows.length; r++, n++) {
      const h = rows.height[r];
      const blockHeight = h + p.captionHeight;
      kind[n] = ROW;
      top[n] = y;
      height[n] = blockHeight;
      rowHeight[n] = h;
      group[n] = folder;
      start[n] = rows.start[r];
      end[n] = rows.end[r];
      y += blockHeight + p.spacing;
    }
    pos += count;
  }
  b.length = n;
  for (let k = n - 1; k >= 0 && b.kind[k] === HEADER; k--) b.start[k] = b.end[k] = NO_ROW;
  return { blocks: n === b.kind.length ? b : resized(b, n), totalHeight: y + p.margin };
}

export function layoutGrid(counts: readonly number[], p: LayoutParams): Layout {
  const columns = gridColumns(p);
  let rows = 0;
  let widest = 0;
  for (const count of counts) {
    const folderRows = Math.ceil(count / columns);
    rows += folderRows;
    widest = Math.max(widest, folderRows);
  }
  return layoutGroups(counts, p, counts.length + rows, p.cell, rowBuffer(widest), (first, end, out) => {
    for (let s = first; s < end; s += columns) {
      const r = out.length++;
      out.start[r] = s;
      out.end[r] = Math.min(s + columns, end);
      out.height[r] = p.cell;
    }
  });
}

// The working arrays of the row breaking, sized for the largest folder and shared by all.
interface BreakScratch {
  best: Float64Array;
  back: Int32Array;
  height: Float64Array;
  path: Int32Array;
}

function breakScratch(n: number): BreakScratch {
  return { best: new Float64Array(n + 1), back: new Int32Array(n + 1), height: new Float64Array(n + 1), path: new Int32Array(n + 1) };
}

// The cheapest breaking of one folder into rows: each row costs 10 plus the square of its
// height's distance from the ideal; rows inside 0.8..1.2 of the ideal fill the width, a single
// item and the folder's last row are always allowed, and the last row never grows past the ideal.
function breakJustified(aspects: ArrayLike<number>, first: number, end: number, p: LayoutParams, scratch: BreakScratch, out: RowBuffer): void {
  const n = end - first;
  if (n <= 0) return;
  const available = p.width - 2 * p.margin;
  const target = p.idealHeight;
  const low = 0.8 * target;
  const high = 1.2 * target;
  const { best, back, height, path } = scratch;
  best.fill(Infinity, 0, n + 1);
  back.fill(-1, 0, n + 1);
  best[0] = 0;
  for (let i = 0; i < n; i++) {
    if (best[i] === Infinity) continue;
    let sum = 0;
    for (let j = i; j < n; j++) {
      sum += aspects[first + j];
      const h = (available - p.spacing * (j - i)) / sum;
      const last = j === n - 1;
      const hr = last ? Math.min(h, target) : h;
      const allowed = (h >= low && h <= high) || last || j === i;
      const cost = best[i] + (hr - target) ** 2 + 10;
      if (allowed && cost < best[j + 1]) {
        best[j + 1] = cost;
        back[j + 1] = i;
        height[j + 1] = hr;
      }
      if (h < low) break;
    }
  }
  // The chain runs from the end backwards; the rows go out from the front.
  let rows = 0;
  for (let j = n; j > 0; j = back[j]) path[rows++] = j;
  while (rows > 0) {
    const j = path[--rows];
    const r = out.length++;
    out.start[r] = first + back[j];
    out.end[r] = first + j;
    out.height[r] = height[j];
  }
}

export function justifiedRows(aspects: ArrayLike<number>, first: number, end: number, p: LayoutParams): RowSpan[] {
  const n = Math.max(0, end - first);
  const out = rowBuffer(n);
  breakJustified(aspects, first, end, p, breakScratch(n), out);
  return Array.from({ length: out.length }, (_, r): RowSpan => [out.start[r], out.end[r], out.height[r]]);
}

export function layoutJustified(aspects: ArrayLike<number>, counts: readonly number[], p: LayoutParams): Layout {
  let largest = 0;
  let items = 0;
  for (const count of counts) {
    largest = Math.max(largest, count);
    items += count;
  }
  const scratch = breakScratch(largest);
  // Rows hold five to ten items at the usual aspects.
  return layoutGroups(counts, p, counts.length + Math.ceil(items / 4), undefined, rowBuffer(largest), (first, end, out) =>
    breakJustified(aspects, first, end, p, scratch, out),
  );
}

// The first block whose bottom edge is at or below v; the block count when none.
export function blockAtOffset(blocks: Blocks, v: number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks.y[mid] + blocks.height[mid] >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The first block at or after `from` whose top is at or below v.
function firstBlockFrom(blocks: Blocks, from: number, v: number): number {
  let lo = from;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks.y[mid] >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The mounted window: one viewport above and one below the visible band, [first, end).
export function windowRange(blocks: Blocks, offset: number, viewportHeight: number): [number, number] {
  const first = blockAtOffset(blocks, offset - viewportHeight);
  return [first, firstBlockFrom(blocks, first, offset + 2 * viewportHeight)];
}

export function rowBlockOfItem(blocks: Blocks, p: number): number {
  if (blocks.length === 0) return -1;
  let lo = 0;
  let hi = blocks.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (blocks.start[mid] <= p) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // A header with its row shares a start; the search may stop on either.
  let k = Math.max(0, found);
  while (k < blocks.length && blocks.kind[k] !== ROW) k++;
  return k < blocks.length ? k : -1;
}

export interface Box {
  dx: number;
  dy: number;
  w: number;
  h: number;
}

export function fitInCell(cell: number, aspect: number): Box {
  const [w, h] = aspect >= 1 ? [cell, cell / aspect] : [cell * aspect, cell];
  return { dx: (cell - w) / 2, dy: (cell - h) / 2, w, h };
}

export interface TileBox {
  i: number;
  x: number;
  dy: number;
  w: number;
  h: number;
  frameX: number;
  frameW: number;
  frameH: number;
}

export function rowTiles(row: Row, aspects: ArrayLike<number>, p: Pick<LayoutParams, 'margin' | 'spacing'>): TileBox[] {
  const tiles: TileBox[] = [];
  if (row.cell !== undefined) {
    const cell = row.cell;
    for (let t = row.start; t < row.end; t++) {
      const frameX = p.margin + (t - row.start) * (cell + p.spacing);
      const box = fitInCell(cell, aspects[t]);
      tiles.push({ i: t, x: frameX + box.dx, dy: box.dy, w: box.w, h: box.h, frameX, frameW: cell, frameH: cell });
    }
    return tiles;
  }
  let x = p.margin;
  for (let t = row.start; t < row.end; t++) {
    const w = row.height * aspects[t];
    tiles.push({ i: t, x, dy: 0, w, h: row.height, frameX: x, frameW: w, frameH: row.height });
    x += w + p.spacing;
  }
  return tiles;
}

// The image element holds the stored orientation and is turned about its centre, so for a
// quarter turn its box is the tile box with the sides exchanged.
export function tileTransform(tile: Pick<TileBox, 'x' | 'dy' | 'w' | 'h'>, rowTop: number, rot: number): { width: number; height: number; transform: string } {
  const swap = rot % 180 === 90;
  const width = swap ? tile.h : tile.w;
  const height = swap ? tile.w : tile.h;
  const tx = tile.x + (tile.w - width) / 2;
  const ty = rowTop + tile.dy + (tile.h - height) / 2;
  return { width, height, transform: `translate(${tx}px, ${ty}px)${rot !== 0 ? ` rotate(${rot}deg)` : ''}` };
}

export type ScrollAnchor =
  | { kind: 'folder'; folderId?: number; folderIndex: number; offset: number }
  | { kind: 'media'; mediaId: number; mediaIndex: number; offset: number };

export function captureScrollAnchor(layout: Layout, ids: ArrayLike<number>, offset: number, groups: ReadonlyArray<{ id?: number }>): ScrollAnchor | null {
  const block = blockAt(layout.blocks, blockAtOffset(layout.blocks, offset));
  if (!block) return null;
  if (block.kind === 'header') {
    const folderId = groups[block.folder]?.id;
    const anchor: ScrollAnchor = { kind: 'folder', folderIndex: block.folder, offset: offset - block.y };
    if (folderId !== undefined) anchor.folderId = folderId;
    return anchor;
  }
  return { kind: 'media', mediaId: ids[block.row.start], mediaIndex: block.row.start, offset: offset - block.y };
}

export function clampOffset(offset: number, layout: Layout, viewportHeight: number): number {
  return clamp(offset, 0, Math.max(0, layout.totalHeight - viewportHeight));
}

export function indexOfId(ids: ArrayLike<number>, id: number, hint = -1): number {
  if (hint >= 0 && hint < ids.length && ids[hint] === id) return hint;
  for (let i = 0; i < ids.length; i++) if (ids[i] === id) return i;
  return -1;
}

export function restoreScrollAnchor(layout: Layout, ids: ArrayLike<number>, anchor: ScrollAnchor, viewportHeight: number, groups: ReadonlyArray<{ id?: number }>): number | null {
  const blocks = layout.blocks;
  if (anchor.kind === 'folder') {
    const index = anchor.folderId !== undefined ? groups.findIndex((g) => g.id === anchor.folderId) : anchor.folderIndex;
    if (index < 0) return null;
    let lo = 0;
    let hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (blocks.folder[mid] >= index) hi = mid;
      else lo = mid + 1;
    }
    const header = blockAt(blocks, lo);
    if (!header || header.kind !== 'header' || header.folder !== index) return null;
    return clampOffset(header.y + Math.min(anchor.offset, header.height - 1), layout, viewportHeight);
  }
  const at = indexOfId(ids, anchor.mediaId, anchor.mediaIndex);
  if (at < 0) return null;
  const block = blockAt(blocks, rowBlockOfItem(blocks, at));
  if (!block) return null;
  return clampOffset(block.y + Math.min(anchor.offset, block.height - 1), layout, viewportHeight);
}

// The reload anchor: the first row at or below the offset, headers skipped, and how far the
// offset lies from its top (negative when a header above it is in view).
export function captureReloadAnchor(layout: Layout, ids: ArrayLike<number>, offset: number): { id: number; delta: number } | null {
  const blocks = layout.blocks;
  for (let k = blockAtOffset(blocks, offset); k < blocks.length; k++) {
    if (blocks.kind[k] === ROW) return { id: ids[blocks.start[k]], delta: offset - blocks.y[k] };
  }
  return null;
}

// The ids to fetch first: rows that overlap the visible band, then the rest of the window.
export function priorityIds(blocks: Blocks, range: [number, number], ids: ArrayLike<number>, offset: number, viewportHeight: number): number[] {
  const visible: number[] = [];
  const rest: number[] = [];
  for (let k = range[0]; k < range[1]; k++) {
    if (blocks.kind[k] !== ROW) continue;
    const y = blocks.y[k];
    const into = y < offset + viewportHeight && y + blocks.height[k] > offset ? visible : rest;
    for (let t = blocks.start[k]; t < blocks.end[k]; t++) into.push(ids[t]);
  }
  return visible.concat(rest);
}

// The ids of the rows in a window, in block and position order.
export function windowIds(blocks: Blocks, range: [number, number], ids: ArrayLike<number>): number[] {
  const out: number[] = [];
  for (let k = range[0]; k < range[1]; k++) {
    if (blocks.kind[k] === ROW) for (let t = blocks.start[k]; t < blocks.end[k]; t++) out.push(ids[t]);
  }
  return out;
}
