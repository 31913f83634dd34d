import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { decodeGridReply, flagColor, flagEdited, flagRating, flagRotation, flagStarred, flagVideo, withRating, withRotation } from '../../src/logic/grid';

// A grid answer written by the back end's own writer (its catalogue tests hold it to these
// bytes). The suites run from ui/.
function backEndReply(): ArrayBuffer {
  const bytes = readFileSync(path.resolve('tests/fixtures/grid-reply.bin'));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

test("the back end's grid answer decodes into every flags field", () => {
  const data = decodeGridReply(backEndReply());
  assert.deepEqual(data.groups, [
    { id: 1, name: 'a', count: 3, taken_at: 1700000000000 },
    { id: 2, name: '写真', count: 3, taken_at: null },
  ]);
  const rows = [...data.ids].map((id, i) => {
    const f = data.flags[i];
    return [id, data.aspects[i], flagColor(f), flagVideo(f), flagStarred(f), flagRotation(f), flagEdited(f), flagRating(f)];
  });
  // id, aspect, colour, video, starred, rotation, edited, rating
  assert.deepEqual(rows, [
    [1, Math.fround(4 / 3), '#0a0b0c', false, false, 0, false, 0],
    [2, 0.75, '#808080', false, true, 90, true, 1],
    [3, 0.375, '#ffffff', false, true, 180, true, 2],
    [4, 0.75, '#0a0b0c', false, true, 270, false, 3],
    [5, Math.fround(16 / 9), '#102030', true, true, 0, false, 4],
    [6, 0.75, '#000000', true, true, 90, false, 5],
  ]);
});

test("the page's edits of a flags word give the word the back end writes for the edited item", () => {
  // The first and the fourth item differ only in their rating, star and rotation.
  const { flags } = decodeGridReply(backEndReply());
  assert.equal(withRotation(withRating(flags[0], 3), 270), flags[3]);
  assert.equal(withRotation(withRating(flags[3], 0), 0), flags[0]);
});
