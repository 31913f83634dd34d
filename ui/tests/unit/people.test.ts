import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  browserHeading,
  FACE_PAGE,
  filterAfterOpen,
  initialFaceStatus,
  personChoices,
  promptedName,
  reloadsFor,
  scanButton,
  shownRows,
  showsSuggestion,
  splitPeople,
  unnamedFaceTotal,
  type FaceRow,
  type PersonRow,
} from '../../src/logic/people';
import * as room from '../../src/state/people';

const person = (id: number, name: string | null, faces = 1, photos = faces, rep: number | null = id * 10): PersonRow => ({
  id,
  name,
  face_count: faces,
  photo_count: photos,
  representative_face_id: rep,
});
const face = (id: number, personId: number | null, extra: Partial<FaceRow> = {}): FaceRow => ({
  id,
  media_id: 100 + id,
  person_id: personId,
  person_name: null,
  suggested_person_id: null,
  suggested_person_name: null,
  bbox: [0, 0, 0.1, 0.1],
  ignored: false,
  ...extra,
});

// The listing as list_people orders it: unnamed first, then by name.
const listing = [person(7, null, 3), person(9, '', 2), person(4, null, 0, 0, null), person(2, 'Ana', 5, 4), person(1, 'Bo', 1)];

test('people split into candidates and named people in answer order, with their counts', () => {
  const { unnamed, named } = splitPeople(listing);
  assert.deepEqual(
    unnamed.map((p) => p.id),
    [7, 9, 4],
    'an empty name counts as unnamed',
  );
  assert.deepEqual(
    named.map((p) => p.id),
    [2, 1],
  );
  assert.equal(unnamedFaceTotal(unnamed), 5, 'a person whose faces are all ignored adds nothing');
  assert.deepEqual(shownRows(unnamed, 2), { shown: unnamed.slice(0, 2), remaining: 1 });
  assert.deepEqual(shownRows(named, 30), { shown: named, remaining: 0 });
});

test('a person row proposes the filter: candidates never, a second click on the filtered person clears it', () => {
  const cases: Array<[PersonRow, number | null, number | null | undefined]> = [
    [person(7, null), null, undefined],
    [person(7, null), 7, undefined],
    [person(2, 'Ana'), null, 2],
    [person(2, 'Ana'), 1, 2],
    [person(2, 'Ana'), 2, null],
  ];
  for (const [p, selected, proposed] of cases) assert.equal(filterAfterOpen(p, selected), proposed, `${p.id} with ${selected}`);
});

test('name prompts send the trimmed text and nothing for a cancel or blanks', () => {
  const cases: Array<[string | null, string | null]> = [
    [null, null],
    ['', null],
    ['  \t ', null],
    ['\u3000', null],
    ['  Rosa ', 'Rosa'],
  ];
  for (const [answer, sent] of cases) assert.equal(promptedName(answer), sent, JSON.stringify(answer));
});

test('the scan button: a running scan can always be paused, a stopped one needs detection and the models', () => {
  const on = { ...initialFaceStatus, available: true };
  const cases: Array<[typeof on, boolean, string, string, boolean]> = [
    [on, true, 'people.findFaces', 'people.scanToggleHint', false],
    [{ ...on, running: true }, true, 'common.pause', 'people.scanToggleHint', false],
    [{ ...on, running: true }, false, 'common.pause', 'people.scanToggleHint', false],
    [on, false, 'people.findFaces', 'people.enableDetectionHint', true],
    [initialFaceStatus, true, 'people.findFaces', 'people.setupRequired', true],
  ];
  for (const [status, enabled, key, tip, disabled] of cases) {
    assert.deepEqual(scanButton(status, enabled), { key, tip, disabled }, JSON.stringify({ status, enabled }));
  }
});

