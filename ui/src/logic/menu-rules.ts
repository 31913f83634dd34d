// The menu bar's model: every entry of the six menus with its label, shortcut text, check mark and
// enabled rule, worked out from one plain record of the page's conditions, and the table of
// keyboard shortcuts with the entry each one runs. The page rebuilds the model whenever a
// condition changes; nothing here reads the page itself.

import { listValue, type Caption, type Text } from './text';

export type Translate = (key: string, params?: Record<string, string | number>) => string;

export interface MenuItem {
  id: string;
  label: string;
  kind?: 'separator';
  shortcut?: string;
  checked?: boolean;
  disabled: boolean;
}

export interface Menu {
  id: string;
  label: string;
  accessKey: string;
  items: MenuItem[];
}

export interface FolderRef {
  name: string;
  count: number;
}

// The page's conditions that the entries read.
export interface MenuState {
  viewerOpen: boolean;
  listed: number;
  selected: number;
  // Selected listed items that are photos; with the viewer open, whether its item is a photo.
  selectedPhotos: number;
  currentIsPhoto: boolean;
  currentFolder: FolderRef | null;
  targetFolder: FolderRef | null;
  editorTarget: boolean;
  resettable: number;
  allStarred: boolean;
  canUndo: boolean;
  canRedo: boolean;
  gesture: boolean;
  exportDialogOpen: boolean;
  exportRunning: boolean;
  resetDialogOpen: boolean;
  resetRunning: boolean;
  captionSaving: boolean;
  sortSaving: boolean;
  folderRefreshRunning: boolean;
  optionsOpen: boolean;
  folderManagerOpen: boolean;
  helpOpen: boolean;
  setupWizardOpen: boolean;
  slideshowOpen: boolean;
  printOpen: boolean;
  autoTagsOpen: boolean;
  semanticOpen: boolean;
  semanticSearching: boolean;
  duplicateReviewOpen: boolean;
  duplicateBusy: boolean;
  shutdown: boolean;
  layout: 'grid' | 'justified';
  cellSize: number;
  thumbnailLabel: string;
  mediaSort: string;
  reverseSort: boolean;
  tools: boolean;
  panel: boolean;
  editTab: string;
  // Entries whose dialog or viewer operation the page does not have: shown, never enabled.
  unavailable: ReadonlySet<string>;
}

export const MIN_CELL_SIZE = 64;
export const MAX_CELL_SIZE = 320;

// The one guard every page action checks besides its own.
export function pageBlocked(s: MenuState): boolean {
  return (
    s.shutdown ||
    s.duplicateReviewOpen ||
    s.duplicateBusy ||
    s.exportDialogOpen ||
    s.exportRunning ||
    s.gesture ||
    s.optionsOpen ||
    s.folderManagerOpen ||
    s.helpOpen ||
    s.setupWizardOpen ||
    s.resetDialogOpen ||
    s.resetRunning ||
    s.slideshowOpen ||
    s.printOpen ||
    s.autoTagsOpen ||
    s.semanticOpen ||
    s.semanticSearching ||
    s.sortSaving
  );
}

type Row = Omit<MenuItem, 'disabled'> & { off: boolean };

const separator = (id: string): Row => ({ id, label: '', kind: 'separator', off: true });

function fileItems(s: MenuState, t: Translate): Row[] {
  const noPhoto = s.viewerOpen ? !s.currentIsPhoto : s.selected === 0 || s.selectedPhotos === 0;
  return [
    { id: 'folder-add', label: t('page.addFolder'), off: s.duplicateBusy },
    {
      id: 'setup-wizard',
      label: t('page.openSetup'),
      off: s.exportDialogOpen || s.gesture || s.setupWizardOpen || s.captionSaving || s.sortSaving || s.duplicateBusy,
    },
    { id: 'export', label: t('page.exportSelected'), off: s.selected === 0 || s.exportRunning },
    { id: 'print', label: t('page.printSelected'), off: noPhoto || s.exportDialogOpen || s.gesture },
    separator('separator-exit'),
    { id: 'exit-app', label: t('page.exitApp'), off: false },
  ];
}

