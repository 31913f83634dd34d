import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isVideoName, nextPosition, slideStep, slideTimeMs } from '../../src/logic/slideshow';

test('the slide time is at least a second, 5 s when missing, zero or not a number', () => {
  const cases: Array<[unknown, number]> = [
    [3, 3000],
    [0, 5000],
    [0.5, 1000],
    [undefined, 5000],
    [null, 5000],
    ['abc', 5000],
    [Number.NaN, 5000],
    ['2', 2000],
    [-4, 1000],
  ];
  for (const [value, ms] of cases) assert.equal(slideTimeMs(value), ms, String(value));
});

test('steps stop at the ends without loop and wrap with it', () => {
  assert.deepEqual(slideStep(0, 1, 3, false), { kind: 'move', to: 1 });
  assert.deepEqual(slideStep(2, 1, 3, false), { kind: 'stop' });
  assert.deepEqual(slideStep(0, -1, 3, false), { kind: 'none' });
  assert.deepEqual(slideStep(2, 1, 3, true), { kind: 'move', to: 0 });
  assert.deepEqual(slideStep(0, -1, 3, true), { kind: 'move', to: 2 });
  assert.deepEqual(slideStep(0, 1, 1, true), { kind: 'move', to: 0 }, 'a one-item loop stays');
  assert.deepEqual(slideStep(0, 1, 0, true), { kind: 'none' });
  assert.equal(nextPosition(2, 3, false), null);
  assert.equal(nextPosition(2, 3, true), 0);
  assert.equal(nextPosition(0, 3, false), 1);
});

test('videos are told by their file name', () => {
  for (const name of ['a.MP4', 'b.mov', 'c.m2ts', 'd.Mkv', 'e.3gp']) assert.ok(isVideoName(name), name);
  for (const name of ['a.jpg', 'mp4', 'clip.mp4.jpg']) assert.ok(!isVideoName(name), name);
});
