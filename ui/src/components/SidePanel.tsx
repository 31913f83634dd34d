// The side panel: the people panel, the timeline of months, which narrows the capture-date range, and the list of
// folders with year dividers, which jumps the grid to a folder and follows the current one.

import { useComputed, useSignalEffect } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { monthSelected, toggleMonth } from '../logic/filter';
import { keepInView } from '../logic/folders';
import type { FolderGroup } from '../logic/grid';
import { localeTag } from '../logic/interpolate';
import { applyFilter, libraryFilter, setFilter, timeline, type TimelineMonth } from '../state/library';
import { currentFolderId, folderList, mountedFolderRows, showFolderBand } from '../state/folders';
import { options } from '../state/page';
import { reportedFaceStatus } from '../state/progress';
import { revealMedia } from '../state/selection';
import { currentFolder, scrollToFolder } from '../state/view';
import { PeoplePanel } from './PeoplePanel';

export function toggleTimelineMonth(row: TimelineMonth): void {
  setFilter(toggleMonth(libraryFilter.peek(), row.year, row.month));
  applyFilter(0, false);
}

function Timeline() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const lang = i18n.locale.value;
  const rows = timeline.value;
  const filter = libraryFilter.value;
  const [expanded, setExpanded] = useState(false);
  const total = rows.reduce((sum, r) => sum + r.photos + r.videos, 0);
  const years: Array<[number, TimelineMonth[]]> = [];
  for (const row of rows) {
    const lastYear = years.at(-1);
    if (lastYear && lastYear[0] === row.year) lastYear[1].push(row);
    else years.push([row.year, [row]]);
  }
  const monthName = new Intl.DateTimeFormat(localeTag(lang), { month: 'long', timeZone: 'UTC' });
  return (
    <>
      <button type="button" class="timeline-toggle" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <span class="chevron" aria-hidden="true">{expanded ? '▾' : '▸'}</span>
        <span>{t('page.timeline')}</span>
        <span class="timeline-total">({total})</span>
      </button>
      {expanded ? (
        rows.length === 0 ? (
          <p class="timeline-empty">{t('page.timeline.empty')}</p>
        ) : (
          years.map(([year, months]) => (
            <div key={year}>
              <div class="year timeline-year">
                {year} {t('page.year')}
              </div>
              {months.map((row) => (
                <button
                  type="button"
                  key={`${row.year}-${row.month}`}
                  class={monthSelected(filter, row.year, row.month) ? 'timeline-month selected' : 'timeline-month'}
                  onClick={() => toggleTimelineMonth(row)}
                >
                  <span>{monthName.format(new Date(Date.UTC(row.year, row.month - 1, 1)))}</span>
                  <span class="muted">{t('page.timeline.count', { photos: n(row.photos), videos: n(row.videos) })}</span>
                </button>
              ))}
            </div>
          ))
        )
      ) : null}
    </>
  );
}

// One entry; its highlight follows the current folder's id through a bound class, so a change
// of folder repaints the two entries concerned and renders none.
function FolderEntry({ group, k, top }: { group: FolderGroup; k: number; top: number }) {
  const id = group.id;
  const cls = useComputed(() => (currentFolderId.value === id ? 'folder current' : 'folder'));
  return (
    <button type="button" class={cls} style={{ top: `${top}px` }} data-tip={group.name} onClick={() => scrollToFolder(k)}>
      <img src="/ui/folder-photo-128.png" alt="" width={18} height={18} />
      <span class="folder-name">{group.name}</span>
      <span class="folder-count">({group.count})</span>
    </button>
  );
}

// The list mounts only the rows near the part of the side panel in view; the panel scrolls as a
// whole, so the band is the panel's view less the list's own offset in it.
function FolderList() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const { groups, rows } = folderList.value;
  const [first, end] = mountedFolderRows.value;
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = list.current;
    const side = el?.parentElement;
    if (!el || !side) return;
    const measure = () => showFolderBand(side.scrollTop - el.offsetTop, side.scrollTop - el.offsetTop + side.clientHeight);
    measure();
    // The timeline above the list opens and closes, which moves the list without a scroll.
    const resized = new ResizeObserver(measure);
    resized.observe(side);
    const changed = new MutationObserver(measure);
    changed.observe(side, { childList: true });
    side.addEventListener('scroll', measure, { passive: true });
    return () => {
      resized.disconnect();
      changed.disconnect();
      side.removeEventListener('scroll', measure);
    };
  }, []);
  // 150 ms after the current folder last changed, its entry is scrolled into view from the
  // offsets, since it may not be mounted.
  useSignalEffect(() => {
    const k = currentFolder.value;
    const { rows: now } = folderList.value;
    const timer = window.setTimeout(() => {
      const el = list.current;
      const side = el?.parentElement;
      if (!el || !side) return;
      // The list's exact offset: offsetTop rounds it to a whole pixel.
      const listTop = el.getBoundingClientRect().top - side.getBoundingClientRect().top - side.clientTop + side.scrollTop;
      const next = keepInView(now, k, side.scrollTop, side.clientHeight, listTop);
      if (next !== side.scrollTop) side.scrollTop = next;
    }, 150);
    return () => window.clearTimeout(timer);
  });
  const entries: preact.JSX.Element[] = [];
  for (let r = first; r < end; r++) {
    const k = rows.row[r];
    if (k < 0) {
      entries.push(
        <div class="year" key={`year${r}`} style={{ top: `${rows.top[r]}px` }}>
          {rows.dividers[-k - 1]}
        </div>,
      );
    } else {
      entries.push(<FolderEntry key={groups[k].id} group={groups[k]} k={k} top={rows.top[r]} />);
    }
  }
  return (
    <>
      <div class="group">
        {t('page.folder', { count: groups.length })} ({n(groups.length)})
      </div>
      <div class="folder-list" ref={list} style={{ height: `${rows.top[rows.count]}px` }}>
        {entries}
      </div>
    </>
  );
}

// The page owns the person filter; the people panel proposes its changes.
function selectPerson(personId: number | null): void {
  setFilter({ ...libraryFilter.peek(), person_id: personId });
  applyFilter();
}

export function SidePanel() {
  return (
    <aside class="side">
      <PeoplePanel
        selectedPersonId={libraryFilter.value.person_id}
        enabled={options.value.face_detection_enabled}
        suggestionsEnabled={options.value.face_suggestions_enabled}
        onselect={selectPerson}
        onopenmedia={(mediaId) => void revealMedia(mediaId)}
        onprogress={(status) => (reportedFaceStatus.value = status)}
      />
      <Timeline />
      <FolderList />
    </aside>
  );
}
