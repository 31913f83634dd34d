// The hand-off between the grid and the viewer: the grid gives the viewer a list position and
// takes it back on close, with the selection following the viewer when it held one item, the
// reloads held back while the viewer was open, and the scroll offset the grid had.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { flagVideo } from '../logic/grid';
import { bumpThumbVersions, clearReloadPending, endReveal, grid, newNavigation, reloadLibrary, viewerIndex } from './library';
import { nextFrame } from './host';
import { statusMessage } from './page';
import { scrollOffset, setScrollOffset } from './scroll';
import { placeCursor, selectOnly, selectionState } from './selection';
import { layout, viewport } from './view';

// The viewer's panels and editing tab, which live with the page: reset at each opening, kept
// from item to item.
export const viewerTools = signal(true);
export const viewerPanel = signal(false);
export const viewerEditTab = signal<'basic' | 'tuning' | 'effects'>('basic');

// Ids edited in the viewer since it opened; their thumbnails are re-versioned when it closes.
const viewerEditedIds = new Set<number>();

export function viewerEdited(id: number): void {
  viewerEditedIds.add(id);
}

let viewerOpenOffset = 0;
let viewerFollowsSelection = false;

export function openViewer(p: number, { panel = false } = {}): void {
  newNavigation();
  viewerTools.value = true;
  viewerPanel.value = panel;
  viewerEditTab.value = 'basic';
  endReveal();
  viewerOpenOffset = scrollOffset.peek();
  viewerFollowsSelection = selectionState.peek().selection.size === 1;
  viewerIndex.value = p;
}

export function viewerMoved(q: number): void {
  const data = grid.peek();
  viewerIndex.value = q;
  if (!data || q < 0 || q >= data.ids.length) return;
  if (viewerFollowsSelection && selectionState.peek().selection.size === 1) {
    selectOnly(q);
  }
}

// A screen that changed the library's view to open the viewer (the visual search) puts it back
// when the viewer closes, in place of the usual hand-back.
let viewerReturn: (() => Promise<void>) | null = null;

export function setViewerReturn(back: (() => Promise<void>) | null): void {
  viewerReturn = back;
}

export async function closeViewer(): Promise<void> {
  if (viewerReturn) {
    const back = viewerReturn;
    viewerReturn = null;
    viewerIndex.value = -1;
    clearReloadPending();
    await back();
    bumpThumbVersions(viewerEditedIds);
    viewerEditedIds.clear();
    return;
  }
  const before = grid.peek();
  const shown = before && viewerIndex.peek() >= 0 ? before.ids[viewerIndex.peek()] : null;
  viewerIndex.value = -1;
  const due = clearReloadPending() || viewerEditedIds.size > 0;
  if (due) await reloadLibrary().catch(() => null);
  bumpThumbVersions(viewerEditedIds);
  viewerEditedIds.clear();
  const data = grid.peek();
  const position = data && shown !== null ? data.ids.indexOf(shown) : -1;
  const s = selectionState.peek();
  let selection = s.selection;
  if (viewerFollowsSelection && selection.size === 1) selection = position >= 0 ? new Set([shown!]) : new Set();
  placeCursor(position, selection);
  await nextFrame();
  const l = layout.peek();
  setScrollOffset(Math.min(viewerOpenOffset, Math.max(0, l.totalHeight - viewport.peek().height)));
}

// A double click: a still opens in the viewer, a video in the desktop's default application.
export function openItem(p: number): void {
  const data = grid.peek();
  if (!data || p < 0 || p >= data.ids.length) return;
  if (!flagVideo(data.flags[p])) return openViewer(p);
  invoke('open_media', { id: data.ids[p] }).catch((e: Error) => {
    statusMessage.value = { key: 'page.msg.openDefaultApp', params: { error: e.message } };
  });
}
