// The library page: the title bar, the toolbar, the side panel, the grid, the status bar and the
// tray, the warning box and the progress stack, the viewer, the slideshow and the print view, the
// context menu and the dialogs above them and the shutdown overlay above all.

import { effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { mountPage } from '../state/boot';
import { options, settingsWarning, shutdownPhase } from '../state/page';
import { libraryKeydown } from '../state/keys';
import { folderManagerOpen } from '../state/dialogs';
import { addOneFolder } from '../state/setup';
import { videoSafeBottom } from '../state/shown-item';
import { ExportDialog, ResetDialog } from './ActionDialogs';
import { AutoTagsDialog } from './AutoTagsDialog';
import { ContextMenu } from './ContextMenu';
import { DuplicateReviewDialog } from './DuplicateReviewDialog';
import { FolderManager } from './FolderManager';
import { Grid } from './Grid';
import { HelpDialog } from './HelpDialog';
import { OptionsDialog } from './OptionsDialog';
import { PageTip } from './PageTip';
import { PrintView } from './PrintView';
import { ProgressStack } from './ProgressStack';
import { SemanticSearchDialog } from './SemanticSearchDialog';
import { SetupWizard } from './SetupWizard';
import { ShutdownOverlay } from './ShutdownOverlay';
import { SidePanel } from './SidePanel';
import { Slideshow } from './Slideshow';
import { Toolbar } from './Toolbar';
import { TitleBar } from './TitleBar';
import { StatusBar, Tray } from './Tray';
import { Viewer } from './Viewer';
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
    // Border boxes: a bar that grows by its padding alone keeps its content box.
    for (const el of [bar, tray, status]) observer.observe(el, { box: 'border-box' });
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      for (const name of ['--library-top', '--tray-height', '--status-height']) root.removeProperty(name);
    };
  }, []);
}

function EmptyLibrary() {
  const t = i18n.t.value;
  return (
    <div class="empty-library">
      <p>{t('page.emptyPhotos')}</p>
      <button type="button" class="primary" onClick={() => void addOneFolder()}>
        {t('page.addFolder')}
      </button>
    </div>
  );
}

export function App() {
  const say = useSay();
  const bar = useRef<HTMLElement>(null);
  const tray = useRef<HTMLElement>(null);
  const status = useRef<HTMLElement>(null);
  const blocked = shutdownPhase.value !== 'idle';

  useEffect(() => mountPage(), []);
  useEffect(() => {
    window.addEventListener('keydown', libraryKeydown);
    return () => window.removeEventListener('keydown', libraryKeydown);
  }, []);
  useLayoutVariables(bar, tray, status);
  useEffect(
    () =>
      effect(() => {
        document.documentElement.style.setProperty('--video-safe-bottom', `${videoSafeBottom.value}px`);
      }),
    [],
  );

  const warning = say(settingsWarning.value);

  return (
    <>
      <div class="app-shell" inert={blocked}>
        <TitleBar />
        <Toolbar barRef={bar} />
        <SidePanel />
        <Grid empty={<EmptyLibrary />} />
        <StatusBar barRef={status} />
        {warning ? (
          <div class="settings-warning" role="alert">
            {warning}
          </div>
        ) : null}
        <ProgressStack />
        <Tray trayRef={tray} />
        <Viewer />
        <Slideshow />
        <PrintView />
        <ContextMenu />
        <HelpDialog />
        <ExportDialog />
        <ResetDialog />
        <SemanticSearchDialog />
        {folderManagerOpen.value ? <FolderManager helpTags={options.value.ui.help_tags} /> : null}
        <OptionsDialog />
        <DuplicateReviewDialog />
        <AutoTagsDialog />
        <SetupWizard />
      </div>
      <ShutdownOverlay />
      <PageTip />
    </>
  );
}
