// The menu bar's model and actions, the grid's context menu, the Help and About dialog and the
// main window's controls. The model is rebuilt from the page's conditions whenever one changes;
// `runMenuAction` runs an entry by its id after checking the entry's own rule again.

import { computed, signal } from '@preact/signals';
import { closeWindow, invoke, isMaximized, listen, minimize, startDragging, toggleMaximize } from '../bridge';
import { i18n } from '../i18n/store';
import { flagVideo } from '../logic/grid';
import { menuModel, pageBlocked, type FolderRef, type MenuItem, type MenuState } from '../logic/menu-rules';
import {
  captionSaving,
  copyMediaPath,
  exportRunning,
  folderRefreshRunning,
  openExportDialog,
  openInDefaultApp,
  openResetEdits,
  requestFolderRefresh,
  resetRunning,
  saveCaptionMode,
  saveSortOrder,
  sortSaving,
  webSearchFileName,
} from './actions';
import { rotateItems, toggleStars } from './annotations';
import { openAutoTags } from './auto-tags';
import {
  closeDialog,
  dialogOpen,
  duplicateActionBusy,
  duplicateReviewOpen,
  exportDialogOpen,
  folderManagerOpen,
  helpMode,
  openDialog,
  optionsOpen,
  printOpen,
  resetDialogOpen,
  semanticOpen,
  semanticSearching,
  slideshowOpen,
  wizardOpen,
} from './dialogs';
import { openDuplicateReview } from './duplicate-review';
import { redoShown, undoShown } from './editor';
import { openFolderManager } from './folder-manager';
import { openFolderInExplorer } from './folders';
import { flagsTick, grid, viewerIndex } from './library';
import { openOptions } from './options-dialog';
import { options, shutdownInProgress, shutdownPhase, statusMessage } from './page';
import { scrollEventCount } from './scroll';
import {
  clearSelection,
  invertSelection,
  knownStar,
  resettableCount,
  selectAll,
  selectCurrentFolder,
  selectForMenu,
  selectionFocus,
  selectionState,
  selectStarred,
  selectedInListOrder,
  starsTick,
} from './selection';
import { addOneFolder, openSetupWizard } from './setup';
import { baseCellSize, currentFolder, layoutMode, setFixedCellSize, setLayoutMode, stepCellSize } from './view';
import { openSlideshowOrPrint } from './show-lists';
import { canRedo, canUndo, editGestureActive } from './shown-edit';
import { closeViewer, openViewer, viewerEditTab, viewerPanel, viewerTools } from './viewer-hand-off';
import { openSemanticSearch } from './visual-search';

export interface ContextMenuState {
  id: number;
  filename: string;
  selectedIds: number[];
  photoIds: number[];
  x: number;
  y: number;
}

export const contextMenu = signal<ContextMenuState | null>(null);
let contextMenuRequest = 0;
// What was right-clicked for the menu (the tile's picture or its caption).
let contextMenuOpener: HTMLElement | null = null;

// The first item of folder group k and its end.
function groupSpan(k: number): [number, number] {
  const groups = grid.peek()?.groups ?? [];
  let first = 0;
  for (let g = 0; g < k; g++) first += groups[g].count;
  return [first, first + (groups[k]?.count ?? 0)];
}

function groupOfPosition(p: number): number {
  const groups = grid.peek()?.groups ?? [];
  let end = 0;
  for (let g = 0; g < groups.length; g++) {
    end += groups[g].count;
    if (p < end) return g;
  }
  return -1;
}

const folderRef = (k: number): FolderRef | null => {
  const g = grid.value?.groups[k];
  return g ? { name: g.name, count: g.count } : null;
};

// The folder group the menus' folder entries act on: the viewer's item's with the viewer open,
// else the one at the top of the grid.
const targetFolderIndex = computed(() => {
  const v = viewerIndex.value;
  grid.value;
  return v >= 0 ? groupOfPosition(v) : currentFolder.value;
});

