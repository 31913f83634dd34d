// The visual search: ranks analysed photos by a short phrase with the tagging model and opens a
// chosen result in the viewer. Opening a result narrows the library to the result's file name so
// the viewer can show it; the filter, the selection and the scroll offset taken before come back
// when the viewer closes, or at once when the result cannot be shown.

import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { i18n } from '../i18n/store';
import type { AutoTagStatus, SemanticSearchHit } from '../logic/auto-tags';
import { emptyFilter, type LibraryFilter } from '../logic/filter';
import { closeDialog, dialogBlocked, openDialog, semanticSearching } from './dialogs';
import { nextFrame } from './host';
import { flushEdits } from './shown-edit';
import { cancelFilterTimer, grid, libraryFilter, reloadLibrary, revealTarget } from './library';
import type { Text } from './page';
import { scrollOffset, setScrollOffset } from './scroll';
import { restoreSelection, takeSelection, type TakenSelection } from './selection';
import { layout, viewport } from './view';
import { openViewer, setViewerReturn } from './viewer-hand-off';

export const semanticQuery = signal('');
export const semanticPreparing = signal(false);
export const semanticReady = signal(false);
export const semanticMessage = signal<Text>('');
export const semanticResults = signal<SemanticSearchHit[]>([]);

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const wait = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

// The toolbar's button.
export async function openSemanticSearch(): Promise<void> {
  if (dialogBlocked('semantic')) return;
  openDialog('semantic');
  semanticMessage.value = { key: 'page.semantic.modelInfo' };
  try {
    const s = await invoke<AutoTagStatus>('auto_tag_status', { locale: i18n.locale.peek() });
    semanticReady.value = s.ready && !s.running && !s.preparing;
    if (s.ready && !semanticReady.peek()) semanticMessage.value = { key: 'page.semantic.autoTagBusy' };
    else if (!s.ready) semanticMessage.value = { key: 'page.semantic.modelMissing' };
  } catch (e) {
    semanticMessage.value = { key: 'page.semantic.statusFailed', params: { error: message(e) } };
  }
}

export function closeSemanticSearch(): void {
  if (semanticPreparing.peek() || semanticSearching.peek()) return;
  closeDialog('semantic');
}

export async function prepareSemanticModel(): Promise<void> {
  if (semanticPreparing.peek() || semanticSearching.peek()) return;
  semanticPreparing.value = true;
  semanticMessage.value = { key: 'page.semantic.preparing' };
  try {
    await invoke('prepare_auto_tag_model');
    while (semanticPreparing.peek()) {
      await wait(800);
      if (!semanticPreparing.peek()) break;
      const s = await invoke<AutoTagStatus>('auto_tag_status', { locale: i18n.locale.peek() });
      if (s.ready) {
        semanticReady.value = true;
        semanticMessage.value = { key: 'page.semantic.ready' };
        break;
      }
      if (!s.preparing && !s.running) {
        semanticMessage.value = s.message ?? { key: 'page.semantic.prepareFailed' };
        break;
      }
    }
  } catch (e) {
    semanticMessage.value = { key: 'page.semantic.prepareFailedDetail', params: { error: message(e) } };
  } finally {
    semanticPreparing.value = false;
  }
}

// "Stop" while preparing or searching: the answer is not waited for.
export function stopSemantic(): void {
  invoke('stop_auto_tag_scan').catch(() => {});
  semanticMessage.value = { key: 'page.stopping' };
}

export async function runSemanticSearch(): Promise<void> {
  const query = semanticQuery.peek().trim();
  if (!query || semanticSearching.peek() || !semanticReady.peek()) return;
  revealTarget.value = null;
  semanticSearching.value = true;
  semanticResults.value = [];
  semanticMessage.value = { key: 'page.semantic.running' };
  try {
    const hits = await invoke<SemanticSearchHit[]>('semantic_search', { query });
    semanticResults.value = hits;
    semanticMessage.value = hits.length > 0 ? { key: 'page.semantic.resultsCount', params: { count: hits.length } } : { key: 'page.semantic.noResults' };
  } catch (e) {
    semanticMessage.value = message(e);
  } finally {
    semanticSearching.value = false;
  }
}

interface Taken {
  filter: LibraryFilter;
  selection: TakenSelection;
  scrollTop: number;
}

// Puts back the filter, the selection and the scroll offset taken before a result was opened.
async function putBack(taken: Taken): Promise<void> {
  libraryFilter.value = taken.filter;
  await reloadLibrary({ force: true }).catch(() => null);
  restoreSelection(taken.selection);
  await nextFrame();
  setScrollOffset(Math.min(taken.scrollTop, Math.max(0, layout.peek().totalHeight - viewport.peek().height)));
}

export async function openSemanticResult(hit: SemanticSearchHit): Promise<void> {
  try {
    await flushEdits();
  } catch (e) {
    semanticMessage.value = { key: 'page.msg.editingSave', params: { error: message(e) } };
    return;
  }
  cancelFilterTimer();
  const taken: Taken = { filter: { ...libraryFilter.peek() }, selection: takeSelection(), scrollTop: scrollOffset.peek() };
  libraryFilter.value = { ...emptyFilter(), text: hit.filename };
  let failure: Text = { key: 'page.msg.openSelected' };
  let position = -1;
  try {
    await reloadLibrary({ force: true });
    position = grid.peek()?.ids.indexOf(hit.media_id) ?? -1;
  } catch (e) {
    failure = message(e);
  }
  if (position >= 0) {
    closeDialog('semantic');
    setViewerReturn(() => putBack(taken));
    openViewer(position);
    return;
  }
  await putBack(taken);
  semanticMessage.value = failure;
}
