// The import follow-up after set-up: the options name the roots still awaiting their first
// complete scan and the roots whose photos still await tag suggestions, and this room works both
// lists off as scans finish, across restarts too. It marks setup completed, offers to resume
// after a failed scan, prepares the tagging model, asks for suggestions for the imported photos
// and offers their review, all shown in one notice of the progress stack. It also feeds the
// import card the latest imported photo.
//
// Finished roots are handled one at a time on a promise chain, because each reads the options,
// changes them and saves them. Tag runs and model preparations carry run numbers: one whose
// number is no longer current writes nothing.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import type { AppOptions } from '../logic/options';
import { i18n } from '../i18n/store';
import type { CaptionRow } from '../logic/captions';
import {
  afterFinishedSave,
  finishedRootStep,
  latestRequestDelay,
  scanningText,
  startupStep,
  type TagPhase,
  type TagStatus,
  tagRunEnd,
} from '../logic/import-follow-up';
import { isVideoInProgress, pathKey, type ScanProgress } from '../logic/progress';
import { setupPathKey } from '../logic/setup';
import { showAutoTags } from './auto-tags';
import { isBackendText } from '../logic/text';
import { applyOptions, onLanguageChange, options, settingsWarning, type Text } from './page';
import { activeScanRoots, latestImportedPhoto, scanProgress, videoEntries } from './progress';

export const pendingRoots = signal<string[]>([]);
export const resumeOffered = signal(false);
export const setupTagPhase = signal<TagPhase>('');
export const setupTagText = signal<Text>('');
export const setupTagBusy = signal(false);
export const setupNoPhotos = signal(false);
export const setupPhotoIds = signal<number[]>([]);
export const modelPreparing = signal(false);
export const modelError = signal('');
export const modelText = signal<Text>('');

let tagRun = 0;
let modelRun = 0;
let modelTask: Promise<void> | null = null;
const scanResults = new Map<string, string | null>();
let chain: Promise<void> = Promise.resolve();

const TICK_MS = 1000;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const wait = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));
const tagStatus = () => invoke<TagStatus>('auto_tag_status', { locale: i18n.locale.peek() });

// The notice's texts that came from the back end (a status message, an error) cannot follow a
// change of language: they go, and the notice keeps its title and button. A status message is
// asked for again, in the new language, at the next look while a run goes on.
onLanguageChange(() => {
  if (isBackendText(setupTagText.peek())) setupTagText.value = '';
  if (isBackendText(modelText.peek())) modelText.value = '';
});

function setTag(phase: TagPhase, text: Text): void {
  setupTagPhase.value = phase;
  setupTagText.value = text;
}

// A finished scan: its result is kept for the start-up review and its handling queued.
function rootFinished(root: string, error: string | null): void {
  scanResults.set(setupPathKey(root), error);
  queueFinished(root, error);
}

function queueFinished(root: string, error: string | null): void {
  chain = chain
    .then(() => handleFinishedRoot(root, error))
    .catch((e) => {
      settingsWarning.value = { key: 'page.setup.stateSaveFailed', params: { error: message(e) } };
    });
}

export async function handleFinishedRoot(root: string, error: string | null): Promise<void> {
  const read = (await invoke<{ options: AppOptions }>('get_app_options')).options;
  const step = finishedRootStep(read.setup_pending_roots ?? [], root, error);
  if (step.kind === 'not-pending') return;
  if (step.kind === 'failed') {
    pendingRoots.value = step.pending;
    resumeOffered.value = true;
    setTag('error', step.text);
    return;
  }
  const saved = await invoke<AppOptions>('set_app_options', {
    options: { ...read, setup_pending_roots: step.remaining, setup_completed: step.completed },
    deferRescan: true,
  });
  applyOptions(saved);
  pendingRoots.value = step.remaining;
  const next = afterFinishedSave(step.remaining, saved.auto_tag_pending_roots ?? []);
  if (next === 'wait') return;
  resumeOffered.value = false;
  if (next === 'tag-run') void runSetupTagging(false);
  else setTag('done', { key: 'page.setup.done' });
}

