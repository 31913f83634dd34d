// The Folder Manager's state: the lazily loaded folder tree, the working list of folder settings
// and the fast-index switch. In its normal mode (the Folders menu and the toolbar) OK saves the
// settings with apply_folder_manager; in its draft mode (inside the setup wizard) OK hands them
// back to the wizard and nothing reaches the back end. One Folder Manager is open at a time;
// answers that arrive after it closed, or for an older opening, are dropped.

import { signal } from '@preact/signals';
import { invoke, listen } from '../bridge';
import { choosePolicy, type FolderSetting, folderKey, type Policy } from '../logic/folder-policy';
import { closeDialog, dialogBlocked, openDialog } from './dialogs';

export interface TreeEntry {
  path: string;
  name: string;
}

// An error shown as its key's text, ": " and the error; null for none.
export type ErrorLine = { key: string; error: string } | null;

export interface FastIndexStatus {
  available: boolean;
  enabled: boolean;
  enabling: boolean;
  message: string | null;
}

const noIndex: FastIndexStatus = { available: false, enabled: false, enabling: false, message: null };

export const fmDraft = signal(false);
export const fmTop = signal<TreeEntry[]>([]);
export const fmSaved = signal<FolderSetting[]>([]);
export const fmWorking = signal<FolderSetting[]>([]);
export const fmExpanded = signal<ReadonlySet<string>>(new Set());
export const fmLoading = signal<ReadonlySet<string>>(new Set());
export const fmChildren = signal<ReadonlyMap<string, TreeEntry[]>>(new Map());
export const fmChildErrors = signal<ReadonlyMap<string, ErrorLine | string>>(new Map());
export const fmSelected = signal('');
export const fmSaving = signal(false);
export const fmError = signal<ErrorLine>(null);
export const fmHelp = signal(false);
export const fmFastStatus = signal<FastIndexStatus>(noIndex);
export const fmFastBusy = signal(false);
export const fmFastError = signal<ErrorLine>(null);

let session = 0;
let unlisten: Promise<() => void> | null = null;
let confirmTarget: ((settings: FolderSetting[]) => void) | null = null;
let closeTarget: (() => void) | null = null;

const with_ = <T>(set: ReadonlySet<T>, value: T, on: boolean) => {
  const next = new Set(set);
  if (on) next.add(value);
  else next.delete(value);
  return next;
};

// The normal mode, from the Folders menu's "Manage folders…" and the toolbar's manage button.
export function openFolderManager(opener?: Element | null): void {
  if (dialogBlocked('folderManager')) return;
  const from = opener ?? document.activeElement;
  fmDraft.value = false;
  confirmTarget = null;
  closeTarget = () => closeDialog('folderManager');
  openDialog('folderManager', from);
}

export interface DraftHandlers {
  onconfirm: (settings: FolderSetting[]) => void;
  onclose: () => void;
}

// The draft mode, which the setup wizard shows through the dialogs' `draftFolderManager` entry.
export function prepareDraftFolderManager(handlers: DraftHandlers): void {
  fmDraft.value = true;
  confirmTarget = handlers.onconfirm;
  closeTarget = handlers.onclose;
}

// Called by the dialog when it appears: loads the top level and the saved settings, and in the
// normal mode the fast-index status and its event. `initial` is the draft's starting list.
export function startFolderManager(initial: readonly FolderSetting[] | null): void {
  const mine = ++session;
  const draft = fmDraft.peek();
  fmTop.value = [];
  fmSaved.value = [];
  fmWorking.value = initial && draft ? [...initial] : [];
  fmExpanded.value = new Set();
  fmLoading.value = new Set();
  fmChildren.value = new Map();
  fmChildErrors.value = new Map();
  fmSelected.value = '';
  fmSaving.value = false;
  fmError.value = null;
  fmHelp.value = false;
  fmFastStatus.value = noIndex;
  fmFastBusy.value = false;
  fmFastError.value = null;
  Promise.all([
    invoke<{ entries: TreeEntry[] }>('folder_children', { path: null }),
    invoke<FolderSetting[]>('folder_manager_settings'),
  ]).then(
    ([top, saved]) => {
      if (mine !== session) return;
      fmTop.value = top.entries ?? [];
      fmSaved.value = saved;
      if (!(draft && initial)) fmWorking.value = [...saved];
    },
    (e: Error) => {
      if (mine === session) fmError.value = { key: 'folder.openError', error: e.message };
    },
  );
  if (draft) return;
  invoke<FastIndexStatus>('fast_index_status').then(
    (status) => {
      if (mine === session) fmFastStatus.value = status;
    },
    (e: Error) => {
      if (mine === session) fmFastError.value = { key: 'folder.indexStatusError', error: e.message };
    },
  );
  unlisten = listen<FastIndexStatus>('fast-index-changed', (status) => {
    if (mine === session) fmFastStatus.value = status;
  });
  unlisten.catch((e: Error) => {
    if (mine === session) fmFastError.value = { key: 'folder.indexNotificationError', error: e.message };
  });
}

