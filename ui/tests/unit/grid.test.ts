import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodeGridReply, encodeGridReply } from '../../src/logic/grid';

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