// The start-up's look at the lists a previous run left, once the options were read.
export function reviewAtStartup(o: AppOptions): void {
  const pending = o.setup_pending_roots ?? [];
  const step = startupStep(pending, o.auto_tag_pending_roots ?? [], scanResults);
  if (pending.length > 0) pendingRoots.value = [...pending];
  if (step.kind === 'replay') for (const [root, error] of step.results) queueFinished(root, error);
  else if (step.kind === 'resume') {
    resumeOffered.value = true;
    setTag('error', step.text);
  } else if (step.kind === 'retry-tags') {
    resumeOffered.value = false;
    setTag('error', step.text);
  }
}

export async function resumeImport(): Promise<void> {
  const paths = pendingRoots.peek();
  if (paths.length === 0) return;
  setupTagBusy.value = true;
  setupTagText.value = { key: 'page.setup.resuming' };
  try {
    await invoke('retry_setup_scans', { paths });
    resumeOffered.value = false;
    setupTagPhase.value = 'scanning';
  } catch (e) {
    setTag('error', { key: 'page.setup.resumeFailed', params: { error: message(e) } });
  } finally {
    setupTagBusy.value = false;
  }
}

export function prepareTagModel(): Promise<void> {
  const run = ++modelRun;
  const current = () => run === modelRun;
  modelPreparing.value = true;
  modelError.value = '';
  modelText.value = { key: 'page.setup.modelPreparing' };
  const task = (async () => {
    try {
      const first = await tagStatus();
      if (!first.ready && !first.preparing) await invoke('prepare_auto_tag_model');
      while (current()) {
        const s = await tagStatus();
        if (!current()) return;
        if (s.ready) {
          modelError.value = '';
          modelText.value = '';
          return;
        }
        if (!s.preparing && !s.running) throw new Error(s.message || i18n.translate('page.setup.modelFailed'));
        modelText.value = s.message || { key: 'page.setup.modelPreparing' };
        await wait(TICK_MS);
      }
    } catch (e) {
      if (!current()) return;
      modelError.value = message(e);
      modelText.value = { parts: [{ key: 'page.setup.modelFailed' }, `: ${message(e)}`], joined: false };
    } finally {
      if (current()) modelPreparing.value = false;
    }
  })();
  modelTask = task;
  return task;
}

// Suggestions for the photos of the roots that still await them; `forced` by the retry button.
export async function runSetupTagging(forced: boolean): Promise<void> {
  const paths = options.peek().auto_tag_pending_roots ?? [];
  if (paths.length === 0 || setupTagBusy.peek()) return;
  const run = ++tagRun;
  const current = () => run === tagRun;
  setupTagBusy.value = true;
  setupNoPhotos.value = false;
  setTag('preparing', { key: 'page.setup.autoTagScanning' });
  try {
    const ids = await invoke<number[]>('photo_ids_under_roots', { paths });
    if (!current()) return;
    setupPhotoIds.value = ids;
    if (ids.length === 0) {
      setupNoPhotos.value = true;
      setTag('done', { key: 'page.setup.autoTagNoPhotos' });
      await clearPendingTagRoots();
      return;
    }
    let s = await tagStatus();
    if (!current()) return;
    if (!s.ready) {
      if (modelError.peek() && !forced) throw new Error(modelError.peek());
      if (forced || (!s.preparing && !modelPreparing.peek() && modelTask === null)) void prepareTagModel();
      setupTagPhase.value = 'preparing';
      for (;;) {
        s = await tagStatus();
        if (!current()) return;
        if (s.ready) break;
        if (!s.preparing && !s.running && !modelPreparing.peek()) {
          throw new Error(modelError.peek() || s.message || i18n.translate('page.setup.modelFailed'));
        }
        setupTagText.value = modelText.peek() || s.message || { key: 'page.setup.modelPreparing' };
        await wait(TICK_MS);
        if (!current()) return;
      }
    }
    await invoke('start_auto_tag_scan', { ids });
    if (!current()) return;
    setupTagPhase.value = 'scanning';
    for (;;) {
      s = await tagStatus();
      if (!current()) return;
      if (!s.running) break;
      setupTagText.value = scanningText(s);
      await wait(TICK_MS);
      if (!current()) return;
    }
    const end = tagRunEnd(s);
    setTag(end.phase, end.text);
    if (end.phase === 'done') await clearPendingTagRoots();
  } catch (e) {
    if (current()) setTag('error', message(e));
  } finally {
    if (current()) setupTagBusy.value = false;
  }
}

