// The Options dialog's state: a private copy of the options taken at opening, edited until OK,
// which sends the whole record with set_app_options. Only the interface language follows the
// copy at once, and goes back to the saved one on Cancel or a failed save. Clearing the
// thumbnail cache is an immediate action of its own, independent of OK and Cancel.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import type { AppOptions } from '../logic/options';
import { i18n } from '../i18n/store';
import { copyOptions, type OptionTab, okRecord } from '../logic/options-copy';
import { closeDialog, dialogBlocked, openDialog } from './dialogs';
import { grid, reloadLibrary, reloadTimeline, viewerIndex } from './library';
import { applyOptions, options, settingsWarning, type Text } from './page';

export const optionsTab = signal<OptionTab>('general');
export const optionsCopy = signal<AppOptions>(copyOptions(options.peek()));
export const optionsSaving = signal(false);
export const optionsError = signal('');
export const cacheClearing = signal(false);
export const cacheMessage = signal<Text>('');
// True after a save whose library refresh failed.
export const reloadPending = signal(false);

// "Options…" of the Edit menu.
export function openOptions(opener?: Element | null): void {
  if (dialogBlocked('options')) return;
  const from = opener ?? document.activeElement;
  optionsTab.value = 'general';
  optionsCopy.value = copyOptions(options.peek());
  optionsSaving.value = false;
  optionsError.value = '';
  cacheClearing.value = false;
  cacheMessage.value = '';
  openDialog('options', from);
}

export function closeOptions(): void {
  if (optionsSaving.peek() || cacheClearing.peek()) return;
  i18n.setLocale(options.peek().locale ?? 'ja');
  closeDialog('options');
}

export const selectOptionsTab = (tab: OptionTab) => (optionsTab.value = tab);

export function editOptions(change: (o: AppOptions) => AppOptions): void {
  const next = change(optionsCopy.peek());
  optionsCopy.value = next;
  if (next.locale !== i18n.locale.peek()) i18n.setLocale(next.locale);
}

// The page's side of a save: the answer becomes the page's options, then the library and the
// timeline reload; a failed refresh is the settings warning, not the dialog's error.
export async function saveOptions(snapshot: AppOptions): Promise<void> {
  const saved = await invoke<AppOptions>('set_app_options', { options: snapshot });
  applyOptions(saved);
  i18n.setLocale(saved.locale ?? 'ja');
  settingsWarning.value = '';
  const viewer = viewerIndex.peek();
  const keepViewerOn = viewer >= 0 ? (grid.peek()?.ids[viewer] ?? null) : null;
  const results = await Promise.allSettled([reloadLibrary({ force: true, keepViewerOn }), reloadTimeline()]);
  const failed = results.some((r) => r.status === 'rejected');
  reloadPending.value = failed;
  if (failed) settingsWarning.value = { key: 'page.msg.noRefresh' };
}

export async function confirmOptions(): Promise<void> {
  if (optionsSaving.peek() || cacheClearing.peek()) return;
  optionsSaving.value = true;
  optionsError.value = '';
  try {
    await saveOptions(okRecord(optionsCopy.peek(), options.peek()));
    i18n.setLocale(optionsCopy.peek().locale);
    optionsSaving.value = false;
    closeDialog('options');
  } catch (e) {
    i18n.setLocale(options.peek().locale ?? 'ja');
    optionsError.value = i18n.translate('options.saveFailed', { error: (e as Error).message });
  } finally {
    optionsSaving.value = false;
  }
}

export async function clearThumbnailCache(): Promise<void> {
  if (cacheClearing.peek()) return;
  cacheClearing.value = true;
  cacheMessage.value = { key: 'options.cachePreparing' };
  try {
    const count = await invoke<number>('clear_thumbnail_cache');
    cacheMessage.value = { key: 'options.cacheQueued', params: { count } };
  } catch (e) {
    cacheMessage.value = { key: 'options.cacheFailed', params: { error: (e as Error).message } };
  } finally {
    cacheClearing.value = false;
  }
}
