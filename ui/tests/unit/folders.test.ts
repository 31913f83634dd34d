import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FOLDER_ROW as F, folderRows, keepInView, rowsInBand, YEAR_ROW as Y } from '../../src/logic/folders';

const at = (year: number, month = 0) => Date.UTC(year, month, 15);
const label = (year: number | null) => (year === null ? 'No date' : String(year));

test('dividers go before the first folder and each change of year; folders without a date share one', () => {
  const cases: Array<[string, Array<number | null>, string[], number[]]> = [
    ['empty', [], [], []],
    ['one year', [at(2023), at(2023, 5)], ['2023'], [-1, 0, 1]],
    ['no date after 2023', [at(2023), at(2023, 5), null, null], ['2023', 'No date'], [-1, 0, 1, -2, 2, 3]],
    ['a year coming back', [at(2024), at(2023), at(2024)], ['2024', '2023', '2024'], [-1, 0, -2, 1, -3, 2]],
    ['no date first', [null, at(2022)], ['No date', '2022'], [-1, 0, -2, 1]],
    // The last instant of a year in UTC still belongs to it, whatever the machine's zone.
    ['UTC year edge', [Date.UTC(2023, 11, 31, 23, 59), Date.UTC(2024, 0, 1)], ['2023', '2024'], [-1, 0, -2, 1]],
  ];
  for (const [name, dates, dividers, row] of cases) {
    const rows = folderRows(dates.map((taken_at) => ({ taken_at })), label);
    assert.deepEqual(rows.dividers, dividers, name);
    assert.deepEqual([...rows.row], row, name);
    assert.equal(rows.count, row.length, name);
    // Offsets follow the row heights edge to edge, and each group points at its own row.
    let y = 0;
    row.forEach((r, i) => {
      assert.equal(rows.top[i], y, `${name} row ${i}`);
      y += r < 0 ? Y : F;
      if (r >= 0) assert.equal(rows.groupRow[r], i, `${name} group ${r}`);
    });
    assert.equal(rows.top[rows.count], y, name);
  }
});

test('each distinct year is formatted once, however many folders share it', () => {
  const asked: Array<number | null> = [];
  const groups = Array.from({ length: 10_000 }, (_, k) => ({ taken_at: k % 3 === 2 ? null : at(2000 + (k % 2)) }));
  const rows = folderRows(groups, (year) => (asked.push(year), label(year)));
  assert.deepEqual(asked, [2000, 2001, null]);
  assert.equal(rows.dividers.length, 10_000);
});

test('the band of rows meets the asked offsets exactly', () => {
  // Rows: divider 0..26, folders 26..50, 50..74, divider 74..100, folder 100..124.
  const rows = folderRows([at(2023), at(2023), at(2022)].map((taken_at) => ({ taken_at })), label);
  const cases: Array<[number, number, [number, number]]> = [
    [0, 1, [0, 1]],
    [0, 26, [0, 1]],
    [25, 27, [0, 2]],
    [26, 50, [1, 2]],
    [49, 101, [1, 5]],
    [-100, 1000, [0, 5]],
    [124, 200, [5, 5]],
    [30, 30, [0, 0]],
  ];
  for (const [from, to, band] of cases) assert.deepEqual(rowsInBand(rows, from, to), band, `${from}..${to}`);
});

test('the current entry is brought into view by the least scroll, the list offset counted', () => {
  // Group k's entry: divider 26 px, then folders of 24 px; the list starts 100 px into the scroller.
  const rows = folderRows(Array.from({ length: 50 }, () => ({ taken_at: at(2023) })), label);
  const entryTop = (k: number) => 100 + Y + k * F;
  const cases: Array<[string, number, number, number, number]> = [
    ['already in view', 2, 0, 300, 0],
    ['below: its bottom edge at the view bottom', 40, 0, 300, entryTop(40) + F - 300],
    ['above: its top at the view top', 3, 900, 300, entryTop(3)],
    ['partly above', 10, entryTop(10) + 5, 300, entryTop(10)],
    ['partly below', 10, entryTop(10) + F - 300 - 5, 300, entryTop(10) + F - 300],
    ['taller than the view: its top', 10, 0, 10, entryTop(10)],
    ['no current folder', -1, 77, 300, 77],
    ['past the list', 50, 77, 300, 77],
  ];
  for (const [name, k, scrollTop, height, want] of cases) assert.equal(keepInView(rows, k, scrollTop, height, 100), want, name);
  // A list offset between pixels: the whole-pixel offset keeps the entry inside the view.
  assert.equal(keepInView(rows, 3, 900, 300, 100.5), Math.floor(entryTop(3) + 0.5), 'above, half a pixel');
  assert.equal(keepInView(rows, 40, 0, 300, 100.5), Math.ceil(entryTop(40) + 0.5 + F - 300), 'below, half a pixel');
});
