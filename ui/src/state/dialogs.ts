// The page's dialogs in one registry: each one's open flag, what keeps it from opening (other
// dialogs, and the page's modes that hold it), and the control that opened it, which gets the
// focus back when it closes. A dialog's own room decides when to open and close it and keeps
// its content; the menus and the page's guards read the flags here. A new dialog is its name in
// `DialogName` and its entry in `entries`.

import { computed, type ReadonlySignal, type Signal, signal } from '@preact/signals';
import { viewerIndex } from './library';
import { editGestureActive } from './shown-edit';

// Whether a duplicate action runs, and whether the visual search ranks photos: modes that hold
// other dialogs.
export const duplicateActionBusy = signal(false);
export const semanticSearching = signal(false);

// The content that decides whether a dialog shows, for the dialogs shown while they have any:
// the photos the automatic tags dialog reviews, the slideshow's and the print view's lists and
// the page the Help and About dialog shows.
export const autoTagIds = signal<number[]>([]);
export const slideshowIds = signal<number[]>([]);
export const printIds = signal<number[]>([]);
export const helpMode = signal<'help' | 'about' | null>(null);

// How the control that opened a dialog gets the focus back: after the page has re-rendered
// without the dialog, at once without scrolling, or not at all.
type FocusReturn = 'rendered' | 'at-once' | 'none';

interface Entry {
  open: ReadonlySignal<boolean>;
  // Set by `openDialog` and `closeDialog`; none for the dialogs that their content shows.
  flag?: Signal<boolean>;
  blockedBy: readonly Blocker[];
  focus: FocusReturn;
}

const modes = {
  viewer: computed(() => viewerIndex.value >= 0),
  editGesture: editGestureActive,
  duplicateAction: duplicateActionBusy,
  semanticSearch: semanticSearching,
};

type Mode = keyof typeof modes;
type Blocker = DialogName | Mode;

// A dialog with its own open flag.
function flagged(blockedBy: readonly Blocker[], focus: FocusReturn): Entry {
  const flag = signal(false);
  return { open: flag, flag, blockedBy, focus };
}

// A dialog shown while `shown` holds.
const shownBy = (shown: () => boolean, blockedBy: readonly Blocker[], focus: FocusReturn): Entry => ({ open: computed(shown), blockedBy, focus });

export type DialogName =
  | 'folderManager'
  | 'draftFolderManager'
  | 'options'
  | 'duplicateReview'
  | 'autoTags'
  | 'semantic'
  | 'export'
  | 'reset'
  | 'help'
  | 'wizard'
  | 'slideshow'
  | 'print';

const entries: Record<DialogName, Entry> = {
  folderManager: flagged(['folderManager', 'duplicateAction'], 'rendered'),
  // The Folder Manager inside the setup wizard, which the wizard opens and closes.
  draftFolderManager: flagged([], 'none'),
  options: flagged(['options', 'folderManager', 'wizard', 'duplicateAction'], 'rendered'),
  duplicateReview: flagged(['duplicateReview', 'duplicateAction', 'viewer', 'folderManager', 'options', 'wizard'], 'rendered'),
  autoTags: shownBy(
    () => autoTagIds.value.length > 0,
    ['duplicateReview', 'options', 'export', 'folderManager', 'help', 'editGesture', 'slideshow', 'print', 'autoTags'],
    'rendered',
  ),
  semantic: flagged(['options', 'export', 'folderManager', 'help', 'viewer', 'autoTags', 'semanticSearch', 'semantic'], 'none'),
  export: flagged([], 'none'),
  reset: flagged(['viewer'], 'at-once'),
  help: shownBy(() => helpMode.value !== null, [], 'at-once'),
  wizard: flagged(['wizard', 'duplicateAction'], 'none'),
  slideshow: shownBy(() => slideshowIds.value.length > 0, ['slideshow', 'print', 'editGesture'], 'at-once'),
  print: shownBy(() => printIds.value.length > 0, ['slideshow', 'print', 'editGesture'], 'at-once'),
};

const openers = new Map<DialogName, Element | null>();

export const dialogOpen = (name: DialogName): ReadonlySignal<boolean> => entries[name].open;

export const folderManagerOpen = dialogOpen('folderManager');
export const draftFolderManagerOpen = dialogOpen('draftFolderManager');
export const optionsOpen = dialogOpen('options');
export const duplicateReviewOpen = dialogOpen('duplicateReview');
export const semanticOpen = dialogOpen('semantic');
export const exportDialogOpen = dialogOpen('export');
export const resetDialogOpen = dialogOpen('reset');
export const wizardOpen = dialogOpen('wizard');
export const slideshowOpen = dialogOpen('slideshow');
export const printOpen = dialogOpen('print');

const active = (blocker: Blocker): boolean => (blocker in modes ? modes[blocker as Mode].peek() : entries[blocker as DialogName].open.peek());

// Whether something keeps the dialog `name` from opening now.
export const dialogBlocked = (name: DialogName): boolean => entries[name].blockedBy.some(active);

// Marks the dialog open and notes its opener: `from`, else the element that has the focus. A
// dialog that its content shows is opened by the content, set after this call.
export function openDialog(name: DialogName, from?: Element | null): void {
  const entry = entries[name];
  if (entry.focus !== 'none') openers.set(name, from ?? document.activeElement);
  if (entry.flag) entry.flag.value = true;
}

// Marks the dialog closed (its content emptied before this call) and gives the focus back to
// its opener while that is still in the document.
export function closeDialog(name: DialogName): void {
  const entry = entries[name];
  if (entry.flag) entry.flag.value = false;
  const el = openers.get(name);
  openers.delete(name);
  if (entry.focus === 'at-once') focusAtOnce(el ?? null);
  else if (entry.focus === 'rendered' && el !== undefined) {
    const back = el as HTMLElement | null;
    setTimeout(() => {
      if (back?.isConnected && typeof back.focus === 'function') back.focus();
    }, 0);
  }
}

// Gives the focus to `el` at once, without scrolling, while it is still in the document.
export function focusAtOnce(el: Element | null): void {
  if (el instanceof HTMLElement && el.isConnected) el.focus({ preventScroll: true });
}
