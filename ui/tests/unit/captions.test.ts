import assert from 'node:assert/strict';
import { test } from 'node:test';
import { captionFor, chunks, evictOldest, frameInterval, sampleDuration, spritePosition, tagsCaption } from '../../src/logic/captions';

test('caption texts by mode', () => {
  const row = { id: 1, filename: 'IMG_1.JPG', width: 6000, height: 4000, tags: ['sea', '', 'sky'] };
  const cases: Array<[string, Parameters<typeof captionFor>, { text: string; tooltip?: string }]> = [
    ['filename', [row, 'filename', 'en'], { text: 'IMG_1.JPG', tooltip: 'IMG_1.JPG' }],
    ['resolution', [row, 'resolution', 'en'], { text: '6000×4000', tooltip: '6000×4000' }],
    ['resolution without a height', [{ ...row, height: null }, 'resolution', 'en'], { text: '' }],
    ['tags in English', [row, 'tags', 'en'], { text: 'sea, sky', tooltip: 'sea, sky' }],
    ['tags in Japanese', [row, 'tags', 'ja'], { text: 'sea、sky', tooltip: 'sea、sky' }],
    ['no tags', [{ ...row, tags: null }, 'tags', 'en'], { text: '' }],
    ['asked for but absent', [null, 'filename', 'en'], { text: '' }],
    ['not asked for yet', [undefined, 'resolution', 'en'], { text: '' }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(captionFor(...args), expected, name);
  assert.equal(tagsCaption(['', ''], 'ja'), '');
});

test('batches of 512 and a cache that keeps the window', () => {
  const ids = Array.from({ length: 1200 }, (_, i) => i);
  assert.deepEqual(chunks(ids, 512).map((c) => c.length), [512, 512, 176]);
  const cache = new Map([1, 2, 3, 4, 5].map((id) => [id, null]));
  evictOldest(cache, 3, new Set([1, 2]));
  assert.deepEqual([...cache.keys()], [1, 2, 5]);
  evictOldest(cache, 1, new Set([1, 2, 5]));
  assert.deepEqual([...cache.keys()], [1, 2, 5], 'the window itself is never evicted');
});

test('the hover sprite advances every max(80, d / 16) ms through a 4 x 4 sheet', () => {
  const cases: Array<[Parameters<typeof sampleDuration>[0], number]> = [
    [{ sample_duration_ms: 800 }, 80],
    [{ sample_duration_ms: 8000, duration_ms: 60000 }, 500],
    [{ sample_duration_ms: null, duration_ms: 3200 }, 200],
    [{}, 625],
    [null, 625],
    [{ sample_duration_ms: -5 }, 80],
  ];
  for (const [info, ms] of cases) assert.equal(frameInterval(sampleDuration(info)), ms, JSON.stringify(info));
  assert.equal(spritePosition(0, 100, 50), '0px 0px');
  assert.equal(spritePosition(6, 100, 50), '-200px -50px');
  assert.equal(spritePosition(15, 100, 50), '-300px -150px');
});
