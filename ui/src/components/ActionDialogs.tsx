// The export dialog (size, quality, then the folder picker and the export) and the reset-edits
// dialog (the count, what is reset and what stays, then the reset).

import { i18n } from '../i18n/store';
import {
  closeExportDialog,
  closeResetEdits,
  confirmResetEdits,
  exportMaxEdge,
  exportQuality,
  exportRunning,
  resetIds,
  resetRunning,
  startExport,
} from '../state/actions';
import { exportDialogOpen, resetDialogOpen } from '../state/dialogs';
import { selectionCount } from '../state/selection';
import { Dialog } from './Dialog';

const sizes = [0, 2560, 1600, 1024, 640];
const qualities: Array<[number, string]> = [
  [95, 'page.export.best'],
  [85, 'page.export.standard'],
  [70, 'page.export.smaller'],
];

export function ExportDialog() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  if (!exportDialogOpen.value) return null;
  const running = exportRunning.value;
  return (
    <Dialog class="export-dialog" labelledBy="export-title" busy backdropCloses={false} onclose={() => {}}>
      <h2 id="export-title">{t('page.export.count', { count: n(selectionCount.value) })}</h2>
      <label class="dialog-field">
        <span>{t('page.export.size')}</span>
        <select value={exportMaxEdge.value} disabled={running} onChange={(e) => (exportMaxEdge.value = Number((e.target as HTMLSelectElement).value))}>
          {sizes.map((px) => (
            <option key={px} value={px}>
              {px === 0 ? t('page.export.originalSize') : t('page.export.longEdge', { pixels: px })}
            </option>
          ))}
        </select>
      </label>
      <label class="dialog-field">
        <span>{t('page.export.quality')}</span>
        <select value={exportQuality.value} disabled={running} onChange={(e) => (exportQuality.value = Number((e.target as HTMLSelectElement).value))}>
          {qualities.map(([q, key]) => (
            <option key={q} value={q}>
              {t(key)}
            </option>
          ))}
        </select>
      </label>
      <p>{t('page.export.description')}</p>
      <div class="dialog-buttons">
        <button type="button" class="primary" disabled={running} onClick={() => void startExport()}>
          {t('page.export.chooseFolder')}
        </button>
        <button type="button" disabled={running} onClick={closeExportDialog}>
          {t('page.cancel')}
        </button>
      </div>
    </Dialog>
  );
}

export function ResetDialog() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  if (!resetDialogOpen.value) return null;
  const running = resetRunning.value;
  return (
    <Dialog class="reset-dialog" labelledBy="reset-title" busy={running} onclose={closeResetEdits}>
      <h2 id="reset-title">{t('page.reset.selected', { count: n(resetIds.value.length) })}</h2>
      <p>{t('page.reset.description')}</p>
      <p>{t('page.reset.originals')}</p>
      <div class="dialog-buttons">
        <button type="button" class="primary" disabled={running} onClick={() => void confirmResetEdits()}>
          {running ? t('common.processing') : t('page.reset.confirm')}
        </button>
        <button type="button" disabled={running} onClick={closeResetEdits}>
          {t('page.cancel')}
        </button>
      </div>
    </Dialog>
  );
}