// What the menus need of the selection, which takes a walk over it: apart from the rest of the
// menus' state, so that a new current folder while the grid scrolls walks nothing.
const selectionFigures = computed(() => {
  flagsTick.value;
  starsTick.value;
  const data = grid.value;
  const s = selectionState.value;
  let allStarred = s.selection.size > 0;
  for (const id of s.selection) if (!knownStar(id)) allStarred = false;
  return { selected: s.selection.size, selectedPhotos: data ? selectedInListOrder().photos.length : 0, allStarred };
});

export const menuState = computed<MenuState>(() => {
  flagsTick.value;
  const data = grid.value;
  const { selected, selectedPhotos, allStarred } = selectionFigures.value;
  const v = viewerIndex.value;
  const listed = data?.ids.length ?? 0;
  const viewerOpen = v >= 0;
  const ui = options.value.ui;
  return {
    viewerOpen,
    listed,
    selected,
    selectedPhotos,
    currentIsPhoto: data !== null && viewerOpen && v < listed && !flagVideo(data.flags[v]),
    currentFolder: folderRef(currentFolder.value),
    targetFolder: folderRef(targetFolderIndex.value),
    editorTarget: selectionFocus.value >= 0,
    resettable: resettableCount.value,
    allStarred,
    canUndo: canUndo.value,
    canRedo: canRedo.value,
    gesture: editGestureActive.value,
    exportDialogOpen: exportDialogOpen.value,
    exportRunning: exportRunning.value,
    resetDialogOpen: resetDialogOpen.value,
    resetRunning: resetRunning.value,
    captionSaving: captionSaving.value,
    sortSaving: sortSaving.value,
    folderRefreshRunning: folderRefreshRunning.value,
    optionsOpen: optionsOpen.value,
    folderManagerOpen: folderManagerOpen.value,
    helpOpen: helpMode.value !== null,
    setupWizardOpen: wizardOpen.value,
    slideshowOpen: slideshowOpen.value,
    printOpen: printOpen.value,
    autoTagsOpen: dialogOpen('autoTags').value,
    semanticOpen: semanticOpen.value,
    semanticSearching: semanticSearching.value,
    duplicateReviewOpen: duplicateReviewOpen.value,
    duplicateBusy: duplicateActionBusy.value,
    shutdown: shutdownPhase.value !== 'idle',
    layout: layoutMode.value,
    cellSize: baseCellSize.value,
    thumbnailLabel: ui.thumbnail_label ?? 'none',
    mediaSort: ui.media_sort ?? 'taken_at',
    reverseSort: ui.reverse_sort === true,
    tools: viewerTools.value,
    panel: viewerPanel.value,
    editTab: viewerEditTab.value,
    unavailable: new Set<string>(),
  };
});

export const menus = computed(() => menuModel(menuState.value, i18n.t.value));
export const blocked = computed(() => pageBlocked(menuState.value));
// The title bar is disabled during the shutdown and while the duplicate review holds the page.
export const titleBarDisabled = computed(() => shutdownPhase.value !== 'idle' || duplicateReviewOpen.value || duplicateActionBusy.value);

function entry(id: string): MenuItem | undefined {
  for (const menu of menus.peek()) for (const item of menu.items) if (item.id === id) return item;
  return undefined;
}

export function openHelp(mode: 'help' | 'about', from: Element | null = null): void {
  openDialog('help', from);
  helpMode.value = mode;
}

export function closeHelp(): void {
  helpMode.value = null;
  closeDialog('help');
}

// The toolbar's visual search button.
export const openVisualSearch = () => void openSemanticSearch();

export function exitApp(): void {
  closeWindow().catch(() => {
    statusMessage.value = { key: 'page.msg.closeWindow' };
  });
}

function shownId(): number {
  const data = grid.peek();
  const v = viewerIndex.peek();
  return data && v >= 0 && v < data.ids.length ? data.ids[v] : -1;
}

function rotate(delta: 90 | -90): void {
  const id = shownId();
  void rotateItems(id >= 0 ? [id] : [...selectionState.peek().selection], delta);
}

