// The side panel's folder list: its rows, worked out once per grid answer and interface language,
// the band of the list the panel shows, the rows mounted for it, and the id of the current folder,
// which each entry compares with its own so that a change of folder repaints two entries only;
// and the opening of a folder in the file manager.

import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { i18n } from '../i18n/store';
import { folderRows, rowsInBand } from '../logic/folders';
import { localeTag } from '../logic/interpolate';
import { grid } from './library';
import { statusMessage } from './page';
import { currentFolder } from './view';

// Rows mounted beyond each edge of the visible band, so that a short scroll shows no gap.
const MARGIN = 240;

export const folderList = computed(() => {
  const t = i18n.t.value;
  const yearOf = new Intl.DateTimeFormat(localeTag(i18n.locale.value), { year: 'numeric', timeZone: 'UTC' });
  const groups = grid.value?.groups ?? [];
  const rows = folderRows(groups, (year) => (year === null ? t('page.noDate') : yearOf.format(new Date(Date.UTC(year, 6, 1)))));
  return { groups, rows };
});

// The part of the list inside the side panel, in the list's own offsets.
export const folderBand = signal({ from: 0, to: 0 });

export function showFolderBand(from: number, to: number): void {
  const band = folderBand.peek();
  if (band.from !== from || band.to !== to) folderBand.value = { from, to };
}

// The same tuple while the range stays, so that scrolling inside it re-renders nothing.
let lastRange: [number, number] = [0, 0];
export const mountedFolderRows = computed<[number, number]>(() => {
  const { from, to } = folderBand.value;
  const next = rowsInBand(folderList.value.rows, from - MARGIN, to + MARGIN);
  if (next[0] !== lastRange[0] || next[1] !== lastRange[1]) lastRange = next;
  return lastRange;
});

export const currentFolderId = computed(() => folderList.value.groups[currentFolder.value]?.id ?? null);

// The backend's text is not shown: the message says what failed.
export function openFolderInExplorer(folderId: number): void {
  statusMessage.value = '';
  invoke('open_folder_in_explorer', { folderId }).catch(() => {
    statusMessage.value = { key: 'page.msg.openFolder' };
  });
}
