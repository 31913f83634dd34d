// The rules of the import follow-up after set-up: which pending roots a finished scan settles,
// what the start-up makes of the lists a previous run left, the texts of a tag run, and the
// title, body and button of the follow-up notice. The page's room for it does the asking and
// saving; everything here is decided from plain values.

import { setupPathKey } from './setup';
import type { Caption, Text } from './text';

export type TagPhase = '' | 'preparing' | 'scanning' | 'done' | 'error';

export interface TagStatus {
  ready: boolean;
  preparing: boolean;
  running: boolean;
  done: number;
  total: number;
  failed: number;
  current_file?: string | null;
  message?: string | null;
}

// What a finished scan of `root` does to the pending roots read from the options.
export type FinishedStep =
  | { kind: 'not-pending' }
  | { kind: 'failed'; pending: string[]; text: Caption }
  | { kind: 'save'; remaining: string[]; completed: boolean };

export function finishedRootStep(pending: readonly string[], root: string, error: string | null | undefined): FinishedStep {
  const key = setupPathKey(root);
  if (!pending.some((p) => setupPathKey(p) === key)) return { kind: 'not-pending' };
  if (error) return { kind: 'failed', pending: [...pending], text: { key: 'page.setup.scanFailed', params: { error } } };
  const remaining = pending.filter((p) => setupPathKey(p) !== key);
  return { kind: 'save', remaining, completed: remaining.length === 0 };
}

// What follows the save of a finished root, from the saved options' lists.
export function afterFinishedSave(remaining: readonly string[], tagRoots: readonly string[]): 'wait' | 'tag-run' | 'done' {
  if (remaining.length > 0) return 'wait';
  return tagRoots.length > 0 ? 'tag-run' : 'done';
}

// The start-up's review of the lists a previous run left: replay the results of scans that
// finished before the page asked, offer to resume, offer to retry the tags, or nothing.
export type StartupStep =
  | { kind: 'replay'; results: Array<[string, string | null]> }
  | { kind: 'resume'; text: Caption }
  | { kind: 'retry-tags'; text: Caption }
  | { kind: 'none' };

export function startupStep(
  pending: readonly string[],
  tagRoots: readonly string[],
  results: ReadonlyMap<string, string | null>,
): StartupStep {
  if (pending.length > 0) {
    if (pending.every((p) => results.has(setupPathKey(p)))) {
      return { kind: 'replay', results: pending.map((p) => [p, results.get(setupPathKey(p)) ?? null]) };
    }
    return { kind: 'resume', text: { key: 'page.setup.pendingReview' } };
  }
  if (tagRoots.length > 0) return { kind: 'retry-tags', text: { key: 'page.setup.retryAutoTags' } };
  return { kind: 'none' };
}

// The notice's body while a tag scan runs.
export function scanningText(s: TagStatus): Text {
  if (s.current_file) return { key: 'page.setup.photosScanningCurrent', params: { filename: s.current_file, done: s.done, total: s.total } };
  return s.message || { key: 'page.setup.photosScanning', params: { done: s.done, total: s.total } };
}

// The end of a tag run from the last status it saw.
export function tagRunEnd(s: TagStatus): { phase: 'done' | 'error'; text: Text } {
  const failed = s.failed > 0;
  return {
    phase: failed ? 'error' : 'done',
    text: s.message || { key: failed ? 'page.setup.someFailed' : 'page.setup.suggestionsReady' },
  };
}

export interface NoticeState {
  phase: TagPhase;
  text: Text;
  modelPreparing: boolean;
  modelError: string;
  modelText: Text;
  resumeOffered: boolean;
  noPhotos: boolean;
  photoIds: readonly number[];
  busy: boolean;
  pendingRoots: readonly string[];
}

export type NoticeAction = 'resume' | 'retry-tags' | 'stop' | 'review' | 'retry-model';

export interface NoticeView {
  title: string;
  body: Text;
  button: { action: NoticeAction; key: string; disabled: boolean } | null;
}

export const noticeShown = (s: NoticeState) => s.phase !== '' || s.modelPreparing || s.modelError !== '';

export function noticeView(s: NoticeState): NoticeView {
  // A resumed import scans with the same phase as a tag run, but no tags are being made and Stop
  // would stop none of it: the notice names the folders it waits for, and the import card pauses.
  if (s.phase === 'scanning' && s.pendingRoots.length > 0) {
    return { title: 'page.setup.resuming', body: s.pendingRoots.join(', '), button: null };
  }
  let title: string;
  if (s.phase === 'preparing' || (s.phase === '' && s.modelPreparing)) title = 'page.setup.preparingTags';
  else if (s.phase === 'scanning') title = 'page.setup.creatingTags';
  else if (s.phase === 'error' || s.modelError) title = s.resumeOffered ? 'page.setup.resumeAvailable' : 'page.setup.tagsFailed';
  else if (s.noPhotos) title = 'page.setup.tagsNone';
  else if (s.photoIds.length > 0) title = 'page.setup.tagsReady';
  else title = 'page.setup.folderDone';

  let button: NoticeView['button'] = null;
  if (s.phase === 'error') {
    button = s.resumeOffered
      ? { action: 'resume', key: 'page.setup.resume', disabled: s.busy }
      : { action: 'retry-tags', key: 'page.setup.retryTags', disabled: s.busy };
  } else if (s.phase === 'scanning') button = { action: 'stop', key: 'page.stop', disabled: false };
  else if (s.phase === 'done' && s.photoIds.length > 0) button = { action: 'review', key: 'page.setup.reviewTags', disabled: false };
  else if (s.modelError) button = { action: 'retry-model', key: 'page.setup.retryTags', disabled: false };

  return { title, body: s.phase !== '' ? s.text : s.modelText, button };
}

// The spacing of the import card's latest-photo requests: the wait before the next one.
export const LATEST_SPACING_MS = 200;
export const latestRequestDelay = (sincePrevious: number) => Math.max(0, LATEST_SPACING_MS - sincePrevious);
