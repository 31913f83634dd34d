import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  blockAt,
  blockAtOffset,
  captureScrollAnchor,
  cellSizeForWidth,
  emptyLayout,
  justifiedRows,
  layoutGrid,
  layoutJustified,
  layoutParams,
  priorityIds,
  restoreScrollAnchor,
  rowBlockOfItem,
  rowTiles,
  tileTransform,
  windowRange,
  type Layout,
} from '../../src/logic/layout';

const blockList = (l: Layout) => Array.from({ length: l.blocks.length }, (_, k) => blockAt(l.blocks, k)!);
const shape = (l: Layout) => blockList(l).map((b) => (b.kind === 'header' ? ['h', b.y] : ['r', b.y, b.height, b.row.start, b.row.end]));
const round = (rows: Array<[number, number, number]>) => rows.map(([s, e, h]) => [s, e, Math.round(h * 100) / 100]);

test('cell sizes scale with the width in steps of 8 within 64..320', () => {
  const cases: Array<[number, number, number]> = [
    [160, 900, 120], [160, 600, 120], [160, 1000, 136], [160, 1200, 160], [160, 1500, 200], [160, 3000, 200],
    [320, 1500, 320], [64, 900, 64], [100, 1200, 104],
  ];
  for (const [base, width, cell] of cases) assert.equal(cellSizeForWidth(base, width), cell, `${base} at ${width}`);
});

test('the grid layout places headers and rows of square cells', () => {
  const plain = layoutGrid([13], layoutParams(1200, false, 160));
  assert.deepEqual(shape(plain), [['h', 12], ['r', 64, 160, 0, 6], ['r', 234, 160, 6, 12], ['r', 404, 160, 12, 13]]);
  assert.equal(plain.totalHeight, 586);
  const captioned = layoutGrid([13], layoutParams(1200, true, 160));
  assert.deepEqual(blockList(captioned).filter((b) => b.kind === 'row').map((b) => [b.y, b.height]), [[64, 178], [252, 178], [440, 178]]);
  const narrow = layoutGrid([3], layoutParams(100, false, 160));
  assert.deepEqual(shape(narrow).slice(1), [['r', 64, 120, 0, 1], ['r', 194, 120, 1, 2], ['r', 324, 120, 2, 3]]);
  const none = layoutGrid([], layoutParams(1200, false, 160));
  assert.deepEqual([none.blocks.length, none.totalHeight], [0, 24]);
});

test('justified rows fill the width near 160 px, with the last row capped and panoramas alone', () => {
  const p = layoutParams(1200, false, 160);
  const cases: Array<[string, number[], Array<[number, number, number]>]> = [
    ['a single item', [1.5], [[0, 1, 160]]],
    ['three landscapes that fit only as a last row', [1.5, 1.5, 1.5], [[0, 3, 160]]],
    ['seven landscapes: five fill the width, two close the folder', Array(7).fill(1.5), [[0, 5, 151.47], [5, 7, 160]]],
    ['a panorama below 128 px stands alone', [10, 1.5, 1.5], [[0, 1, 117.6], [1, 3, 160]]],
  ];
  for (const [name, aspects, rows] of cases) assert.deepEqual(round(justifiedRows(aspects, 0, aspects.length, p)), rows, name);
  // Rows of a later folder start at its own first position.
  assert.deepEqual(round(justifiedRows([9, 1.5, 1.5, 1.5], 1, 4, p)), [[1, 4, 160]]);
  const l = layoutJustified([1.5, 1.5, 1, 1], [2, 2], layoutParams(1200, true, 160));
  assert.deepEqual(shape(l), [['h', 12], ['r', 64, 178, 0, 2], ['h', 252], ['r', 304, 178, 2, 4]]);
  assert.equal(l.totalHeight, 304 + 178 + 10 + 12);
  // Panoramas one to a row make far more rows than usual: the blocks stay whole and in order.
  const wide = layoutJustified(Array(50).fill(10), [20, 30], p);
  const blocks = blockList(wide);
  assert.deepEqual(blocks.map((b) => b.kind === 'row' && b.row.end - b.row.start), [false, ...Array(20).fill(1), false, ...Array(30).fill(1)]);
  assert.deepEqual([blocks[21].y, blocks.at(-1)!.y, wide.totalHeight].map((v) => Math.round(v * 100) / 100), [2616, 6368.4, 6508]);
});