// Runs the entry `id` unless it is disabled now; `from` gets the focus back when the dialog the
// entry opens is closed.
export function runMenuAction(id: string, from: Element | null = null): void {
  if (shutdownInProgress()) return;
  const item = entry(id);
  if (!item || item.disabled) return;
  const isBlocked = blocked.peek();
  const ui = options.peek().ui;
  const target = grid.peek()?.groups[targetFolderIndex.peek()];
  switch (id) {
    case 'export':
      return openExportDialog();
    case 'print':
    case 'slideshow':
      return void openSlideshowOrPrint(id, null, from);
    case 'folder-slideshow': {
      const [first, end] = groupSpan(currentFolder.peek());
      return void openSlideshowOrPrint('slideshow', [...(grid.peek()?.ids.subarray(first, end) ?? [])], from);
    }
    case 'exit-app':
      return exitApp();
    case 'folder-add':
      return void addOneFolder();
    case 'setup-wizard':
      return openSetupWizard();
    case 'options':
      return openOptions(from);
    case 'folder-manage':
      return openFolderManager(from);
    case 'duplicate-review':
      return openDuplicateReview(from);
    case 'select-all':
      return selectAll();
    case 'select-current-folder':
      return selectCurrentFolder();
    case 'escape':
      return viewerIndex.peek() >= 0 ? void closeViewer() : clearSelection();
    case 'invert-selection':
      return invertSelection();
    case 'select-starred':
      return selectStarred();
    case 'undo':
      return undoShown();
    case 'redo':
      return redoShown();
    case 'view-library':
      return isBlocked ? undefined : void closeViewer();
    case 'view-editor':
      return isBlocked || selectionFocus.peek() < 0 ? undefined : openViewer(selectionFocus.peek());
    case 'layout-grid':
    case 'layout-justified':
      return setLayoutMode(id === 'layout-grid' ? 'grid' : 'justified');
    case 'size-small-fixed':
      return setFixedCellSize(64);
    case 'size-standard-fixed':
      return setFixedCellSize(160);
    case 'size-smaller':
      return stepCellSize(-16);
    case 'size-larger':
      return stepCellSize(16);
    case 'thumbnail-label-none':
    case 'thumbnail-label-filename':
    case 'thumbnail-label-resolution':
    case 'thumbnail-label-tags':
      return void saveCaptionMode(id.slice('thumbnail-label-'.length), isBlocked);
    case 'media-sort-date':
      return void saveSortOrder('taken_at', ui.reverse_sort === true, isBlocked);
    case 'media-sort-filename':
    case 'media-sort-size':
      return void saveSortOrder(id.slice('media-sort-'.length), ui.reverse_sort === true, isBlocked);
    case 'media-sort-reverse':
      return void saveSortOrder(ui.media_sort ?? 'taken_at', ui.reverse_sort !== true, isBlocked);
    case 'viewer-tools':
      viewerTools.value = !viewerTools.peek();
      return;
    case 'edit-basic':
    case 'edit-tuning':
    case 'edit-effects':
      viewerEditTab.value = id === 'edit-basic' ? 'basic' : id === 'edit-tuning' ? 'tuning' : 'effects';
      viewerTools.value = true;
      return;
    case 'viewer-info':
      viewerPanel.value = !viewerPanel.peek();
      return;
    case 'refresh-folder-thumbnails':
      return target ? void requestFolderRefresh(target.id) : undefined;
    case 'open-saved-folder':
      return target && !isBlocked ? openFolderInExplorer(target.id) : undefined;
    case 'rotate-right':
      return rotate(90);
    case 'rotate-left':
      return rotate(-90);
    case 'reset-edits':
      return openResetEdits(from);
    case 'auto-tags':
      return void openAutoTags(from);
    case 'star':
      return void toggleStars();
    case 'shortcuts':
    case 'local-help':
      return openHelp('help', from);
    case 'about':
      return openHelp('about', from);
  }
}

