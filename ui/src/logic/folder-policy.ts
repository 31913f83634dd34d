// Folder policies as the Folder Manager and the setup wizard work them out: a folder is scanned
// once, kept watched or excluded, and a folder without a setting of its own follows the nearest
// ancestor that has one. Paths are compared by key: on this system a key is the path with its
// trailing slashes cut ("/" stays "/"), letter case kept, so two folders differing only in case
// stay two folders, as they are on disk.

export type Policy = 'always' | 'once' | 'excluded';

export interface FolderSetting {
  path: string;
  policy: Policy;
}

export function folderKey(path: string): string {
  const cut = path.replace(/\/+$/, '');
  return cut === '' && path.startsWith('/') ? '/' : cut;
}

// Whether `path` lies at or under the folder whose key is `key`.
export function liesUnder(path: string, key: string): boolean {
  const own = folderKey(path);
  if (own === key) return true;
  return own.startsWith(key === '/' ? '/' : `${key}/`);
}

// The setting with the longest key among those covering `path`, or null.
export function coveringSetting(settings: readonly FolderSetting[], path: string): FolderSetting | null {
  let best: FolderSetting | null = null;
  let bestLength = -1;
  for (const s of settings) {
    const key = folderKey(s.path);
    if (key.length > bestLength && liesUnder(path, key)) {
      best = s;
      bestLength = key.length;
    }
  }
  return best;
}

export const effectivePolicy = (settings: readonly FolderSetting[], path: string): Policy | null =>
  coveringSetting(settings, path)?.policy ?? null;

// Whether the covering setting belongs to another folder (the policy is inherited).
export function inherited(settings: readonly FolderSetting[], path: string): boolean {
  const covering = coveringSetting(settings, path);
  return covering !== null && folderKey(covering.path) !== folderKey(path);
}

// Every setting of the same folder goes, and the choice is appended at the end.
export function choosePolicy(settings: readonly FolderSetting[], path: string, policy: Policy): FolderSetting[] {
  const key = folderKey(path);
  return [...settings.filter((s) => folderKey(s.path) !== key), { path, policy }];
}

export const watchedFolders = (settings: readonly FolderSetting[]) => settings.filter((s) => s.policy === 'always');
