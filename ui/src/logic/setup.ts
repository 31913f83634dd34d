// The setup wizard's rules: the file types it offers, what it derives from the working copy of
// the options and the chosen folders, its buttons, and the options records its two ways of
// finishing save.

import type { AppOptions } from './options';
import { type FolderSetting, folderKey } from './folder-policy';
import { groupKeys, pictureTypes, videoTypes } from './media-formats';

// The file types it offers, key and shown label, from the table of media formats.
export { pictureTypes, videoTypes };

export const picturesAvailable = (o: AppOptions) => o.scan_photos && pictureTypes.some(([k]) => o.formats[k]);
export const somethingToImport = (o: AppOptions) =>
  picturesAvailable(o) || (o.formats.video && videoTypes.some(([k]) => o.formats[k]));

export const autoTagRequested = (o: AppOptions) =>
  o.auto_tag_on_first_scan &&
  o.scan_photos &&
  Object.entries(o.formats).some(([k, on]) => on && !groupKeys.has(k));

// The key the setup save makes target paths distinct by (the folder key of this system).
export const setupPathKey = folderKey;

// The non-excluded folders, distinct by key: the first one's place, the last one's spelling.
export function setupTargets(settings: readonly FolderSetting[] | null): string[] {
  const out: string[] = [];
  const at = new Map<string, number>();
  for (const s of settings ?? []) {
    if (s.policy === 'excluded') continue;
    const key = setupPathKey(s.path);
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(s.path);
    } else out[i] = s.path;
  }
  return out;
}

export interface WizardButtons {
  secondaryKey: string;
  secondaryDisabled: boolean;
  primaryDisabled: boolean;
}

export function wizardButtons(o: AppOptions, settings: readonly FolderSetting[] | null, saving: boolean): WizardButtons {
  const targets = setupTargets(settings).length;
  const nothing = !somethingToImport(o);
  const secondaryKey = saving
    ? 'setup.saving'
    : settings === null
      ? 'setup.startWithoutImport'
      : targets > 0
        ? 'setup.saveWithoutScan'
        : 'setup.saveExclusions';
  return {
    secondaryKey,
    secondaryDisabled: saving || nothing,
    primaryDisabled: saving || settings === null || targets === 0 || nothing,
  };
}

// The first save of a finish without import.
export function optionsWithoutImport(o: AppOptions, settings: readonly FolderSetting[] | null): AppOptions {
  const targets = setupTargets(settings);
  return {
    ...o,
    auto_tag_on_first_scan: autoTagRequested(o) && targets.length > 0,
    setup_started: true,
    setup_completed: settings === null,
    setup_pending_roots: [],
    auto_tag_pending_roots: [],
  };
}

// The save of a finish with import, before the folders are applied and scanned.
export function optionsWithImport(o: AppOptions, targets: readonly string[]): AppOptions {
  const tags = autoTagRequested(o);
  return {
    ...o,
    auto_tag_on_first_scan: tags,
    auto_tag_pending_roots: tags ? [...targets] : [],
    setup_pending_roots: [...targets],
    setup_started: true,
    setup_completed: false,
  };
}

// The status line after a finish without import.
export function savedWithoutImportKey(settings: readonly FolderSetting[] | null): string {
  if (settings === null) return 'page.setup.saved';
  return setupTargets(settings).length > 0 ? 'page.setup.deferred' : 'page.setup.excluded';
}
