// The toolbar under the title bar: the brand with the folder count, the folder-management button,
// the search box with the visual search, the filter toggles, the capture-date range and, while
// anything narrows the list, "All folders". The slideshow and print are reached through the menus.

import { helpTip, i18n } from '../i18n/store';
import { filterActive, toggleFilter, type FilterToggle } from '../logic/filter';
import { applyFilter, clearFilters, grid, libraryFilter, revealTarget, setFilter } from '../state/library';
import { duplicateActionBusy } from '../state/dialogs';
import { openFolderManager } from '../state/folder-manager';
import { openVisualSearch } from '../state/menus';
import { options, webViewLanguage } from '../state/page';
import { Icon } from './Icon';

const toggles: Array<{ key: FilterToggle; icon: string; caption: string; tip: string }> = [
  { key: 'star', icon: 'star', caption: 'page.filter.star', tip: 'page.filter.star' },
  { key: 'photos_only', icon: 'photo', caption: 'page.photo', tip: 'page.filter.photo' },
  { key: 'video', icon: 'video', caption: 'page.video', tip: 'page.filter.video' },
  { key: 'geo', icon: 'pin', caption: 'page.position', tip: 'page.filter.geo' },
  { key: 'has_faces', icon: 'people', caption: 'page.faces', tip: 'page.filter.faces' },
];

// A date change reloads at once, without the timeline, whose month counts ignore dates.
function DateInput({ field, label }: { field: 'from' | 'to'; label: string }) {
  return (
    <input
      type="date"
      value={libraryFilter.value[field]}
      aria-label={label}
      onChange={(e) => {
        setFilter({ ...libraryFilter.peek(), [field]: (e.target as HTMLInputElement).value });
        applyFilter(0, false);
      }}
    />
  );
}

export function Toolbar({ barRef }: { barRef: { current: HTMLElement | null } }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const tips = options.value.ui.help_tags;
  const filter = libraryFilter.value;
  const folders = grid.value?.groups.length ?? 0;
  const showAll = filterActive(filter) || revealTarget.value !== null;
  const edit = (patch: Partial<typeof filter>) => setFilter({ ...libraryFilter.peek(), ...patch });
  return (
    <header class={showAll ? 'bar two-rows' : 'bar'} ref={barRef} aria-label={t('page.library.controls')}>
      <div class="brand">
        <img src="/ui/torvel-logo-blue.png" alt="" width={26} height={26} />
        <strong>{t('page.library')}</strong>
        <span class="brand-count">
          {t('page.folder', { count: folders })} {n(folders)}
        </span>
      </div>
      <button
        type="button"
        class="manage-folders"
        data-tip={helpTip(t('page.manageFolderTitle'), tips)}
        disabled={duplicateActionBusy.value}
        onClick={(e) => openFolderManager(e.currentTarget)}
      >
        <Icon name="folder" />
        {t('page.manageFolders')}
      </button>
      <input
        type="search"
        class="search"
        value={filter.text}
        aria-label={t('page.search.label')}
        placeholder={t('page.search.placeholder')}
        onInput={(e) => {
          edit({ text: (e.target as HTMLInputElement).value });
          applyFilter(150);
        }}
      />
      <button type="button" class="semantic-open" data-tip={t('page.semantic.open')} onClick={openVisualSearch}>
        <Icon name="search" />
        {t('page.semantic.open')}
      </button>
      <div class="filters" role="group" aria-label={t('page.filter.label')}>
        {toggles.map((f) => (
          <button
            type="button"
            key={f.key}
            class={filter[f.key] ? 'toggle on' : 'toggle'}
            aria-pressed={filter[f.key]}
            data-tip={helpTip(t(f.tip), tips)}
            onClick={() => {
              setFilter(toggleFilter(libraryFilter.peek(), f.key));
              applyFilter();
            }}
          >
            <Icon name={f.icon} />
            {t(f.caption)}
          </button>
        ))}
      </div>
      <div class="dates">
        <span class="keep-words">{t('page.date')}</span>
        {/* Made anew when the web view's language changes: an input keeps the date form it was made with. */}
        <DateInput key={`from-${webViewLanguage.value}`} field="from" label={t('page.date.from')} />
        <span aria-hidden="true">〜</span>
        <DateInput key={`to-${webViewLanguage.value}`} field="to" label={t('page.date.to')} />
      </div>
      {showAll ? (
        <button type="button" class="all-folders" aria-label={t('page.allFolders')} data-tip={helpTip(t('page.allFolders'), tips)} onClick={clearFilters}>
          {t('page.allFolders')}
        </button>
      ) : null}
    </header>
  );
}
