import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodeGridReply, encodeGridReply, flagColor, flagEdited, flagRating, flagRotation, flagStarred, flagVideo, withRating, withRotation } from '../../src/logic/grid';

test('grid answers decode with the padding after the folder groups', () => {
  // Group JSON lengths 2 ("[]") and a longer one cover both padded and unpadded offsets.
  const groups = [{ id: 4, name: 'ä', count: 2, taken_at: null }];
  const bytes = encodeGridReply(groups, [[7, 1.5, 0x01808080], [9, 0.75, 1 << 25]]);
  const data = decodeGridReply(bytes.buffer as ArrayBuffer);
  assert.deepEqual(data.groups, groups);
  assert.deepEqual([...data.ids], [7, 9]);
  assert.deepEqual([...data.aspects], [1.5, 0.75]);
  assert.deepEqual([...data.flags], [0x01808080, 1 << 25]);
  assert.equal(decodeGridReply(encodeGridReply([], []).buffer as ArrayBuffer).ids.length, 0);
  assert.throws(() => decodeGridReply(new Uint8Array([9, 0, 0, 0, 1]).buffer), /truncated/);
});

test('records start at L + 4 rounded up to a multiple of 4', () => {
  for (const [json, start] of [['[1,2]', 12], ['[1,2,33]', 12], ['[]', 8], ['[1]', 8]] as const) {
    const head = new TextEncoder().encode(json);
    const bytes = new Uint8Array(start + 12);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, head.length, true);
    bytes.set(head, 4);
    view.setUint32(start, 77, true);
    view.setFloat32(start + 4, 0.5, true);
    view.setUint32(start + 8, 0xffffffff, true);
    const data = decodeGridReply(bytes.buffer);
    assert.deepEqual([[...data.ids], [...data.aspects], [...data.flags]], [[77], [0.5], [0xffffffff]], json);
  }
});

test('flag words read and edit their fields', () => {
  const f = (5 << 29) | (1 << 28) | (3 << 26) | (1 << 25) | (1 << 24) | 0x0a0b0c;
  assert.deepEqual([flagColor(f), flagVideo(f), flagStarred(f), flagRotation(f), flagEdited(f), flagRating(f)], ['#0a0b0c', true, true, 270, true, 5]);
  assert.deepEqual([flagRating(withRating(f, 0)), flagStarred(withRating(f, 0)), flagColor(withRating(f, 0))], [0, false, '#0a0b0c']);
  assert.deepEqual([flagRating(withRating(0, 2)), flagStarred(withRating(0, 2))], [2, true]);
  assert.equal(flagRotation(withRotation(f, 90)), 90);
  assert.equal(withRating(f, 5), f >>> 0);
});
