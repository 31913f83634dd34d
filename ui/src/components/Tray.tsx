// The bottom of the page: the status bar (what is shown, imported, selected, the last message)
// and the tray with the selection's actions and the layout controls.

import { helpTip, i18n } from '../i18n/store';
import { filterActive } from '../logic/filter';
import { exportRunning, openExportDialog } from '../state/actions';
import { benchmarkDone } from '../state/benchmark';
import { addTag, rotateItems, setRating, toggleStars } from '../state/annotations';
import { countsText, libraryFilter, thumbAddress, thumbVersions } from '../state/library';
import { importStatus, options, statusMessage } from '../state/page';
import { clearSelection, selectionCount, selectionPreview, selectionPreviewRotation, selectionRating, selectionState } from '../state/selection';
import { baseCellSize, layoutMode, setBaseCellSize, toggleLayoutMode } from '../state/view';
import { useSay } from './say';
import { SelectionTray } from './SelectionTray';

export function StatusBar({ barRef }: { barRef: { current: HTMLElement | null } }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const say = useSay();
  const count = selectionCount.value;
  // Four parts joined by single spaces, empty parts included, so the line keeps its shape.
  const importText = importStatus.value ? say(importStatus.value) : '';
  const selected = count > 0 ? `· ${t('page.selectedCount', { count: n(count) })}` : '';
  return (
    <footer class="statusbar" ref={barRef} aria-live="polite">
      <span class="status-state">{filterActive(libraryFilter.value) ? t('page.status.filtering') : t('page.library')}</span>
      <span class="status-detail">
        <span class="counts">
          {say(countsText.value)}
          {benchmarkDone.value ? t('page.metrics.done') : ''}
        </span> <span class="import-status">{importText}</span> {selected}{' '}
        <span class="status-message">{say(statusMessage.value)}</span>
      </span>
    </footer>
  );
}

function LayoutControls() {
  const t = i18n.t.value;
  const grid = layoutMode.value === 'grid';
  return (
    <div class="layout-controls">
      <button type="button" onClick={toggleLayoutMode}>
        {t(grid ? 'page.layout.justified' : 'page.layout.grid')}
      </button>
      <label class="size" data-tip={helpTip(t('page.thumb.size'), options.value.ui.help_tags)}>
        <span>{t('page.thumb.sizeLabel')}</span>
        <input
          type="range"
          min={64}
          max={320}
          step={8}
          value={baseCellSize.value}
          disabled={!grid}
          onInput={(e) => setBaseCellSize(Number((e.target as HTMLInputElement).value))}
        />
      </label>
    </div>
  );
}

export function Tray({ trayRef }: { trayRef: { current: HTMLElement | null } }) {
  const t = i18n.t.value;
  const versions = thumbVersions.value;
  const rating = selectionRating.value;
  return (
    <nav class="tray" ref={trayRef} aria-label={t('page.selection.controls')}>
      <SelectionTray
        count={selectionCount.value}
        preview={selectionPreview.value}
        previewRotation={selectionPreviewRotation.value}
        thumbUrl={(id) => thumbAddress(id, versions)}
        helpTags={options.value.ui.help_tags}
        rating={rating.value}
        mixed={rating.mixed}
        onclear={clearSelection}
        onrotate={(d) => void rotateItems([...selectionState.peek().selection], d === -90 ? -90 : 90)}
        onstar={() => void toggleStars()}
        onrating={(r) => void setRating(r)}
        onaddtag={(tag) => void addTag(tag)}
        exportBusy={exportRunning.value}
        onexport={openExportDialog}
      />
      <LayoutControls />
    </nav>
  );
}