function editItems(s: MenuState, t: Translate): Row[] {
  const needList = s.viewerOpen || s.listed === 0;
  const folder = s.currentFolder;
  return [
    { id: 'select-all', label: t('page.selectAll'), shortcut: 'Ctrl+A', off: needList },
    {
      id: 'select-current-folder',
      label: folder ? t('page.selectFolder', { folder: folder.name }) : t('page.selectFirstFolder'),
      off: s.viewerOpen || !folder || folder.count === 0,
    },
    {
      id: 'escape',
      label: t(s.viewerOpen ? 'page.backToLibrary' : 'page.clearSelection'),
      shortcut: s.viewerOpen ? 'Esc' : 'Ctrl+D',
      off: s.viewerOpen ? s.gesture : s.selected === 0,
    },
    { id: 'invert-selection', label: t('page.invertSelection'), shortcut: 'Ctrl+I', off: needList },
    { id: 'select-starred', label: t('page.selectStarred'), off: needList },
    separator('separator-edit'),
    { id: 'undo', label: t('page.undo'), shortcut: 'Ctrl+Z', off: !s.viewerOpen || !s.canUndo || s.gesture },
    { id: 'redo', label: t('page.redo'), shortcut: 'Ctrl+Y', off: !s.viewerOpen || !s.canRedo || s.gesture },
    separator('separator-options'),
    {
      id: 'options',
      label: t('page.options'),
      off: s.exportDialogOpen || s.folderManagerOpen || s.helpOpen || s.optionsOpen || s.gesture || s.captionSaving || s.sortSaving || s.duplicateBusy,
    },
  ];
}

function viewItems(s: MenuState, t: Translate): Row[] {
  const blocked = pageBlocked(s);
  const grid = s.layout === 'grid';
  const notPhoto = !s.viewerOpen || !s.currentIsPhoto;
  const caption = (id: string, key: string, value: string): Row => ({
    id,
    label: t(key),
    checked: s.thumbnailLabel === value,
    off: s.captionSaving || blocked,
  });
  const sortOff = s.sortSaving || s.viewerOpen || blocked;
  const sort = (id: string, key: string, value: string): Row => ({ id, label: t(key), checked: s.mediaSort === value, off: sortOff });
  const tab = (id: string, key: string, value: string): Row => ({ id, label: t(key), checked: s.editTab === value, off: notPhoto });
  return [
    { id: 'slideshow', label: t('page.startSlideshow'), off: s.listed === 0 || s.exportDialogOpen || s.gesture },
    { id: 'view-library', label: t('page.libraryView'), checked: !s.viewerOpen, off: !s.viewerOpen || blocked },
    { id: 'view-editor', label: t('page.editView'), checked: s.viewerOpen, off: s.viewerOpen || !s.editorTarget || blocked },
    separator('separator-views'),
    { id: 'layout-grid', label: t('page.gridLayout'), checked: grid, off: s.viewerOpen },
    { id: 'layout-justified', label: t('page.justifiedLayout'), checked: !grid, off: s.viewerOpen },
    { id: 'size-small-fixed', label: t('page.smallThumbnailsFixed'), checked: grid && s.cellSize === 64, off: s.viewerOpen || blocked },
    { id: 'size-standard-fixed', label: t('page.standardThumbnailsFixed'), checked: grid && s.cellSize === 160, off: s.viewerOpen || blocked },
    { id: 'size-smaller', label: t('page.smallerThumbnails'), off: !grid || s.viewerOpen || s.cellSize <= MIN_CELL_SIZE },
    { id: 'size-larger', label: t('page.largerThumbnails'), off: !grid || s.viewerOpen || s.cellSize >= MAX_CELL_SIZE },
    separator('separator-thumbnail-label'),
    caption('thumbnail-label-none', 'page.thumbnailLabelNone', 'none'),
    caption('thumbnail-label-filename', 'page.thumbnailLabelFilename', 'filename'),
    caption('thumbnail-label-resolution', 'page.thumbnailLabelResolution', 'resolution'),
    caption('thumbnail-label-tags', 'page.thumbnailLabelTags', 'tags'),
    separator('separator-sort'),
    sort('media-sort-date', 'page.mediaSortDate', 'taken_at'),
    sort('media-sort-filename', 'page.mediaSortFilename', 'filename'),
    sort('media-sort-size', 'page.mediaSortSize', 'size'),
    { id: 'media-sort-reverse', label: t('page.mediaSortReverse'), checked: s.reverseSort, off: sortOff },
    separator('separator-view'),
    { id: 'viewer-tools', label: t('page.editPanel'), checked: s.viewerOpen && s.tools, off: notPhoto },
    tab('edit-basic', 'page.basicTab', 'basic'),
    tab('edit-tuning', 'page.tuningTab', 'tuning'),
    tab('edit-effects', 'page.effectsTab', 'effects'),
    { id: 'viewer-info', label: t('page.photoInfo'), checked: s.viewerOpen && s.panel, off: !s.viewerOpen },
  ];
}

