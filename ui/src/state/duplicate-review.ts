// The duplicate review dialog's state. The back end keeps the review (its search, groups and
// actions); this room starts, polls and cancels it, shows its groups with one keeper each,
// keeps the selection of extra copies and runs the confirmed action. Every answer is applied
// only while the dialog is shown and its request generation is still current.

import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import {
  collectExtras,
  contextSelection,
  type DuplicateGroup,
  type DuplicateRow,
  flattenGroups,
  keptSelection,
  menuPlace,
  pageWindow,
  selectedGroupCount,
  toggleExtra,
} from '../logic/duplicates';
import { closeDialog, dialogBlocked, duplicateActionBusy, openDialog } from './dialogs';
import { reloadLibrary, reloadTimeline } from './library';
import { statusMessage } from './page';

export interface ReviewStatus {
  state: 'idle' | 'running' | 'done' | 'error';
  checked: number;
  total: number;
  groups: number;
  skipped: number;
  error: string | null;
}

interface ActionResult {
  completed: number[];
  failed: Array<{ id: number; message: string; alreadyTrashed: boolean }>;
  groups: DuplicateGroup[];
}

export type ReviewAction = 'exclude' | 'trash';

export const PAGE_ROWS = 100;
const idle: ReviewStatus = { state: 'idle', checked: 0, total: 0, groups: 0, skipped: 0, error: null };

export const reviewStatus = signal<ReviewStatus>(idle);
export const reviewLoading = signal(true);
export const reviewRequesting = signal(false);
export const reviewCancelling = signal(false);
export const actionRunning = signal(false);
export const dupGroups = signal<DuplicateGroup[]>([]);
export const dupRows = signal<DuplicateRow[]>([]);
export const extraIds = signal<number[]>([]);
export const selectedExtras = signal<number[]>([]);
export const dupPage = signal(0);
export const menuPosition = signal<{ x: number; y: number } | null>(null);
export const confirmAction = signal<ReviewAction | null>(null);
export const actionMessage = signal('');
export const itemFailures = signal<ReadonlyMap<number, string>>(new Map());
export const trashCleanupCount = signal(0);

let keeperOf = new Map<number, number>();
let annotated = new Map<number, boolean>();
let extraSet = new Set<number>();
let mounted = false;
let generation = 0;
let pollTimer: ReturnType<typeof setTimeout> | null = null;
let statusArrived = false;

export const pageRows = computed(() => {
  const w = pageWindow(dupRows.value.length, dupPage.value, PAGE_ROWS);
  return { ...w, rows: dupRows.value.slice(w.start, w.end) };
});
export const selectedGroups = computed(() => selectedGroupCount(selectedExtras.value, keeperOf));
export const selectedAnnotated = computed(() => selectedExtras.value.filter((id) => annotated.get(id)).length);
export const isExtra = (id: number) => extraSet.has(id);

// "Review registered duplicates…" of the Image menu.
export function openDuplicateReview(opener?: Element | null): void {
  if (dialogBlocked('duplicateReview')) return;
  openDialog('duplicateReview', opener);
}

export function closeDuplicateReview(): void {
  if (duplicateActionBusy.peek()) return;
  closeDialog('duplicateReview');
}

// The library lists fewer items after an action.
export async function onDuplicatesChanged(): Promise<void> {
  try {
    await Promise.all([reloadLibrary(), reloadTimeline()]);
  } catch {
    statusMessage.value = { key: 'page.msg.noRefresh' };
  }
}

function setGroups(groups: DuplicateGroup[], keep: readonly number[] | null = null): void {
  const rows = flattenGroups(groups);
  const extras = collectExtras(rows);
  keeperOf = new Map(rows.map((r) => [r.item.id, r.keepId]));
  annotated = new Map(rows.map((r) => [r.item.id, r.item.has_annotations]));
  extraSet = new Set(extras);
  dupGroups.value = groups;
  dupRows.value = rows;
  extraIds.value = extras;
  selectedExtras.value = keptSelection(keep, extras);
  reviewStatus.value = { ...reviewStatus.peek(), groups: groups.length };
  dupPage.value = pageWindow(rows.length, dupPage.peek(), PAGE_ROWS).page;
}

const current = (mine: number) => mounted && mine === generation;

function stopPoll(): void {
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = null;
}

function schedulePoll(): void {
  stopPoll();
  pollTimer = setTimeout(() => {
    pollTimer = null;
    void pollReview();
  }, 500);
}

function failed(e: unknown): void {
  reviewStatus.value = { ...reviewStatus.peek(), state: 'error', error: (e as Error).message };
}

async function loadGroups(mine: number): Promise<void> {
  try {
    const groups = await invoke<DuplicateGroup[]>('duplicate_review_groups');
    if (current(mine)) setGroups(groups);
  } catch (e) {
    if (current(mine)) failed(e);
  }
}

async function applyStatus(status: ReviewStatus, mine: number): Promise<void> {
  reviewStatus.value = status;
  if (status.state === 'done') {
    reviewCancelling.value = false;
    await loadGroups(mine);
  } else if (status.state === 'running') schedulePoll();
  else if (status.state === 'idle' && reviewCancelling.peek()) {
    reviewCancelling.value = false;
    setGroups([]);
  }
}

// Called by the dialog when it appears.
export async function mountReview(): Promise<void> {
  mounted = true;
  statusArrived = false;
  reviewStatus.value = idle;
  reviewRequesting.value = false;
  reviewCancelling.value = false;
  actionRunning.value = false;
  menuPosition.value = null;
  confirmAction.value = null;
  actionMessage.value = '';
  itemFailures.value = new Map();
  trashCleanupCount.value = 0;
  dupPage.value = 0;
  setGroups([]);
  await loadReview();
}

