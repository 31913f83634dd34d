import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  addRedEye,
  aspectRatio,
  cropBox,
  dragRect,
  eyeOutline,
  finishStroke,
  frameGeometry,
  frameToPicture,
  keptCropBox,
  pictureToFrame,
  placeFocus,
  pointerToFrame,
  redEyeEllipse,
} from '../../src/logic/gestures';

const near = (actual: number[], expected: number[], what: string, eps = 1e-9) => {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => {
    assert.ok(Math.abs(v - expected[i]) < eps, `${what}: [${actual}] is not [${expected}]`);
  });
};
const cover = (W: number, H: number, d: number) => {
  const t = (Math.abs(d) * Math.PI) / 180;
  return Math.cos(t) + Math.max(W / H, H / W) * Math.sin(t);
};

test('a pointer on the rotated frame lands on the frame fraction with the rotation undone', () => {
  const rect = { left: 100, top: 50, width: 300, height: 400 };
  const corners: Array<[number, [number, number], [number, number]]> = [
    [0, [400, 50], [1, 0]],
    [90, [400, 50], [0, 0]], // the top-right corner of a quarter-turned frame is its origin
    [180, [400, 50], [0, 1]],
    [270, [400, 50], [1, 1]],
    [90, [250, 250], [0.5, 0.5]],
    [0, [0, 1000], [0, 1]], // outside the rectangle: clamped
  ];
  for (const [r, [x, y], expected] of corners) near(pointerToFrame(x, y, rect, r), expected, `rotation ${r} at ${x},${y}`);
});

test('frame and picture fractions map into each other under crop and straighten', () => {
  const W = 4000;
  const H = 3000;
  const plain = frameGeometry(W, H, 0.2, [0.25, 0.2, 0.75, 0.6], 0, 1);
  assert.deepEqual([plain.fw, plain.fh], [400, 240]);
  near(frameToPicture(plain, 0.5, 0.5), [0.5, 0.4], 'the centre of a crop');
  near(frameToPicture(plain, 0, 1), [0.25, 0.6], 'a crop corner');
  const turned = frameGeometry(W, H, 0.2, [0.25, 0.2, 0.75, 0.6], 90, cover(W, H, 90));
  // A quarter turn to the right puts the picture's right edge at the bottom, k times further out.
  near(pictureToFrame({ ...turned, crop: [0, 0, 1, 1] }, 1, 0.5), [0.5, 0.5 + (2000 * (4 / 3)) / 3000], 'the direction of the turn');
  for (const d of [-15, -3.5, 0, 7, 15]) {
    const g = frameGeometry(W, H, 0.2, [0.1, 0.3, 0.8, 0.9], d, cover(W, H, d));
    for (const [u, v] of [[0, 0], [0.3, 0.7], [1, 1], [0.5, 0.5]]) {
      const [px, py] = frameToPicture(g, u, v);
      near(pictureToFrame(g, px, py), [u, v], `round trip at ${d}°`, 1e-9);
    }
  }
});

