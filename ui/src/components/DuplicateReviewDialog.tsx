// The duplicate review dialog: the review's progress, its groups with one keeper each, the
// selection of extra copies, the action menu and its confirmation, and per-item failures.

import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { duplicateReviewOpen } from '../state/dialogs';
import {
  actionMessage,
  actionRunning,
  askConfirm,
  cancelReview,
  checkExtra,
  clearExtras,
  closeActionMenu,
  closeDuplicateReview,
  confirmAction,
  dupGroups,
  dupRows,
  extraIds,
  isExtra,
  itemFailures,
  leaveConfirm,
  menuPosition,
  mountReview,
  openActionMenu,
  pageRows,
  reviewCancelling,
  reviewClosable,
  reviewLoading,
  reviewRequesting,
  reviewStatus,
  rowContextMenu,
  runAction,
  selectAllExtras,
  selectedAnnotated,
  selectedExtras,
  selectedGroups,
  setDupPage,
  startReview,
  trashCleanupCount,
  unmountReview,
} from '../state/duplicate-review';
import { Modal } from './Modal';

type T = (key: string, params?: Record<string, unknown>) => string;

function Confirmation({ t, n, back }: { t: T; n: (v: number) => string; back: () => void }) {
  const action = confirmAction.value;
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  const running = actionRunning.value;
  const count = selectedExtras.value.length;
  const groups = selectedGroups.value;
  const annotated = selectedAnnotated.value;
  const message = actionMessage.value;
  return (
    <div class="review-confirm">
      <h3 tabIndex={-1} ref={heading}>
        {t(action === 'trash' ? 'duplicateReview.confirmTrash' : 'duplicateReview.confirmExclude')}
      </h3>
      <p>{t('duplicateReview.confirmCount', { items: n(count), groups: n(groups), keepers: n(groups) })}</p>
      <p class="note">{t(action === 'trash' ? 'duplicateReview.trashExplain' : 'duplicateReview.excludeExplain')}</p>
      {annotated > 0 ? (
        <div class="warning-bar">
          <p>{t('duplicateReview.annotationWarning', { count: n(annotated) })}</p>
          <p>{t('duplicateReview.annotationNotMerged')}</p>
        </div>
      ) : null}
      {message && message !== 'partial' ? (
        <p class="alert" role="alert">
          {message}
        </p>
      ) : null}
      <div class="confirm-buttons">
        <button type="button" disabled={running} onClick={back}>
          {t('duplicateReview.back')}
        </button>
        <button type="button" class="danger" disabled={running || count === 0} onClick={() => void runAction()}>
          {running ? t('duplicateReview.processing') : t(action === 'trash' ? 'duplicateReview.doTrash' : 'duplicateReview.doExclude')}
        </button>
      </div>
    </div>
  );
}

