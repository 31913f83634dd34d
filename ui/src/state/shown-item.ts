// The viewer's shown item: its information, the video's preparation, the full picture's load,
// the neighbours read ahead, the information panel's rows and histogram, the tag chips, the
// trim of videos, and the viewer's steps, keys and wheel. Every answer is checked against the id
// it was asked for (and the camera rows against their request counter and language), so fast
// navigation never shows another item's values.

import { computed, signal } from '@preact/signals';
import { convertFileSrc, invoke } from '../bridge';
import { i18n } from '../i18n/store';
import { flagColor, flagRotation, flagVideo } from '../logic/grid';
import { clampStep, histogramPaths, playFrom, preloadOffsets, screenSize, trimAt, wheelStep, type Trim } from '../logic/viewer';
import { onTagsAdded, rotateItems } from './annotations';
import { captionMode, invalidateLabels } from './captions';
import { commitEdit, committedEdit, editGestureActive, editSetUpFor, resetEditState, setUpEdit, type Edit } from './shown-edit';
import { applyTool, cancelTool, editSaveError, previewFromInfo, redoShown, undoShown } from './editor';
import { tell } from './host';
import { applyFilter, flagsTick, grid, isEdited, libraryFilter, viewerIndex } from './library';
import { options } from './page';
import { closeViewer, viewerMoved, viewerPanel, viewerTools } from './viewer-hand-off';

export interface AutoTagChip {
  concept_id: number;
  label: string;
}

export interface MediaInfo {
  filename: string;
  folder: string;
  width?: number;
  height?: number;
  size: number;
  taken_at: number | null;
  camera: string | null;
  tags: string[];
  auto_tags: AutoTagChip[];
  edit: Edit | null;
  filter: unknown;
}

export type VideoStatus = '' | 'native' | 'proxy' | 'unsupported';


export const itemInfo = signal<MediaInfo | null>(null);
export const videoStatus = signal<VideoStatus>('');
export const loadedId = signal(-1);
export const failedId = signal(-1);
export const cameraRows = signal<Array<[string, string]>>([]);
export const histogram = signal<[string, string, string] | null>(null);
export const playback = signal({ position: 0, duration: 0 });
export const videoRect = signal<DOMRect | null>(null);
// The progress stack's lowest place, in px from the window's bottom: clear of a playing video's
// controls, else 98.
export const videoSafeBottom = computed(() => {
  const rect = videoRect.value;
  return rect ? Math.max(98, Math.ceil(window.innerHeight - rect.bottom + 64)) : 98;
});

// The shown position's id and kind, from the library's list.
export const shownId = computed(() => {
  const data = grid.value;
  const p = viewerIndex.value;
  return data && p >= 0 && p < data.ids.length ? data.ids[p] : -1;
});
export const shownIsVideo = computed(() => {
  flagsTick.value;
  const data = grid.value;
  const p = viewerIndex.value;
  return data !== null && p >= 0 && p < data.ids.length && flagVideo(data.flags[p]);
});
export const shownRotation = computed(() => {
  flagsTick.value;
  const data = grid.value;
  const p = viewerIndex.value;
  return data && p >= 0 && p < data.ids.length ? flagRotation(data.flags[p]) : 0;
});
// The shown item's mean colour, its picture's placeholder.
export const shownColor = computed(() => {
  const data = grid.value;
  const p = viewerIndex.value;
  return data && p >= 0 && p < data.ids.length ? flagColor(data.flags[p]) : undefined;
});

// The plain thumb address of an id, without the edited form or a version.
export const plainThumb = (id: number) => convertFileSrc(String(id), 'thumb');
export const mediaAddress = (id: number, max?: number) => {
  const base = convertFileSrc(String(id), 'media');
  return max === undefined ? base : `${base}?max=${max}`;
}

let screen = 0;
let wheelTime = 0;
let currentId = -1;
let infoGeneration = 0;
let cameraRequest = 0;
let histogramRequest = 0;
const neighbours = new Map<number, HTMLImageElement>();

export const viewerScreenSize = () => screen;

// Called when the viewer is made: the screen size and a fresh item state.
export function viewerOpened(): void {
  screen = screenSize(window.innerWidth, window.innerHeight, window.devicePixelRatio || 1);
  wheelTime = 0;
  currentId = -1;
  neighbours.clear();
  resetEditState();
  loadedId.value = -1;
  failedId.value = -1;
}

export function viewerClosed(): void {
  currentId = -1;
  infoGeneration += 1;
  cameraRequest += 1;
  histogramRequest += 1;
  neighbours.clear();
  itemInfo.value = null;
  videoRect.value = null;
  resetEditState();
}

