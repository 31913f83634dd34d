// The people panel's rules, apart from the page: the records of the face commands, the split of
// people into candidates and named people, the face browser's requests and pages, the scan
// button, a face's person choices and which lists each event reloads.

export interface PersonRow {
  id: number;
  name: string | null;
  face_count: number;
  photo_count: number;
  representative_face_id: number | null;
}

export interface FaceRow {
  id: number;
  media_id: number;
  person_id: number | null;
  person_name: string | null;
  suggested_person_id: number | null;
  suggested_person_name: string | null;
  bbox: number[];
  ignored: boolean;
}

export interface FaceStatus {
  available: boolean;
  running: boolean;
  processed: number;
  total: number;
  detected: number;
  error: string | null;
  provider?: string | null;
}

export const initialFaceStatus: FaceStatus = { available: false, running: false, processed: 0, total: 0, detected: 0, error: null };

export type BrowseMode = 'closed' | 'all' | 'unassigned' | 'person';

export const FACE_PAGE = 60;
export const ROWS_STEP = 30;

export const isUnnamed = (p: PersonRow) => p.name === null || p.name === '';

// Both halves keep the listing's order.
export function splitPeople(list: readonly PersonRow[]): { unnamed: PersonRow[]; named: PersonRow[] } {
  return { unnamed: list.filter(isUnnamed), named: list.filter((p) => !isUnnamed(p)) };
}

export const unnamedFaceTotal = (unnamed: readonly PersonRow[]) => unnamed.reduce((sum, p) => sum + p.face_count, 0);

// The first `limit` rows and how many remain after them.
export function shownRows<T>(rows: readonly T[], limit: number): { shown: T[]; remaining: number } {
  return { shown: rows.slice(0, limit), remaining: Math.max(0, rows.length - limit) };
}

export function listFacesArgs(mode: BrowseMode, browsePersonId: number | null, includeIgnored: boolean, offset: number) {
  const personId = mode === 'unassigned' ? 0 : mode === 'person' ? browsePersonId : null;
  return { personId, includeIgnored, limit: FACE_PAGE, offset };
}

// A page of faces joined to the list: a reset replaces it; a full page means there may be more.
export function withFacePage(list: readonly FaceRow[], page: readonly FaceRow[], reset: boolean) {
  return { faces: reset ? [...page] : [...list, ...page], hasMore: page.length === FACE_PAGE };
}

// What a click on a person row proposes for the page's person filter: undefined leaves it, a
// second click on the filtered person clears it; candidates never filter.
export function filterAfterOpen(person: PersonRow, selectedPersonId: number | null): number | null | undefined {
  if (isUnnamed(person)) return undefined;
  return selectedPersonId === person.id ? null : person.id;
}

// The trimmed answer of a name prompt, or null when it sends nothing.
export function promptedName(answer: string | null): string | null {
  const name = answer?.trim() ?? '';
  return name === '' ? null : name;
}

export interface ScanButton {
  key: 'common.pause' | 'people.findFaces';
  tip: 'people.enableDetectionHint' | 'people.scanToggleHint' | 'people.setupRequired';
  disabled: boolean;
}

// A running scan can always be paused, even with detection turned off meanwhile.
export function scanButton(status: FaceStatus, enabled: boolean): ScanButton {
  const running = status.running;
  return {
    key: running ? 'common.pause' : 'people.findFaces',
    tip: !enabled && !running ? 'people.enableDetectionHint' : status.available ? 'people.scanToggleHint' : 'people.setupRequired',
    disabled: !status.available || (!enabled && !running),
  };
}

export const showsSuggestion = (face: FaceRow, suggestionsEnabled: boolean) =>
  suggestionsEnabled && face.suggested_person_id !== null && face.suggested_person_id !== 0;

export type PersonChoice =
  | { value: string; key: 'people.unassigned' }
  | { value: string; key: 'people.candidateNumber' | 'people.formerPerson'; id: number }
  | { value: string; name: string };

// The choices of a face's person select, and the one selected.
export function personChoices(face: FaceRow, people: readonly PersonRow[]): { choices: PersonChoice[]; selected: string } {
  const choices: PersonChoice[] = [{ value: 'unassigned', key: 'people.unassigned' }];
  const own = face.person_id;
  if (own !== null) {
    const row = people.find((p) => p.id === own);
    if (!row) choices.push({ value: String(own), key: 'people.formerPerson', id: own });
    else if (isUnnamed(row)) choices.push({ value: String(own), key: 'people.candidateNumber', id: own });
  }
  for (const p of people) if (!isUnnamed(p)) choices.push({ value: String(p.id), name: p.name as string });
  return { choices, selected: own === null ? 'unassigned' : String(own) };
}

export const chosenPerson = (value: string): number | null => (value === 'unassigned' ? null : Number(value));

export type BrowserHeading = { key: 'people.allFaces' | 'people.unassignedFaces' | 'people.candidateFaces' } | { name: string };

export function browserHeading(mode: BrowseMode, browsePersonId: number | null, people: readonly PersonRow[]): BrowserHeading {
  if (mode === 'all') return { key: 'people.allFaces' };
  if (mode === 'unassigned') return { key: 'people.unassignedFaces' };
  const row = people.find((p) => p.id === browsePersonId);
  return row && !isUnnamed(row) ? { name: row.name as string } : { key: 'people.candidateFaces' };
}

export type PanelEvent = 'face-progress' | 'people-changed' | 'library-changed';

// What an event reloads: the people list, the status, and the face browser from its first page
// (after the people list when `facesAfterPeople`, else at the same time).
export interface Reloads {
  people: boolean;
  status: boolean;
  faces: boolean;
  facesAfterPeople: boolean;
}

export function reloadsFor(event: PanelEvent, mode: BrowseMode): Reloads {
  const browsing = mode !== 'closed';
  switch (event) {
    case 'face-progress':
      return { people: false, status: false, faces: false, facesAfterPeople: false };
    case 'people-changed':
      return { people: true, status: false, faces: browsing, facesAfterPeople: browsing };
    case 'library-changed':
      return { people: true, status: true, faces: browsing, facesAfterPeople: false };
  }
}
