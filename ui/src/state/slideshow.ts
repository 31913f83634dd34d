// The running slideshow: the position in its list, the shown item's information, the photo's
// load or the video's preparation and playback, the advance timer and the next photo fetched
// ahead as bytes. A load counter, raised on each change of item and on close, drops every answer
// of an item that is no longer shown; the read-ahead also checks that its id is still the next.
// A photo's slide time runs from the first frame painted with it, not from its load: the web view
// may draw a picture well after its bytes arrived (it decodes it first), and the slide time and
// its bar would otherwise run over a stage that still shows nothing.

import { computed, signal } from '@preact/signals';
import { convertFileSrc, invoke } from '../bridge';
import { flagRotation } from '../logic/grid';
import {
  type ClipStartLook,
  isVideoName,
  nextPosition,
  slidePhotoQuery,
  slideStep,
  slideTimeMs,
  startStalled,
  videoFailureAdvanceMs,
} from '../logic/slideshow';
import { nextFrame } from './host';
import { flagsTick, grid } from './library';
import { options } from './page';
import { slideshowIds } from './dialogs';
import { closeSlideshowOrPrint } from './show-lists';
import type { MediaInfo } from './shown-item';

// A photo read ahead: its object address, and an element that has decoded it, held so that the
// web view keeps the decoded picture for the slide's own element.
interface Picture {
  id: number;
  url: string;
  decoded: HTMLImageElement;
}

export const slidePosition = signal(0);
// The information answered for an id; it counts only while that id is the one shown, so that
// the item the position moved to is never drawn with the previous item's information.
const slideItem = signal<{ id: number; info: MediaInfo } | null>(null);
export const slideInfo = computed(() => {
  const item = slideItem.value;
  return item !== null && item.id === (slideshowIds.value[slidePosition.value] ?? -1) ? item.info : null;
});
export const slideShown = signal(false);
// The shown photo has been painted in a frame; its slide time runs from then.
export const slideDrawn = signal(false);
export const slideFailed = signal(false);
export const slideVideoReady = signal(false);
export const playRefused = signal(false);
export const videoPaused = signal(false);
export const slidePlaying = signal(true);
export const currentPicture = signal<Picture | null>(null);
export const slideFullScreen = signal(false);
// Raised with each photo shown while playing, so that the progress bar restarts.
export const slideTick = signal(0);

let loadCounter = 0;
let timer: number | undefined;
let nextPicture: Picture | null = null;
let preload: { id: number; abort: AbortController } | null = null;
let video: HTMLVideoElement | null = null;
let startLook: ClipStartLook | null = null;
let root: HTMLElement | null = null;

export const photoAddress = (id: number) => `${convertFileSrc(String(id), 'print')}?${slidePhotoQuery}`;
export const videoAddress = (id: number) => convertFileSrc(String(id), 'media');
export const slideIsVideo = (info: MediaInfo | null) => info !== null && isVideoName(info.filename);
// The display rotation of an id in the library's current list (0 for one no longer in it).
export function slideRotation(id: number): number {
  flagsTick.value;
  const data = grid.value;
  const p = data ? data.ids.indexOf(id) : -1;
  return data && p >= 0 ? flagRotation(data.flags[p]) : 0;
}
const ids = () => slideshowIds.peek();
const currentIdNow = () => ids()[slidePosition.peek()] ?? -1;
const slideTime = () => slideTimeMs(options.peek().slideshow?.interval_seconds);

function stopTimer(): void {
  if (timer !== undefined) window.clearTimeout(timer);
  timer = undefined;
}

function schedule(ms: number): void {
  stopTimer();
  timer = window.setTimeout(() => {
    timer = undefined;
    step(1);
  }, ms);
}

// After the slide time, only for a shown photo (or an item without information) while playing.
function scheduleSlide(): void {
  if (!slidePlaying.peek() || slideIsVideo(slideInfo.peek()) || !slideShown.peek()) return;
  slideTick.value += 1;
  schedule(slideTime());
}

// The address and the decoded picture go at once.
function release(p: Picture | null): void {
  if (!p) return;
  URL.revokeObjectURL(p.url);
  p.decoded.removeAttribute('src');
}

function dropPreload(): void {
  preload?.abort.abort();
  preload = null;
}

