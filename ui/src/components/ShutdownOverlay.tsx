// The layer that covers the page while the application shuts down. It cannot be dismissed:
// keys stop inside it, Tab stays on its one focus target and Escape does nothing.

import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { retryWindowClose, shutdownMessage, shutdownPhase } from '../state/page';

const descriptions: Record<string, string> = {
  stopping: 'page.shutdown.stopping',
  saving: 'page.shutdown.saving',
  finished: 'page.shutdown.finished',
  error: 'page.shutdown.errorDescription',
};

export function ShutdownOverlay() {
  const t = i18n.t.value;
  const phase = shutdownPhase.value;
  const message = shutdownMessage.value;
  const dialog = useRef<HTMLDivElement>(null);
  const retry = useRef<HTMLButtonElement>(null);
  const isError = phase === 'error';

  useEffect(() => {
    if (phase === 'idle') return;
    (isError ? retry.current : dialog.current)?.focus();
  }, [phase]);

  if (phase === 'idle') return null;

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Tab' || e.key === 'Escape') {
      e.preventDefault();
      if (e.key === 'Tab') (isError ? retry.current : dialog.current)?.focus();
    }
  };

  const onRetry = () => retryWindowClose();

  return (
    <div class="shutdown-modal">
      <div
        class="shutdown-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shutdown-title"
        aria-describedby="shutdown-description"
        tabIndex={-1}
        ref={dialog}
        onKeyDown={onKeyDown}
      >
        <div class="shutdown-heading">
          <span class="spinner" aria-hidden="true" />
          <h2 id="shutdown-title">{t(isError ? 'page.shutdown.errorTitle' : 'page.shutdown.title')}</h2>
        </div>
        <p id="shutdown-description">{t(descriptions[phase] ?? 'page.shutdown.stopping')}</p>
        {message ? <p class="shutdown-message">{message}</p> : null}
        {isError ? (
          <button type="button" class="primary" ref={retry} onClick={onRetry}>
            {t('page.shutdown.retry')}
          </button>
        ) : null}
      </div>
    </div>
  );
}
