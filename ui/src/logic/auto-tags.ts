// The automatic tags dialog's rules: the ids it reviews and their pages, the photo groups it
// lists, the model section's buttons, the rows' buttons, and when a status change makes the page
// reload; also the records the tagging commands answer with.

export interface AutoTagStatus {
  ready: boolean;
  preparing: boolean;
  running: boolean;
  queued?: boolean;
  done: number;
  total: number;
  failed: number;
  current_file?: string | null;
  message: string | null;
  device: string | null;
}

export type AutoTagState = 'suggested' | 'accepted' | 'rejected';

export interface AutoTagRow {
  media_id: number;
  concept_id: number;
  label: string;
  status: AutoTagState;
  score: number;
}

export interface AutoTagCounts {
  suggested: number;
  accepted: number;
  rejected: number;
  completed: number;
  error: number;
}

export interface ReviewResult {
  changed: number;
  warnings: string[];
}

export interface SemanticSearchHit {
  media_id: number;
  filename: string;
  score: number;
}

export const PAGE_SIZE = 40;
export const initialTagStatus: AutoTagStatus = { ready: false, preparing: false, running: false, done: 0, total: 0, failed: 0, message: null, device: null };
export const noCounts: AutoTagCounts = { suggested: 0, accepted: 0, rejected: 0, completed: 0, error: 0 };

export const uniqueIds = (ids: readonly number[]) => [...new Set(ids)];
export const pageCount = (n: number) => Math.max(1, Math.ceil(n / PAGE_SIZE));
export const clampPage = (page: number, n: number) => Math.min(Math.max(0, page), pageCount(n) - 1);
export const pageIds = (ids: readonly number[], page: number) => ids.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE);
// Whether the status's counts are a scan's. A preparation that failed leaves the model not ready
// with `failed` at 1 (which turns the button into "Retry setup"), and no scan runs without the
// model: what it shows then is the preparation's failure, its message, and no scan's result.
export const scanCounted = (s: AutoTagStatus) => s.running || (s.ready && (s.total !== 0 || s.done !== 0 || s.failed !== 0));
export const progressPercent = (s: AutoTagStatus) => (s.total > 0 ? Math.min(100, Math.round((s.done * 100) / s.total)) : 0);

// For each page id in order, its rows that are listed (rejected ones only while shown), in
// answer order; ids without such rows are left out.
export function photoGroups(ids: readonly number[], rows: readonly AutoTagRow[], showRejected: boolean): Array<{ id: number; rows: AutoTagRow[] }> {
  const by = new Map<number, AutoTagRow[]>();
  for (const row of rows) {
    if (!showRejected && row.status === 'rejected') continue;
    const list = by.get(row.media_id);
    if (list) list.push(row);
    else by.set(row.media_id, [row]);
  }
  return ids.flatMap((id) => (by.has(id) ? [{ id, rows: by.get(id)! }] : []));
}

export type ModelAction = 'prepare' | 'scan' | 'stop';
export interface ModelButton {
  action: ModelAction;
  key: string;
  primary: boolean;
  disabled: boolean;
}

export function modelButtons(s: AutoTagStatus, busy: boolean, haveIds: boolean): ModelButton[] {
  const failed = s.failed > 0;
  if (s.preparing) return [{ action: 'stop', key: busy ? 'common.processing' : 'autoTags.stopPreparing', primary: false, disabled: busy }];
  if (!s.ready) return [{ action: 'prepare', key: failed ? 'autoTags.retryPrepare' : 'autoTags.prepare', primary: true, disabled: busy }];
  if (s.running) return [{ action: 'stop', key: busy ? 'common.processing' : 'common.stop', primary: false, disabled: busy }];
  const scan: ModelButton = { action: 'scan', key: failed ? 'autoTags.retryScan' : 'autoTags.scan', primary: true, disabled: busy || !haveIds };
  return failed ? [scan, { action: 'prepare', key: 'autoTags.prepareAgain', primary: false, disabled: busy }] : [scan];
}

export function rowButtons(status: AutoTagState): Array<{ key: string; to: AutoTagState }> {
  if (status === 'suggested') return [{ key: 'autoTags.accept', to: 'accepted' }, { key: 'autoTags.reject', to: 'rejected' }];
  if (status === 'rejected') return [{ key: 'autoTags.restoreSuggestion', to: 'suggested' }];
  return [{ key: 'autoTags.remove', to: 'rejected' }];
}

// Accepted tags count as the user's own, so a change into or out of "accepted" reloads the page.
export const changesAccepted = (from: AutoTagState, to: AutoTagState) => from === 'accepted' || to === 'accepted';

// During a scan the rows are refreshed when `done` moved and at least this long after the last request.
export const ROWS_REFRESH_MS = 3000;
export const FILE_NAME_BATCH = 5;
