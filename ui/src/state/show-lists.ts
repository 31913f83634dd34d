// The slideshow's and the print view's lists, and their opening and closing from the page: the
// viewer's shown item, else the selection in list order, else the whole list (photos only for
// print), after the editor's saves have been answered. A non-empty list makes its layer; closing
// empties both and gives the focus back to where it was.

import { flagVideo } from '../logic/grid';
import { closeDialog, dialogBlocked, openDialog, printIds, slideshowIds } from './dialogs';
import { flushEdits } from './shown-edit';
import { grid, viewerIndex } from './library';
import { statusMessage } from './page';
import { selectionState } from './selection';

let opening = false;

// The items a slideshow or a print run would show now.
function listFor(kind: 'slideshow' | 'print'): number[] {
  const data = grid.peek();
  if (!data) return [];
  const photo = (p: number) => !flagVideo(data.flags[p]);
  const v = viewerIndex.peek();
  if (v >= 0 && v < data.ids.length) return kind === 'print' && !photo(v) ? [] : [data.ids[v]];
  const selected = selectionState.peek().selection;
  const out: number[] = [];
  for (let p = 0; p < data.ids.length; p++) {
    if (selected.size > 0 && !selected.has(data.ids[p])) continue;
    if (kind === 'print' && !photo(p)) continue;
    out.push(data.ids[p]);
  }
  return out;
}

export async function openSlideshowOrPrint(kind: 'slideshow' | 'print', given: number[] | null = null, from: Element | null = null): Promise<void> {
  if (opening || dialogBlocked(kind)) return;
  opening = true;
  try {
    await flushEdits();
  } catch (e) {
    statusMessage.value = { key: 'page.msg.editSave', params: { error: e instanceof Error ? e.message : String(e) } };
    return;
  } finally {
    opening = false;
  }
  const ids = given ?? listFor(kind);
  if (ids.length > 0) openDialog(kind, from);
  if (kind === 'slideshow') slideshowIds.value = ids;
  else printIds.value = ids;
}

export function closeSlideshowOrPrint(): void {
  slideshowIds.value = [];
  printIds.value = [];
  closeDialog('slideshow');
  closeDialog('print');
}
