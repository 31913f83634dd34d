// Page-level state that every screen shares: the options copy, the warning box, the status
// line, the shutdown phase, and the coalesced library reload. Everything runs on the page's
// one thread; counters decide between answers that race.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { defaultAppOptions, type AppOptions } from '../i18n/default-options';
import { i18n } from '../i18n/store';
import { createCoalescer, type Coalescer } from '../logic/coalesce';
import type { Caption } from '../logic/progress';
import { bumpThumbVersions, failedThumbIds, reloadLibrary, reloadTimeline } from './library';

export const options = signal<AppOptions>(defaultAppOptions());
// Texts held as captions follow a language change; plain strings are shown as they are.
export type Text = Caption | string;

export const statusMessage = signal<Text>('');
// The warning box; empty means hidden.
export const settingsWarning = signal<Text>('');
// The counts part of the status bar reads "loading" in the default language until the first
// grid answer, whatever language the options choose.
export const countsText = signal<Text>(i18n.translate('page.loading'));
export const importStatus = signal<Caption | null>(null);
export const wizardOpen = signal(false);
export const shutdownPhase = signal('idle');
export const shutdownMessage = signal<string | null>(null);
export const mounted = { value: false };
let shutdownEventCount = 0;

export function shutdownInProgress(): boolean {
  return shutdownPhase.peek() !== 'idle';
}

export function applyOptions(next: AppOptions): void {
  options.value = next;
  const root = document.documentElement;
  root.classList.toggle('effects-disabled', next.ui?.effects === false);
  root.dataset.skin = next.ui?.skin ?? 'blue';
}

export interface ShutdownProgress {
  phase: string;
  message?: string | null;
}

// Listeners of the pause poll, which stops while the application shuts down.
export const shutdownHooks: Array<() => void> = [];

export function applyShutdownProgress(progress: ShutdownProgress): void {
  shutdownEventCount += 1;
  shutdownPhase.value = progress.phase;
  shutdownMessage.value = progress.message || null;
  for (const hook of shutdownHooks) hook();
}

// An event that arrives while shutdown_status is on its way is newer than its answer.
export async function fetchShutdownStatus(): Promise<void> {
  const seen = shutdownEventCount;
  try {
    const progress = await invoke<ShutdownProgress>('shutdown_status');
    if (seen === shutdownEventCount) applyShutdownProgress(progress);
  } catch {
    // The next event brings the state.
  }
}

async function reloadNow(): Promise<void> {
  try {
    await Promise.all([reloadLibrary(), reloadTimeline()]);
    bumpThumbVersions([...failedThumbIds]);
  } catch {
    statusMessage.value = { key: 'page.msg.noRefresh' };
  }
}

let coalescer: Coalescer | null = null;

export function coalescedReload(): void {
  coalescer ??= createCoalescer(reloadNow, 500, {
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
  });
  coalescer.request();
}

export function stopCoalescedReload(): void {
  coalescer?.cancel();
  coalescer = null;
}
