// The item actions the menus, the context menu, the tray and the folder headers share besides the
// annotations: opening a file in its default application, copying its path, a web search for its
// name, refreshing a folder's thumbnails, the two view choices saved as options, the export with
// its dialog and progress, and the reset of photo edits with its dialog. Each runs one command
// and ends in one status message; each running flag lasts exactly as long as its command.

import { signal } from '@preact/signals';
import { invoke, listen, openUrl, pickFolder } from '../bridge';
import type { AppOptions } from '../logic/options';
import { i18n } from '../i18n/store';
import { exportOutcome, folderRefreshOutcome, resetOutcome, webSearchAddress, type ResetAnswer } from '../logic/menu-rules';
import { invalidateLabels } from './captions';
import { closeDialog, dialogBlocked, focusAtOnce, openDialog } from './dialogs';
import { bumpThumbVersions, forgetEdits, isEdited, reloadLibrary, viewerIndex } from './library';
import { applyOptions, options, statusMessage } from './page';
import { selectedInListOrder, selectionState } from './selection';
import { computeLayout } from './view';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function openInDefaultApp(id: number): void {
  invoke('open_media', { id }).catch((e) => {
    statusMessage.value = { key: 'page.msg.openDefaultApp', params: { error: errorText(e) } };
  });
}

// The clipboard is written with the answer still pending, so that the web view counts the write
// as part of the click that asked for it.
export async function copyMediaPath(id: number): Promise<void> {
  const path = invoke<string>('managed_media_path', { id });
  try {
    const write =
      typeof ClipboardItem === 'function'
        ? navigator.clipboard.write([new ClipboardItem({ 'text/plain': path.then((p) => new Blob([p], { type: 'text/plain' })) })])
        : path.then((p) => navigator.clipboard.writeText(p));
    await Promise.all([path, write]);
    statusMessage.value = { key: 'page.msg.pathCopied' };
  } catch (e) {
    statusMessage.value = { key: 'page.msg.pathCopyFailed', params: { error: errorText(e) } };
  }
}

export function webSearchFileName(filename: string): void {
  openUrl(webSearchAddress(filename)).catch((e) => {
    statusMessage.value = { key: 'page.msg.googleSearch', params: { error: errorText(e) } };
  });
}

export const folderRefreshRunning = signal(false);

export async function requestFolderRefresh(folderId: number): Promise<void> {
  if (folderRefreshRunning.peek()) return;
  folderRefreshRunning.value = true;
  statusMessage.value = { key: 'page.msg.folderThumbnailRefreshWaiting' };
  try {
    const answer = await invoke<{ count: number; pause_requested: boolean }>('refresh_folder_thumbnails', { folderId });
    statusMessage.value = folderRefreshOutcome(answer);
  } catch (e) {
    statusMessage.value = { key: 'page.msg.folderThumbnailRefreshFailed', params: { error: errorText(e) } };
  } finally {
    folderRefreshRunning.value = false;
  }
}

export const captionSaving = signal(false);
export const sortSaving = signal(false);

// `blocked` is the page's one guard, which the menus work out.
export async function saveCaptionMode(label: string, blocked: boolean): Promise<void> {
  if (captionSaving.peek() || blocked || options.peek().ui.thumbnail_label === label) return;
  captionSaving.value = true;
  try {
    applyOptions(await invoke<AppOptions>('set_thumbnail_label', { label }));
    computeLayout();
    invalidateLabels();
    statusMessage.value = '';
  } catch (e) {
    statusMessage.value = { key: 'page.msg.thumbnailLabelSaveFailed', params: { error: errorText(e) } };
  } finally {
    captionSaving.value = false;
  }
}

export async function saveSortOrder(mediaSort: string, reverseSort: boolean, blocked: boolean): Promise<void> {
  const ui = options.peek().ui;
  if (sortSaving.peek() || viewerIndex.peek() >= 0 || blocked) return;
  if (ui.media_sort === mediaSort && ui.reverse_sort === reverseSort) return;
  sortSaving.value = true;
  try {
    try {
      applyOptions(await invoke<AppOptions>('set_media_sort', { mediaSort, reverseSort }));
    } catch (e) {
      statusMessage.value = { key: 'page.msg.mediaSortSaveFailed', params: { error: errorText(e) } };
      return;
    }
    try {
      await reloadLibrary();
    } catch (e) {
      statusMessage.value = { key: 'page.msg.mediaSortLoadFailed', params: { error: errorText(e) } };
    }
  } finally {
    sortSaving.value = false;
  }
}

// Export: size and quality keep their values between openings.
export const exportRunning = signal(false);
export const exportMaxEdge = signal(0);
export const exportQuality = signal(85);

interface ExportProgress {
  done: number;
  total: number;
  failed: number;
}

export function openExportDialog(): void {
  if (exportRunning.peek() || selectionState.peek().selection.size === 0) return;
  openDialog('export');
}

export function closeExportDialog(): void {
  if (!exportRunning.peek()) closeDialog('export');
}

export async function startExport(): Promise<void> {
  if (exportRunning.peek()) return;
  exportRunning.value = true;
  let stop: (() => void) | null = null;
  try {
    const dir = await pickFolder(i18n.translate('page.export.folderTitle'));
    // A cancelled picker leaves the dialog open with its choices.
    if (dir === null) return;
    closeDialog('export');
    const ids = [...selectionState.peek().selection];
    if (ids.length === 0) return;
    const progress = (p: ExportProgress) => {
      statusMessage.value = { key: 'page.export.progressStart', params: { done: p.done, total: p.total, failed: p.failed } };
    };
    progress({ done: 0, total: ids.length, failed: 0 });
    const started = performance.now();
    stop = await listen<ExportProgress>('export-progress', progress);
    const [exported, failures] = await invoke<[number, string[]]>('export', {
      ids,
      dir,
      max: exportMaxEdge.peek(),
      quality: exportQuality.peek(),
    });
    const seconds = (performance.now() - started) / 1000;
    statusMessage.value = exportOutcome(exported, ids.length, failures, seconds, dir);
  } catch (e) {
    closeDialog('export');
    statusMessage.value = { key: 'page.export.failed', params: { error: errorText(e) } };
  } finally {
    stop?.();
    exportRunning.value = false;
  }
}

// Reset of edits: the selected listed photos with a saved edit, in list order.
export const resetRunning = signal(false);
export const resetIds = signal<number[]>([]);

export function openResetEdits(from: Element | null = null): void {
  if (dialogBlocked('reset') || resetRunning.peek() || selectionState.peek().selection.size === 0) return;
  const ids = selectedInListOrder().photos.filter(isEdited);
  if (ids.length === 0) {
    statusMessage.value = { key: 'page.msg.noResettableEdits' };
    focusAtOnce(from);
    return;
  }
  resetIds.value = ids;
  openDialog('reset', from);
}

export function closeResetEdits(): void {
  if (resetRunning.peek()) return;
  resetIds.value = [];
  closeDialog('reset');
}

export async function confirmResetEdits(): Promise<void> {
  const ids = resetIds.peek();
  if (resetRunning.peek() || ids.length === 0) return;
  resetRunning.value = true;
  try {
    const answer = await invoke<ResetAnswer>('reset_photo_edits', { ids });
    forgetEdits(answer.reset);
    bumpThumbVersions(answer.reset);
    statusMessage.value = resetOutcome(answer);
  } catch (e) {
    statusMessage.value = { key: 'page.msg.resetFailed', params: { error: errorText(e) } };
  } finally {
    resetRunning.value = false;
    closeResetEdits();
  }
}
