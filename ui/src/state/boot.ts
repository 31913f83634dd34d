// The page's start-up sequence and its end. The order matters: subscriptions are requested
// first (without waiting, so an early event can be missed; the two follow-ups make up for the
// events that matter), then options and configuration, then the first library load, and
// startup_ready last, after the resulting state has rendered, because the shell reveals the
// main window on it.

import { effect } from '@preact/signals';
import { invoke, listen, setLanguages } from '../bridge';
import type { AppOptions } from '../logic/options';
import { i18n } from '../i18n/store';
import type { ScanProgress, VideoEntry } from '../logic/progress';
import { bumpAllThumbVersions, bumpThumbVersions, coalescedReload, reloadLibrary, reloadTimeline, stopCoalescedReload } from './library';
import {
  applyOptions,
  applyShutdownProgress,
  fetchShutdownStatus,
  interactiveThrottle,
  mounted,
  webViewLanguage,
  settingsWarning,
  type ShutdownProgress,
} from './page';
import { runBenchmark } from './benchmark';
import { openDialog } from './dialogs';
import { forgetSprites, startCaptionLoader } from './captions';
import { nextFrame } from './host';
import { listenForInteraction, startPriorityHints } from './view';
import { dropLatestThumbnail, feedLatestThumbnail, followScanProgress, reviewAtStartup } from './import-follow-up';
import {
  applyPauseStatus,
  onScanFailure,
  onScanFileAdded,
  onScanProgress,
  onThumbsReadyNotice,
  onVideoProgress,
  pollPauseStatus,
  reevaluatePoll,
  stopProgressTimers,
  type FileAdded,
  type ScanFailure,
} from './progress';

interface Config {
  bench: boolean;
  interactive_throttle: boolean;
}

interface OptionsAnswer {
  options: AppOptions;
  warning: string | null;
  setup_explicitly_completed: boolean;
}

// A hidden page paints no frames (the desktop window keeps main hidden until startup_ready), so
// there the state counts as rendered once the current task has ended.
const rendered = () => (document.hidden ? new Promise<void>((resolve) => setTimeout(resolve, 0)) : nextFrame());

export function mountPage(): () => void {
  mounted.value = true;
  const unlisteners: Array<Promise<() => void>> = [];
  const on = <T>(name: string, handler: (payload: T) => void) => {
    const subscription = listen<T>(name, handler);
    unlisteners.push(subscription);
    return subscription;
  };

  on<ShutdownProgress>('shutdown-progress', applyShutdownProgress).then(() => fetchShutdownStatus(), () => {});
  on('worker-pause-status', applyPauseStatus).then(() => pollPauseStatus(), () => {});
  on('library-changed', () => coalescedReload());
  on<VideoEntry>('video-thumbnail-progress', onVideoProgress);
  on<ScanProgress>('scan-progress', (p) => {
    followScanProgress(p);
    onScanProgress(p);
  });
  on<FileAdded>('scan-file-added', (a) => {
    dropLatestThumbnail();
    onScanFileAdded(a);
  });
  on<ScanFailure>('scan-failure', onScanFailure);
  on<{ ids: number[]; relayout: boolean }>('thumbs-ready', (p) => {
    bumpThumbVersions(p.ids);
    onThumbsReadyNotice(p.ids);
    feedLatestThumbnail(p.ids);
    if (p.relayout) coalescedReload();
  });
  on('thumbnail-cache-cleared', () => bumpAllThumbVersions());
  on<{ folder_id: number; ids: number[] }>('thumbnail-folder-cache-cleared', (p) => {
    bumpThumbVersions(p.ids);
    forgetSprites(p.ids);
    coalescedReload();
  });

  const stops = [startPriorityHints(), startCaptionLoader(), followLanguageInWebView()];
  void startUp(stops);

  return () => {
    mounted.value = false;
    for (const stop of stops) stop();
    reevaluatePoll();
    stopProgressTimers();
    stopCoalescedReload();
    for (const u of unlisteners) u.then((stop) => stop(), () => {});
  };
}

// The web view's own widgets (the date inputs) follow the interface language, from the start and
// at every change; the inputs are made anew once the web view has taken it.
function followLanguageInWebView(): () => void {
  let asked = 0;
  return effect(() => {
    const language = i18n.locale.value;
    const mine = ++asked;
    setLanguages([language]).then(
      () => {
        if (mine === asked) webViewLanguage.value = language;
      },
      (e) => console.error('setLanguages failed', e),
    );
  });
}

// `stops` receives the end of the interaction listeners, which start once the configuration is read.
async function startUp(stops: Array<() => void>): Promise<void> {
  try {
    const [config, answer] = await Promise.all([
      invoke<Config>('config'),
      invoke<OptionsAnswer>('get_app_options'),
    ]);
    applyOptions(answer.options);
    i18n.setLocale(answer.options.locale ?? 'ja');
    settingsWarning.value = answer.warning ?? '';
    if (!answer.setup_explicitly_completed) openDialog('wizard');
    reviewAtStartup(answer.options);
    interactiveThrottle.value = config.interactive_throttle === true;
    if (mounted.peek()) stops.push(listenForInteraction());
    const [load] = await Promise.all([reloadLibrary(), reloadTimeline()]);
    // A load superseded by a newer request delivers no result, and then nothing is measured.
    if (config.bench === true && load) setTimeout(() => void runBenchmark(load), 1500);
  } catch (e) {
    settingsWarning.value = { key: 'page.setup.loadFailed', params: { error: (e as Error).message } };
    openDialog('wizard');
  }
  await rendered();
  if (mounted.peek()) invoke('startup_ready').catch(() => {});
}
