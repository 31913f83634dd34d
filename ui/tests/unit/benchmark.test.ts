import assert from 'node:assert/strict';
import { test } from 'node:test';
import { scrollRunFigures } from '../../src/logic/benchmark';

test('a scroll run’s figures drop the first frame time and take quantiles of the sorted rest', () => {
  const cases: Array<[string, number[], number, number, ReturnType<typeof scrollRunFigures>]> = [
    ['four frames after the first', [100, 30, 10, 25, 16], 8, 2, { frames: 4, p50: '25.0', p95: '30.0', max: '30.0', over20ms: '50.0%', holes: '25.0%' }],
    ['fractional times', [1, 16.66, 16.7, 33.35], 3, 0, { frames: 3, p50: '16.7', p95: '33.4', max: '33.4', over20ms: '33.3%', holes: '0.0%' }],
    ['only the first frame, no images', [40], 0, 0, { frames: 0, p50: '0.0', p95: '0.0', max: '0.0', over20ms: '0.0%', holes: '0.0%' }],
  ];
  for (const [name, times, images, notLoaded, want] of cases) assert.deepEqual(scrollRunFigures(times, images, notLoaded), want, name);
});
