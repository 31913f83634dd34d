// The side panel: the timeline of months, which narrows the capture-date range, and the list of
// folders with year dividers, which jumps the grid to a folder and follows the current one.

import { useEffect, useRef, useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { monthSelected, toggleMonth } from '../logic/filter';
import { applyFilter, grid, libraryFilter, setFilter, timeline, type TimelineMonth } from '../state/library';
import { currentFolder, scrollToFolder } from '../state/view';

export function toggleTimelineMonth(row: TimelineMonth): void {
  setFilter(toggleMonth(libraryFilter.peek(), row.year, row.month));
  applyFilter(0, false);
}

const localeTag = (lang: string) => (lang === 'en' ? 'en-US' : 'ja-JP');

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

function FolderList() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const lang = i18n.locale.value;
  const groups = grid.value?.groups ?? [];
  const current = currentFolder.value;
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const timer = window.setTimeout(() => {
      list.current?.querySelector('.folder.current')?.scrollIntoView({ block: 'nearest' });
    }, 150);
    return () => window.clearTimeout(timer);
  }, [current]);
  const yearOf = new Intl.DateTimeFormat(localeTag(lang), { year: 'numeric', timeZone: 'UTC' });
  const entries: preact.JSX.Element[] = [];
  let previous: string | undefined;
  groups.forEach((g, k) => {
    const year = g.taken_at === null ? t('page.noDate') : yearOf.format(new Date(g.taken_at));
    if (year !== previous) entries.push(<div class="year" key={`year${k}`}>{year}</div>);
    previous = year;
    entries.push(
      <button type="button" key={g.id} class={k === current ? 'folder current' : 'folder'} title={g.name} onClick={() => scrollToFolder(k)}>
        <img src="/ui/folder-photo-128.png" alt="" width={18} height={18} />
        <span class="folder-name">{g.name}</span>
        <span class="folder-count">({g.count})</span>
      </button>,
    );
  });
  return (
    <>
      <div class="group">
        {t('page.folder')} ({n(groups.length)})
      </div>
      <div class="folder-list" ref={list}>
        {entries}
      </div>
    </>
  );
}

export function SidePanel() {
  return (
    <aside class="side">
      <Timeline />
      <FolderList />
    </aside>
  );
}
