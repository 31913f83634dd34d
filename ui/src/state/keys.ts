// The library keys: the key table's actions on the grid, while nothing else has the keys.

import { verticalNeighbour, libraryKeyAction } from '../logic/selection';
import { rotateItems } from './annotations';
import { grid, viewerIndex } from './library';
import { shutdownInProgress } from './page';
import { clearSelection, invertSelection, moveCursor, selectAll, selectionState } from './selection';
import { layout, params } from './view';
import { openViewer } from './viewer-hand-off';

// Guards of the library keys: the keys belong to whatever has focus or covers the grid.
function keyBelongsElsewhere(e: KeyboardEvent): boolean {
  if (shutdownInProgress() || viewerIndex.peek() >= 0 || (grid.peek()?.ids.length ?? 0) === 0) return true;
  if (document.querySelector('[role=dialog], [role=menu]')) return true;
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return false;
  if (target.closest('[role=menu], [role=dialog], input, textarea, select, [contenteditable]:not([contenteditable=false])')) return true;
  if (target.closest('[role=menubar]')?.querySelector('[aria-expanded=true]')) return true;
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  const activating = ['Enter', ' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key);
  return plain && activating && target.closest('button, a, [role=button]') !== null;
}

export function libraryKeydown(e: KeyboardEvent): void {
  if (keyBelongsElsewhere(e)) return;
  const data = grid.peek()!;
  const s = selectionState.peek();
  const action = libraryKeyAction({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }, s.cursor, data.ids.length - 1);
  if (!action) return;
  e.preventDefault();
  switch (action.kind) {
    case 'clear':
      return clearSelection();
    case 'invert':
      return invertSelection();
    case 'all':
      return selectAll();
    case 'open':
      return openViewer(action.at);
    case 'rotate':
      return void rotateItems([...s.selection], action.delta);
    case 'move': {
      const to = action.vertical ? verticalNeighbour(layout.peek().blocks, data.aspects, params.peek(), action.to, action.vertical) : action.to;
      return moveCursor(to, e.shiftKey);
    }
  }
}