test('block lookups: by offset, by list position and the mounted window', () => {
  const { blocks } = layoutGrid([13, 2], layoutParams(1200, false, 160));
  // h 12, r 64 [0,6), r 234 [6,12), r 404 [12,13), h 574, r 626 [13,15)
  const byOffset: Array<[number, number]> = [[-50, 0], [0, 0], [64, 0], [65, 1], [564, 3], [565, 4], [626, 4], [627, 5], [787, 6]];
  for (const [v, k] of byOffset) assert.equal(blockAtOffset(blocks, v), k, `offset ${v}`);
  const byItem: Array<[number, number]> = [[0, 1], [5, 1], [6, 2], [12, 3], [13, 5], [14, 5]];
  for (const [p, k] of byItem) assert.equal(rowBlockOfItem(blocks, p), k, `item ${p}`);
  assert.equal(rowBlockOfItem(emptyLayout.blocks, 0), -1);
  // An empty group's header does not hide the row that follows it.
  assert.equal(rowBlockOfItem(layoutGrid([1, 0, 1], layoutParams(1200, false, 160)).blocks, 1), 4);
  assert.deepEqual(windowRange(blocks, 0, 100), [0, 2]);
  assert.deepEqual(windowRange(blocks, 300, 200), [1, 6]);
  assert.deepEqual(windowRange(blocks, 10000, 200), [6, 6]);
});

test('tiles fit their cells or share the row height, and turned images swap their box', () => {
  const aspects = [2, 0.5, 1.5];
  const [wide, tall] = rowTiles({ y: 64, height: 160, start: 0, end: 2, cell: 160 }, aspects, { margin: 12, spacing: 10 });
  assert.deepEqual(wide, { i: 0, x: 12, dy: 40, w: 160, h: 80, frameX: 12, frameW: 160, frameH: 160 });
  assert.deepEqual(tall, { i: 1, x: 182 + 40, dy: 0, w: 80, h: 160, frameX: 182, frameW: 160, frameH: 160 });
  const justified = rowTiles({ y: 0, height: 100, start: 1, end: 3 }, aspects, { margin: 12, spacing: 10 });
  assert.deepEqual(justified.map((t) => [t.i, t.x, t.w, t.frameX]), [[1, 12, 50, 12], [2, 72, 150, 72]]);
  assert.deepEqual(tileTransform(wide, 64, 0), { width: 160, height: 80, transform: 'translate(12px, 104px)' });
  assert.deepEqual(tileTransform(wide, 64, 90), { width: 80, height: 160, transform: 'translate(52px, 64px) rotate(90deg)' });
});

test('scroll anchors survive a new width and a new list', () => {
  const groups = [{ id: 7 }, { id: 8 }];
  const ids = Uint32Array.from({ length: 15 }, (_, i) => 100 + i);
  const wide = layoutGrid([13, 2], layoutParams(1200, false, 160));
  const narrow = layoutGrid([13, 2], layoutParams(1000, false, 160));
  const onHeader = captureScrollAnchor(wide, ids, 580, groups);
  assert.deepEqual(onHeader, { kind: 'folder', folderId: 8, folderIndex: 1, offset: 6 });
  const header = blockList(narrow).find((b) => b.kind === 'header' && b.folder === 1)!;
  assert.equal(restoreScrollAnchor(narrow, ids, onHeader!, 100, groups), header.y + 6);
  assert.equal(restoreScrollAnchor(narrow, ids, onHeader!, 100, [{ id: 7 }]), null, 'folder gone');
  const onRow = captureScrollAnchor(wide, ids, 300, groups);
  assert.deepEqual(onRow, { kind: 'media', mediaId: 106, mediaIndex: 6, offset: 66 });
  // The id moved to position 0 of a new list: its row there, clamped to the scrollable range.
  const moved = Uint32Array.from([106, ...ids.filter((id) => id !== 106)]);
  assert.equal(restoreScrollAnchor(wide, moved, onRow!, 100, groups), 64 + 66);
  assert.equal(restoreScrollAnchor(wide, ids, onRow!, 700, groups), wide.totalHeight - 700);
});

test('priority lists the visible rows first, then the rest of the window', () => {
  const { blocks } = layoutGrid([13], layoutParams(1200, false, 160));
  const ids = Uint32Array.from({ length: 13 }, (_, i) => i + 1);
  assert.deepEqual(priorityIds(blocks, [0, 4], ids, 240, 150), [7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 13]);
  assert.deepEqual(priorityIds(blocks, [0, 1], ids, 0, 50), []);
});
