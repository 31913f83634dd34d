// The slideshow layer over the whole window: the picture or video, its messages, the caption and
// the controls bar. It keeps the focus inside itself; the running state is the slideshow room's.

import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { options } from '../state/page';
import { slideshowIds } from '../state/dialogs';
import {
  bindSlideshowRoot,
  bindSlideVideo,
  closeSlideshow,
  fullScreenChanged,
  lookAtClipStart,
  playOrPause,
  playRefused,
  playVideoNow,
  slideFailed,
  slideFullScreen,
  slideInfo,
  slideIsVideo,
  slidePictureSrc,
  slidePhotoFailed,
  slidePhotoLoaded,
  slidePlaying,
  slidePosition,
  slideDrawn,
  slideShown,
  slideshowEnded,
  slideshowKeydown,
  slideshowStarted,
  slideTick,
  slideVideoReady,
  showSlide,
  slideRotation,
  slideVideo,
  step,
  toggleFullScreen,
  videoAddress,
  videoCanPlay,
  videoEnded,
  videoFailed,
  videoPaused,
  videoPausedEvent,
  videoPlayed,
} from '../state/slideshow';
import { slideTimeMs, turnedVideoStyle } from '../logic/slideshow';
import { useStillClipWake } from './still-clip';

const focusable = 'button:not([disabled]), [href], input:not([disabled]), video[controls], [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab stay inside the slideshow.
function trapTab(e: KeyboardEvent, root: HTMLElement): void {
  if (e.key !== 'Tab') return;
  const items = [...root.querySelectorAll<HTMLElement>(focusable)];
  e.preventDefault();
  if (items.length === 0) return root.focus();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const inside = root.contains(document.activeElement);
  if (e.shiftKey) (at <= 0 || !inside ? items[items.length - 1] : items[at - 1]).focus();
  else (at < 0 || at === items.length - 1 || !inside ? items[0] : items[at + 1]).focus();
}

export function Slideshow() {
  return slideshowIds.value.length > 0 ? <SlideshowLayer /> : null;
}

function SlideshowLayer() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const ref = useRef<HTMLDivElement>(null);
  const ids = slideshowIds.value;
  const position = slidePosition.value;
  const id = ids[position] ?? -1;
  const info = slideInfo.value;
  const opts = options.value.slideshow;
  const loop = opts?.loop === true;
  const isVideo = slideIsVideo(info);
  const ready = slideVideoReady.value;
  useEffect(() => {
    slideshowStarted();
    bindSlideshowRoot(ref.current);
    ref.current?.focus({ preventScroll: true });
    document.addEventListener('fullscreenchange', fullScreenChanged);
    return () => {
      document.removeEventListener('fullscreenchange', fullScreenChanged);
      slideshowEnded();
    };
  }, []);
  useEffect(() => showSlide(), [id]);
  useStillClipWake(slideVideo, id);
  useEffect(() => {
    const timer = setInterval(lookAtClipStart, 1000);
    return () => clearInterval(timer);
  }, [id]);

  const playLabel = ready && isVideo ? (videoPaused.value ? t('common.play') : t('common.pause')) : slidePlaying.value ? t('common.pause') : t('common.play');
  const showBar = !isVideo && info !== null && slideDrawn.value && !slideFailed.value && slidePlaying.value;
  const classes = ['slideshow', opts?.transition ? 'transition' : ''].filter(Boolean).join(' ');
  return (
    <div
      class={classes}
      role="dialog"
      aria-modal="true"
      aria-label={t('slideshow.title')}
      tabIndex={-1}
      ref={ref}
      onKeyDown={(e) => {
        if (e.key === 'Tab' && ref.current) trapTab(e, ref.current);
        else slideshowKeydown(e);
      }}
    >
      <div class="slide-stage">
        {info && !isVideo && id >= 0 ? (
          <img
            key={`p${id}`}
            class={slideShown.value && !slideFailed.value ? 'slide-photo shown' : 'slide-photo'}
            src={slidePictureSrc(id)}
            alt={info.filename}
            onLoad={(e) => slidePhotoLoaded(id, e.currentTarget)}
            onError={() => slidePhotoFailed(id)}
          />
        ) : null}
        {info && isVideo && ready ? (
          // biome-ignore lint/a11y/useMediaCaption: the library's own clips come without caption tracks
          <video
            key={`v${id}`}
            ref={bindSlideVideo}
            class="slide-video"
            style={turnedVideoStyle(slideRotation(id))}
            src={videoAddress(id)}
            autoplay
            playsInline
            onCanPlay={() => videoCanPlay(id)}
            onPlay={videoPlayed}
            onPause={videoPausedEvent}
            onEnded={() => videoEnded(id)}
            onError={() => videoFailed(id)}
          />
        ) : null}
        {info === null && !slideFailed.value ? <div class="slide-msg">{t('common.loading')}</div> : null}
        {info && isVideo && !ready && !slideFailed.value ? <div class="slide-msg">{t('slideshow.preparingVideo')}</div> : null}
        {slideFailed.value ? <div class="slide-msg error">{t('slideshow.mediaError')}</div> : null}
        {playRefused.value && ready ? (
          <button type="button" class="slide-play" onClick={playVideoNow}>
            {t('slideshow.playVideo')}
          </button>
        ) : null}
      </div>
      {opts?.show_caption && info ? <div class="slide-caption">{info.filename}</div> : null}
      <div class="slide-controls">
        <button type="button" aria-label={t('slideshow.previousPhoto')} disabled={position <= 0 && !loop} onClick={() => step(-1)}>
          ‹
        </button>
        <button type="button" aria-label={playLabel} onClick={playOrPause}>
          {playLabel}
        </button>
        <button type="button" aria-label={t('slideshow.nextPhoto')} disabled={position >= ids.length - 1 && !loop} onClick={() => step(1)}>
          ›
        </button>
        <span class="slide-position">{ids.length === 0 ? t('slideshow.noPhotos') : `${n(position + 1)} / ${n(ids.length)}`}</span>
        <button
          type="button"
          aria-label={slideFullScreen.value ? t('slideshow.exitFullscreen') : t('slideshow.fullscreen')}
          onClick={toggleFullScreen}
        >
          {slideFullScreen.value ? t('slideshow.exitFullscreenShort') : t('slideshow.fullscreenShort')}
        </button>
        <button type="button" aria-label={t('slideshow.close')} onClick={closeSlideshow}>
          {t('common.close')}
        </button>
      </div>
      {showBar ? <div key={slideTick.value} class="slide-bar" style={{ animationDuration: `${slideTimeMs(opts?.interval_seconds)}ms` }} /> : null}
    </div>
  );
}
