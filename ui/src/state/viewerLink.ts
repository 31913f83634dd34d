// What the menus and shortcuts use of the viewer's editing, slideshow and print rooms: their
// conditions (an on-photo gesture, undo and redo, the panels and the editing tab, an open
// slideshow or print view) and their operations. Those rooms fill the link once, at boot; until
// then the conditions read as closed and idle, and the menu entries that need an operation stay
// disabled, so the menu model and its rules never depend on whether the page has them.

import { computed, signal, type ReadonlySignal } from '@preact/signals';

export type EditTab = 'basic' | 'tuning' | 'effects';

export interface ViewerLink {
  gestureActive: ReadonlySignal<boolean>;
  canUndo: ReadonlySignal<boolean>;
  canRedo: ReadonlySignal<boolean>;
  tools: ReadonlySignal<boolean>;
  panel: ReadonlySignal<boolean>;
  editTab: ReadonlySignal<EditTab>;
  slideshowOpen: ReadonlySignal<boolean>;
  printOpen: ReadonlySignal<boolean>;
  // The box of the viewer's playing video, null while none plays.
  videoRect: ReadonlySignal<DOMRect | null>;
  undo(): void;
  redo(): void;
  setTools(on: boolean): void;
  setPanel(on: boolean): void;
  setEditTab(tab: EditTab): void;
  // Opens the slideshow or the print view on `ids` (null: the viewer's item, else the selection,
  // else the list), after the editor's pending saves; `from` gets the focus back on close.
  openShow(kind: 'slideshow' | 'print', ids: number[] | null, from: Element | null): Promise<void>;
}

const link = signal<ViewerLink | null>(null);

export function linkViewer(next: ViewerLink): void {
  link.value = next;
}

export const viewerLink = () => link.peek();
export const viewerLinked = computed(() => link.value !== null);
export const gestureActive = computed(() => link.value?.gestureActive.value ?? false);
export const canUndo = computed(() => link.value?.canUndo.value ?? false);
export const canRedo = computed(() => link.value?.canRedo.value ?? false);
export const toolsShown = computed(() => link.value?.tools.value ?? false);
export const panelShown = computed(() => link.value?.panel.value ?? false);
export const editTab = computed<EditTab>(() => link.value?.editTab.value ?? 'basic');
export const slideshowOpen = computed(() => link.value?.slideshowOpen.value ?? false);
export const printOpen = computed(() => link.value?.printOpen.value ?? false);

// The progress stack's lowest place, in px from the window's bottom: clear of a playing video's
// controls, else 98.
export const videoSafeBottom = computed(() => {
  const rect = link.value?.videoRect.value ?? null;
  return rect ? Math.max(98, Math.ceil(window.innerHeight - rect.bottom + 64)) : 98;
});
