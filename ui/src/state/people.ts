// The people panel's state: the people and face listings, the face scan's status and the face
// browser, each loaded by its own command and reloaded after every change and on the face
// events. Three counters make the newest request of each kind win; nothing applies once the
// panel is gone. The page owns the person filter: the panel only proposes through `onselect`.

import { effect, signal } from '@preact/signals';
import { convertFileSrc, invoke, listen } from '../bridge';
import { i18n } from '../i18n/store';
import {
  chosenPerson,
  filterAfterOpen,
  initialFaceStatus,
  listFacesArgs,
  promptedName,
  reloadsFor,
  ROWS_STEP,
  withFacePage,
  type BrowseMode,
  type FaceRow,
  type FaceStatus,
  type PanelEvent,
  type PersonRow,
} from '../logic/people';
import { ask } from './host';

// A key's text, then ": " and the error's text when there is one; a bare text is the back end's.
export type PanelMessage = { key: string; error?: string } | string;

export interface PanelHandlers {
  onselect: (personId: number | null) => void;
  onopenmedia: (mediaId: number, personId: number | null) => void;
  onprogress: (status: FaceStatus) => void;
}

export const peopleList = signal<PersonRow[]>([]);
export const faceStatus = signal<FaceStatus>(initialFaceStatus);
export const browseMode = signal<BrowseMode>('closed');
export const browsePersonId = signal<number | null>(null);
export const faceList = signal<FaceRow[]>([]);
export const includeIgnored = signal(false);
export const hasMoreFaces = signal(false);
export const facesLoading = signal(false);
export const panelMessage = signal<PanelMessage>('');
export const panelOpen = signal(true);
export const unnamedOpen = signal(true);
export const unnamedLimit = signal(ROWS_STEP);
export const namedLimit = signal(ROWS_STEP);

export const faceCropUrl = (faceId: number) => convertFileSrc(String(faceId), 'face');

const counters = { people: 0, status: 0, faces: 0 };
let removed = true;
let handlers: PanelHandlers | null = null;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Runs `request` as the newest of its kind; `apply` and `fail` run only while it still is.
async function newest<T>(kind: keyof typeof counters, request: () => Promise<T>, apply: (answer: T) => void, fail: (e: unknown) => void) {
  const mine = ++counters[kind];
  const current = () => !removed && counters[kind] === mine;
  try {
    const answer = await request();
    if (current()) apply(answer);
  } catch (e) {
    if (current()) fail(e);
  } finally {
    if (kind === 'faces' && current()) facesLoading.value = false;
  }
}

export function loadPeople(): Promise<void> {
  return newest(
    'people',
    () => invoke<PersonRow[]>('list_people'),
    (list) => {
      peopleList.value = list;
    },
    (e) => {
      panelMessage.value = { key: 'people.listError', error: errorText(e) };
    },
  );
}

function takeStatus(status: FaceStatus): void {
  faceStatus.value = status;
  handlers?.onprogress(status);
}

export function loadFaceStatus(): Promise<void> {
  // Asked in the page's language, so the back end's error text reads as the page does.
  return newest('status', () => invoke<FaceStatus>('face_status', { locale: i18n.locale.peek() }), takeStatus, (e) => {
    panelMessage.value = { key: 'people.statusError', error: errorText(e) };
  });
}

export function loadFaces(reset = true): Promise<void> {
  facesLoading.value = true;
  panelMessage.value = '';
  const offset = reset ? 0 : faceList.peek().length;
  const args = listFacesArgs(browseMode.peek(), browsePersonId.peek(), includeIgnored.peek(), offset);
  return newest(
    'faces',
    () => invoke<FaceRow[]>('list_faces', { ...args }),
    (page) => {
      const next = withFacePage(faceList.peek(), page, reset);
      faceList.value = next.faces;
      hasMoreFaces.value = next.hasMore;
    },
    (e) => {
      panelMessage.value = { key: 'people.facesError', error: errorText(e) };
    },
  );
}

const browsing = () => browseMode.peek() !== 'closed';

export function onPanelEvent(event: PanelEvent, payload?: unknown): void {
  if (removed) return;
  if (event === 'face-progress') {
    counters.status += 1;
    takeStatus(payload as FaceStatus);
    return;
  }
  const reloads = reloadsFor(event, browseMode.peek());
  if (reloads.facesAfterPeople) {
    void loadPeople().then(() => (browsing() ? loadFaces() : undefined));
    return;
  }
  if (reloads.people) void loadPeople();
  if (reloads.status) void loadFaceStatus();
  if (reloads.faces) void loadFaces();
}