function folderItems(s: MenuState, t: Translate): Row[] {
  const current = s.currentFolder;
  const target = s.targetFolder;
  const named = (key: string) => (target ? t(key, { folder: target.name }) : t('page.noFolder'));
  return [
    {
      id: 'folder-slideshow',
      label: current ? t('page.folderSlideshow', { folder: current.name }) : t('page.firstFolderSlideshow'),
      off: s.viewerOpen || !current || current.count === 0 || s.exportDialogOpen || s.gesture || s.slideshowOpen,
    },
    { id: 'refresh-folder-thumbnails', label: named('page.refreshFolderThumbnails'), off: !target || s.folderRefreshRunning || s.shutdown },
    { id: 'open-saved-folder', label: named('page.openSavedFolder'), off: !target || pageBlocked(s) },
    { id: 'folder-manage', label: t('page.manageFolders'), off: s.duplicateBusy },
  ];
}

function photoItems(s: MenuState, t: Translate): Row[] {
  const noPhoto = s.viewerOpen ? !s.currentIsPhoto : s.selected === 0 || s.selectedPhotos === 0;
  const rotateOff = s.viewerOpen ? s.listed === 0 : s.selected === 0;
  return [
    { id: 'auto-tags', label: t('page.autoTags'), off: noPhoto || s.exportDialogOpen || s.gesture },
    {
      id: 'duplicate-review',
      label: t('duplicateReview.menu'),
      off:
        s.duplicateReviewOpen ||
        s.duplicateBusy ||
        s.viewerOpen ||
        s.exportDialogOpen ||
        s.folderManagerOpen ||
        s.helpOpen ||
        s.optionsOpen ||
        s.setupWizardOpen ||
        s.gesture ||
        s.slideshowOpen ||
        s.printOpen ||
        s.autoTagsOpen,
    },
    {
      id: 'rotate-right',
      label: t(s.viewerOpen ? 'page.rotateRightCurrent' : 'page.rotateRightSelection'),
      shortcut: 'Ctrl+R',
      off: rotateOff,
    },
    {
      id: 'rotate-left',
      label: t(s.viewerOpen ? 'page.rotateLeftCurrent' : 'page.rotateLeftSelection'),
      shortcut: 'Ctrl+Shift+R',
      off: rotateOff,
    },
    {
      id: 'reset-edits',
      label: t('page.resetEdits'),
      off: s.viewerOpen || s.resettable === 0 || s.resetRunning || s.exportDialogOpen || s.gesture,
    },
    { id: 'star', label: t('page.toggleStars'), checked: s.selected > 0 && s.allStarred, off: s.selected === 0 },
  ];
}

function helpItems(_s: MenuState, t: Translate): Row[] {
  return [
    { id: 'shortcuts', label: t('page.shortcuts'), off: false },
    { id: 'local-help', label: t('page.localHelp'), off: false },
    { id: 'about', label: t('page.about'), off: false },
  ];
}

export function menuModel(s: MenuState, t: Translate): Menu[] {
  const menu = (id: string, key: string, accessKey: string, rows: Row[]): Menu => ({
    id,
    label: t(key),
    accessKey,
    items: rows.map(({ off, ...item }) => ({ ...item, disabled: item.kind === 'separator' || off || s.unavailable.has(item.id) })),
  });
  return [
    menu('file', 'page.menuFile', 'F', fileItems(s, t)),
    menu('edit', 'page.menuEdit', 'E', editItems(s, t)),
    menu('view', 'page.menuView', 'V', viewItems(s, t)),
    menu('folder', 'page.menuFolder', 'O', folderItems(s, t)),
    menu('image', 'page.menuImage', 'P', photoItems(s, t)),
    menu('help', 'page.menuHelp', 'H', helpItems(s, t)),
  ];
}

// The entries after which focus goes back to the menu's trigger are all but these.
const keepFocusAway = new Set([
  'folder-add',
  'folder-manage',
  'export',
  'local-help',
  'shortcuts',
  'about',
  'options',
  'print',
  'slideshow',
  'folder-slideshow',
  'auto-tags',
  'duplicate-review',
  'reset-edits',
  'view-library',
  'view-editor',
  'exit-app',
]);
// The entries whose dialog gives the focus back to the menu's trigger when it closes.
const returnToTrigger = new Set(['options', 'print', 'slideshow', 'folder-slideshow', 'auto-tags', 'duplicate-review', 'reset-edits', 'local-help', 'shortcuts', 'about']);

export const focusReturnsToTrigger = (id: string) => !keepFocusAway.has(id);
export const dialogReturnsToTrigger = (id: string) => returnToTrigger.has(id);

// The menu an Alt+letter press opens, or null: neither Ctrl nor Shift, the letter compared
// without case.
export function accessKeyMenu(menus: readonly Menu[], key: string, mods: { alt: boolean; ctrl: boolean; shift: boolean }): number {
  if (!mods.alt || mods.ctrl || mods.shift || key.length !== 1) return -1;
  const letter = key.toUpperCase();
  return menus.findIndex((m) => m.accessKey === letter);
}

