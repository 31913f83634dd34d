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

export interface Layout {
  blocks: Block[];
  totalHeight: number;
}

export const emptyLayout: Layout = { blocks: [], totalHeight: 0 };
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

// Lays out the groups in order; `rowsOf` breaks one group (first position, end) into rows.
function layoutGroups(counts: readonly number[], p: LayoutParams, rowsOf: (start: number, end: number) => RowSpan[], cell?: number): Layout {
  const blocks: Block[] = [];
  let y = p.margin;
  let pos = 0;
  counts.forEach((count, folder) => {
    blocks.push({ kind: 'header', y, height: p.headerHeight, folder });
    y += p.headerHeight;
    for (const [start, end, height] of rowsOf(pos, pos + count)) {
      const row: Row = cell === undefined ? { y, height, start, end } : { y, height, start, end, cell };
      const blockHeight = height + p.captionHeight;
      blocks.push({ kind: 'row', y, height: blockHeight, folder, row });
      y += blockHeight + p.spacing;
    }
    pos += count;
  });
  return { blocks, totalHeight: y + p.margin };
}

export function layoutGrid(counts: readonly number[], p: LayoutParams): Layout {
  const columns = gridColumns(p);
  return layoutGroups(counts, p, (first, end) => {
    const rows: RowSpan[] = [];
    for (let s = first; s < end; s += columns) rows.push([s, Math.min(s + columns, end), p.cell]);
    return rows;
  }, p.cell);
}

// The cheapest breaking of one folder into rows: each row costs 10 plus the square of its
// height's distance from the ideal; rows inside 0.8..1.2 of the ideal fill the width, a single
// item and the folder's last row are always allowed, and the last row never grows past the ideal.
export function justifiedRows(aspects: ArrayLike<number>, first: number, end: number, p: LayoutParams): RowSpan[] {
  const n = end - first;
  if (n <= 0) return [];
  const available = p.width - 2 * p.margin;
  const target = p.idealHeight;
  const low = 0.8 * target;
  const high = 1.2 * target;
  const best = new Float64Array(n + 1).fill(Infinity);
  const back = new Int32Array(n + 1).fill(-1);
  const height = new Float64Array(n + 1);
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
  const rows: RowSpan[] = [];
  for (let j = n; j > 0; j = back[j]) rows.push([first + back[j], first + j, height[j]]);
  return rows.reverse();
}

export function layoutJustified(aspects: ArrayLike<number>, counts: readonly number[], p: LayoutParams): Layout {
  return layoutGroups(counts, p, (first, end) => justifiedRows(aspects, first, end, p));
}

// The first block whose bottom edge is at or below v; the block count when none.
export function blockAtOffset(blocks: readonly Block[], v: number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid].y + blocks[mid].height >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The first block at or after `from` whose top is at or below v.
function firstBlockFrom(blocks: readonly Block[], from: number, v: number): number {
  let lo = from;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid].y >= v) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The mounted window: one viewport above and one below the visible band, [first, end).
export function windowRange(blocks: readonly Block[], offset: number, viewportHeight: number): [number, number] {
  const first = blockAtOffset(blocks, offset - viewportHeight);
  return [first, firstBlockFrom(blocks, first, offset + 2 * viewportHeight)];
}

// Where a block's items begin: a row at its start, a header at the start of the next row. An
// empty group's header takes the next row's start too, which keeps the starts ordered for the
// search; the walk past headers afterwards lands on that same row.
function blockStart(blocks: readonly Block[], k: number): number {
  for (let j = k; j < blocks.length; j++) {
    const b = blocks[j];
    if (b.kind === 'row') return b.row.start;
  }
  return Infinity;
}

export function rowBlockOfItem(blocks: readonly Block[], p: number): number {
  if (blocks.length === 0) return -1;
  let lo = 0;
  let hi = blocks.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (blockStart(blocks, mid) <= p) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // A header with its row shares a start; the search may stop on either.
  let k = Math.max(0, found);
  while (k < blocks.length && blocks[k].kind !== 'row') k++;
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
  const block = layout.blocks[blockAtOffset(layout.blocks, offset)];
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
      if (blocks[mid].folder >= index) hi = mid;
      else lo = mid + 1;
    }
    const header = blocks[lo];
    if (!header || header.kind !== 'header' || header.folder !== index) return null;
    return clampOffset(header.y + Math.min(anchor.offset, header.height - 1), layout, viewportHeight);
  }
  const at = indexOfId(ids, anchor.mediaId, anchor.mediaIndex);
  if (at < 0) return null;
  const block = blocks[rowBlockOfItem(blocks, at)];
  if (!block) return null;
  return clampOffset(block.y + Math.min(anchor.offset, block.height - 1), layout, viewportHeight);
}

// The reload anchor: the first row at or below the offset, headers skipped, and how far the
// offset lies from its top (negative when a header above it is in view).
export function captureReloadAnchor(layout: Layout, ids: ArrayLike<number>, offset: number): { id: number; delta: number } | null {
  const blocks = layout.blocks;
  for (let k = blockAtOffset(blocks, offset); k < blocks.length; k++) {
    const b = blocks[k];
    if (b.kind === 'row') return { id: ids[b.row.start], delta: offset - b.y };
  }
  return null;
}

// The ids to fetch first: rows that overlap the visible band, then the rest of the window.
export function priorityIds(blocks: readonly Block[], range: [number, number], ids: ArrayLike<number>, offset: number, viewportHeight: number): number[] {
  const visible: number[] = [];
  const rest: number[] = [];
  for (let k = range[0]; k < range[1]; k++) {
    const b = blocks[k];
    if (b.kind !== 'row') continue;
    const into = b.y < offset + viewportHeight && b.y + b.height > offset ? visible : rest;
    for (let t = b.row.start; t < b.row.end; t++) into.push(ids[t]);
  }
  return visible.concat(rest);
}

// The ids of the rows in a window, in block and position order.
export function windowIds(blocks: readonly Block[], range: [number, number], ids: ArrayLike<number>): number[] {
  const out: number[] = [];
  for (let k = range[0]; k < range[1]; k++) {
    const b = blocks[k];
    if (b.kind === 'row') for (let t = b.row.start; t < b.row.end; t++) out.push(ids[t]);
  }
  return out;
}