// Called by the dialog when it goes: later answers and events change nothing.
export function stopFolderManager(): void {
  session++;
  unlisten?.then((stop) => stop(), () => {});
  unlisten = null;
}

export function toggleFolder(path: string): void {
  if (fmExpanded.peek().has(path)) {
    fmExpanded.value = with_(fmExpanded.peek(), path, false);
    return;
  }
  fmExpanded.value = with_(fmExpanded.peek(), path, true);
  if (fmChildren.peek().has(path) || fmLoading.peek().has(path)) return;
  const mine = session;
  fmLoading.value = with_(fmLoading.peek(), path, true);
  // The back end's own error text arrives translated; a failed request is this page's line.
  const store = (entries: TreeEntry[], error: ErrorLine | string) => {
    if (mine !== session) return;
    fmChildren.value = new Map(fmChildren.peek()).set(path, entries);
    if (error) fmChildErrors.value = new Map(fmChildErrors.peek()).set(path, error);
    fmLoading.value = with_(fmLoading.peek(), path, false);
  };
  invoke<{ entries: TreeEntry[]; error?: string }>('folder_children', { path }).then(
    (answer) => store(answer.entries ?? [], answer.error ?? ''),
    (e: Error) => store([], { key: 'folder.openFolderError', error: e.message }),
  );
}

export const selectFolder = (path: string) => (fmSelected.value = path);

export function chooseFolderPolicy(policy: Policy): void {
  const path = fmSelected.peek();
  if (!path || fmSaving.peek()) return;
  fmWorking.value = choosePolicy(fmWorking.peek(), path, policy);
}

export const sameFolder = (a: string, b: string) => folderKey(a) === folderKey(b);

export function toggleFolderHelp(): void {
  fmHelp.value = !fmHelp.peek();
}

export function closeFolderManager(): void {
  if (fmSaving.peek()) return;
  closeTarget?.();
}

export async function confirmFolderManager(): Promise<void> {
  if (fmSaving.peek()) return;
  const mine = session;
  fmSaving.value = true;
  fmError.value = null;
  try {
    const settings = fmWorking.peek().map((s) => ({ ...s }));
    if (fmDraft.peek()) {
      if (!confirmTarget) {
        fmError.value = { key: 'folder.confirmUnavailable', error: '' };
        return;
      }
      confirmTarget(settings);
    } else {
      await invoke('apply_folder_manager', { settings });
      if (mine !== session) return;
      fmSaving.value = false;
      closeTarget?.();
    }
  } catch (e) {
    if (mine === session) fmError.value = { key: 'folder.saveError', error: (e as Error).message };
  } finally {
    if (mine === session) fmSaving.value = false;
  }
}

export async function toggleFastIndex(): Promise<void> {
  const status = fmFastStatus.peek();
  if (fmFastBusy.peek() || status.enabling) return;
  const mine = session;
  fmFastBusy.value = true;
  fmFastError.value = null;
  try {
    const next = await invoke<FastIndexStatus>('set_fast_index_enabled', { enabled: !status.enabled });
    if (mine === session) fmFastStatus.value = next;
  } catch (e) {
    if (mine === session) fmFastError.value = { key: '', error: (e as Error).message };
  } finally {
    if (mine === session) fmFastBusy.value = false;
  }
}