// On each change of the shown id, and of the flags (a rotation, a star, a tag): the information
// again; a new id also starts its video's preparation and the read-ahead.
export function showItem(id: number, isVideo: boolean): void {
  const changed = id !== currentId;
  currentId = id;
  itemInfo.value = null;
  if (id < 0) return;
  const generation = ++infoGeneration;
  invoke<MediaInfo | null>('media_info', { id })
    .then((info) => {
      if (generation !== infoGeneration || id !== currentId) return;
      itemInfo.value = info;
      if (info && editSetUpFor() !== id) {
        setUpEdit(id, info.edit);
        previewFromInfo(info.filter);
      }
    })
    .catch(() => {
      if (generation === infoGeneration && id === currentId) itemInfo.value = null;
    });
  if (!changed) return;
  playback.value = { position: 0, duration: 0 };
  if (isVideo) {
    videoStatus.value = '';
    invoke<VideoStatus>('prepare_video', { id })
      .then((status) => {
        if (id === currentId) videoStatus.value = status === 'native' || status === 'proxy' ? status : 'unsupported';
      })
      .catch(() => {
        if (id === currentId) videoStatus.value = 'unsupported';
      });
  }
  preloadAround();
}

// The shown item's information asked again in place, the shown one kept until the answer comes
// (a tag added through the tray adds its chip without emptying the stage).
function refreshInfo(id: number): void {
  const generation = ++infoGeneration;
  invoke<MediaInfo | null>('media_info', { id })
    .then((info) => {
      if (generation === infoGeneration && id === currentId && info) itemInfo.value = info;
    })
    .catch(() => {});
}

onTagsAdded((ids) => {
  if (currentId >= 0 && ids.includes(currentId)) refreshInfo(currentId);
});

// Reads the photos ahead at the screen size and decodes them in the background. The shown photo
// comes first when nothing can make its frame ask for another size (an unedited photo has no
// crop): its picture is then read while its information is asked for, not after it, and the
// frame's own request finds it on its way. Then the neighbours at +1, -1, +2, +3. Every other id
// but the shown one is dropped.
function preloadAround(): void {
  const data = grid.peek();
  const p = viewerIndex.peek();
  if (!data) return;
  const wanted = new Set<number>([currentId]);
  if (p >= 0 && p < data.ids.length && !flagVideo(data.flags[p]) && !isEdited(currentId)) readAhead(currentId);
  for (const offset of preloadOffsets) {
    const q = p + offset;
    if (q < 0 || q >= data.ids.length || flagVideo(data.flags[q])) continue;
    const id = data.ids[q];
    wanted.add(id);
    readAhead(id);
  }
  for (const id of neighbours.keys()) if (!wanted.has(id)) neighbours.delete(id);
}

function readAhead(id: number): void {
  if (neighbours.has(id)) return;
  const img = new Image();
  img.decoding = 'async';
  img.src = mediaAddress(id, screen);
  img.decode().catch(() => {});
  neighbours.set(id, img);
}

export const preloadedIds = () => [...neighbours.keys()];

export function pictureLoaded(id: number): void {
  if (id === currentId) loadedId.value = id;
}

export function pictureFailed(id: number): void {
  if (id === currentId) failedId.value = id;
}

// A move to position p, clamped, never wrapping.
export function moveViewerTo(p: number): boolean {
  const data = grid.peek();
  const q = clampStep(viewerIndex.peek(), p, data?.ids.length ?? 0);
  if (q === null) return false;
  viewerMoved(q);
  return true;
}

export const stepViewer = (d: number) => moveViewerTo(viewerIndex.peek() + d);

export function toggleInfoPanel(): void {
  viewerPanel.value = !viewerPanel.peek();
}

export function toggleTools(): void {
  viewerTools.value = !viewerTools.peek();
}

export function rotateShown(delta: 90 | -90): void {
  const id = shownId.peek();
  if (id >= 0) void rotateItems([id], delta);
}


const interactive = 'button, input, textarea, select, [role=slider], [role=menu], [role=dialog], [contenteditable]:not([contenteditable=false])';

// The stage's wheel: one step a 320 ms at most, never over a control or the video's own controls.
export function viewerWheel(e: WheelEvent): void {
  if (e.ctrlKey || e.metaKey || editGestureActive.peek() || e.deltaY === 0) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest(interactive)) return;
  if (target instanceof HTMLVideoElement) {
    const r = target.getBoundingClientRect();
    if (e.clientY >= r.bottom - Math.min(112, r.height / 2)) return;
  }
  e.preventDefault();
  const now = performance.now();
  const step = wheelStep(e.deltaY, now, wheelTime);
  if (step !== null && stepViewer(step)) wheelTime = now;
}

