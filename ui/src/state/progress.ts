// The progress stack's state: the worker pause status and its poll, the import card, the video
// card and the scan notice, fed by the back end's events.

import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import type { FaceStatus } from '../logic/people';
import {
  anyPausing,
  foldFailure,
  importStatusText,
  initialPauseStatus,
  isNewerPauseStatus,
  isVideoInProgress,
  pathKey,
  pauseRequest,
  updateVideoEntries,
  type ScanProgress,
  type VideoEntry,
  type Worker,
  type WorkerPauseStatus,
} from '../logic/progress';
import { coalescedReload } from './library';
import { importStatus, mounted, onLanguageChange, onShutdownProgress, shutdownInProgress, statusMessage } from './page';

export interface FileAdded {
  root: string;
  folder_name: string;
  filename: string;
  media_id: number;
  added_count: number;
  finished: boolean;
  failed: boolean;
  error: string | null;
}

export interface ScanFailure {
  root: string;
  kind: string;
  message: string;
}

export type ScanNotice =
  | { kind: 'added'; event: FileAdded }
  | { kind: 'error'; event: ScanFailure; relatedErrors: string[] };


export const pauseStatus = signal<WorkerPauseStatus>(initialPauseStatus);
export const activeScanRoots = signal<ReadonlySet<string>>(new Set());
export const scanProgress = signal<ScanProgress | null>(null);
export const latestAdded = signal<FileAdded | null>(null);
export const trayClosed = signal(false);
export const importJustFinished = signal(false);
export const videoEntries = signal<VideoEntry[]>([]);
export const currentVideoEntry = signal<VideoEntry | null>(null);
export const videoStoredCount = signal(0);
export const videoFailedCount = signal(0);
export const scanNotice = signal<ScanNotice | null>(null);
export const noticePreviewFailed = signal(false);
// Passed up by the people panel while it exists.
export const reportedFaceStatus = signal<FaceStatus | null>(null);
// The newest photo of a running import, kept by the import follow-up.
export const latestImportedPhoto = signal<{ mediaId: number; filename: string; root: string } | null>(null);

const storedIds = new Set<number>();
const failedIds = new Set<number>();
const timers = { poll: 0, finished: 0, video: 0, notice: 0 };
let pollInFlight = false;

export const importRunning = computed(() => pauseStatus.value.import.phase === 'running');
export const thumbnailsRunning = computed(() => pauseStatus.value.thumbnails.phase === 'running');
export const importCardWanted = computed(
  () => activeScanRoots.value.size > 0 || importJustFinished.value || !importRunning.value || !thumbnailsRunning.value,
);

function clearTimer(name: keyof typeof timers): void {
  if (timers[name]) window.clearTimeout(timers[name]);
  timers[name] = 0;
}

function startTimer(name: keyof typeof timers, ms: number, fn: () => void): void {
  clearTimer(name);
  timers[name] = window.setTimeout(() => {
    timers[name] = 0;
    fn();
  }, ms);
}

export function applyPauseStatus(s: unknown): void {
  if (!isNewerPauseStatus(pauseStatus.peek(), s)) return;
  pauseStatus.value = s;
  reevaluatePoll();
}

// While a worker is pausing, ask every 300 ms after the previous answer; stop once settled.
export function reevaluatePoll(): void {
  if (!mounted.peek() || shutdownInProgress() || !anyPausing(pauseStatus.peek())) {
    clearTimer('poll');
    return;
  }
  if (!timers.poll && !pollInFlight) startTimer('poll', 300, () => void pollPauseStatus());
}

onShutdownProgress(reevaluatePoll);

export async function pollPauseStatus(): Promise<void> {
  if (pollInFlight) return;
  pollInFlight = true;
  try {
    applyPauseStatus(await invoke('worker_pause_status'));
  } catch {
    // The next poll or event corrects it.
  } finally {
    pollInFlight = false;
    reevaluatePoll();
  }
}

export async function togglePause(worker: Worker): Promise<void> {
  const paused = pauseRequest(pauseStatus.peek()[worker].phase);
  if (paused === null) return;
  try {
    const cmd = worker === 'import' ? 'set_import_paused' : 'set_thumbnail_paused';
    applyPauseStatus(await invoke(cmd, { paused }));
  } catch (e) {
    statusMessage.value = { key: 'page.pause.error', params: { error: (e as Error).message } };
  }
}

export function resetVideoProgress(): void {
  clearTimer('video');
  currentVideoEntry.value = null;
  videoEntries.value = [];
  videoStoredCount.value = 0;
  videoFailedCount.value = 0;
  storedIds.clear();
  failedIds.clear();
}

export function showScanNotice(notice: ScanNotice, ms: number): void {
  clearTimer('notice');
  scanNotice.value = notice;
  noticePreviewFailed.value = false;
  startTimer('notice', ms, () => (scanNotice.value = null));
}

export function dismissScanNotice(): void {
  clearTimer('notice');
  scanNotice.value = null;
}

