import assert from 'node:assert/strict';
import { test } from 'node:test';
import { blocksFrom, layoutGrid, layoutParams } from '../../src/logic/layout';
import { withRating } from '../../src/logic/grid';
import { clickSelect, libraryKeyAction, moveSelect, selectionRating, verticalNeighbour, type SelectionState } from '../../src/logic/selection';

const ids = Uint32Array.from([10, 11, 12, 13, 14, 15]);
const state = (selected: number[], anchor: number, cursor = anchor): SelectionState => ({ selection: new Set(selected), anchor, cursor });
const flat = (s: SelectionState) => [[...s.selection], s.anchor, s.cursor];

test('clicks with their modifiers', () => {
  const cases: Array<[string, SelectionState, number, { shift: boolean; ctrl: boolean }, unknown[]]> = [
    ['plain click selects alone', state([10, 11], 0), 3, { shift: false, ctrl: false }, [[13], 3, 3]],
    ['shift replaces with the range, anchor stays', state([15], 1), 3, { shift: true, ctrl: false }, [[11, 12, 13], 1, 3]],
    ['shift backwards', state([], 4), 2, { shift: true, ctrl: false }, [[12, 13, 14], 4, 2]],
    ['ctrl+shift adds the range', state([15], 1), 2, { shift: true, ctrl: true }, [[15, 11, 12], 1, 2]],
    ['shift without an anchor selects alone', state([11, 12], -1, -1), 4, { shift: true, ctrl: false }, [[14], 4, 4]],
    ['ctrl adds', state([10], 0), 2, { shift: false, ctrl: true }, [[10, 12], 2, 2]],
    ['ctrl on the only selected item empties, keeping anchor and cursor', state([12], 2), 2, { shift: false, ctrl: true }, [[], 2, 2]],
  ];
  for (const [name, before, p, mods, after] of cases) assert.deepEqual(flat(clickSelect(before, ids, p, mods)), after, name);
});

test('keyboard moves clamp to the list and extend ranges from the anchor', () => {
  assert.deepEqual(flat(moveSelect(state([11], 1), ids, 9, false)), [[15], 5, 5]);
  assert.deepEqual(flat(moveSelect(state([11], 1), ids, -1, false)), [[10], 0, 0]);
  assert.deepEqual(flat(moveSelect(state([11], 1), ids, 3, true)), [[11, 12, 13], 1, 3]);
  assert.deepEqual(flat(moveSelect(state([15], 3, 5), ids, 5, true)), [[13, 14, 15], 3, 5], 'shift past the end stays on the last');
  assert.deepEqual(flat(moveSelect(state([], -1, -1), ids, 2, true)), [[12], 2, 2]);
});

test('the vertical neighbour is the nearest centre in the next row, across folders', () => {
  // W 1200: six columns; groups of 8 and 3: rows [0,6) [6,8) | [8,11).
  const p = layoutParams(1200, false, 160);
  const { blocks } = layoutGrid([8, 3], p);
  const aspects = new Float32Array(11).fill(1);
  const cases: Array<[number, 1 | -1, number]> = [[1, 1, 7], [4, 1, 7], [0, 1, 6], [7, 1, 9], [6, 1, 8], [9, -1, 7], [2, -1, 2], [10, 1, 10]];
  for (const [from, d, to] of cases) assert.equal(verticalNeighbour(blocks, aspects, p, from, d), to, `${from} ${d}`);
  // Equal distance: the leftmost wins (a centre midway between two cells).
  const justified = { margin: 12, spacing: 10 };
  const rows = [
    { kind: 'header' as const, y: 12, height: 52, folder: 0 },
    { kind: 'row' as const, y: 64, height: 100, folder: 0, row: { y: 64, height: 100, start: 0, end: 1 } },
    { kind: 'row' as const, y: 174, height: 100, folder: 0, row: { y: 174, height: 100, start: 1, end: 3 } },
  ];
  assert.equal(verticalNeighbour(blocksFrom(rows), [2.1, 1, 1], justified, 0, 1), 1);
});

test('the library key table', () => {
  const k = (key: string, ctrl = false, shift = false) => ({ key, ctrl, shift });
  const cases: Array<[string, ReturnType<typeof k>, number, unknown]> = [
    ['Escape clears', k('Escape'), 2, { kind: 'clear' }],
    ['Ctrl+Escape clears too', k('Escape', true), 2, { kind: 'clear' }],
    ['Ctrl+D clears', k('d', true), 2, { kind: 'clear' }],
    ['Ctrl+Shift+D clears', k('D', true, true), 2, { kind: 'clear' }],
    ['Ctrl+I inverts', k('I', true, true), 2, { kind: 'invert' }],
    ['Ctrl+A selects all', k('a', true), 2, { kind: 'all' }],
    ['Ctrl+Shift+A does nothing', k('A', true, true), 2, null],
    ['plain a does nothing', k('a'), 2, null],
    ['Enter opens at the cursor', k('Enter'), 2, { kind: 'open', at: 2 }],
    ['Enter without a cursor passes', k('Enter'), -1, null],
    ['Ctrl+R rotates right', k('r', true), 2, { kind: 'rotate', delta: 90 }],
    ['Ctrl+Shift+R rotates left', k('R', true, true), 2, { kind: 'rotate', delta: -90 }],
    ['ArrowRight', k('ArrowRight'), 2, { kind: 'move', to: 3 }],
    ['Ctrl+ArrowRight moves the same', k('ArrowRight', true), 2, { kind: 'move', to: 3 }],
    ['ArrowLeft', k('ArrowLeft'), 2, { kind: 'move', to: 1 }],
    ['ArrowDown a row', k('ArrowDown'), 2, { kind: 'move', to: 2, vertical: 1 }],
    ['ArrowUp a row', k('ArrowUp'), 2, { kind: 'move', to: 2, vertical: -1 }],
    ['Ctrl+Home', k('Home', true), 2, { kind: 'move', to: 0 }],
    ['Ctrl+End', k('End', true), 2, { kind: 'move', to: 9 }],
    ['Home alone passes', k('Home'), 2, null],
    ['End alone passes', k('End'), 2, null],
  ];
  for (const [name, key, cursor, action] of cases) assert.deepEqual(libraryKeyAction(key, cursor, 9), action, name);
  for (const key of ['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp']) {
    assert.deepEqual(libraryKeyAction(k(key), -1, 9), { kind: 'move', to: 0 }, `${key} from no cursor`);
  }
});

test('the selection rating is shared or mixed', () => {
  const flags = Uint32Array.from([withRating(0, 3), withRating(0, 4), withRating(0xabcdef, 3), 0]);
  const list = Uint32Array.from([1, 2, 3, 4]);
  assert.deepEqual(selectionRating(list, flags, new Set([1, 3])), { value: 3, mixed: false });
  assert.deepEqual(selectionRating(list, flags, new Set([1, 2])), { value: 0, mixed: true });
  assert.deepEqual(selectionRating(list, flags, new Set()), { value: 0, mixed: false });
  assert.deepEqual(selectionRating(list, flags, new Set([4, 99])), { value: 0, mixed: false });
});