async function clearPendingTagRoots(): Promise<void> {
  const read = (await invoke<{ options: AppOptions }>('get_app_options')).options;
  applyOptions(await invoke<AppOptions>('set_app_options', { options: { ...read, auto_tag_pending_roots: [] } }));
}

// The notice's Stop: the page stops following and asks the back end to stop.
export function stopSetupTagging(): void {
  tagRun += 1;
  setupTagBusy.value = false;
  invoke('stop_auto_tag_scan').catch(() => {});
  setTag('error', { key: 'page.setup.stopped' });
}

export function reviewSetupTags(from: Element | null): void {
  showAutoTags(setupPhotoIds.peek(), from);
}

// A new import from the setup wizard has started: its targets are the roots now awaited, and
// what the notice said of an earlier import (its resume offer, its tag run) is gone.
export function importStarted(targets: readonly string[]): void {
  pendingRoots.value = [...targets];
  resumeOffered.value = false;
  setTag('', '');
  setupPhotoIds.value = [];
}

// Dismissing hides the notice; a scan that runs in the back end goes on.
export function dismissSetupNotice(): void {
  tagRun += 1;
  setupTagPhase.value = '';
  modelError.value = '';
  setupTagBusy.value = false;
}

// The latest imported photo of the import card: the last id of each thumbs-ready event while
// scans run, asked for at most every 200 ms.
let candidate: { id: number; key: string } | null = null;
let latestTimer = 0;
let latestRequest = 0;
let lastRequestAt = Number.NEGATIVE_INFINITY;

const videoBeingMade = (id: number) => videoEntries.peek().some((e) => e.id === id && isVideoInProgress(e.phase));
const currentRootKey = () => {
  const root = scanProgress.peek()?.root;
  return root ? pathKey(root) : null;
};

export function feedLatestThumbnail(ids: readonly number[]): void {
  const id = ids[ids.length - 1];
  const key = currentRootKey();
  if (id === undefined || key === null || !activeScanRoots.peek().has(key) || videoBeingMade(id)) return;
  candidate = { id, key };
  if (latestTimer) return;
  latestTimer = window.setTimeout(() => void requestLatest(), latestRequestDelay(performance.now() - lastRequestAt));
}

async function requestLatest(): Promise<void> {
  latestTimer = 0;
  const c = candidate;
  candidate = null;
  if (!c || !activeScanRoots.peek().has(c.key)) return;
  const mine = ++latestRequest;
  lastRequestAt = performance.now();
  try {
    const rows = await invoke<CaptionRow[]>('thumbnail_labels', { ids: [c.id] });
    const root = scanProgress.peek()?.root ?? '';
    if (mine !== latestRequest || !activeScanRoots.peek().has(c.key) || pathKey(root) !== c.key || videoBeingMade(c.id)) return;
    const row = rows.find((r) => r.id === c.id);
    if (row) latestImportedPhoto.value = { mediaId: c.id, filename: row.filename, root };
  } catch {
    // The next event brings another photo.
  }
}

export function dropLatestThumbnail(resetSpacing = false): void {
  if (latestTimer) window.clearTimeout(latestTimer);
  latestTimer = 0;
  candidate = null;
  latestRequest += 1;
  if (resetSpacing) lastRequestAt = Number.NEGATIVE_INFINITY;
  latestImportedPhoto.value = null;
}

// Called with each scan-progress event before the progress stack takes it.
export function followScanProgress(p: ScanProgress): void {
  const roots = activeScanRoots.peek();
  const key = pathKey(p.root ?? '');
  const shown = scanProgress.peek()?.root;
  if (!p.finished && (roots.size === 0 || (shown != null && pathKey(shown) !== key))) dropLatestThumbnail(true);
  if (p.finished && [...roots].every((r) => r === key)) dropLatestThumbnail();
  if (p.finished) rootFinished(p.root ?? '', p.error ?? null);
}
