import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  availableBox,
  clampStep,
  editFrame,
  filmstripRange,
  formatFileSize,
  formatPlayback,
  formatTaken,
  histogramPaths,
  playFrom,
  requestedMax,
  screenSize,
  standsLoaded,
  stoodStill,
  trimAt,
  wheelStep,
} from '../../src/logic/viewer';

test('the stage fits a picture in its box less 16 px, enlarging small ones, the box exchanged for a quarter turn', () => {
  const small = editFrame({ stage: { width: 800, height: 600 }, width: 100, height: 50, rotation: 0, crop: null, straighten: 0 });
  assert.equal(small.scale, Math.min(784 / 100, 584 / 50));
  assert.equal(small.scale, 7.84);
  assert.deepEqual(small.frame, { width: 784, height: 392 });
  assert.deepEqual(availableBox({ width: 1016, height: 616 }, 90), { width: 600, height: 1000 });
  assert.deepEqual(availableBox({ width: 1016, height: 616 }, 270), { width: 600, height: 1000 });
  assert.deepEqual(availableBox({ width: 1016, height: 616 }, 180), { width: 1000, height: 600 });
  const turned = editFrame({ stage: { width: 1016, height: 616 }, width: 4000, height: 3000, rotation: 90, crop: null, straighten: 0 });
  assert.equal(turned.scale, 600 / 4000);
  assert.deepEqual(turned.frame, { width: 600, height: 450 });
});

test('a crop frames its part and a straighten angle covers the frame', () => {
  const f = editFrame({ stage: { width: 416, height: 416 }, width: 1000, height: 500, rotation: 0, crop: [0.5, 0, 1, 1], straighten: 10 });
  assert.equal(f.scale, 0.8);
  assert.deepEqual(f.frame, { width: 400, height: 400 });
  assert.equal(f.left, -400);
  assert.deepEqual(f.picture, { width: 800, height: 400 });
  const d = (10 * Math.PI) / 180;
  assert.equal(f.cover, Math.cos(d) + 2 * Math.sin(d));
  assert.equal(editFrame({ stage: { width: 10, height: 10 }, width: 0, height: 0, rotation: 0, crop: null, straighten: 0 }).scale, 0);
});

test('the requested size is the screen, a shown crop rounded up to 512 steps and capped at 8192', () => {
  assert.equal(screenSize(1400, 900, 1.5), 2100);
  assert.equal(requestedMax(2100, 6000, 4000, 3, 1, false), 2100, 'uncropped: the screen');
  assert.equal(requestedMax(2100, 4000, 3000, 0.6, 1, true), 2560, '2400 rounds up to 2560');
  assert.equal(requestedMax(2100, 4000, 3000, 0.5, 1, true), 2100, 'never below the screen');
  assert.equal(requestedMax(1000, 4096, 3000, 0.5, 1, true), 2048, '2048 is itself a step');
  assert.equal(requestedMax(1000, 4097, 3000, 0.5, 1, true), 2560, '2048.5 is not');
  assert.equal(requestedMax(2000, 8000, 6000, 2, 1, true), 8192, 'capped');
  assert.equal(requestedMax(1000, 1000, 1000, 1.5, 2, true), 3072, 'device pixels count');
});

test('steps clamp to the list and never wrap', () => {
  const cases: Array<[number, number, number, number | null]> = [
    [0, 1, 5, 1],
    [4, 5, 5, null],
    [0, -1, 5, null],
    [2, -5, 5, 0],
    [2, 2 + 5, 5, 4],
    [0, 0, 1, null],
    [0, 1, 0, null],
  ];
  for (const [from, to, count, want] of cases) assert.equal(clampStep(from, to, count), want, `${from} -> ${to} of ${count}`);
});

test('the wheel steps at most once per 320 ms and not for a zero delta', () => {
  assert.equal(wheelStep(40, 1000, 0), 1);
  assert.equal(wheelStep(-3, 1000, 0), -1);
  assert.equal(wheelStep(0, 1000, 0), null);
  assert.equal(wheelStep(40, 1319, 1000), null);
  assert.equal(wheelStep(40, 1320, 1000), 1);
});

test('the filmstrip shows nine positions around the current one', () => {
  assert.deepEqual(filmstripRange(0, 3), { from: 0, to: 3 });
  assert.deepEqual(filmstripRange(10, 30), { from: 6, to: 15 });
  assert.deepEqual(filmstripRange(29, 30), { from: 21, to: 30 });
  assert.deepEqual(filmstripRange(2, 30), { from: 0, to: 9 });
});

