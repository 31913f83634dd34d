// The decisions of the progress stack that need no page: which pause status wins, what the pause
// buttons and the import card say, how failure notices fold together and how the video entries
// are kept. The page's state module applies them to its signals.

import type { Caption } from './text';

export type Phase = 'running' | 'pausing' | 'paused';
export type Worker = 'import' | 'thumbnails';

export interface WorkerPauseStatus {
  revision: number;
  import: { phase: Phase };
  thumbnails: { phase: Phase };
}

export const initialPauseStatus: WorkerPauseStatus = {
  revision: -1,
  import: { phase: 'running' },
  thumbnails: { phase: 'running' },
};

// Events and command answers can arrive in either order; the revision decides.
export function isNewerPauseStatus(current: WorkerPauseStatus, next: unknown): next is WorkerPauseStatus {
  if (typeof next !== 'object' || next === null) return false;
  const revision = (next as { revision?: unknown }).revision;
  return typeof revision === 'number' && Number.isFinite(revision) && revision > current.revision;
}

export function anyPausing(s: WorkerPauseStatus): boolean {
  return s.import.phase === 'pausing' || s.thumbnails.phase === 'pausing';
}

const pauseKeys: Record<Worker, Record<Phase, string>> = {
  import: { running: 'page.pause.importPause', pausing: 'page.pause.importPausing', paused: 'page.pause.importResume' },
  thumbnails: {
    running: 'page.pause.thumbnailsPause',
    pausing: 'page.pause.thumbnailsPausing',
    paused: 'page.pause.thumbnailsResume',
  },
};

export function pauseButton(worker: Worker, phase: Phase): { key: string; enabled: boolean } {
  return { key: pauseKeys[worker][phase] ?? pauseKeys[worker].running, enabled: phase !== 'pausing' };
}

// The paused flag a toggle sends, or null when the worker is still settling.
export function pauseRequest(phase: Phase): boolean | null {
  if (phase === 'pausing') return null;
  return phase === 'running';
}

export interface ScanProgress {
  root: string;
  done: number;
  total: number | null;
  finished: boolean;
  error: string | null;
}

// The import has ended: its last root finished and no scan runs.
export function importEnded(progress: ScanProgress | null, scanActive: boolean): boolean {
  return Boolean(progress?.finished) && !scanActive;
}

export function importHeading(
  importPhase: Phase,
  progress: ScanProgress | null,
  scanActive: boolean,
): Caption {
  if (importPhase === 'pausing') return { key: 'page.pause.importPausing' };
  if (importPhase === 'paused') return { key: 'page.pause.importPaused' };
  if (progress?.error) return { key: 'import.failed' };
  if (importEnded(progress, scanActive)) return { key: 'import.complete' };
  if (progress && progress.total !== null && progress.total > 0) {
    return { key: 'import.progressTotal', params: { done: progress.done, total: progress.total } };
  }
  return { key: 'import.progress', params: { count: progress?.done ?? 0 } };
}

export type ImportFileLine =
  | { kind: 'latest'; filename: string }
  | { kind: 'error'; text: string }
  | { kind: 'searching' }
  | null;

// The card's line below the root: the latest item shown, else the failure, else the search while
// the import runs. An ended import searches no more: without an item or a failure it has no line,
// whatever the scan found (a copy of a catalogued file, a folder already in the library). Nor does
// a paused one, whose heading says so, until it is resumed.
export function importFileLine(latest: string | undefined, progress: ScanProgress | null, scanActive: boolean, importPhase: Phase): ImportFileLine {
  if (latest !== undefined) return { kind: 'latest', filename: latest };
  if (progress?.error) return { kind: 'error', text: progress.error };
  return importEnded(progress, scanActive) || importPhase === 'paused' ? null : { kind: 'searching' };
}

// The status bar's import text for one scan-progress payload; null means empty.
export function importStatusText(p: ScanProgress): Caption | null {
  if (p.finished) return p.error ? { key: 'page.setup.importFailed' } : null;
  if (p.total !== null && p.total !== undefined) {
    return { key: 'page.setup.importing', params: { done: p.done, total: p.total } };
  }
  return { key: 'page.setup.importingUnknown', params: { done: p.done } };
}

export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

// The last non-empty segment of a root, split at either separator.
export function rootName(root: string | null | undefined): string {
  if (!root) return '';
  const parts = root.split(/[\\/]/).filter((s) => s.length > 0);
  return parts.length ? parts[parts.length - 1] : '';
}

// A path key as the back end compares them on Linux: trailing "/" cut, "/" itself kept.
export function pathKey(path: string): string {
  const cut = path.replace(/\/+$/, '');
  return cut === '' && path.startsWith('/') ? '/' : cut;
}

export interface FailureNotice {
  message: string;
  related: string[];
}

// Folds a new failure into a shown one: older texts first, repeats dropped at their first place,
// the newest text not seen before becomes the message.
export function foldFailure(shown: FailureNotice | null, message: string): FailureNotice {
  if (!shown) return { message, related: [] };
  const texts = [...new Set([...shown.related, shown.message, message])];
  return { message: texts[texts.length - 1], related: texts.slice(0, -1) };
}

export interface VideoEntry {
  id: number;
  filename: string;
  phase: string;
}

export function isVideoInProgress(phase: string): boolean {
  return phase === 'generating' || phase === 'previewReady';
}

// One entry per id in order of first arrival; settled videos leave the list.
export function updateVideoEntries(entries: readonly VideoEntry[], v: VideoEntry): VideoEntry[] {
  const at = entries.findIndex((e) => e.id === v.id);
  if (!isVideoInProgress(v.phase)) return entries.filter((e) => e.id !== v.id);
  if (at < 0) return [...entries, v];
  const next = entries.slice();
  next[at] = v;
  return next;
}
