// The column of progress cards at the bottom right: import, videos, faces and the scan notice.

import { useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { importEnded, importFileLine, importHeading, pauseButton, progressPercent, rootName, type Phase, type ScanProgress, type VideoEntry } from '../logic/progress';
import { noticeShown, noticeView, type NoticeAction } from '../logic/import-follow-up';
import {
  dismissSetupNotice,
  modelError,
  modelPreparing,
  modelText,
  pendingRoots,
  prepareTagModel,
  resumeImport,
  resumeOffered,
  reviewSetupTags,
  runSetupTagging,
  setupNoPhotos,
  setupPhotoIds,
  setupTagBusy,
  setupTagPhase,
  setupTagText,
  stopSetupTagging,
} from '../state/import-follow-up';
import { previewAddress, thumbAddress, thumbVersions } from '../state/library';
import {
  activeScanRoots,
  currentVideoEntry,
  dismissScanNotice,
  importCardWanted,
  importRunning,
  latestAdded,
  latestImportedPhoto,
  noticePreviewFailed,
  pauseStatus,
  reportedFaceStatus,
  scanNotice,
  scanProgress,
  thumbnailsRunning,
  togglePause,
  trayClosed,
  videoEntries,
  videoFailedCount,
  videoStoredCount,
  type FileAdded,
} from '../state/progress';
import { useSay } from './say';

function PauseButton({ worker, phase }: { worker: 'import' | 'thumbnails'; phase: Phase }) {
  const t = i18n.t.value;
  const b = pauseButton(worker, phase);
  return (
    <button type="button" class={`pause-button pause-${worker}`} disabled={!b.enabled} onClick={() => void togglePause(worker)}>
      {t(b.key)}
    </button>
  );
}

function thumbnailsLine(phase: Phase): string | null {
  if (phase === 'pausing') return 'page.pause.thumbnailsPausing';
  if (phase === 'paused') return 'page.pause.thumbnailsPaused';
  return null;
}

// The preview of a video being made: the preview form while it is saved, the stored thumbnail after.
function videoPreview(entries: VideoEntry[], current: VideoEntry | null, versions: ReadonlyMap<number, number>) {
  const ready = [...entries].reverse().find((e) => e.phase === 'previewReady');
  if (ready) return { url: previewAddress(ready.id), filename: ready.filename };
  if (current?.phase === 'stored') return { url: thumbAddress(current.id, versions), filename: current.filename };
  return null;
}

export interface ImportCardProps {
  stacked: boolean;
  progress: ScanProgress | null;
  latest: FileAdded | null;
  active: boolean;
  importPhase: Phase;
  thumbnailPhase: Phase;
  thumbUrl: (id: number) => string;
  videoPreview: { url: string; filename: string } | null;
  photoPreview: { url: string; filename: string } | null;
  onclose: () => void;
}

export function ImportCard(p: ImportCardProps) {
  const say = useSay();
  const t = i18n.t.value;
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const total = p.progress?.total ?? 0;
  const done = p.progress?.done ?? 0;
  const root = rootName(p.progress?.root || p.latest?.root);
  const previewUrl = p.videoPreview?.url ?? p.photoPreview?.url ?? (p.latest ? p.thumbUrl(p.latest.media_id) : null);
  const shownId = p.videoPreview ? 'video' : String(p.latest?.media_id ?? '');
  const previewKey = `${shownId}|${previewUrl}`;
  const fileName = p.videoPreview?.filename ?? p.photoPreview?.filename ?? p.latest?.filename;
  const thumbLine = thumbnailsLine(p.thumbnailPhase);
  // An ended import offers nothing to pause and no progress still to come: a failed one shows no
  // bar, a complete one a full bar. A worker left paused keeps its button, to resume it.
  const ended = importEnded(p.progress, p.active);
  const fileLine = importFileLine(previewUrl ? fileName : undefined, p.progress, p.active, p.importPhase);
  const failed = ended && Boolean(p.progress?.error);
  const showImportButton = !ended || p.importPhase !== 'running';
  const showThumbnailsButton = !ended || p.thumbnailPhase !== 'running';
  const percent = ended ? 100 : progressPercent(done, total);

  return (
    <section class={`panel import-card${p.stacked ? ' stacked' : ''}`} aria-label={t('import.statusLabel')}>
      <span class="card-mark" aria-hidden="true">↻</span>
      <div class="card-text">
        <div class="card-title">
          <strong class="import-heading">{say(importHeading(p.importPhase, p.progress, p.active))}</strong>
          <span class="card-count">{say({ key: 'import.added', params: { count: p.latest?.added_count ?? 0 } })}</span>
        </div>
        {thumbLine ? <div class="card-line thumbnails-line">{t(thumbLine)}</div> : null}
        {root ? <div class="card-line" data-tip={root}>{root}</div> : null}
        {fileLine?.kind === 'latest' ? (
          <div class="card-line file-line" data-tip={fileLine.filename}>{t('import.latest', { filename: fileLine.filename })}</div>
        ) : fileLine?.kind === 'error' ? (
          <div class="card-line error-line" data-tip={fileLine.text}>{fileLine.text}</div>
        ) : fileLine?.kind === 'searching' ? (
          <div class="card-line">{t('import.searching')}</div>
        ) : null}
        {failed ? null : (
          <div
            class={`progress${total > 0 || ended ? '' : ' indeterminate'}`}
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={total > 0 ? total : ended ? 100 : undefined}
            aria-valuenow={total > 0 ? (ended ? total : done) : ended ? 100 : undefined}
            aria-label={t('import.progressLabel')}
          >
            <span style={total > 0 || ended ? { width: `${percent}%` } : undefined} />
          </div>
        )}
        {showImportButton || showThumbnailsButton ? (
          <div class="card-buttons">
            {showImportButton ? <PauseButton worker="import" phase={p.importPhase} /> : null}
            {showThumbnailsButton ? <PauseButton worker="thumbnails" phase={p.thumbnailPhase} /> : null}
          </div>
        ) : null}
      </div>
      <div class="card-preview">
        {previewUrl && failedKey !== previewKey ? (
          <img src={previewUrl} alt="" onError={() => setFailedKey(previewKey)} />
        ) : previewUrl ? (
          <span class="placeholder" aria-label={t('import.thumbnailUnavailable')}>{t('setup.photos')}</span>
        ) : (
          <span class="placeholder">…</span>
        )}
      </div>
      <button type="button" class="card-close" aria-label={t('import.closeLabel')} data-tip={t('import.closeTitle')} onClick={p.onclose}>
        ×
      </button>
    </section>
  );
}

function VideoCard() {
  const say = useSay();
  const t = i18n.t.value;
  const phase = pauseStatus.value.thumbnails.phase;
  const entry = currentVideoEntry.value;
  const pauseMode = !thumbnailsRunning.value && videoEntries.value.length === 0;
  const lines: Record<string, string> = {
    generating: 'page.videoThumb.generating',
    previewReady: 'page.videoThumb.previewReady',
    failed: 'page.videoThumb.failed',
    stored: 'page.videoThumb.stored',
  };
  const pausedLine = thumbnailsLine(phase);
  const line = pausedLine ? t(pausedLine) : entry && lines[entry.phase] ? t(lines[entry.phase], { filename: entry.filename }) : '';
  return (
    <section class="panel stacked video-card">
      <span class="card-mark" aria-hidden="true">{pauseMode ? '▧' : '▶'}</span>
      <div class="card-text">
        <strong>{t(pauseMode ? 'page.pause.thumbnailsTitle' : 'page.videoThumb.title')}</strong>
        <div class="card-line" data-tip={pausedLine ? undefined : entry?.filename}>{line}</div>
        {pauseMode ? null : (
          <div class="card-line muted">
            {say({ key: 'page.videoThumb.counts', params: { stored: videoStoredCount.value, failed: videoFailedCount.value } })}
          </div>
        )}
        <div class="card-buttons">
          <PauseButton worker="thumbnails" phase={phase} />
        </div>
      </div>
      <span class="card-box" aria-hidden="true">{entry?.phase === 'failed' ? '!' : '…'}</span>
    </section>
  );
}

function FaceCard() {
  const n = i18n.n.value;
  const t = i18n.t.value;
  const s = reportedFaceStatus.value!;
  const pct = s.total > 0 ? Math.min(100, (s.processed * 100) / s.total) : 0;
  return (
    <section class="panel stacked face-card" aria-label={t('people.progressLabel')}>
      <span class="card-mark" aria-hidden="true">◉</span>
      <div class="card-text">
        <strong>{t('people.scanning')}</strong>
        <div class="card-line">
          {`${n(s.processed)} / ${n(s.total)} · ${t('people.facesDetected', { count: n(s.detected) })}`}
        </div>
        <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={s.total} aria-valuenow={s.processed}>
          <span style={{ width: `${pct}%` }} />
        </div>
      </div>
    </section>
  );
}

function ScanNoticeCard() {
  const say = useSay();
  const t = i18n.t.value;
  const notice = scanNotice.value!;
  const versions = thumbVersions.value;
  let body: preact.JSX.Element;
  if (notice.kind === 'added') {
    const a = notice.event;
    body = (
      <>
        <span class="card-mark notice-mark" aria-hidden="true">＋</span>
        <div class="card-text">
          <strong>{say({ key: a.failed ? 'page.scan.addedFailed' : 'page.scan.added', params: { count: a.added_count } })}</strong>
          <div class="card-line" data-tip={a.root}>{a.folder_name}</div>
          <div class="card-line" data-tip={a.filename}>{a.filename}</div>
          {a.failed && a.error ? <div class="card-line error-line" data-tip={a.error}>{t('page.partialScanFailure')}</div> : null}
        </div>
        <div class="card-preview">
          {noticePreviewFailed.value ? (
            <span class="placeholder" aria-label={t('page.thumbnailLoading')}>{t('page.scan.photo')}</span>
          ) : (
            <img src={thumbAddress(a.media_id, versions)} alt="" onError={() => (noticePreviewFailed.value = true)} />
          )}
        </div>
      </>
    );
  } else {
    const f = notice.event;
    body = (
      <>
        <span class="card-mark notice-mark" aria-hidden="true">!</span>
        <div class="card-text">
          <strong>{t(f.kind === 'watch' ? 'page.scan.watchingFailed' : 'page.scan.importFailed')}</strong>
          <div class="card-line" data-tip={f.root}>{f.root || t('page.scan.library')}</div>
          <div class="card-line two-lines notice-message" data-tip={f.message}>{f.message}</div>
          {notice.relatedErrors.length ? (
            <div class="card-line related" data-tip={notice.relatedErrors.join('\n')}>
              {say({ key: 'page.scan.relatedFailures', params: { count: notice.relatedErrors.length } })}
            </div>
          ) : null}
        </div>
      </>
    );
  }
  return (
    <section class="panel stacked scan-notice" role="status" aria-live="polite" data-kind={notice.kind}>
      {body}
      <button type="button" class="card-close" aria-label={t('page.notice.dismiss')} onClick={dismissScanNotice}>
        ×
      </button>
    </section>
  );
}

const noticeActions: Record<NoticeAction, (from: Element) => unknown> = {
  resume: () => resumeImport(),
  'retry-tags': () => runSetupTagging(true),
  stop: () => stopSetupTagging(),
  review: (from) => reviewSetupTags(from),
  'retry-model': () => prepareTagModel(),
};

const setupNotice = () => ({
  phase: setupTagPhase.value,
  text: setupTagText.value,
  modelPreparing: modelPreparing.value,
  modelError: modelError.value,
  modelText: modelText.value,
  resumeOffered: resumeOffered.value,
  noPhotos: setupNoPhotos.value,
  photoIds: setupPhotoIds.value,
  busy: setupTagBusy.value,
  pendingRoots: pendingRoots.value,
});

function SetupNoticeCard() {
  const say = useSay();
  const t = i18n.t.value;
  const view = noticeView(setupNotice());
  const body = say(view.body);
  return (
    <section class="panel stacked setup-tag-notice" role="status" aria-live="polite">
      <span class="card-mark notice-mark" aria-hidden="true">✦</span>
      <div class="card-text">
        <strong>{t(view.title)}</strong>
        {body ? <div class="card-line two-lines" data-tip={body}>{body}</div> : null}
        {view.button ? (
          <div class="card-buttons">
            <button type="button" disabled={view.button.disabled} onClick={(e) => void noticeActions[view.button!.action](e.currentTarget)}>
              {t(view.button.key)}
            </button>
          </div>
        ) : null}
      </div>
      <button type="button" class="card-close" aria-label={t('page.notice.dismiss')} onClick={dismissSetupNotice}>
        ×
      </button>
    </section>
  );
}

export function ProgressStack() {
  const t = i18n.t.value;
  const versions = thumbVersions.value;
  const status = pauseStatus.value;
  const active = activeScanRoots.value.size > 0;
  const progress = scanProgress.value;
  const closed = trayClosed.value;
  const workerStopped = !importRunning.value || !thumbnailsRunning.value;
  const showImport =
    importCardWanted.value && !closed && (active || progress?.finished === true || workerStopped);
  const showReopen = closed && (active || workerStopped);
  const entry = currentVideoEntry.value;
  const showVideo =
    !thumbnailsRunning.value ||
    (entry !== null && (['generating', 'previewReady', 'failed'].includes(entry.phase) || active));
  const face = reportedFaceStatus.value;
  const notice = scanNotice.value;
  const latestPhoto = latestImportedPhoto.value;
  const setup = noticeShown(setupNotice());

  if (!showImport && !showReopen && !showVideo && !face?.running && !notice && !setup) return null;

  return (
    <div class="progress-stack" aria-label={t('page.progressStack')}>
      {showImport ? (
        <ImportCard
          stacked
          progress={progress}
          latest={latestAdded.value}
          active={active}
          importPhase={status.import.phase}
          thumbnailPhase={status.thumbnails.phase}
          thumbUrl={(id) => thumbAddress(id, versions)}
          videoPreview={videoPreview(videoEntries.value, entry, versions)}
          photoPreview={latestPhoto ? { url: thumbAddress(latestPhoto.mediaId, versions), filename: latestPhoto.filename } : null}
          onclose={() => (trayClosed.value = true)}
        />
      ) : showReopen ? (
        <button type="button" class="panel stacked reopen-import" aria-label={t('page.import.reopen')} onClick={() => (trayClosed.value = false)}>
          {t('page.import.show')}
        </button>
      ) : null}
      {showVideo ? <VideoCard /> : null}
      {face?.running ? <FaceCard /> : null}
      {notice ? <ScanNoticeCard /> : null}
      {setup ? <SetupNoticeCard /> : null}
    </div>
  );
}