async function loadReview(): Promise<void> {
  const mine = ++generation;
  reviewLoading.value = true;
  try {
    const status = await invoke<ReviewStatus>('duplicate_review_status');
    statusArrived = true;
    if (current(mine)) await applyStatus(status, mine);
  } catch (e) {
    if (current(mine)) failed(e);
  } finally {
    if (current(mine)) reviewLoading.value = false;
  }
}

async function pollReview(): Promise<void> {
  if (reviewRequesting.peek() || !mounted) return;
  const mine = generation;
  try {
    const status = await invoke<ReviewStatus>('duplicate_review_status');
    if (current(mine)) await applyStatus(status, mine);
  } catch (e) {
    if (current(mine)) failed(e);
  }
}

// Called by the dialog when it goes: a running review is cancelled, a finished one stays.
export function unmountReview(): void {
  mounted = false;
  generation++;
  stopPoll();
  if (reviewStatus.peek().state === 'running' || !statusArrived) invoke('cancel_duplicate_review').catch(() => {});
  if (actionRunning.peek()) duplicateActionBusy.value = false;
}

export async function startReview(): Promise<void> {
  if (reviewRequesting.peek() || actionRunning.peek() || reviewStatus.peek().state === 'running') return;
  reviewRequesting.value = true;
  actionMessage.value = '';
  setGroups([]);
  const mine = ++generation;
  try {
    const status = await invoke<ReviewStatus>('start_duplicate_review');
    if (current(mine)) {
      reviewStatus.value = status;
      if (status.state === 'done') await loadGroups(mine);
      else if (status.state === 'running') schedulePoll();
    }
  } catch (e) {
    if (current(mine)) failed(e);
  } finally {
    if (current(mine)) reviewRequesting.value = false;
  }
}

export async function cancelReview(): Promise<void> {
  if (reviewStatus.peek().state !== 'running' || reviewRequesting.peek() || actionRunning.peek()) return;
  reviewRequesting.value = true;
  reviewCancelling.value = true;
  stopPoll();
  const mine = generation;
  try {
    await invoke('cancel_duplicate_review');
  } catch (e) {
    if (current(mine)) {
      failed(e);
      reviewCancelling.value = false;
    }
  } finally {
    if (current(mine)) {
      reviewRequesting.value = false;
      if (reviewCancelling.peek()) void pollReview();
    }
  }
}

export function checkExtra(id: number, checked: boolean): void {
  if (actionRunning.peek()) return;
  selectedExtras.value = toggleExtra(selectedExtras.peek(), id, checked, extraSet);
}

export const selectAllExtras = () => (selectedExtras.value = [...extraIds.peek()]);
export const clearExtras = () => (selectedExtras.value = []);
export const setDupPage = (page: number) => (dupPage.value = pageWindow(dupRows.peek().length, page, PAGE_ROWS).page);

// A right click on a row.
export function rowContextMenu(id: number, x: number, y: number): void {
  if (actionRunning.peek() || reviewRequesting.peek()) return;
  const result = contextSelection(selectedExtras.peek(), id, keeperOf.get(id) ?? id);
  if (!result.menu) return;
  selectedExtras.value = result.selection;
  menuPosition.value = menuPlace(x, y, window.innerWidth, window.innerHeight);
}

export function openActionMenu(x: number, y: number): void {
  if (selectedExtras.peek().length === 0 || actionRunning.peek() || reviewRequesting.peek()) return;
  menuPosition.value = menuPlace(x, y, window.innerWidth, window.innerHeight);
}

export const closeActionMenu = () => (menuPosition.value = null);

export function askConfirm(action: ReviewAction): boolean {
  menuPosition.value = null;
  if (selectedExtras.peek().length === 0 || actionRunning.peek() || reviewRequesting.peek()) return false;
  confirmAction.value = action;
  return true;
}

export function leaveConfirm(): void {
  if (!actionRunning.peek()) confirmAction.value = null;
}

export async function runAction(): Promise<void> {
  const action = confirmAction.peek();
  const selection = [...selectedExtras.peek()];
  if (!action || selection.length === 0 || actionRunning.peek() || reviewRequesting.peek()) return;
  const keepers = dupGroups.peek().map((g) => g.keep_id);
  const mine = generation;
  actionRunning.value = true;
  actionMessage.value = '';
  itemFailures.value = new Map();
  trashCleanupCount.value = 0;
  duplicateActionBusy.value = true;
  try {
    const result = await invoke<ActionResult>('duplicate_review_action', { action, selectedIds: selection, keepers });
    if (!current(mine)) return;
    itemFailures.value = new Map(result.failed.map((f) => [f.id, f.message]));
    trashCleanupCount.value = result.failed.filter((f) => f.alreadyTrashed).length;
    setGroups(result.groups, result.failed.map((f) => f.id));
    reviewStatus.value = { ...reviewStatus.peek(), state: 'done', groups: result.groups.length };
    confirmAction.value = null;
    if (result.completed.length > 0) void onDuplicatesChanged();
    if (result.failed.length > 0) actionMessage.value = 'partial';
  } catch (e) {
    if (current(mine)) actionMessage.value = (e as Error).message;
  } finally {
    if (current(mine)) {
      actionRunning.value = false;
      duplicateActionBusy.value = false;
    }
  }
}

// Whether closing is allowed now.
export const reviewClosable = () => !actionRunning.peek() && !reviewRequesting.peek() && !reviewLoading.peek();