function GroupList({ t, n, actionsRef }: { t: T; n: (v: number) => string; actionsRef: { current: HTMLButtonElement | null } }) {
  const running = actionRunning.value;
  const requesting = reviewRequesting.value;
  const selection = selectedExtras.value;
  const selected = new Set(selection);
  const groups = dupGroups.value;
  const failures = itemFailures.value;
  const page = pageRows.value;
  const groupText = (g: number) => t('duplicateReview.group', { number: n(g + 1), total: n(groups.length), copies: n(groups[g].items.length) });
  return (
    <>
      <div class="review-toolbar">
        <span>{t('duplicateReview.selectedSummary', { selected: n(selection.length), groups: n(selectedGroups.value), totalGroups: n(groups.length) })}</span>
        <button type="button" disabled={running || extraIds.value.length === 0} onClick={selectAllExtras}>
          {t('duplicateReview.selectAllExtras')}
        </button>
        <button type="button" disabled={running || selection.length === 0} onClick={clearExtras}>
          {t('duplicateReview.clearSelection')}
        </button>
        <button
          type="button"
          class="primary"
          ref={actionsRef}
          aria-label={t('duplicateReview.actionsLabel')}
          disabled={running || requesting || selection.length === 0}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openActionMenu(r.left, r.bottom + 4);
          }}
        >
          {t('duplicateReview.actions', { count: n(selection.length) })}
        </button>
      </div>
      <div class="review-rows" role="region" aria-label={t('duplicateReview.results')}>
        {page.rows.map((row, k) => {
          const keeper = row.item.id === row.keepId;
          const failure = failures.get(row.item.id);
          const heading = k === 0 || page.rows[k - 1].groupIndex !== row.groupIndex;
          return (
            <Fragment key={row.item.id}>
              {heading ? <h4 class="group-heading">{groupText(row.groupIndex)}</h4> : null}
              <div
                class={`review-row${keeper ? ' keeper' : ''}`}
                role="group"
                aria-label={groupText(row.groupIndex)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  rowContextMenu(row.item.id, e.clientX, e.clientY);
                }}
              >
                {keeper ? (
                  <span class="badge keep">{t('duplicateReview.keep')}</span>
                ) : (
                  <input
                    type="checkbox"
                    checked={selected.has(row.item.id)}
                    disabled={running || requesting || !isExtra(row.item.id)}
                    aria-label={t('duplicateReview.selectItem', { filename: row.item.filename })}
                    onChange={(e) => checkExtra(row.item.id, e.currentTarget.checked)}
                  />
                )}
                <span class="kind">{t(row.item.kind === 1 ? 'duplicateReview.video' : 'duplicateReview.photo')}</span>
                <span class="file" data-tip={row.item.path}>
                  <b>{row.item.filename}</b>
                  <small>
                    {row.item.folder} · {n(row.item.size)} {t('duplicateReview.bytes', { count: row.item.size })}
                  </small>
                </span>
                {row.item.has_annotations ? <span class="badge saved-info">{t('duplicateReview.hasAnnotations')}</span> : null}
                {failure ? (
                  <span class="item-failed" data-tip={failure}>
                    {t('duplicateReview.itemFailed')}: {failure}
                  </span>
                ) : null}
              </div>
            </Fragment>
          );
        })}
      </div>
      <nav class="review-pages" aria-label={t('duplicateReview.pages')}>
        <button type="button" disabled={page.page === 0 || running} onClick={() => setDupPage(page.page - 1)}>
          {t('duplicateReview.previous')}
        </button>
        <span>{t('duplicateReview.page', { current: n(page.page + 1), total: n(page.pages) })}</span>
        <button type="button" disabled={page.page >= page.pages - 1 || running} onClick={() => setDupPage(page.page + 1)}>
          {t('duplicateReview.next')}
        </button>
      </nav>
    </>
  );
}

function ActionMenu({ t }: { t: T }) {
  const place = menuPosition.value;
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (place) menu.current?.querySelector<HTMLElement>('button')?.focus();
  }, [place !== null]);
  if (!place) return null;
  return (
    <div class="action-menu" role="menu" ref={menu} style={{ left: `${place.x}px`, top: `${place.y}px` }}>
      <button type="button" role="menuitem" onClick={() => askConfirm('exclude')}>
        {t('duplicateReview.removeFromLibrary')}
      </button>
      <button type="button" role="menuitem" onClick={() => askConfirm('trash')}>
        {t('duplicateReview.moveToTrash')}
      </button>
    </div>
  );
}