// On each change of the shown id.
export function showSlide(): void {
  const counter = ++loadCounter;
  stopTimer();
  dropPreload();
  startLook = null;
  slideItem.value = null;
  slideShown.value = false;
  slideDrawn.value = false;
  slideFailed.value = false;
  slideVideoReady.value = false;
  playRefused.value = false;
  videoPaused.value = false;
  const id = currentIdNow();
  if (id < 0) return;
  invoke<MediaInfo | null>('media_info', { id })
    .then((info) => {
      if (counter !== loadCounter) return;
      if (!info) return failSlide(false);
      slideItem.value = { id, info };
      if (!slideIsVideo(info)) return;
      invoke<string>('prepare_video', { id })
        .catch(() => 'unsupported')
        .then((status) => {
          if (counter !== loadCounter) return;
          const ready = status !== 'unsupported';
          slideVideoReady.value = ready;
          slideFailed.value = !ready;
          if (ready) readAhead();
          else if (slidePlaying.peek()) schedule(videoFailureAdvanceMs);
        });
    })
    .catch(() => {
      if (counter === loadCounter) failSlide(false);
    });
}

function failSlide(isVideo: boolean): void {
  slideFailed.value = true;
  slideShown.value = true;
  if (!slidePlaying.peek()) return;
  if (isVideo) schedule(videoFailureAdvanceMs);
  else {
    slideTick.value += 1;
    schedule(slideTime());
  }
}

// The picture element's address: the fetched bytes when they belong to the id.
export function slidePictureSrc(id: number): string {
  const p = currentPicture.value;
  return p && p.id === id ? p.url : photoAddress(id);
}

// The photo's element has loaded: it is decoded before it is shown, so that the first frame that
// shows it holds its pixels (a picture that cannot be decoded is shown as it is), and the slide
// time starts once a frame showing it has been painted: the callback of the frame after it.
export function slidePhotoLoaded(id: number, img: HTMLImageElement): void {
  if (id !== currentIdNow()) return;
  const counter = loadCounter;
  const still = () => counter === loadCounter && id === currentIdNow();
  void img
    .decode()
    .catch(() => {})
    .then(async () => {
      if (!still()) return;
      slideShown.value = true;
      slideFailed.value = false;
      readAhead();
      await nextFrame();
      await nextFrame();
      if (!still() || slideFailed.peek()) return;
      slideDrawn.value = true;
      scheduleSlide();
    });
}

export function slidePhotoFailed(id: number): void {
  if (id === currentIdNow()) failSlide(false);
}

// Fetches the next photo's rendition as bytes; every failure is silent.
function readAhead(): void {
  const list = ids();
  const p = slidePosition.peek();
  const loop = options.peek().slideshow?.loop === true;
  const next = nextPosition(p, list.length, loop);
  if (next === null || list[next] === list[p]) return;
  const id = list[next];
  if (nextPicture?.id === id || preload?.id === id) return;
  const counter = loadCounter;
  const abort = new AbortController();
  dropPreload();
  preload = { id, abort };
  const stillNext = () => {
    const l = ids();
    const n = nextPosition(slidePosition.peek(), l.length, options.peek().slideshow?.loop === true);
    return n !== null && l[n] === id;
  };
  invoke<MediaInfo | null>('media_info', { id })
    .then(async (info) => {
      if (counter !== loadCounter || !info || isVideoName(info.filename)) return;
      const res = await fetch(photoAddress(id), { signal: abort.signal });
      if (!res.ok) return;
      const url = URL.createObjectURL(await res.blob());
      const decoded = new Image();
      decoded.src = url;
      await decoded.decode().catch(() => {});
      const picture = { id, url, decoded };
      if (abort.signal.aborted || counter !== loadCounter || !stillNext()) return release(picture);
      release(nextPicture);
      nextPicture = picture;
    })
    .catch(() => {})
    .finally(() => {
      if (preload?.abort === abort) preload = null;
    });
}

