import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isVideoName, nextPosition, slideStep, slideTimeMs, startStalled } from '../../src/logic/slideshow';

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

test('a clip stalled at its start is one that stood paused, ready to play, between two looks the show wanted it playing', () => {
  const stuck = { paused: true, ended: false, readyState: 4, position: 0 };
  assert.ok(startStalled(stuck, { ...stuck }));
  assert.ok(startStalled({ ...stuck, readyState: 3 }, { ...stuck, readyState: 3 }), 'enough data for a while');
  const not: [string, Parameters<typeof startStalled>[0], Parameters<typeof startStalled>[1]][] = [
    ['the first look', null, stuck],
    ['the show stopped wanting it (paused by the user, refused, ended)', stuck, null],
    ['playing at the first look', { ...stuck, paused: false }, stuck],
    ['playing now', stuck, { ...stuck, paused: false }],
    ['at its end', { ...stuck, ended: true }, { ...stuck, ended: true }],
    ['still loading', { ...stuck, readyState: 2 }, { ...stuck, readyState: 2 }],
    ['moved between the looks', stuck, { ...stuck, position: 0.5 }],
  ];
  for (const [what, before, now] of not) assert.equal(startStalled(before, now), false, what);
});