test("a face's person choices: unassigned, its candidate or former person, then the named people", () => {
  const label = (f: FaceRow) => {
    const { choices, selected } = personChoices(f, listing);
    return { values: choices.map((c) => c.value), texts: choices.map((c) => ('name' in c ? c.name : 'id' in c ? `${c.key} ${c.id}` : c.key)), selected };
  };
  assert.deepEqual(label(face(1, null)), { values: ['unassigned', '2', '1'], texts: ['people.unassigned', 'Ana', 'Bo'], selected: 'unassigned' });
  assert.deepEqual(label(face(1, 7)).texts, ['people.unassigned', 'people.candidateNumber 7', 'Ana', 'Bo']);
  assert.equal(label(face(1, 7)).selected, '7');
  assert.deepEqual(label(face(1, 55)), {
    values: ['unassigned', '55', '2', '1'],
    texts: ['people.unassigned', 'people.formerPerson 55', 'Ana', 'Bo'],
    selected: '55',
  });
  assert.deepEqual(label(face(1, 2)), { values: ['unassigned', '2', '1'], texts: ['people.unassigned', 'Ana', 'Bo'], selected: '2' });
});

test('suggestions show only while the option is on and the face carries a person', () => {
  const cases: Array<[number | null, boolean, boolean]> = [
    [2, true, true],
    [2, false, false],
    [null, true, false],
    [0, true, false],
  ];
  for (const [suggested, on, shown] of cases) assert.equal(showsSuggestion(face(1, null, { suggested_person_id: suggested }), on), shown);
});

test("the face browser's heading follows the mode and the browsed person", () => {
  assert.deepEqual(browserHeading('all', null, listing), { key: 'people.allFaces' });
  assert.deepEqual(browserHeading('unassigned', null, listing), { key: 'people.unassignedFaces' });
  assert.deepEqual(browserHeading('person', 2, listing), { name: 'Ana' });
  assert.deepEqual(browserHeading('person', 7, listing), { key: 'people.candidateFaces' });
  assert.deepEqual(browserHeading('person', 55, listing), { key: 'people.candidateFaces' });
});

test('what each event reloads, with the face browser closed and open', () => {
  const none = { people: false, status: false, faces: false, facesAfterPeople: false };
  assert.deepEqual(reloadsFor('face-progress', 'all'), none);
  assert.deepEqual(reloadsFor('people-changed', 'closed'), { ...none, people: true });
  assert.deepEqual(reloadsFor('people-changed', 'person'), { ...none, people: true, faces: true, facesAfterPeople: true });
  assert.deepEqual(reloadsFor('library-changed', 'closed'), { ...none, people: true, status: true });
  assert.deepEqual(reloadsFor('library-changed', 'unassigned'), { ...none, people: true, status: true, faces: true });
});

// The room against the page's scripted shell, in node: a window with the mock's script and a prompt.
interface Mock {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  emit(name: string, payload: unknown): void;
  answer(cmd: string, scripted: { ok?: unknown; error?: string }): void;
  hold(cmd: string): void;
  release(cmd: string, scripted?: { ok?: unknown; error?: string }): void;
}
const g = globalThis as unknown as { window: Record<string, unknown> };
let promptAnswer: string | null = null;
g.window = {
  __TORVEL_MOCK__: {
    answers: {
      list_people: { ok: listing },
      face_status: { ok: { ...initialFaceStatus, available: true } },
      list_faces: { ok: [] },
      name_person: { ok: null },
      name_face: { ok: null },
      assign_face: { ok: null },
      ignore_face: { ok: null },
      start_face_scan: { ok: null },
      stop_face_scan: { ok: null },
    },
  },
  prompt: () => promptAnswer,
};
const settled = () => new Promise((r) => setTimeout(r, 0));
const mock = () => g.window.__torvelMock as Mock;
const sent = (cmd: string) => mock().calls.filter((c) => c.cmd === cmd);
const page = (from: number, count: number) => Array.from({ length: count }, (_, k) => face(from + k, 7));

