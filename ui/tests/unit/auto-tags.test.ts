import assert from 'node:assert/strict';
import { test } from 'node:test';
import { type AutoTagRow, changesAccepted, clampPage, initialTagStatus, modelButtons, pageCount, pageIds, photoGroups, progressPercent, uniqueIds } from '../../src/logic/auto-tags';

test('ids count once, in pages of 40, and the page is clamped', () => {
  const ids = uniqueIds([7, 3, 7, ...Array.from({ length: 80 }, (_, i) => 100 + i)]);
  assert.deepEqual(ids.slice(0, 3), [7, 3, 100]);
  assert.equal(ids.length, 82);
  assert.equal(pageCount(ids.length), 3);
  assert.equal(pageCount(0), 1);
  assert.deepEqual(pageIds(ids, 2), [178, 179]);
  assert.equal(clampPage(9, ids.length), 2);
  assert.equal(clampPage(-1, ids.length), 0);
});

test('photo groups keep page order and answer order, rejected rows only when shown', () => {
  const row = (media_id: number, concept_id: number, status: AutoTagRow['status']): AutoTagRow => ({ media_id, concept_id, label: `c${concept_id}`, status, score: 0.5 });
  const rows = [row(2, 9, 'accepted'), row(2, 4, 'rejected'), row(1, 5, 'suggested'), row(3, 1, 'rejected')];
  assert.deepEqual(photoGroups([1, 2, 3], rows, false).map((g) => [g.id, g.rows.map((r) => r.concept_id)]), [[1, [5]], [2, [9]]]);
  assert.deepEqual(photoGroups([3, 2], rows, true).map((g) => [g.id, g.rows.map((r) => r.concept_id)]), [[3, [1]], [2, [9, 4]]]);
});

test('the model section offers what the status allows', () => {
  const s = initialTagStatus;
  const keys = (over: Partial<typeof s>, busy = false, ids = true) => modelButtons({ ...s, ...over }, busy, ids).map((b) => `${b.key}${b.disabled ? '!' : ''}`);
  assert.deepEqual(keys({}), ['autoTags.prepare']);
  assert.deepEqual(keys({ failed: 2 }), ['autoTags.retryPrepare']);
  assert.deepEqual(keys({ preparing: true }, true), ['common.processing!']);
  assert.deepEqual(keys({ ready: true }), ['autoTags.scan']);
  assert.deepEqual(keys({ ready: true }, false, false), ['autoTags.scan!']);
  assert.deepEqual(keys({ ready: true, failed: 1 }), ['autoTags.retryScan', 'autoTags.prepareAgain']);
  assert.deepEqual(keys({ ready: true, running: true }), ['common.stop']);
});

test('progress is capped at 100 and a change touching "accepted" reloads the page', () => {
  assert.equal(progressPercent({ ...initialTagStatus, done: 3, total: 0 }), 0);
  assert.equal(progressPercent({ ...initialTagStatus, done: 1, total: 3 }), 33);
  assert.equal(progressPercent({ ...initialTagStatus, done: 9, total: 3 }), 100);
  assert.equal(changesAccepted('accepted', 'rejected'), true);
  assert.equal(changesAccepted('suggested', 'accepted'), true);
  assert.equal(changesAccepted('suggested', 'rejected'), false);
  assert.equal(changesAccepted('rejected', 'suggested'), false);
});
