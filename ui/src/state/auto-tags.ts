// The automatic tags dialog's room: which photos it reviews, its opening and closing, the reload
// after accepted tags changed (they count as the user's own tags in captions, the filter and the
// viewer), and the dialog's own state while it exists: the tagging status polled every second,
// one page of suggestions with their file names, the counts over all its photos and the commands
// of its buttons. A closed dialog's late answers change nothing.

import { effect, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { i18n } from '../i18n/store';
import { flagVideo } from '../logic/grid';
import {
  type AutoTagCounts,
  type AutoTagRow,
  type AutoTagState,
  type AutoTagStatus,
  changesAccepted,
  clampPage,
  FILE_NAME_BATCH,
  initialTagStatus,
  noCounts,
  pageIds,
  type ReviewResult,
  ROWS_REFRESH_MS,
  uniqueIds,
} from '../logic/auto-tags';
import { invalidateLabels } from './captions';
import { autoTagIds, closeDialog, dialogBlocked, openDialog } from './dialogs';
import { flushEdits } from './shown-edit';
import { grid, reloadLibrary, reloadTimeline, viewerIndex } from './library';
import { statusMessage } from './page';
import { selectedInListOrder } from './selection';

// Bumped whenever accepted tags changed; the viewer reads its item's information again.
export const labelRevision = signal(0);

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// "Suggest tags…" of the Image menu: the viewed photo, or the selected photos in list order.
export async function openAutoTags(from: Element | null): Promise<void> {
  if (dialogBlocked('autoTags')) return;
  try {
    await flushEdits();
  } catch (e) {
    statusMessage.value = { key: 'page.msg.editSave', params: { error: message(e) } };
    return;
  }
  const data = grid.peek();
  const v = viewerIndex.peek();
  let ids: number[] = [];
  if (v >= 0) ids = data && v < data.ids.length && !flagVideo(data.flags[v]) ? [data.ids[v]] : [];
  else ids = selectedInListOrder().photos;
  if (ids.length === 0) return;
  showAutoTags(ids, from);
}

// Opens the dialog on `ids` (the follow-up notice's review passes the photos it tagged).
export function showAutoTags(ids: number[], from: Element | null = null): void {
  if (ids.length === 0 || autoTagIds.peek().length > 0) return;
  openDialog('autoTags', from);
  autoTagIds.value = ids;
}

export function closeAutoTags(): void {
  autoTagIds.value = [];
  closeDialog('autoTags');
}

export async function onAutoTagsChanged(): Promise<void> {
  labelRevision.value += 1;
  invalidateLabels(autoTagIds.peek());
  const data = grid.peek();
  const v = viewerIndex.peek();
  const keep = data && v >= 0 && v < data.ids.length ? data.ids[v] : null;
  try {
    await Promise.all([reloadLibrary({ force: true, keepViewerOn: keep }), reloadTimeline()]);
  } catch (e) {
    statusMessage.value = { key: 'page.msg.tagsRefresh', params: { error: message(e) } };
  }
}

// The dialog's state, reset at each mount.
export const tagStatus = signal<AutoTagStatus>(initialTagStatus);
export const tagRows = signal<AutoTagRow[]>([]);
export const fileNames = signal<ReadonlyMap<number, string>>(new Map());
export const tagCounts = signal<AutoTagCounts>(noCounts);
export const rowsLoading = signal(false);
export const tagBusy = signal(false);
export const showRejected = signal(false);
export const tagPage = signal(0);
export const dialogMessage = signal('');
export const dialogIds = signal<number[]>([]);

let closed = true;
let rowsRequest = 0;
let statusInFlight = false;
let scanWatch = false;
let initialLoad = false;
let lastRowsAt = 0;
let doneAtRefresh = 0;

const failure = (key: string, e: unknown) => `${i18n.translate(key)}: ${message(e)}`;

// Mounts the dialog's state on `ids`; returns its end.
export function mountAutoTagsDialog(ids: readonly number[]): () => void {
  closed = false;
  rowsRequest += 1;
  statusInFlight = false;
  scanWatch = false;
  initialLoad = false;
  lastRowsAt = 0;
  doneAtRefresh = 0;
  dialogIds.value = uniqueIds(ids);
  tagPage.value = 0;
  tagStatus.value = initialTagStatus;
  tagRows.value = [];
  fileNames.value = new Map();
  tagCounts.value = noCounts;
  rowsLoading.value = false;
  tagBusy.value = false;
  showRejected.value = false;
  dialogMessage.value = '';
  void pollStatus();
  const timer = window.setInterval(() => void pollStatus(), 1000);
  // Labels follow the interface language once the first list was asked for.
  let firstLocale = true;
  const stopLocale = effect(() => {
    i18n.locale.value;
    if (firstLocale) {
      firstLocale = false;
      return;
    }
    // The status message is a text of the back end, asked again in the new language.
    void pollStatus();
    if (initialLoad) void loadRows();
  });
  return () => {
    closed = true;
    rowsRequest += 1;
    window.clearInterval(timer);
    stopLocale();
  };
}

export async function pollStatus(): Promise<void> {
  if (statusInFlight || closed) return;
  statusInFlight = true;
  try {
    const s = await invoke<AutoTagStatus>('auto_tag_status', { locale: i18n.locale.peek() });
    if (closed) return;
    tagStatus.value = s;
    if (s.running) scanWatch = true;
    if (scanWatch && !s.running) {
      scanWatch = false;
      initialLoad = true;
      await loadRows();
      await loadCounts();
    } else if (!initialLoad && !s.running && !s.preparing) {
      initialLoad = true;
      await Promise.all([loadRows(), loadCounts()]);
    } else if (s.running && s.done !== doneAtRefresh && performance.now() - lastRowsAt >= ROWS_REFRESH_MS) {
      doneAtRefresh = s.done;
      await loadRows();
      await loadCounts();
    }
  } catch (e) {
    if (!closed) dialogMessage.value = failure('autoTags.statusError', e);
  } finally {
    statusInFlight = false;
  }
}

export async function loadCounts(): Promise<void> {
  try {
    const counts = await invoke<AutoTagCounts>('auto_tag_counts', { ids: dialogIds.peek() });
    if (!closed) tagCounts.value = counts;
  } catch (e) {
    if (!closed) dialogMessage.value = failure('autoTags.countError', e);
  }
}

export async function loadRows(page = tagPage.peek()): Promise<void> {
  const ids = pageIds(dialogIds.peek(), page);
  if (ids.length === 0) return;
  const mine = ++rowsRequest;
  const locale = i18n.locale.peek();
  const current = () => !closed && mine === rowsRequest && locale === i18n.locale.peek();
  lastRowsAt = performance.now();
  rowsLoading.value = true;
  try {
    const rows = await invoke<AutoTagRow[]>('list_auto_tags', { ids, locale });
    if (!current()) return;
    tagRows.value = rows;
    const names = new Map<number, string>();
    for (let at = 0; at < ids.length; at += FILE_NAME_BATCH) {
      const batch = ids.slice(at, at + FILE_NAME_BATCH);
      const infos = await Promise.all(batch.map((id) => invoke<{ filename?: string } | null>('media_info', { id }).catch(() => null)));
      if (closed || mine !== rowsRequest) return;
      batch.forEach((id, k) => {
        const name = infos[k]?.filename;
        if (typeof name === 'string') names.set(id, name);
      });
    }
    fileNames.value = names;
  } catch (e) {
    if (current()) dialogMessage.value = failure('autoTags.loadError', e);
  } finally {
    if (mine === rowsRequest && !closed) rowsLoading.value = false;
  }
}

// Runs a button's command with the busy flag held and the message cleared.
async function busy(errorKey: string, run: () => Promise<void>): Promise<void> {
  tagBusy.value = true;
  dialogMessage.value = '';
  try {
    await run();
  } catch (e) {
    if (!closed) dialogMessage.value = failure(errorKey, e);
  } finally {
    tagBusy.value = false;
  }
}

export function prepareModel(): Promise<void> | undefined {
  if (tagBusy.peek() || tagStatus.peek().preparing) return;
  return busy('autoTags.prepareError', async () => {
    await invoke('prepare_auto_tag_model');
    await pollStatus();
  });
}

export function startScan(): Promise<void> | undefined {
  const s = tagStatus.peek();
  if (tagBusy.peek() || s.running || s.preparing || !s.ready || dialogIds.peek().length === 0) return;
  return busy('autoTags.scanError', async () => {
    await invoke('start_auto_tag_scan', { ids: dialogIds.peek() });
    scanWatch = true;
    await pollStatus();
  });
}

export function stopScan(): Promise<void> | undefined {
  const s = tagStatus.peek();
  if (tagBusy.peek() || (!s.running && !s.preparing)) return;
  return busy('autoTags.stopError', async () => {
    await invoke('stop_auto_tag_scan');
    await pollStatus();
  });
}

const joined = (r: ReviewResult) => (r.warnings ?? []).join('\n');

export function setTagStatus(row: AutoTagRow, status: AutoTagState, onchanged: () => void): Promise<void> | undefined {
  if (tagBusy.peek() || row.status === status) return;
  return busy('autoTags.updateError', async () => {
    const r = await invoke<ReviewResult>('set_auto_tag_status', { mediaId: row.media_id, conceptId: row.concept_id, status });
    if (closed) return;
    if (r.changed === 0) {
      await loadRows();
      await loadCounts();
      dialogMessage.value = joined(r) || i18n.translate('autoTags.alreadyUpdated');
      return;
    }
    tagRows.value = tagRows.peek().map((x) => (x.media_id === row.media_id && x.concept_id === row.concept_id ? { ...x, status } : x));
    if (joined(r)) dialogMessage.value = joined(r);
    await loadCounts();
    if (changesAccepted(row.status, status)) onchanged();
  });
}

export function reviewAll(accept: boolean, onchanged: () => void): Promise<void> | undefined {
  if (tagBusy.peek() || tagCounts.peek().suggested === 0) return;
  return busy('autoTags.bulkUpdateError', async () => {
    const r = await invoke<ReviewResult>('review_auto_tags', { ids: dialogIds.peek(), accept });
    if (closed) return;
    await Promise.all([loadRows(), loadCounts()]);
    dialogMessage.value = joined(r) || i18n.translate(accept ? 'autoTags.acceptedCount' : 'autoTags.rejectedCount', { count: String(r.changed) });
    if (accept && r.changed > 0) onchanged();
  });
}

export function goToPage(target: number): void {
  const page = clampPage(target, dialogIds.peek().length);
  tagPage.value = page;
  rowsRequest += 1;
  rowsLoading.value = true;
  tagRows.value = [];
  fileNames.value = new Map();
  void loadRows(page);
}