// The context menu: the right-clicked item alone becomes the selection unless it is selected; the
// menu shows once the item's file name is known, unless another opening, a pointer press or a
// scroll came first.
export async function openContextMenu(p: number, x: number, y: number, from: HTMLElement | null = null): Promise<void> {
  contextMenu.value = null;
  contextMenuOpener = from;
  const data = grid.peek();
  if (!data || p < 0 || p >= data.ids.length) return;
  selectForMenu(p);
  const id = data.ids[p];
  const request = ++contextMenuRequest;
  const scrolls = scrollEventCount.peek();
  try {
    const info = await invoke<{ filename?: string } | null>('media_info', { id });
    if (request !== contextMenuRequest || scrolls !== scrollEventCount.peek() || !info?.filename) return;
    const picked = selectedInListOrder();
    contextMenu.value = { id, filename: info.filename, selectedIds: [...selectionState.peek().selection], photoIds: picked.photos, x, y };
  } catch (e) {
    if (request === contextMenuRequest) statusMessage.value = { key: 'page.msg.filename', params: { error: e instanceof Error ? e.message : String(e) } };
  }
}

export function closeContextMenu(): void {
  contextMenuRequest += 1;
  contextMenu.value = null;
}

// Escape closes the menu and gives the focus back to what was right-clicked, or to the item's
// tile when that went meanwhile. The tile's picture is no control of the Tab order: it takes the
// focus by script only, and the library's keys go on from there.
export function dismissContextMenu(): void {
  const menu = contextMenu.peek();
  closeContextMenu();
  if (!menu) return;
  const opener = contextMenuOpener?.isConnected ? contextMenuOpener : document.querySelector<HTMLElement>(`img.thumb[data-id="${menu.id}"]`);
  if (!opener) return;
  if (!opener.hasAttribute('tabindex')) opener.tabIndex = -1;
  opener.focus({ preventScroll: true });
}

// The listed position of an id, or -1.
function positionOf(id: number): number {
  const data = grid.peek();
  return data ? data.ids.indexOf(id) : -1;
}

export const contextFolderOf = (id: number) => {
  const p = positionOf(id);
  return p >= 0 ? (grid.peek()?.groups[groupOfPosition(p)]?.id ?? null) : null;
};

export type ContextAction = 'view' | 'open' | 'folder' | 'info' | 'rotate-left' | 'rotate-right' | 'reset' | 'copy' | 'search';

// Every button closes the menu before it acts.
export function runContextAction(action: ContextAction, from: Element | null): void {
  const menu = contextMenu.peek();
  closeContextMenu();
  if (!menu) return;
  const unavailable = () => {
    statusMessage.value = { key: 'page.msg.contextItemUnavailable' };
  };
  switch (action) {
    case 'view':
    case 'info': {
      const p = positionOf(menu.id);
      if (p < 0) return unavailable();
      openViewer(p);
      viewerPanel.value = action === 'info';
      return;
    }
    case 'open':
      return openInDefaultApp(menu.id);
    case 'folder': {
      const folder = contextFolderOf(menu.id);
      statusMessage.value = '';
      return folder === null ? unavailable() : openFolderInExplorer(folder);
    }
    case 'rotate-left':
    case 'rotate-right':
      return void rotateItems(menu.photoIds, action === 'rotate-left' ? -90 : 90);
    case 'reset':
      return openResetEdits(from);
    case 'copy':
      return void copyMediaPath(menu.id);
    case 'search':
      return webSearchFileName(menu.filename);
  }
}

// The window controls: each press clears the error flag; a failure sets it until the next press.
export const windowMaximized = signal(false);
export const windowActionFailed = signal(false);

export function windowAction(op: 'minimize' | 'maximize' | 'close'): void {
  windowActionFailed.value = false;
  const run = op === 'minimize' ? minimize : op === 'maximize' ? toggleMaximize : closeWindow;
  run().catch(() => {
    windowActionFailed.value = true;
  });
}

// A press on a drag region: the window manager moves the window; a refusal changes nothing.
export function dragWindow(): void {
  startDragging().catch(() => {});
}

// Follows the window's maximized state from its resized notices; returns the end of it.
export function trackMaximized(): () => void {
  const query = () =>
    isMaximized().then(
      (m) => {
        windowMaximized.value = m;
      },
      (e) => console.error('isMaximized failed', e),
    );
  const subscription = listen('window-resized', () => void query());
  subscription.then(
    () => void query(),
    (e) => console.error('onResized failed', e),
  );
  return () => {
    subscription.then(
      (stop) => stop(),
      () => {},
    );
  };
}