test('a crop drag keeps its aspect on screen and undoes the display rotation', () => {
  const rect = { width: 600, height: 400 };
  const cases: Array<[string, [number, number], [number, number], number, number, number[]]> = [
    ['free', [0.1, 0.1], [0.3, 0.9], 0, 0, [0.1, 0.1, 0.3, 0.9]],
    ['3:2 drawn taller than wide is 2:3 on screen', [0.1, 0.1], [0.3, 0.9], 1.5, 0, [0.1, 0.1, 0.3, 0.55]],
    ['3:2 drawn wide', [0.1, 0.1], [0.9, 0.9], 1.5, 0, [0.1, 0.1, 0.1 + 480 / 600, 0.9]],
    ['1:1 dragged up and left', [0.5, 0.5], [0.4, 0.1], 1, 0, [0.5 - 60 / 600, 0.5 - 60 / 400, 0.5, 0.5]],
    ['free on a quarter turn', [0.1, 0.2], [0.3, 0.6], 0, 90, [0.2, 0.7, 0.6, 0.9]],
  ];
  for (const [name, start, current, q, r, expected] of cases) near(cropBox(start, current, rect, q, r), expected, name);
  const [x0, y0, x1, y1] = cropBox([0.1, 0.1], [0.3, 0.9], rect, 1.5, 0);
  near([((x1 - x0) * 600) / ((y1 - y0) * 400)], [1 / 1.5], 'screen ratio');
  assert.equal(aspectRatio('orig', 4000, 3000, 0), 4000 / 3000);
  assert.equal(aspectRatio('orig', 4000, 3000, 270), 3000 / 4000);
  assert.equal(aspectRatio('free', 4000, 3000, 0), 0);
  assert.equal(keptCropBox([0.1, 0.1, 0.105, 0.5]), null, 'a box 0.005 wide is discarded');
  assert.deepEqual(keptCropBox([0.1, 0.1, 0.2, 0.5]), [0.1, 0.1, 0.2, 0.5]);
});

test('red-eye ellipses are stored in fractions of the source picture', () => {
  const g = frameGeometry(4000, 3000, 0.2, [0.25, 0.25, 0.75, 0.75], 0, 1);
  const rect = dragRect([0.6, 0.5], [0.4, 0.4]);
  assert.deepEqual(redEyeEllipse(g, rect), [0.5, 0.475, 0.05, 0.025]);
  assert.equal(redEyeEllipse(g, dragRect([0.5, 0.5], [0.5, 0.5])), null, 'a single point adds nothing');
  // Straightened: the centre goes through the turn, the radii shrink by the cover factor.
  const k = cover(4000, 3000, 10);
  const s = frameGeometry(4000, 3000, 0.2, [0, 0, 1, 1], 10, k);
  const e = redEyeEllipse(s, [0.45, 0.45, 0.55, 0.55])!;
  near(e, [0.5, 0.5, Math.round((0.05 / k) * 1e4) / 1e4, Math.round((0.05 / k) * 1e4) / 1e4], 'centred eye on a straightened photo');
  const off = redEyeEllipse(s, [0.7, 0.2, 0.8, 0.3])!;
  near(pictureToFrame(s, off[0], off[1]), [0.75, 0.25], 'the outline is drawn where the eye was marked', 1e-3);
  const outline = eyeOutline(g, [0.5, 0.475, 0.05, 0.025]);
  near([outline.left, outline.top, outline.width, outline.height], [40, 40, 20, 10], 'outline box in percent');
  assert.deepEqual(addRedEye({ fill: 0.1 }, null), { fill: 0.1 });
  assert.deepEqual(addRedEye({ redeye: [[0.1, 0.1, 0.01, 0.01]] }, [0.2, 0.2, 0.02, 0.02]).redeye, [[0.1, 0.1, 0.01, 0.01], [0.2, 0.2, 0.02, 0.02]]);
});

test('retouch strokes and the focus point', () => {
  const g = frameGeometry(3000, 2000, 0.3, [0, 0.5, 1, 1], 0, 1);
  const [x, y] = frameToPicture(g, ...pointerToFrame(150, 300, { left: 0, top: 0, width: 300, height: 600 }, 90));
  near([x, y], [0.5, 0.75], 'the pointer under a quarter turn and a crop');
  const edit = finishStroke({}, [0.123456, 0.5, 0.223456, 0.6], 0.02);
  assert.deepEqual(edit.retouch, [[0.1235, 0.5, 0.2235, 0.6, 0.02]]);
  assert.equal(finishStroke(edit, [0.3, 0.3, 0.3005, 0.3005], 0.02), edit, 'a stroke shorter than 0.001 adds nothing');
  const focus = { kind: 'soft' as const, x: 0.5, y: 0.5, size: 0.5, amount: 0.5 };
  assert.deepEqual(placeFocus({ focus }, [0.12345, 0.6789]).focus, { ...focus, x: 0.123, y: 0.679 });
});