test('the panel room: loads, pages, the reloads of the events, stale answers and removal', async () => {
  const progress: unknown[] = [];
  const selected: Array<number | null> = [];
  const unmount = room.mountPeoplePanel({ onselect: (id) => selected.push(id), onopenmedia: () => {}, onprogress: (s) => progress.push(s) });
  await settled();
  assert.deepEqual(room.peopleList.value, listing);
  assert.equal(room.faceStatus.value.available, true);
  assert.equal(progress.length, 1, 'the status reaches the page');

  // Opening a candidate browses its faces without filtering; pages of 60 append, a short one ends.
  mock().answer('list_faces', { ok: page(1, FACE_PAGE) });
  room.openPerson(listing[0], null);
  await settled();
  assert.deepEqual(selected, []);
  assert.deepEqual(sent('list_faces').at(-1)?.args, { personId: 7, includeIgnored: false, limit: 60, offset: 0 });
  assert.equal(room.hasMoreFaces.value, true, 'a full page shows more');
  mock().answer('list_faces', { ok: page(61, FACE_PAGE) });
  await room.loadFaces(false);
  mock().answer('list_faces', { ok: [] });
  await room.loadFaces(false);
  assert.deepEqual(
    sent('list_faces')
      .slice(-2)
      .map((c) => c.args.offset),
    [60, 120],
  );
  assert.equal(room.faceList.value.length, 120);
  assert.equal(room.hasMoreFaces.value, false, 'the empty page after a full one ends the paging');

  // people-changed: the people first, then the first page of the browser.
  mock().answer('list_faces', { ok: page(1, 2) });
  mock().hold('list_people');
  const before = mock().calls.length;
  mock().emit('people-changed', true);
  await settled();
  assert.deepEqual(
    mock()
      .calls.slice(before)
      .map((c) => c.cmd),
    ['list_people'],
  );
  mock().release('list_people');
  await settled();
  await settled();
  assert.deepEqual(sent('list_faces').at(-1)?.args.offset, 0);
  assert.equal(room.faceList.value.length, 2, 'back on the first page');
  assert.equal(room.hasMoreFaces.value, false, 'a short page has nothing after it');

  // library-changed: all three at once.
  const mark = mock().calls.length;
  mock().emit('library-changed', true);
  assert.deepEqual(
    mock()
      .calls.slice(mark)
      .map((c) => c.cmd)
      .sort(),
    ['face_status', 'list_faces', 'list_people'],
  );
  await settled();

  // A face-progress report wins over a face_status answer still on its way.
  mock().hold('face_status');
  const loading = room.loadFaceStatus();
  const report = { ...initialFaceStatus, available: true, running: true, processed: 3, total: 12, detected: 4 };
  mock().emit('face-progress', report);
  mock().release('face_status', { ok: { ...initialFaceStatus, available: true } });
  await loading;
  assert.deepEqual(room.faceStatus.value, report);
  assert.deepEqual(progress.at(-1), report);

  // Only the newest face page applies, and only it ends the loading.
  mock().hold('list_faces');
  const older = room.loadFaces();
  mock().hold('list_faces');
  const newer = room.loadFaces();
  mock().release('list_faces', { ok: page(1, FACE_PAGE) });
  await older;
  assert.equal(room.faceList.value.length, 2, 'the older page is dropped');
  assert.equal(room.facesLoading.value, true, 'the newer request still loads');
  mock().release('list_faces', { ok: page(5, 1) });
  await newer;
  assert.deepEqual(
    room.faceList.value.map((f) => f.id),
    [5],
  );
  assert.equal(room.facesLoading.value, false);

  // Blank names send nothing; a name is trimmed and saved, then the people reload.
  promptAnswer = '   ';
  await room.namePerson(listing[0]);
  assert.equal(sent('name_person').length, 0);
  promptAnswer = ' Rosa ';
  await room.namePerson(listing[0]);
  assert.deepEqual(sent('name_person')[0].args, { personId: 7, name: 'Rosa' });
  assert.deepEqual(room.panelMessage.value, { key: 'people.nameSaved' });

  // A failed move leaves the lists and says why.
  mock().answer('assign_face', { error: 'database is locked' });
  const listed = room.faceList.value;
  await room.assignFace(listed[0], 'unassigned');
  assert.deepEqual(sent('assign_face').at(-1)?.args, { faceId: 5, personId: null });
  assert.deepEqual(room.panelMessage.value, { key: 'people.assignError', error: 'database is locked' });
  assert.equal(room.faceList.value, listed);

  // The scan button stops a running scan, and its failure is the back end's text alone.
  await room.toggleFaceScan();
  assert.equal(sent('stop_face_scan').length, 1);
  mock().answer('start_face_scan', { error: 'Face recognition is turned off in settings.' });
  await room.toggleFaceScan();
  assert.equal(room.panelMessage.value, 'Face recognition is turned off in settings.');

  // After removal nothing applies: neither answers in flight nor events.
  mock().hold('list_people');
  const late = room.loadPeople();
  unmount();
  mock().release('list_people', { ok: [] });
  await late;
  mock().emit('library-changed', true);
  assert.deepEqual(room.peopleList.value, listing);
});
