// The library page: the shell of every screen, its status bar and warning box, the progress
// stack, and the shutdown overlay above it all.

import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { mountPage } from '../state/boot';
import { grid } from '../state/library';
import { countsText, importStatus, settingsWarning, shutdownPhase, statusMessage } from '../state/page';
import { Icon } from './Icon';
import { ProgressStack } from './ProgressStack';
import { ShutdownOverlay } from './ShutdownOverlay';
import { useSay } from './say';

// Keeps --library-top, --tray-height and --status-height on the root in whole pixels, measured
// at most once per animation frame and written only when the text changes.
type Ref = { current: HTMLElement | null };

function useLayoutVariables(barRef: Ref, trayRef: Ref, statusRef: Ref) {
  useEffect(() => {
    const [bar, tray, status] = [barRef.current, trayRef.current, statusRef.current];
    if (!bar || !tray || !status) return;
    const root = document.documentElement.style;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const values: Array<[string, number]> = [
        ['--library-top', bar.getBoundingClientRect().bottom],
        ['--tray-height', tray.getBoundingClientRect().height],
        ['--status-height', status.getBoundingClientRect().height],
      ];
      for (const [name, px] of values) {
        const text = `${Math.ceil(px)}px`;
        if (root.getPropertyValue(name) !== text) root.setProperty(name, text);
      }
    };
    const observer = new ResizeObserver(() => {
      if (!frame) frame = requestAnimationFrame(measure);
    });
    for (const el of [bar, tray, status]) observer.observe(el);
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      for (const name of ['--library-top', '--tray-height', '--status-height']) root.removeProperty(name);
    };
  }, []);
}

export function App() {
  const t = i18n.t.value;
  const say = useSay();
  const bar = useRef<HTMLElement>(null);
  const tray = useRef<HTMLElement>(null);
  const status = useRef<HTMLElement>(null);
  const blocked = shutdownPhase.value !== 'idle';

  useEffect(() => mountPage(), []);
  useLayoutVariables(bar, tray, status);

  const warning = say(settingsWarning.value);
  const importText = importStatus.value ? say(importStatus.value) : '';
  const empty = grid.value !== null && grid.value.ids.length === 0;

  return (
    <>
      <div class="app-shell" inert={blocked}>
        <header class="bar" ref={bar} aria-label={t('page.library.controls')}>
          <div class="brand">
            <img src="/ui/torvel-logo-blue.png" alt="" width={28} height={28} />
            <strong>Torvel</strong>
          </div>
        </header>
        <aside class="side">
          <div class="side-title">
            <Icon name="library" />
            <span>{t('page.library')}</span>
          </div>
        </aside>
        <main class="scroller">{empty ? <p class="empty-library">{t('page.emptyPhotos')}</p> : null}</main>
        <footer class="statusbar" ref={status}>
          <span class="counts">{say(countsText.value)}</span>
          {importText ? <span class="import-status">{importText}</span> : null}
          <span class="status-message">{say(statusMessage.value)}</span>
        </footer>
        {warning ? (
          <div class="settings-warning" role="alert">
            {warning}
          </div>
        ) : null}
        <ProgressStack />
        <nav class="tray" ref={tray} aria-label={t('page.selection.controls')} />
      </div>
      <ShutdownOverlay />
    </>
  );
}
