// Which of the page's dialogs are open, and whether a duplicate action runs: the flags that the
// dialogs' rooms, the menus and the page's guards read. The operations that open and close each
// dialog live in its own room above this one.

import { signal } from '@preact/signals';

export const folderManagerOpen = signal(false);
export const optionsOpen = signal(false);
export const duplicateReviewOpen = signal(false);
export const duplicateActionBusy = signal(false);
// The photos the automatic tags dialog reviews; the dialog is shown while there are any.
export const autoTagIds = signal<number[]>([]);
export const semanticOpen = signal(false);
export const semanticSearching = signal(false);

// The element that had focus when a dialog opened, given focus again after it closed, once the
// page has re-rendered and only when it is still in the document.
export function rememberOpener(opener?: Element | null): () => void {
  const el = (opener ?? document.activeElement) as HTMLElement | null;
  return () =>
    setTimeout(() => {
      if (el?.isConnected && typeof el.focus === 'function') el.focus();
    }, 0);
}
