// The shown item's edit in the viewer: the working and committed edit with their undo history,
// the saves in flight and the save error of each id. Every commit, undo and redo is one set_edit
// request carrying the history as it then stands; a newer save of the same id decides which
// error shows. The editing panel builds on these operations.

import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import type { Edit } from '../logic/editor';
import { viewerEdited } from './viewer-hand-off';

export type { Edit };

export const workingEdit = signal<Edit>({});
export const committedEdit = signal<Edit>({});
export const editPast = signal<Edit[]>([]);
export const editFuture = signal<Edit[]>([]);
export const canUndo = computed(() => editPast.value.length > 0);
export const canRedo = computed(() => editFuture.value.length > 0);
export const saveErrors = signal<ReadonlyMap<number, string>>(new Map());
// Any on-photo tool in use (cropping, straightening, focus placing, red-eye marking, retouching).
export const editGestureActive = signal(false);
export const cropping = signal(false);

let editId = -1;
const saveCounters = new Map<number, number>();
// The saves in flight, each settling with its failure (null for a success).
const pending = new Set<Promise<Error | null>>();
let historyGeneration = 0;

export const editSetUpFor = () => editId;

// The first information answer of an id: its stored edit becomes the working and committed edit
// and its stored history is asked for, taken only while nothing changed meanwhile.
export function setUpEdit(id: number, stored: Edit | null): void {
  editId = id;
  const edit = stored ?? {};
  workingEdit.value = edit;
  committedEdit.value = edit;
  editPast.value = [];
  editFuture.value = [];
  cropping.value = false;
  const generation = ++historyGeneration;
  invoke<{ past: Edit[]; future: Edit[] }>('edit_history', { id })
    .then((h) => {
      if (generation !== historyGeneration || editId !== id) return;
      if (editPast.peek().length > 0 || editFuture.peek().length > 0) return;
      editPast.value = h?.past ?? [];
      editFuture.value = h?.future ?? [];
    })
    .catch(() => {});
}

function save(id: number, edit: Edit, saveError: (e: string) => string): void {
  committedEdit.value = edit;
  workingEdit.value = edit;
  const n = (saveCounters.get(id) ?? 0) + 1;
  saveCounters.set(id, n);
  const request = invoke('set_edit', { id, edit, history: { past: editPast.peek(), future: editFuture.peek() } }).then(
    () => {
      viewerEdited(id);
      if (saveCounters.get(id) === n && saveErrors.peek().has(id)) {
        const next = new Map(saveErrors.peek());
        next.delete(id);
        saveErrors.value = next;
      }
      return null;
    },
    (e: unknown) => {
      const failure = e instanceof Error ? e : new Error(String(e));
      if (saveCounters.get(id) === n) saveErrors.value = new Map(saveErrors.peek()).set(id, saveError(failure.message));
      return failure;
    },
  );
  pending.add(request);
  void request.then(() => pending.delete(request));
}

// A new step: the committed edit goes to the past, the future is dropped.
export function commitEdit(edit: Edit, saveError: (e: string) => string): void {
  if (editId < 0) return;
  editPast.value = [...editPast.peek(), committedEdit.peek()];
  editFuture.value = [];
  save(editId, edit, saveError);
}

export function undoEdit(saveError: (e: string) => string): void {
  const past = editPast.peek();
  if (editId < 0 || past.length === 0) return;
  editFuture.value = [committedEdit.peek(), ...editFuture.peek()];
  editPast.value = past.slice(0, -1);
  save(editId, past[past.length - 1], saveError);
}

export function redoEdit(saveError: (e: string) => string): void {
  const future = editFuture.peek();
  if (editId < 0 || future.length === 0) return;
  editPast.value = [...editPast.peek(), committedEdit.peek()];
  editFuture.value = future.slice(1);
  save(editId, future[0], saveError);
}

// Resolves when every save in flight has been answered (and those started meanwhile); fails with
// the first failure among them. A save answered before the call no longer counts: its error line
// stays until a later save of the id succeeds, but it holds nothing up.
export async function flushEdits(): Promise<void> {
  const waited = new Set<Promise<Error | null>>();
  let failure: Error | null = null;
  for (;;) {
    const waiting = [...pending].filter((p) => !waited.has(p));
    if (waiting.length === 0) break;
    for (const p of waiting) waited.add(p);
    for (const result of await Promise.all(waiting)) failure ??= result;
  }
  if (failure) throw failure;
}

export function resetEditState(): void {
  editId = -1;
  historyGeneration += 1;
  workingEdit.value = {};
  committedEdit.value = {};
  editPast.value = [];
  editFuture.value = [];
  cropping.value = false;
  editGestureActive.value = false;
}
