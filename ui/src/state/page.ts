// Page-wide values that every room and screen shares, the lowest of the page's state rooms: the
// options copy, the warning box, the status line, whether the page is mounted, whether the
// configuration asks for the interactive throttle, and the shutdown phase. Everything runs on the
// page's one thread; counters decide between answers that race. The language is the i18n store's.

import { effect, signal, untracked } from '@preact/signals';
import { closeWindow, invoke } from '../bridge';
import { defaultAppOptions } from '../logic/default-options';
import { i18n } from '../i18n/store';
import type { AppOptions } from '../logic/options';
import { isBackendText, type Caption, type Text } from '../logic/text';

export type { Text };

export const options = signal<AppOptions>(defaultAppOptions());

export const statusMessage = signal<Text>('');
// The warning box; empty means hidden.
export const settingsWarning = signal<Text>('');
export const importStatus = signal<Caption | null>(null);

export const shutdownPhase = signal('idle');
export const shutdownMessage = signal<string | null>(null);
export const mounted = signal(false);
// Whether wheel and pointer events switch the back end's interactive throttle on, from the configuration.
export const interactiveThrottle = signal(false);
// The language the web view was last told to format its own widgets in (empty until it has taken
// one): a date input shows its date in the web view's language as it stood when the input was made.
export const webViewLanguage = signal('');
let shutdownEventCount = 0;

const languageListeners = new Set<() => void>();

// Calls `listener` after every change of the interface language, for the rooms that hold texts
// the back end translated; returns the end of the subscription.
export function onLanguageChange(listener: () => void): () => void {
  languageListeners.add(listener);
  return () => languageListeners.delete(listener);
}

let shownLanguage = i18n.locale.peek();
effect(() => {
  const next = i18n.locale.value;
  if (next === shownLanguage) return;
  shownLanguage = next;
  untracked(() => {
    for (const listener of languageListeners) listener();
  });
});

// Captions re-render in the new language; a text that came translated from the back end goes.
onLanguageChange(() => {
  if (isBackendText(statusMessage.peek())) statusMessage.value = '';
  if (isBackendText(settingsWarning.peek())) settingsWarning.value = '';
});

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

const shutdownListeners = new Set<() => void>();

// Calls `listener` after every change of the shutdown phase; returns the end of the subscription.
export function onShutdownProgress(listener: () => void): () => void {
  shutdownListeners.add(listener);
  return () => shutdownListeners.delete(listener);
}

export function applyShutdownProgress(progress: ShutdownProgress): void {
  shutdownEventCount += 1;
  shutdownPhase.value = progress.phase;
  shutdownMessage.value = progress.message || null;
  for (const listener of shutdownListeners) listener();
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

// The shutdown dialog's retry: asks the window to close again; a refusal shows as its message.
export function retryWindowClose(): void {
  closeWindow().catch((e: Error) => (shutdownMessage.value = e.message));
}
