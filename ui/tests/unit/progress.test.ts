import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  foldFailure,
  importFileLine,
  importHeading,
  importStatusText,
  initialPauseStatus,
  isNewerPauseStatus,
  pathKey,
  pauseButton,
  pauseRequest,
  progressPercent,
  rootName,
  updateVideoEntries,
  type Phase,
} from '../../src/logic/progress';

const status = (revision: number, imp: Phase = 'running', thumbs: Phase = 'running') => ({
  revision,
  import: { phase: imp },
  thumbnails: { phase: thumbs },
});

test('only a pause status with a newer finite revision is taken', () => {
  assert.equal(isNewerPauseStatus(initialPauseStatus, status(0)), true);
  assert.equal(isNewerPauseStatus(status(8), status(7)), false);
  assert.equal(isNewerPauseStatus(status(8), status(8)), false);
  assert.equal(isNewerPauseStatus(status(8), { ...status(9), revision: Number.NaN }), false);
  assert.equal(isNewerPauseStatus(status(8), { ...status(9), revision: '9' }), false);
  assert.equal(isNewerPauseStatus(status(8), null), false);
});

test('pause buttons: caption, state and the request each phase sends', () => {
  const rows: Array<[Phase, string, boolean, boolean | null]> = [
    ['running', 'page.pause.importPause', true, true],
    ['pausing', 'page.pause.importPausing', false, null],
    ['paused', 'page.pause.importResume', true, false],
  ];
  for (const [phase, key, enabled, request] of rows) {
    assert.deepEqual(pauseButton('import', phase), { key, enabled });
    assert.equal(pauseRequest(phase), request);
  }
  assert.equal(pauseButton('thumbnails', 'pausing').key, 'page.pause.thumbnailsPausing');
});

test('the import heading takes the first matching rule', () => {
  const p = (over: object) => ({ root: '/p', done: 3, total: 10, finished: false, error: null, ...over });
  const rows: Array<[Phase, object | null, boolean, string]> = [
    ['pausing', p({ error: 'x' }), true, 'page.pause.importPausing'],
    ['paused', p({}), true, 'page.pause.importPaused'],
    ['running', p({ finished: true, error: 'disk' }), false, 'import.failed'],
    ['running', p({ finished: true }), false, 'import.complete'],
    ['running', p({ finished: true }), true, 'import.progressTotal'],
    ['running', p({ total: 0 }), true, 'import.progress'],
    ['running', null, false, 'import.progress'],
  ];
  for (const [phase, progress, active, key] of rows) {
    assert.equal(importHeading(phase, progress as never, active).key, key, JSON.stringify([phase, progress, active]));
  }
  assert.deepEqual(importHeading('running', null, false).params, { count: 0 });
  assert.deepEqual(importStatusText(p({ total: null, done: 4 }) as never), { key: 'page.setup.importingUnknown', params: { done: 4 } });
  assert.equal(importStatusText(p({ finished: true }) as never), null);
});

test('the line below the root agrees with the heading: an ended or paused import names no search', () => {
  const p = (over: object) => ({ root: '/p', done: 3, total: 10, finished: false, error: null, ...over });
  const rows: Array<[string, string | undefined, object | null, boolean, object | null, Phase?]> = [
    ['a scan under way', undefined, p({}), true, { kind: 'searching' }],
    ['the start, nothing counted yet', undefined, p({ done: 0, total: 0 }), true, { kind: 'searching' }],
    ['one root finished, another still scanning', undefined, p({ finished: true }), true, { kind: 'searching' }],
    ['an item arrived', 'a.jpg', p({}), true, { kind: 'latest', filename: 'a.jpg' }],
    ['complete with an item', 'a.jpg', p({ finished: true }), false, { kind: 'latest', filename: 'a.jpg' }],
    // A copy of a catalogued file, a folder whose photos are all there, a rescan after the folder
    // list or the file types changed: complete, 0 added.
    ['complete with nothing added', undefined, p({ finished: true, done: 377, total: 377 }), false, null],
    ['complete after an empty rescan', undefined, p({ finished: true, done: 0, total: 0 }), false, null],
    ['failed', undefined, p({ finished: true, error: 'disk' }), false, { kind: 'error', text: 'disk' }],
    ['failed after an item', 'a.jpg', p({ finished: true, error: 'disk' }), false, { kind: 'latest', filename: 'a.jpg' }],
    ['nothing heard yet', undefined, null, false, { kind: 'searching' }],
    // Paused before any progress came, or partway: the heading says paused and nothing searches.
    ['paused before any progress', undefined, null, false, null, 'paused'],
    ['paused partway', undefined, p({}), true, null, 'paused'],
    ['paused after an item', 'a.jpg', p({}), true, { kind: 'latest', filename: 'a.jpg' }, 'paused'],
    ['pausing: the search goes on until it stops', undefined, p({}), true, { kind: 'searching' }, 'pausing'],
  ];
  for (const [what, latest, progress, active, line, phase = 'running'] of rows) {
    assert.deepEqual(importFileLine(latest, progress as never, active, phase), line, what);
    if (line === null) assert.equal(importHeading(phase, progress as never, active).key, phase === 'paused' ? 'page.pause.importPaused' : 'import.complete', what);
  }
});

test('failure notices fold: A, B, A ends with message B and A as the one related text', () => {
  let shown = foldFailure(null, 'A');
  shown = foldFailure(shown, 'B');
  shown = foldFailure(shown, 'A');
  assert.deepEqual(shown, { message: 'B', related: ['A'] });
  assert.deepEqual(foldFailure(shown, 'C'), { message: 'C', related: ['A', 'B'] });
});

test('video entries keep one entry per id in first-arrival order, and settled videos leave', () => {
  let entries = updateVideoEntries([], { id: 1, filename: 'a', phase: 'generating' });
  entries = updateVideoEntries(entries, { id: 2, filename: 'b', phase: 'generating' });
  entries = updateVideoEntries(entries, { id: 1, filename: 'a', phase: 'previewReady' });
  assert.deepEqual(entries.map((e) => [e.id, e.phase]), [[1, 'previewReady'], [2, 'generating']]);
  entries = updateVideoEntries(entries, { id: 1, filename: 'a', phase: 'stored' });
  assert.deepEqual(entries.map((e) => e.id), [2]);
});

test('small helpers: root names, path keys, bar fill', () => {
  assert.equal(rootName('/home/u/Pictures/'), 'Pictures');
  assert.equal(rootName('C:\\Photos\\2024\\'), '2024');
  assert.equal(rootName(''), '');
  assert.deepEqual(['/a/b/', '/a/B', '/', '//'].map(pathKey), ['/a/b', '/a/B', '/', '/']);
  assert.deepEqual([progressPercent(1, 3), progressPercent(5, 0), progressPercent(12, 10)], [33, 0, 100]);
});
