// The automatic tags dialog: the tagging model and its preparation, the scan over the chosen
// photos with its progress, and their suggestions one page of photos at a time, each accepted,
// rejected or restored; closing it leaves a preparation or a scan running.

import { useEffect } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { modelButtons, pageCount, pageIds, PAGE_SIZE, photoGroups, progressPercent, rowButtons, scanCounted, type ModelAction } from '../logic/auto-tags';
import {
  closeAutoTags,
  dialogIds,
  dialogMessage,
  fileNames,
  goToPage,
  mountAutoTagsDialog,
  onAutoTagsChanged,
  prepareModel,
  reviewAll,
  rowsLoading,
  setTagStatus,
  showRejected,
  startScan,
  stopScan,
  tagBusy,
  tagCounts,
  tagPage,
  tagRows,
  tagStatus,
} from '../state/auto-tags';
import { autoTagIds } from '../state/dialogs';
import { plainThumb } from '../state/shown-item';
import { Modal } from './Modal';
import { ThumbImage } from './ThumbImage';

const run: Record<ModelAction, () => unknown> = { prepare: prepareModel, scan: startScan, stop: stopScan };
const changed = () => void onAutoTagsChanged();

function Dialog({ ids }: { ids: number[] }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  useEffect(() => mountAutoTagsDialog(ids), []);
  const all = dialogIds.value;
  const s = tagStatus.value;
  const busy = tagBusy.value;
  const counts = tagCounts.value;
  const page = tagPage.value;
  const pages = pageCount(all.length);
  const loading = rowsLoading.value;
  const groups = photoGroups(pageIds(all, page), tagRows.value, showRejected.value);
  const names = fileNames.value;
  const showProgress = s.running || s.done > 0 || s.failed > 0 || s.message !== null;
  const anyCount = scanCounted(s);
  const percent = progressPercent(s);
  const modelState = s.ready ? 'autoTags.modelReady' : s.preparing ? 'autoTags.modelPreparing' : 'autoTags.modelRequired';

  let list: preact.JSX.Element;
  if (loading) list = <p class="note">{t('autoTags.loading')}</p>;
  else if (groups.length > 0) {
    list = (
      <ul class="tag-groups">
        {groups.map((g) => {
          const name = names.get(g.id) ?? t('autoTags.photoNumber', { id: String(g.id) });
          return (
            <li key={g.id} class="tag-group">
              <ThumbImage class="tag-thumb" item={g.id} src={plainThumb(g.id)} alt="" />
              <div class="tag-photo">
                <div class="tag-name" data-tip={name}>{name}</div>
                {g.rows.map((row) => (
                  <div key={row.concept_id} class={`tag-row ${row.status}`}>
                    <span class="tag-text">
                      <b>{row.label}</b> {t(`autoTags.${row.status}`)} · {t('autoTags.similarity', { score: row.score.toFixed(3) })}
                    </span>
                    {rowButtons(row.status).map((b) => (
                      <button type="button" key={b.key} class={b.to === 'accepted' ? 'accept' : undefined} disabled={busy} onClick={() => void setTagStatus(row, b.to, changed)}>
                        {t(b.key)}
                      </button>
                    ))}
                  </div>
                ))}
              </div>
            </li>
          );
        })}
      </ul>
    );
  } else list = <p class="note">{t(s.running ? 'autoTags.resultsAfterScan' : 'autoTags.noCandidates')}</p>;

  return (
    <Modal class="auto-tags" labelledBy="auto-tags-title" onEscape={closeAutoTags}>
      <header class="dialog-head accent">
        <h2 id="auto-tags-title">{t('autoTags.title')}</h2>
        <button type="button" class="close" aria-label={t('common.close')} onClick={closeAutoTags}>
          ×
        </button>
      </header>
      <div class="auto-tags-body">
        <p>{t('autoTags.intro')}</p>
        <p class="note counts-line">
          {t('autoTags.selectionCounts', { photos: n(all.length), suggested: n(counts.suggested), accepted: n(counts.accepted) })}
        </p>
        <section class="model-section" aria-label={t('autoTags.modelLabel')}>
          <div class="model-text">
            <b>{t('autoTags.modelLabel')}</b>
            <span class="model-state">{t(modelState)}</span>
            <small>{t('autoTags.modelDescription')}</small>
            {s.device !== null ? <small>{t('autoTags.device', { device: s.device.toUpperCase() })}</small> : null}
          </div>
          <div class="model-buttons">
            {modelButtons(s, busy, all.length > 0).map((b) => (
              <button type="button" key={b.key} class={b.primary ? 'primary' : undefined} disabled={b.disabled} onClick={() => void run[b.action]()}>
                {t(b.key)}
              </button>
            ))}
          </div>
        </section>
        {showProgress ? (
          <section class="tag-progress" role="status" aria-label={t('autoTags.progressLabel')}>
            {anyCount ? (
              <>
                <div class="tag-progress-line">
                  <span>{t(s.running ? 'autoTags.scanning' : s.failed > 0 ? 'autoTags.scanPartial' : 'autoTags.scanned')}</span>
                  <span>
                    {t('autoTags.progressCount', {
                      done: n(s.done),
                      total: n(s.total),
                      failure: s.failed > 0 ? t('autoTags.failedCount', { count: n(s.failed) }) : '',
                    })}
                  </span>
                </div>
                <div class="tag-track">
                  <span style={{ width: `${percent}%` }} />
                </div>
              </>
            ) : null}
            {s.message ? (
              <p class="warning keep-lines" role="alert">
                {s.message}
              </p>
            ) : null}
          </section>
        ) : null}
        <div class="candidates-head">
          <h3>
            {t('autoTags.candidates')}
            <small>（{t('autoTags.suggestedTotal', { count: n(counts.suggested) })}）</small>
          </h3>
          <label>
            <input type="checkbox" checked={showRejected.value} onChange={(e) => (showRejected.value = e.currentTarget.checked)} />
            {t('autoTags.showRejected')}
          </label>
        </div>
        {list}
        <p class="note">{t('autoTags.hint')}</p>
        {pages > 1 ? (
          <nav class="tag-pages" aria-label={t('autoTags.photoPages')}>
            <button type="button" disabled={page === 0 || loading} onClick={() => goToPage(page - 1)}>
              {t('common.previous')}
            </button>
            <span>{t('autoTags.pageCount', { page: n(page + 1), pages: n(pages), size: n(PAGE_SIZE) })}</span>
            <button type="button" disabled={page >= pages - 1 || loading} onClick={() => goToPage(page + 1)}>
              {t('common.next')}
            </button>
          </nav>
        ) : null}
        {dialogMessage.value ? (
          <p class="alert keep-lines" role="alert">
            {dialogMessage.value}
          </p>
        ) : null}
      </div>
      <footer class="dialog-foot">
        {s.running || s.preparing ? <span class="hint">{t('autoTags.continuesWhenClosed')}</span> : <span class="hint" />}
        <button type="button" disabled={busy || counts.suggested === 0} onClick={() => void reviewAll(true, changed)}>
          {t('autoTags.acceptAll', { count: n(counts.suggested) })}
        </button>
        <button type="button" disabled={busy || counts.suggested === 0} onClick={() => void reviewAll(false, changed)}>
          {t('autoTags.rejectAll', { count: n(counts.suggested) })}
        </button>
        <button type="button" class="primary" onClick={closeAutoTags}>
          {t('common.close')}
        </button>
      </footer>
    </Modal>
  );
}

export function AutoTagsDialog() {
  const ids = autoTagIds.value;
  return ids.length > 0 ? <Dialog ids={ids} /> : null;
}