// The next enabled item from `from` in direction `d` (wrapping), or -1 when none is enabled.
// From -1, d = 1 finds the first enabled item and d = -1 the last.
export function nextEnabled(items: readonly MenuItem[], from: number, d: 1 | -1): number {
  const n = items.length;
  let i = from < 0 ? (d > 0 ? -1 : n) : from;
  for (let step = 0; step < n; step++) {
    i = (((i + d) % n) + n) % n;
    if (!items[i].disabled) return i;
  }
  return -1;
}

export interface Shortcut {
  keys: string;
  where: 'library' | 'viewer' | 'both';
  entry: string;
}

// The shortcuts that run menu entries. The viewer's own keys (steps, I, Escape, Ctrl+Z/Y, Ctrl+R)
// are handled by the viewer while it is open; the rest are the library's.
export const shortcutTable: readonly Shortcut[] = [
  { keys: 'Ctrl+A', where: 'library', entry: 'select-all' },
  { keys: 'Ctrl+D', where: 'library', entry: 'escape' },
  { keys: 'Escape', where: 'both', entry: 'escape' },
  { keys: 'Ctrl+I', where: 'library', entry: 'invert-selection' },
  { keys: 'Ctrl+R', where: 'both', entry: 'rotate-right' },
  { keys: 'Ctrl+Shift+R', where: 'both', entry: 'rotate-left' },
  { keys: 'Ctrl+Z', where: 'viewer', entry: 'undo' },
  { keys: 'Ctrl+Y', where: 'viewer', entry: 'redo' },
  { keys: 'I', where: 'viewer', entry: 'viewer-info' },
];

// The key press written the way the table writes it: Ctrl+Shift+R, Escape, I. Ctrl+A counts only
// unshifted and lower-case; Ctrl+D, Ctrl+I and Ctrl+R take either case.
export function keyName(e: { key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey?: boolean }): string {
  const ctrl = e.ctrlKey || e.metaKey === true;
  if (e.altKey) return '';
  if (!ctrl) return e.key === 'Escape' ? 'Escape' : e.key === 'i' || e.key === 'I' ? 'I' : '';
  if (e.key === 'a') return e.shiftKey ? '' : 'Ctrl+A';
  const letter = e.key.length === 1 ? e.key.toUpperCase() : '';
  if (letter === 'R') return e.shiftKey ? 'Ctrl+Shift+R' : 'Ctrl+R';
  if (letter === 'D' || letter === 'I' || letter === 'Z' || letter === 'Y') return `Ctrl+${letter}`;
  return '';
}

// The entry a key press runs where it was pressed, or null.
export function shortcutEntry(name: string, viewerOpen: boolean): string | null {
  for (const s of shortcutTable) {
    if (s.keys !== name) continue;
    if (s.where === 'both' || (s.where === 'viewer') === viewerOpen) return s.entry;
  }
  return null;
}

export interface ResetAnswer {
  reset: number[];
  failed: string[];
  recovered: string[];
  needs_rescan: string[];
}

// The status line after a reset of edits.
export function resetOutcome(answer: ResetAnswer): Text {
  const parts: Caption[] = [];
  if (answer.reset.length > 0) parts.push({ key: 'page.msg.resetCount', params: { count: answer.reset.length } });
  if (answer.failed.length > 0) parts.push({ key: 'page.msg.resetSkippedFolders', params: { folders: listValue(answer.failed) } });
  if (answer.recovered.length > 0) parts.push({ key: 'page.msg.resetRecovered', params: { folders: listValue(answer.recovered) } });
  if (answer.needs_rescan.length > 0) parts.push({ key: 'page.msg.resetNeedsScan', params: { folders: listValue(answer.needs_rescan) } });
  return parts.length > 0 ? { parts, joined: true } : { key: 'page.msg.resetNone' };
}

// The status line after an export: the counts, the elapsed seconds with one decimal, the folder,
// and the failures when there are any.
export function exportOutcome(exported: number, total: number, failures: readonly string[], seconds: number, folder: string): Text {
  const done: Caption = {
    key: 'page.export.progressDone',
    params: { done: exported, total, failed: failures.length, seconds: seconds.toFixed(1), folder },
  };
  if (failures.length === 0) return done;
  return { parts: [done, { key: 'page.export.failures', params: { files: listValue(failures) } }], joined: false };
}

// The status line after a folder's thumbnails were marked for refresh; the count is a plain number.
export function folderRefreshOutcome(answer: { count: number; pause_requested: boolean }): Caption {
  const key = answer.pause_requested ? 'page.msg.folderThumbnailRefreshPaused' : 'page.msg.folderThumbnailRefreshStarted';
  return { key, params: { count: String(answer.count) } };
}

// A Google web search for a file name.
export const webSearchAddress = (filename: string) => `https://www.google.com/search?${new URLSearchParams({ q: filename })}`;