// Registers the events and loads the lists; the returned function removes the panel.
export function mountPeoplePanel(given: PanelHandlers): () => void {
  removed = false;
  handlers = given;
  const unlisteners: Array<() => void> = [];
  for (const event of ['face-progress', 'people-changed', 'library-changed'] as const) {
    listen(event, (payload) => onPanelEvent(event, payload)).then(
      (off) => (removed ? off() : unlisteners.push(off)),
      () => {
        if (!removed) panelMessage.value = { key: 'people.notificationError' };
      },
    );
  }
  void loadPeople();
  void loadFaceStatus();
  // The status holds a text of the back end: asked again in a newly chosen language.
  let firstLocale = true;
  const stopLocale = effect(() => {
    i18n.locale.value;
    if (firstLocale) firstLocale = false;
    else void loadFaceStatus();
  });
  return () => {
    stopLocale();
    removed = true;
    handlers = null;
    counters.people += 1;
    counters.status += 1;
    counters.faces += 1;
    for (const off of unlisteners.splice(0)) off();
  };
}

export function openPerson(person: PersonRow, selectedPersonId: number | null): void {
  browseMode.value = 'person';
  browsePersonId.value = person.id;
  const filter = filterAfterOpen(person, selectedPersonId);
  if (filter !== undefined) handlers?.onselect(filter);
  void loadFaces();
}

export function openBrowseMode(mode: 'all' | 'unassigned'): void {
  browseMode.value = mode;
  browsePersonId.value = null;
  void loadFaces();
}

export function closeBrowser(): void {
  browseMode.value = 'closed';
  browsePersonId.value = null;
  faceList.value = [];
  counters.faces += 1;
  facesLoading.value = false;
}

export function setIncludeIgnored(on: boolean): void {
  includeIgnored.value = on;
  void loadFaces();
}

// The command's people-changed reloads the face browser.
export async function namePerson(person: PersonRow): Promise<void> {
  const named = person.name !== null && person.name !== '';
  const name = promptedName(ask(named ? i18n.translate('people.renamePrompt') : i18n.translate('people.namePrompt'), person.name ?? ''));
  if (name === null) return;
  try {
    await invoke('name_person', { personId: person.id, name });
  } catch (e) {
    if (!removed) panelMessage.value = { key: 'people.nameSaveError', error: errorText(e) };
    return;
  }
  await loadPeople();
  if (!removed) panelMessage.value = { key: 'people.nameSaved' };
}

export async function nameFace(face: FaceRow): Promise<void> {
  const name = promptedName(ask(i18n.translate('people.nameFacePrompt'), ''));
  if (name === null) return;
  try {
    await invoke('name_face', { faceId: face.id, name });
  } catch (e) {
    if (!removed) panelMessage.value = { key: 'people.nameSaveError', error: errorText(e) };
    return;
  }
  await Promise.all([loadPeople(), loadFaces()]);
  if (!removed) panelMessage.value = { key: 'people.nameSaved' };
}

// Runs a change of a face, then reloads the browser and the people together.
async function changeFace(cmd: string, args: Record<string, unknown>, failKey: string): Promise<void> {
  try {
    await invoke(cmd, args);
  } catch (e) {
    if (!removed) panelMessage.value = { key: failKey, error: errorText(e) };
    return;
  }
  await Promise.all([loadFaces(), loadPeople()]);
}

export const toggleFaceIgnored = (face: FaceRow) => changeFace('ignore_face', { faceId: face.id, ignored: !face.ignored }, 'people.faceStateError');

export const assignFace = (face: FaceRow, value: string | number) =>
  changeFace('assign_face', { faceId: face.id, personId: typeof value === 'number' ? value : chosenPerson(value) }, 'people.assignError');

export async function toggleFaceScan(): Promise<void> {
  panelMessage.value = '';
  try {
    await invoke(faceStatus.peek().running ? 'stop_face_scan' : 'start_face_scan');
  } catch (e) {
    if (!removed) panelMessage.value = errorText(e);
    return;
  }
  await loadFaceStatus();
}

export function openFaceMedia(face: FaceRow): void {
  handlers?.onopenmedia(face.media_id, face.person_id ?? browsePersonId.peek());
}