test('the histogram counts 64 bins a channel against the largest bin', () => {
  const pixels = [0, 255, 8, 255, 0, 255, 8, 255, 3, 128, 255, 255, 1, 128, 255, 0];
  const [r, g, b] = histogramPaths(pixels);
  const bins = (path: string) => path.split(' ').filter((p) => p.startsWith('L') && p !== 'L256,64');
  assert.equal(bins(r).length, 64);
  assert.ok(r.startsWith('M0,64 L0,0 L4,64 ') && r.endsWith(' L252,64 L256,64 Z'), r);
  assert.ok(g.includes(' L128,32 ') && g.includes(' L252,32 ') && g.includes(' L0,64 '), g);
  assert.ok(b.includes(' L8,32 ') && b.includes(' L252,32 '), b);
  assert.ok(histogramPaths([]).every((p) => p.includes('L4,64')), 'no pixels: m is 1, every bin flat');
});

test('the bottom bar and trim texts', () => {
  assert.equal(formatTaken(Date.UTC(2024, 0, 5, 7, 3)), '2024/01/05 07:03');
  assert.equal(formatTaken(null), '');
  assert.equal(formatFileSize(1048576), '1.0MB');
  assert.equal(formatFileSize(1048575), '1024KB');
  assert.equal(formatFileSize(1536), '2KB');
  assert.equal(formatPlayback(5.3), '0:05.3');
  assert.equal(formatPlayback(65.04), '1:05.0');
  assert.equal(formatPlayback(59.96), '1:00.0');
});

test('trim buttons and playback inside a trim', () => {
  assert.deepEqual(trimAt('start', 2.04, null, 9.99), [2, 10]);
  assert.deepEqual(trimAt('start', 6, [2, 5], 10), [6, 6.1]);
  assert.deepEqual(trimAt('end', 5, [2, 8], 10), [2, 5]);
  assert.deepEqual(trimAt('end', 1, [2, 8], 10), [0.9, 1]);
  assert.deepEqual(trimAt('end', 0, null, 10), [0, 0]);
  // A clip whose duration is unknown (it never loaded, or streams) gets no trim.
  for (const duration of [0, Number.NaN, Number.POSITIVE_INFINITY]) {
    assert.equal(trimAt('start', 0, null, duration), null, `start at duration ${duration}`);
    assert.equal(trimAt('end', 0, [2, 5], duration), null, `end at duration ${duration}`);
  }
  assert.equal(playFrom(5.0, [2, 5]), 2, 'play at the end restarts at the start');
  assert.equal(playFrom(1.9, [2, 5]), 2);
  assert.equal(playFrom(3, [2, 5]), null);
});

test('a clip asked to play that holds only its current frame, or its last, with all of it loaded stood still; one playing, paused, waiting for data or moving did not', () => {
  const stuck = { paused: false, ended: false, seeking: false, readyState: 2, position: 0.16, duration: 3, buffered: [[0, 3]] as [number, number][] };
  const atTheEnd = { ...stuck, readyState: 4, position: 2.96 };
  assert.ok(standsLoaded(stuck));
  assert.ok(stoodStill(stuck, { ...stuck }));
  assert.ok(standsLoaded({ ...stuck, buffered: [[0, 0.1], [0.1, 2.98]] }), 'the range that holds the position reaches the end');
  assert.ok(stoodStill(atTheEnd, { ...atTheEnd }), 'on its last frame, never ended');
  assert.ok(standsLoaded({ ...atTheEnd, readyState: 3 }), 'on its last frame with enough for a while');
  const not: [string, object][] = [
    ['playing', { readyState: 4 }],
    ['enough for a while', { readyState: 3 }],
    ['playing, short of its last quarter second', { readyState: 4, position: 2.7 }],
    ['nothing loaded yet', { readyState: 0, buffered: [] }],
    ['only its metadata', { readyState: 1 }],
    ['paused', { paused: true }],
    ['at its end', { ended: true }],
    ['seeking', { seeking: true }],
    ['waiting for the rest', { buffered: [[0, 1.5]] }],
    ['the loaded part behind the position', { position: 2, buffered: [[0, 1], [2.5, 3]] }],
    ['duration unknown', { duration: Number.NaN }],
  ];
  for (const [what, over] of not) assert.equal(standsLoaded({ ...stuck, ...over }), false, what);
  assert.equal(stoodStill(null, stuck), false, 'the first look');
  assert.equal(stoodStill(stuck, { ...stuck, position: 0.2 }), false, 'moved between the looks');
  assert.equal(stoodStill({ ...stuck, readyState: 4 }, stuck), false, 'played at the first look');
  assert.equal(stoodStill({ ...atTheEnd, position: 2.8 }, atTheEnd), false, 'came to its last frame between the looks');
});