// A failure notice says what the back end reported, in the language of its report: it goes when
// the language changes. A notice of added items is the page's own and re-renders.
onLanguageChange(() => {
  if (scanNotice.peek()?.kind === 'error') dismissScanNotice();
});

// The notes the set-up flow leaves in the status bar when it starts an import.
const importStartNotes = new Set(['page.setup.scanStarted', 'page.setup.fastFallback', 'page.setup.fastUnsupported']);

export function onScanProgress(p: ScanProgress): void {
  const key = pathKey(p.root ?? '');
  const roots = activeScanRoots.peek();
  if (!p.finished && roots.size === 0) {
    if (videoEntries.peek().length === 0) resetVideoProgress();
    else clearTimer('video');
    latestAdded.value = null;
    latestImportedPhoto.value = null;
  }
  const latest = latestImportedPhoto.peek();
  if (!p.finished && latest && pathKey(latest.root) !== key) latestImportedPhoto.value = null;
  scanProgress.value = p;
  const next = new Set(roots);
  if (p.finished) {
    next.delete(key);
  } else {
    next.add(key);
    trayClosed.value = false;
    importJustFinished.value = false;
    clearTimer('finished');
    if (scanNotice.peek()?.kind === 'added') dismissScanNotice();
  }
  activeScanRoots.value = next;
  if (p.finished && next.size === 0) {
    latestImportedPhoto.value = null;
    importJustFinished.value = true;
    startTimer('finished', p.error ? 9000 : 5000, () => (importJustFinished.value = false));
    startTimer('video', 10000, () => {
      if (videoEntries.peek().length === 0) resetVideoProgress();
    });
  }
  importStatus.value = importStatusText(p);
  // The status bar shows one current word on the import: the import's own text replaces the note
  // that it was started, and its end the notes on how it would scan.
  const note = statusMessage.peek();
  const noteKey = typeof note === 'string' || 'parts' in note ? null : note.key;
  if (noteKey === 'page.setup.scanStarted' && importStatus.peek() !== null) statusMessage.value = '';
  else if (noteKey !== null && importStartNotes.has(noteKey) && p.finished && next.size === 0) statusMessage.value = '';
  coalescedReload();
}

export function onScanFileAdded(a: FileAdded): void {
  latestAdded.value = a;
  latestImportedPhoto.value = null;
  if (activeScanRoots.peek().size === 0) {
    showScanNotice({ kind: 'added', event: a }, a.failed ? 9000 : a.finished ? 5000 : 9000);
  }
}

export function onScanFailure(f: ScanFailure): void {
  if (activeScanRoots.peek().size > 0) return;
  const shown = scanNotice.peek();
  if (shown?.kind === 'error') {
    const folded = foldFailure({ message: shown.event.message, related: shown.relatedErrors }, f.message);
    showScanNotice({ kind: 'error', event: { ...f, message: folded.message }, relatedErrors: folded.related }, 9000);
  } else {
    showScanNotice({ kind: 'error', event: f, relatedErrors: [] }, 9000);
  }
}

export function onThumbsReadyNotice(ids: readonly number[]): void {
  const shown = scanNotice.peek();
  if (shown?.kind === 'added' && ids.includes(shown.event.media_id)) noticePreviewFailed.value = false;
}

export function onVideoProgress(v: VideoEntry): void {
  if (isVideoInProgress(v.phase)) clearTimer('video');
  const entries = updateVideoEntries(videoEntries.peek(), v);
  videoEntries.value = entries;
  currentVideoEntry.value = entries.length ? entries[entries.length - 1] : v;
  if (v.phase === 'stored' && !storedIds.has(v.id)) {
    storedIds.add(v.id);
    videoStoredCount.value += 1;
  }
  if (v.phase === 'failed' && !failedIds.has(v.id)) {
    failedIds.add(v.id);
    videoFailedCount.value += 1;
  }
  if (v.phase === 'stored') coalescedReload();
  if ((v.phase === 'failed' || v.phase === 'stored') && entries.length === 0 && activeScanRoots.peek().size === 0) {
    startTimer('video', 7000, () => {
      if (videoEntries.peek().length === 0 && activeScanRoots.peek().size === 0) resetVideoProgress();
    });
  }
}

export function stopProgressTimers(): void {
  for (const name of Object.keys(timers) as Array<keyof typeof timers>) clearTimer(name);
}

// The import display before the setup wizard's import starts: the targets are the active roots,
// the first of them shown at nothing done yet.
export function prepareImportDisplay(targets: readonly string[]): void {
  activeScanRoots.value = new Set(targets.map(pathKey));
  if (videoEntries.peek().length === 0) resetVideoProgress();
  else clearTimer('video');
  trayClosed.value = false;
  importJustFinished.value = false;
  clearTimer('finished');
  scanProgress.value = { root: targets[0] ?? '', done: 0, total: 0, finished: false, error: null };
}

// The import display after the setup wizard's import could not start.
export function failImportDisplay(root: string, error: string): void {
  activeScanRoots.value = new Set();
  scanProgress.value = { root, done: 0, total: 0, finished: true, error };
}
