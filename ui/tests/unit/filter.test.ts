import assert from 'node:assert/strict';
import { test } from 'node:test';
import { emptyFilter, filterActive, gridFilterArg, timelineFilterArg, toggleFilter, toggleMonth } from '../../src/logic/filter';

test('the grid filter sends UTC midnights with an exclusive end, the timeline five keys', () => {
  const f = { ...emptyFilter(), from: '2024-05-01', to: '2024-05-31', text: ' sea ', person_id: 4 };
  assert.deepEqual(gridFilterArg(f, 9), {
    star: false, video: false, photos_only: false, geo: false, has_faces: false, person_id: 4, text: ' sea ',
    from: Date.UTC(2024, 4, 1), to: Date.UTC(2024, 5, 1), include_media_id: 9,
  });
  assert.equal(gridFilterArg(emptyFilter(), null).from, null);
  assert.equal(gridFilterArg({ ...emptyFilter(), to: '2023-12-31' }, null).to, Date.UTC(2024, 0, 1));
  assert.deepEqual(timelineFilterArg(f), { star: false, video: false, photos_only: false, geo: false, text: ' sea ' });
});

test('the filter is active on any narrowing key, not on blank text', () => {
  assert.equal(filterActive(emptyFilter()), false);
  assert.equal(filterActive({ ...emptyFilter(), text: '   ' }), false);
  for (const patch of [{ text: 'a' }, { star: true }, { has_faces: true }, { person_id: 0 }, { to: '2024-01-01' }]) {
    assert.equal(filterActive({ ...emptyFilter(), ...patch }), true, JSON.stringify(patch));
  }
});

test('photos and videos exclude each other only when turned on', () => {
  const videos = toggleFilter(emptyFilter(), 'video');
  const photos = toggleFilter(videos, 'photos_only');
  assert.deepEqual([photos.photos_only, photos.video], [true, false]);
  assert.deepEqual([toggleFilter(photos, 'video').video, toggleFilter(photos, 'video').photos_only], [true, false]);
  const off = toggleFilter(photos, 'photos_only');
  assert.deepEqual([off.photos_only, off.video], [false, false]);
  assert.equal(toggleFilter({ ...photos, star: true }, 'star').photos_only, true);
});

test('a month click selects the month, a second clears it, another month switches', () => {
  const feb = toggleMonth(emptyFilter(), 2024, 2);
  assert.deepEqual([feb.from, feb.to], ['2024-02-01', '2024-02-29']);
  assert.deepEqual([toggleMonth(feb, 2024, 2).from, toggleMonth(feb, 2024, 2).to], ['', '']);
  const march = toggleMonth(feb, 2024, 3);
  assert.deepEqual([march.from, march.to], ['2024-03-01', '2024-03-31']);
  assert.equal(toggleMonth(emptyFilter(), 2023, 12).to, '2023-12-31');
});