function Review() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const actionsRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void mountReview();
    return unmountReview;
  }, []);
  const status = reviewStatus.value;
  const loading = reviewLoading.value;
  const requesting = reviewRequesting.value;
  const running = actionRunning.value;
  const confirming = confirmAction.value !== null;
  const closeReview = () => {
    if (!reviewClosable()) return;
    closeActionMenu();
    closeDuplicateReview();
  };
  // Back, and Escape in the confirmation, return to the list with the focus on the actions button.
  const backToList = useRef(false);
  const back = () => {
    if (actionRunning.peek()) return;
    backToList.current = true;
    leaveConfirm();
  };
  useLayoutEffect(() => {
    if (confirming || !backToList.current) return;
    backToList.current = false;
    actionsRef.current?.focus();
  }, [confirming]);
  const onEscape = () => {
    if (menuPosition.peek()) {
      closeActionMenu();
      actionsRef.current?.focus();
    } else if (confirmAction.peek()) back();
    else closeReview();
  };
  const max = Math.max(status.total, 1);
  const message = actionMessage.value;
  return (
    <Modal
      class="duplicate-review"
      labelledBy="review-title"
      onEscape={onEscape}
      onScrim={closeReview}
      dialogRef={dialogRef}
      scrimClass="review-scrim"
    >
      <div
        class="review-frame"
        onMouseDown={(e) => {
          if (menuPosition.peek() && !(e.target as HTMLElement).closest('.action-menu')) closeActionMenu();
        }}
      >
        <header class="dialog-head">
          <div>
            <h2 id="review-title">{t('duplicateReview.title')}</h2>
            <p class="note">{t('duplicateReview.scope')}</p>
          </div>
          <button type="button" class="close" aria-label={t('duplicateReview.close')} disabled={running || requesting || loading} onClick={closeReview}>
            ×
          </button>
        </header>
        {confirming ? (
          <Confirmation t={t} n={n} back={back} />
        ) : (
          <div class="review-body">
            <div class="review-summary" aria-live="polite">
              <p>{t('duplicateReview.intro')}</p>
              {status.state === 'running' ? (
                <>
                  <p>
                    {reviewCancelling.value
                      ? t('duplicateReview.cancelling')
                      : t('duplicateReview.checking', { checked: n(status.checked), total: n(status.total), groups: n(status.groups) })}
                  </p>
                  <progress max={max} value={Math.min(status.checked, max)} />
                  <button type="button" disabled={requesting || reviewCancelling.value} onClick={() => void cancelReview()}>
                    {t('duplicateReview.cancelScan')}
                  </button>
                </>
              ) : null}
              {status.state === 'error' ? (
                <p class="alert" role="alert">
                  {t('duplicateReview.scanError', { error: status.error ?? '' })}
                </p>
              ) : null}
              {status.state === 'done' && status.skipped > 0 ? <p class="note">{t('duplicateReview.skipped', { count: n(status.skipped) })}</p> : null}
              {trashCleanupCount.value > 0 ? <p class="alert">{t('duplicateReview.trashCleanupWarning', { count: n(trashCleanupCount.value) })}</p> : null}
              {message === 'partial' ? <p class="alert">{t('duplicateReview.partialResult')}</p> : message ? <p class="alert">{message}</p> : null}
            </div>
            {status.state === 'done' ? (
              dupRows.value.length > 0 ? (
                <GroupList t={t} n={n} actionsRef={actionsRef} />
              ) : (
                <p class="review-empty">{t('duplicateReview.empty')}</p>
              )
            ) : status.state === 'running' ? null : (
              <div class="review-start">
                <p class="note">{t('duplicateReview.readOnlyScan')}</p>
                <button type="button" class="primary" disabled={loading || requesting || running} onClick={() => void startReview()}>
                  {requesting ? t('duplicateReview.processing') : t('duplicateReview.start')}
                </button>
              </div>
            )}
          </div>
        )}
        <footer class="dialog-foot">
          {status.state !== 'running' ? (
            <button type="button" disabled={status.state !== 'done' || requesting || running} onClick={() => void startReview()}>
              {t('duplicateReview.recheck')}
            </button>
          ) : null}
          <button type="button" onClick={closeReview}>
            {t('duplicateReview.close')}
          </button>
        </footer>
        <ActionMenu t={t} />
      </div>
    </Modal>
  );
}

export function DuplicateReviewDialog() {
  return duplicateReviewOpen.value ? <Review /> : null;
}
