// The setup wizard's state and the setup save. The wizard works on a private copy of the options
// and the folder settings chosen in its Folder Manager (draft mode); finishing saves the options
// (never starting a rescan: every save here sends deferRescan) and the folder policies, then
// either starts importing the chosen folders or only records the choices. Also the single-folder
// import of the File menu and of the empty library's button.

import { signal } from '@preact/signals';
import { invoke, pickFolder } from '../bridge';
import type { AppOptions } from '../logic/options';
import { i18n } from '../i18n/store';
import type { FolderSetting } from '../logic/folder-policy';
import { copyOptions } from '../logic/options-copy';
import { optionsWithImport, optionsWithoutImport, savedWithoutImportKey, setupTargets } from '../logic/setup';
import { closeDialog, dialogBlocked, duplicateActionBusy, openDialog } from './dialogs';
import { prepareDraftFolderManager } from './folder-manager';
import { applyOptions, options, statusMessage, type Text } from './page';
import { importStarted, prepareTagModel } from './import-follow-up';
import { failImportDisplay, prepareImportDisplay } from './progress';

export const wizardCopy = signal<AppOptions>(copyOptions(options.peek()));
export const wizardFolders = signal<FolderSetting[] | null>(null);
export const wizardFastCount = signal<number | null>(null);
export const wizardFastChecking = signal(false);
export const wizardFormatsShown = signal(false);
export const wizardSaving = signal(false);
export const wizardError = signal('');

let eligibility = 0;

// "Open setup wizard…" of the File menu.
export function openSetupWizard(): void {
  if (dialogBlocked('wizard')) return;
  openDialog('wizard');
}

// Called by the wizard when it appears.
export function startWizard(): void {
  wizardCopy.value = copyOptions(options.peek());
  wizardFolders.value = null;
  closeDialog('draftFolderManager');
  wizardFastCount.value = null;
  wizardFastChecking.value = false;
  wizardFormatsShown.value = false;
  wizardSaving.value = false;
  wizardError.value = '';
}

export function editWizard(change: (o: AppOptions) => AppOptions): void {
  wizardCopy.value = change(wizardCopy.peek());
}

// The interface follows the wizard's language choice at once.
export function setWizardLocale(locale: string): void {
  editWizard((o) => ({ ...o, locale }));
  i18n.setLocale(locale);
}

export function setWizardFastIndex(on: boolean): void {
  editWizard((o) => ({ ...o, fast_index_preferred: on }));
  void checkEligibility();
}

export function toggleWizardFormats(): void {
  wizardFormatsShown.value = !wizardFormatsShown.peek();
}

// How many targets the fast index could serve; a failed answer counts as not eligible.
async function eligibleCount(targets: readonly string[]): Promise<number> {
  const answers = await Promise.all(targets.map((path) => invoke<boolean>('fast_index_supported', { path }).catch(() => false)));
  return answers.filter((a) => a === true).length;
}

async function checkEligibility(): Promise<void> {
  const mine = ++eligibility;
  wizardFastCount.value = null;
  const targets = setupTargets(wizardFolders.peek());
  if (!wizardCopy.peek().fast_index_preferred || targets.length === 0) {
    wizardFastChecking.value = false;
    return;
  }
  wizardFastChecking.value = true;
  const count = await eligibleCount(targets);
  if (mine !== eligibility) return;
  wizardFastCount.value = count;
  wizardFastChecking.value = false;
}

// "Choose folders…": the Folder Manager in draft mode, starting from the folders chosen so far
// (the saved policies before any choice).
export function chooseWizardFolders(): void {
  if (wizardSaving.peek()) return;
  prepareDraftFolderManager({
    onconfirm: (settings) => {
      wizardFolders.value = settings;
      closeDialog('draftFolderManager');
      void checkEligibility();
    },
    onclose: () => closeDialog('draftFolderManager'),
  });
  openDialog('draftFolderManager');
}

// "Set up later", the close button and Escape: nothing is saved.
export function laterSetup(): void {
  if (wizardSaving.peek()) return;
  i18n.setLocale(options.peek().locale ?? 'ja');
  closeDialog('wizard');
}

export async function finishWizard(withImport: boolean): Promise<void> {
  if (wizardSaving.peek()) return;
  const copy = copyOptions(wizardCopy.peek());
  const folders = wizardFolders.peek();
  if (withImport && setupTargets(folders).length === 0) return;
  wizardSaving.value = true;
  wizardError.value = '';
  try {
    await finishSetup(copy, folders, withImport);
  } catch (e) {
    wizardError.value = (e as Error).message;
    const saved = options.peek().locale ?? 'ja';
    editWizard((o) => ({ ...o, locale: saved }));
    i18n.setLocale(saved);
  } finally {
    wizardSaving.value = false;
  }
}

const saveOptions = (o: AppOptions) => invoke<AppOptions>('set_app_options', { options: o, deferRescan: true });

function adopt(saved: AppOptions): void {
  applyOptions(saved);
  i18n.setLocale(saved.locale ?? 'ja');
}

// The setup save. Steps that succeeded stay done when a later one fails.
export async function finishSetup(copy: AppOptions, folders: FolderSetting[] | null, withImport: boolean): Promise<void> {
  if (!withImport) {
    let saved = await saveOptions(optionsWithoutImport(copy, folders));
    if (folders !== null) {
      await invoke('apply_folder_manager', { settings: folders, deferScan: true });
      saved = await saveOptions({ ...saved, setup_completed: true });
    }
    adopt(saved);
    closeDialog('wizard');
    statusMessage.value = { key: savedWithoutImportKey(folders) };
    return;
  }
  if (folders === null) throw new Error(i18n.translate('page.setup.missingSettings'));
  const targets = setupTargets(folders);
  if (targets.length === 0) throw new Error(i18n.translate('page.setup.noTargets'));
  adopt(await saveOptions(optionsWithImport(copy, targets)));
  if (options.peek().auto_tag_on_first_scan) void prepareTagModel();

  let note: Text = '';
  if (options.peek().fast_index_preferred) {
    if ((await eligibleCount(targets)) > 0) {
      try {
        await invoke('set_fast_index_enabled', { enabled: true, deferScan: true });
      } catch (e) {
        note = { key: 'page.setup.fastFallback', params: { error: (e as Error).message } };
        const answer = await invoke<{ options: AppOptions }>('get_app_options');
        adopt(answer.options);
      }
    } else {
      adopt(await saveOptions({ ...options.peek(), fast_index_preferred: false }));
      note = { key: 'page.setup.fastUnsupported' };
    }
  }

  prepareImportDisplay(targets);
  try {
    await invoke('apply_folder_manager', { settings: folders, forceScan: true });
  } catch (e) {
    failImportDisplay(targets[0], (e as Error).message);
    throw e;
  }
  importStarted(targets);
  closeDialog('wizard');
  statusMessage.value = note || { key: 'page.setup.scanStarted', params: { count: targets.length } };
}

// "Add folder…": the picked folder becomes a watched root and is scanned.
export async function addOneFolder(): Promise<void> {
  if (duplicateActionBusy.peek()) return;
  let path: string | null = null;
  try {
    path = await pickFolder(i18n.translate('page.dialog.importFolder'));
  } catch {
    return;
  }
  if (!path) return;
  try {
    await invoke('add_folder', { path });
  } catch (e) {
    statusMessage.value = (e as Error).message;
  }
}