// The viewer's key table, listened on the window while the viewer exists.
export function viewerKeydown(e: KeyboardEvent): void {
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest('[role=menu], [role=dialog]')) return;
  if (target?.closest('[role=menubar]')?.querySelector('[aria-expanded=true]')) return;
  if (target?.closest('input, textarea, select, [contenteditable]:not([contenteditable=false])') && !e.ctrlKey && e.key !== 'Escape') return;
  const count = grid.peek()?.ids.length ?? 0;
  const key = e.key;
  const ctrl = e.ctrlKey || e.metaKey;
  let handled = true;
  if (key === 'Enter' && editGestureActive.peek()) applyTool();
  else if (key === 'Escape' && editGestureActive.peek()) cancelTool();
  else if (key === 'Escape') void closeViewer();
  else if (ctrl && (key === 'z' || key === 'Z')) undoShown();
  else if (ctrl && (key === 'y' || key === 'Y')) redoShown();
  else if (key === 'ArrowRight' || key === 'ArrowDown' || key === 'PageDown') stepViewer(1);
  else if (key === 'ArrowLeft' || key === 'ArrowUp' || key === 'PageUp') stepViewer(-1);
  else if (key === 'Home') stepViewer(-count);
  else if (key === 'End') stepViewer(count);
  else if (key === 'i' || key === 'I') toggleInfoPanel();
  else if (ctrl && (key === 'r' || key === 'R')) rotateShown(e.shiftKey ? -90 : 90);
  else handled = false;
  if (handled) e.preventDefault();
}

// The information panel's rows, asked again on each change of id or language while it is open.
export function requestCameraInfo(id: number, locale: string): void {
  const request = ++cameraRequest;
  cameraRows.value = [];
  histogram.value = null;
  if (id < 0) return;
  invoke<Array<[string, string]>>('camera_info', { id, locale })
    .then((rows) => {
      if (request === cameraRequest && id === currentId && i18n.locale.peek() === locale) cameraRows.value = Array.isArray(rows) ? rows : [];
    })
    .catch(() => {});
  drawHistogram(id);
}

// The histogram of the stored thumbnail, read back through a canvas.
function drawHistogram(id: number): void {
  const request = ++histogramRequest;
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.onload = () => {
    if (request !== histogramRequest || id !== currentId) return;
    try {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) return;
      context.drawImage(img, 0, 0);
      histogram.value = histogramPaths(context.getImageData(0, 0, canvas.width, canvas.height).data);
    } catch {
      // A canvas the page may not read stays without histogram.
    }
  };
  img.src = plainThumb(id);
}

function tagsChanged(id: number): void {
  if (captionMode() === 'tags') invalidateLabels([id]);
  if (libraryFilter.peek().text.trim() !== '') applyFilter();
  if (id === currentId) showItem(id, shownIsVideo.peek());
}

export async function removeTag(id: number, tag: string): Promise<void> {
  try {
    await invoke('edit_tag', { ids: [id], tag, add: false });
  } catch {
    return;
  }
  tagsChanged(id);
}

export async function removeAutoTag(id: number, conceptId: number): Promise<void> {
  try {
    const result = await invoke<{ warnings?: string[] }>('set_auto_tag_status', { mediaId: id, conceptId, status: 'rejected' });
    if (result?.warnings && result.warnings.length > 0) tell(result.warnings.join('\n'));
  } catch (e) {
    tell(i18n.translate('viewer.removeAutoTagFailed', { error: e instanceof Error ? e.message : String(e) }));
    return;
  }
  tagsChanged(id);
}

// The video element's events.
export function videoMetadata(id: number, duration: number): number | null {
  if (id !== currentId) return null;
  playback.value = { ...playback.peek(), duration };
  const trim = committedEdit.peek().trim;
  return trim ? trim[0] : null;
}

export function videoTime(id: number, position: number, paused: boolean): number | null {
  if (id !== currentId) return null;
  playback.value = { ...playback.peek(), position };
  const trim = committedEdit.peek().trim;
  return trim && !paused && position >= trim[1] ? trim[1] : null;
}

export function videoPlays(position: number): number | null {
  const trim = committedEdit.peek().trim;
  return trim ? playFrom(position, trim) : null;
}

export function setTrim(which: 'start' | 'end' | 'clear'): void {
  const edit = committedEdit.peek();
  const { position, duration } = playback.peek();
  const next: Edit = { ...edit };
  if (which === 'clear') delete next.trim;
  else {
    const trim = trimAt(which, position, (edit.trim as Trim | null | undefined) ?? null, duration);
    if (!trim) return;
    next.trim = trim;
  }
  commitEdit(next, editSaveError);
}

// The shown video's box for the progress stack, which keeps above its controls.
export function reportVideoRect(rect: DOMRect | null): void {
  videoRect.value = rect;
  const root = document.documentElement.style;
  if (rect) root.setProperty('--video-safe-bottom', `${Math.max(98, Math.ceil(window.innerHeight - rect.bottom + 64))}px`);
  else root.removeProperty('--video-safe-bottom');
}

export const singleClickExit = computed(() => options.value.ui.single_click_exit === true);