function moveTo(to: number): void {
  const list = ids();
  if (to === slidePosition.peek()) {
    if (slideVideoReady.peek() && video) {
      video.currentTime = 0;
      videoPaused.value = false;
      if (slidePlaying.peek()) startVideo();
    } else if (slideShown.peek()) {
      scheduleSlide();
    }
    return;
  }
  const id = list[to];
  const current = currentPicture.peek();
  if (current && current.id !== id) {
    release(current);
    currentPicture.value = null;
  }
  if (nextPicture && nextPicture.id === id) {
    currentPicture.value = nextPicture;
    nextPicture = null;
  } else if (nextPicture) {
    release(nextPicture);
    nextPicture = null;
  }
  slidePosition.value = to;
}

export function step(d: 1 | -1): void {
  const s = slideStep(slidePosition.peek(), d, ids().length, options.peek().slideshow?.loop === true);
  if (s.kind === 'none') return;
  if (s.kind === 'stop') {
    slidePlaying.value = false;
    stopTimer();
    return;
  }
  moveTo(s.to);
}

export function bindSlideVideo(el: HTMLVideoElement | null): void {
  video = el;
}

// The shown clip's element, null while the slide is no clip.
export const slideVideo = () => video;

export function bindSlideshowRoot(el: HTMLElement | null): void {
  root = el;
}

function startVideo(): void {
  if (!video) return;
  video.play().then(
    () => {
      playRefused.value = false;
      videoPaused.value = false;
    },
    () => {
      playRefused.value = true;
    },
  );
}

export function videoCanPlay(id: number): void {
  if (id !== currentIdNow()) return;
  slideVideoReady.value = true;
  playRefused.value = false;
  if (slidePlaying.peek()) startVideo();
}

// Looked at once a second while a clip is shown: a clip the show wants playing that stood paused
// since the last look is asked to play again (logic/slideshow.ts, startStalled).
export function lookAtClipStart(): void {
  const v = video;
  const wanted = slideVideoReady.peek() && slidePlaying.peek() && !videoPaused.peek() && !playRefused.peek();
  const now = v !== null && wanted ? { paused: v.paused, ended: v.ended, readyState: v.readyState, position: v.currentTime } : null;
  if (startStalled(startLook, now)) {
    startLook = null;
    startVideo();
  } else {
    startLook = now;
  }
}

export const videoPlayed = () => (videoPaused.value = false);
export function videoPausedEvent(): void {
  if (video && !video.ended) videoPaused.value = true;
}
export function videoEnded(id: number): void {
  if (id !== currentIdNow()) return;
  videoPaused.value = true;
  step(1);
}
export function videoFailed(id: number): void {
  if (id === currentIdNow()) failSlide(true);
}
export const playVideoNow = () => startVideo();

// The middle control: a ready video plays or pauses itself; otherwise the slideshow's playing.
export function playOrPause(): void {
  if (slideVideoReady.peek() && video) {
    if (video.paused) startVideo();
    else video.pause();
    return;
  }
  const playing = !slidePlaying.peek();
  slidePlaying.value = playing;
  if (playing) scheduleSlide();
  else stopTimer();
}

export function toggleFullScreen(): void {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else root?.requestFullscreen().catch(() => {});
}

export function fullScreenChanged(): void {
  slideFullScreen.value = root !== null && document.fullscreenElement === root;
}

export function slideshowKeydown(e: KeyboardEvent): void {
  if (e.key === 'Tab') return;
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  let handled = true;
  if (e.key === 'Escape') {
    if (!document.fullscreenElement) closeSlideshow();
  } else if (e.key === 'ArrowRight') step(1);
  else if (e.key === 'ArrowLeft') step(-1);
  else if (e.key === ' ') playOrPause();
  else handled = false;
  if (!handled) return;
  e.stopPropagation();
  e.preventDefault();
}

export function slideshowStarted(): void {
  loadCounter += 1;
  slideItem.value = null;
  slidePosition.value = 0;
  slidePlaying.value = true;
  currentPicture.value = null;
  nextPicture = null;
  slideFullScreen.value = false;
}

// On destruction: no answer, timer or picture outlives the layer, nor its full screen.
export function slideshowEnded(): void {
  loadCounter += 1;
  stopTimer();
  dropPreload();
  release(currentPicture.peek());
  release(nextPicture);
  currentPicture.value = null;
  nextPicture = null;
  video = null;
  if (root && document.fullscreenElement === root) document.exitFullscreen().catch(() => {});
  root = null;
}

export function closeSlideshow(): void {
  closeSlideshowOrPrint();
}
