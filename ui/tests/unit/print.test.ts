import assert from 'node:assert/strict';
import { test } from 'node:test';
import { layoutFits, otherPaper, pageRule, photoSize, pictureQuery, sheetPairs, sheetSize, sizeList, targetPixels } from '../../src/logic/print';

test('print sizes: pixels at 150 or 300 dpi, the size list and a photo’s choice', () => {
  const cases: Array<[[number, number], boolean, number]> = [
    [[10, 15], false, 886],
    [[10, 15], true, 1772],
    [[13, 18], false, 1063],
    [[20, 25], false, 1476],
    [[0, 0], false, 1],
  ];
  for (const [size, full, px] of cases) assert.equal(targetPixels(size, full), px, `${size} ${full}`);
  assert.deepEqual(sizeList([]), [[10, 15]]);
  assert.deepEqual(sizeList(undefined), [[10, 15]]);
  const list = sizeList([[10, 15], [13, 18]]);
  assert.deepEqual(photoSize(list, undefined), [10, 15]);
  assert.deepEqual(photoSize(list, 1), [13, 18]);
  assert.deepEqual(photoSize(list, 7), [13, 18], 'clamped');
});

test('sheets: paper sizes, orientation and whether the boxes fit', () => {
  assert.deepEqual(sheetSize('A4', 'portrait'), [21, 29.7]);
  assert.deepEqual(sheetSize('A4', 'landscape'), [29.7, 21]);
  assert.deepEqual(sheetSize('Letter', 'portrait'), [21.59, 27.94]);
  assert.ok(layoutFits([[20, 25]], sheetSize('A4', 'portrait')));
  assert.ok(!layoutFits([[20, 25]], sheetSize('A4', 'landscape')), '25 > 21');
  assert.ok(layoutFits([], sheetSize('A4', 'landscape')));
  assert.equal(pageRule('A4', 'landscape'), '@page { size: A4 landscape; margin: 0; }');
});

test('the picture query keeps its order and a print run decodes pairs', () => {
  const preview = pictureQuery({ target: targetPixels([13, 18], false), printing: false, fullResolution: false, lanczos8: false, token: '17-ab' });
  assert.equal(preview, 'target=1063&mode=preview&preview=1&full=0&l8=0&v=17-ab');
  assert.equal(pictureQuery({ target: 1772, printing: true, fullResolution: true, lanczos8: true, token: 't' }), 'target=1772&mode=print&preview=0&full=1&l8=1&v=t');
  assert.deepEqual(sheetPairs(5), [[0, 1], [2, 3], [4]]);
  assert.deepEqual(sheetPairs(0), []);
});

test('a print dialog\'s paper lays the sheets out again only when it is other paper', () => {
  const letterLandscape = sheetSize('Letter', 'landscape');
  const cases: Array<[{ width_cm?: number; height_cm?: number } | null, [number, number] | null]> = [
    [null, null],
    [{}, null],
    // The same paper, as the dialog measures it in millimetres.
    [{ width_cm: 27.94, height_cm: 21.59 }, null],
    [{ width_cm: 27.9, height_cm: 21.6 }, null],
    // The same paper turned, and other paper.
    [{ width_cm: 21.59, height_cm: 27.94 }, [21.59, 27.94]],
    [{ width_cm: 21, height_cm: 29.7 }, [21, 29.7]],
    [{ width_cm: 0, height_cm: 29.7 }, null],
  ];
  for (const [chosen, want] of cases) assert.deepEqual(otherPaper(chosen, letterLandscape), want, JSON.stringify(chosen));
});
