// The photo editor over the viewer's edit room: the five on-photo tool modes with their gestures
// and Apply and Cancel, the tuning sliders' live changes and commits, the effect cards and the
// previews the back end renders for them, automatic correction, and the preview tables that the
// live preview's SVG filters are built from. Every change the editor keeps goes through the edit
// room's commit; live changes only touch the working edit.

import { effect, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { i18n } from '../i18n/store';
import {
  applyCrop,
  applyMarks,
  autoEditBase,
  type Crop,
  type Edit,
  effectCandidates,
  type FocusKind,
  focusFor,
  hasToneChanges,
  hexToColour,
  type ToneEffect,
  toggleToneEffect,
  without,
  withField,
} from '../logic/editor';
import {
  addRedEye,
  aspectRatio,
  type CropAspect,
  cropBox,
  dragRect,
  type FrameGeometry,
  finishStroke,
  frameToPicture,
  keptCropBox,
  type Point,
  placeFocus,
  pointerToFrame,
  type Rect,
  rectFraction,
  redEyeEllipse,
  type Stroke,
} from '../logic/gestures';
import { type EditTables, type PreviewTables, previewTables } from '../logic/preview';
import { commitEdit, committedEdit, cropping, editGestureActive, editSetUpFor, redoEdit, undoEdit, workingEdit } from './shown-edit';
import { viewerIndex } from './library';

export type ToolMode = 'crop' | 'straighten' | 'redeye' | 'retouch' | 'focus';

// The tool modes besides cropping, which the edit room keeps.
export const straightening = signal(false);
export const markingRedEye = signal(false);
export const retouching = signal(false);
export const focusPlacing = signal(false);
// Kept for the viewer's life.
export const cropAspect = signal<CropAspect>('free');
export const brushSize = signal(0.02);
// Gesture state: the drawn crop box (frame fractions), the red-eye rectangle being drawn (frame
// fractions) and the retouch stroke in progress (picture fractions).
export const drawnCropBox = signal<Crop | null>(null);
export const redEyeRect = signal<Crop | null>(null);
export const retouchStroke = signal<Stroke | null>(null);
// The filters' input for the working edit: null while it has no tone changes.
export const preview = signal<PreviewTables | null>(null);
// Card position -> object address of its rendered preview; the message key under the cards.
export const effectPreviews = signal<ReadonlyMap<number, string>>(new Map());
export const previewStatus = signal('');

export const editSaveError = (e: string) => `${i18n.translate('viewer.saveError')} (${e})`;
const commit = (edit: Edit) => commitEdit(edit, editSaveError);

export function activeTool(): ToolMode | null {
  if (cropping.value) return 'crop';
  if (retouching.value) return 'retouch';
  if (markingRedEye.value) return 'redeye';
  if (focusPlacing.value) return 'focus';
  if (straightening.value) return 'straighten';
  return null;
}

effect(() => {
  editGestureActive.value = cropping.value || straightening.value || markingRedEye.value || retouching.value || focusPlacing.value;
});

function endTools(): void {
  cropping.value = false;
  straightening.value = false;
  markingRedEye.value = false;
  retouching.value = false;
  focusPlacing.value = false;
  drawnCropBox.value = null;
  redEyeRect.value = null;
  retouchStroke.value = null;
  cropStart = null;
  redEyeStart = null;
}

// ---- entering, applying and cancelling the tools ----

export function enterTool(mode: Exclude<ToolMode, 'focus'>): void {
  if (editSetUpFor() < 0) return;
  endTools();
  if (mode === 'crop') {
    const crop = workingEdit.peek().crop;
    drawnCropBox.value = Array.isArray(crop) ? crop : null;
    cropping.value = true;
  } else if (mode === 'straighten') straightening.value = true;
  else if (mode === 'redeye') markingRedEye.value = true;
  else retouching.value = true;
}

// A focus card: placing starts with the edit's own focus of that kind, else the kind's defaults.
export function enterFocus(kind: FocusKind): void {
  if (editSetUpFor() < 0) return;
  endTools();
  workingEdit.value = { ...workingEdit.peek(), focus: focusFor(workingEdit.peek(), kind) };
  focusPlacing.value = true;
}

export function applyTool(): void {
  const mode = activeTool();
  if (mode === null) return;
  const working = workingEdit.peek();
  const box = drawnCropBox.peek();
  endTools();
  if (mode === 'crop') commit(applyCrop(working, box));
  else if (mode === 'redeye' || mode === 'retouch') commit(applyMarks(working, mode));
  else commit(working);
}

// Cancel: a crop leaves the edit as it was; the other tools put the committed edit back.
export function cancelTool(): void {
  const mode = activeTool();
  if (mode === null) return;
  endTools();
  if (mode !== 'crop') workingEdit.value = committedEdit.peek();
}

export function removeFocus(): void {
  const working = workingEdit.peek();
  endTools();
  commit(without(working, 'focus'));
}

export const clearCropBox = () => void (drawnCropBox.value = null);
export const clearRedEyes = () => void (workingEdit.value = without(workingEdit.peek(), 'redeye'));
export function undoLastRetouch(): void {
  const list = workingEdit.peek().retouch ?? [];
  workingEdit.value = { ...workingEdit.peek(), retouch: list.slice(0, -1) };
}

// Live moves of the straighten and focus panels (nothing is saved until Apply).
export const setStraighten = (degrees: number) => void (workingEdit.value = withField(workingEdit.peek(), 'straighten', degrees));
export function setFocus(field: 'size' | 'amount', value: number): void {
  const focus = workingEdit.peek().focus;
  if (focus) workingEdit.value = { ...workingEdit.peek(), focus: { ...focus, [field]: value } };
}
export function setFocusColour(hex: string): void {
  const focus = workingEdit.peek().focus;
  const color = hexToColour(hex);
  if (focus && color) workingEdit.value = { ...workingEdit.peek(), focus: { ...focus, color } };
}

// ---- the history block, Undo and Redo ----

// The keys and buttons: nothing while a tool is in use.
export function undoShown(): void {
  if (!editGestureActive.peek()) undoEdit(editSaveError);
}
export function redoShown(): void {
  if (!editGestureActive.peek()) redoEdit(editSaveError);
}
export const resetAllEdits = () => commit({});

// ---- tuning and effects ----

// A slider's input changes the working edit; its release commits it; a double click commits 0.
export const slideField = (field: string, value: number) => void (workingEdit.value = withField(workingEdit.peek(), field, value));
export const commitField = (field: string, value: number) => commit(withField(workingEdit.peek(), field, value));

export function slideEffectColour(hex: string, release: boolean): void {
  const color = hexToColour(hex);
  if (!color) return;
  const next = { ...workingEdit.peek(), effect_color: color };
  if (release) commit(next);
  else workingEdit.value = next;
}

export const toggleEffect = (key: ToneEffect) => commit(toggleToneEffect(workingEdit.peek(), key));

// Auto fix, Brightness and Color: the recomputed edit is a new step if the item is still shown;
// a failure changes nothing.
export function autoCorrect(contrast: boolean, color: boolean): void {
  const id = editSetUpFor();
  if (id < 0) return;
  invoke<Edit>('auto_edit', { id, contrast, color, edit: autoEditBase(workingEdit.peek(), contrast, color) })
    .then((edit) => {
      if (editSetUpFor() === id && edit) commit(edit);
    })
    .catch(() => {});
}

// ---- gestures on the frame ----

// A pointer down on the frame, tested in the order retouch, red eye, focus, crop; true when the
// gesture goes on (the frame then captures the pointer).
export function frameDown(x: number, y: number, rect: Rect, rotation: number, g: FrameGeometry | null): boolean {
  if (!g) return false;
  const onFrame = pointerToFrame(x, y, rect, rotation);
  if (retouching.peek()) {
    const [px, py] = frameToPicture(g, ...onFrame);
    retouchStroke.value = [px, py, px, py];
    return true;
  }
  if (markingRedEye.peek()) {
    redEyeStart = onFrame;
    redEyeRect.value = null;
    return true;
  }
  if (focusPlacing.peek()) {
    workingEdit.value = placeFocus(workingEdit.peek(), onFrame);
    return false;
  }
  if (cropping.peek()) {
    cropStart = rectFraction(x, y, rect);
    drawnCropBox.value = null;
    return true;
  }
  return false;
}

let cropStart: Point | null = null;
let redEyeStart: Point | null = null;

export function frameMove(x: number, y: number, rect: Rect, rotation: number, g: FrameGeometry | null): void {
  if (!g) return;
  const stroke = retouchStroke.peek();
  if (retouching.peek() && stroke) {
    const [px, py] = frameToPicture(g, ...pointerToFrame(x, y, rect, rotation));
    retouchStroke.value = [stroke[0], stroke[1], px, py];
  } else if (markingRedEye.peek() && redEyeStart) {
    redEyeRect.value = dragRect(redEyeStart, pointerToFrame(x, y, rect, rotation));
  } else if (cropping.peek() && cropStart) {
    const q = aspectRatio(cropAspect.peek(), g.W, g.H, rotation);
    drawnCropBox.value = cropBox(cropStart, rectFraction(x, y, rect), rect, q, rotation);
  }
}

export function frameUp(g: FrameGeometry | null): void {
  const stroke = retouchStroke.peek();
  if (retouching.peek() && stroke) {
    workingEdit.value = finishStroke(workingEdit.peek(), stroke, brushSize.peek());
    retouchStroke.value = null;
  } else if (markingRedEye.peek() && redEyeStart) {
    const rect = redEyeRect.peek();
    if (rect && g) workingEdit.value = addRedEye(workingEdit.peek(), redEyeEllipse(g, rect));
    redEyeStart = null;
    redEyeRect.value = null;
  } else if (cropping.peek() && cropStart) {
    cropStart = null;
    drawnCropBox.value = keptCropBox(drawnCropBox.peek());
  }
}

// ---- preview tables ----

let tablesRequest = 0;

// The tables of the item's information answer, until edit_tables answers for the working edit.
export function previewFromInfo(filter: unknown): void {
  preview.value = previewTables(filter as EditTables | null);
}

effect(() => {
  const edit = workingEdit.value;
  const request = ++tablesRequest;
  if (!hasToneChanges(edit)) {
    preview.value = null;
    return;
  }
  invoke<EditTables | null>('edit_tables', { edit })
    .then((answer) => {
      if (request === tablesRequest) preview.value = previewTables(answer);
    })
    .catch(() => {});
});

// ---- effect previews ----

let previewKey = '';
let previewShownKey = '';
let previewFor = -1;
let previewTimer: ReturnType<typeof setTimeout> | undefined;
let previewRequest = 0;

function releasePreviews(): void {
  for (const address of effectPreviews.peek().values()) URL.revokeObjectURL(address);
  if (effectPreviews.peek().size > 0) effectPreviews.value = new Map();
  previewShownKey = '';
}

// While the Effects tab is shown: on each change of the item, the information state and the
// working edit, the eight candidates are rendered after a 100 ms rest, unless those are shown.
export function showEffectPreviews(id: number, isVideo: boolean, infoReady: boolean, edit: Edit): void {
  clearTimeout(previewTimer);
  if (id !== previewFor) {
    previewFor = id;
    releasePreviews();
    previewKey = '';
  }
  if (isVideo) {
    releasePreviews();
    previewStatus.value = 'viewer.effectError.unsupportedVideo';
    return;
  }
  if (!infoReady) {
    previewStatus.value = 'viewer.infoLoading';
    return;
  }
  const candidates = effectCandidates(edit);
  const key = `${id}:${JSON.stringify(candidates)}`;
  if (key === previewKey && previewShownKey === key) {
    previewStatus.value = '';
    return;
  }
  previewKey = key;
  releasePreviews();
  previewStatus.value = 'viewer.previewCreating';
  const request = ++previewRequest;
  previewTimer = setTimeout(() => {
    invoke<number[][]>('effect_previews', { id, candidates })
      .then((answer) => {
        if (!Array.isArray(answer) || answer.length !== candidates.length) throw new Error('effect previews: wrong count');
        const addresses = answer.map((bytes) => URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'image/jpeg' })));
        if (request !== previewRequest || previewFor !== id) {
          for (const a of addresses) URL.revokeObjectURL(a);
          return;
        }
        effectPreviews.value = new Map(addresses.map((a, i) => [i, a]));
        previewShownKey = key;
        previewStatus.value = '';
      })
      .catch(() => {
        if (request !== previewRequest || previewFor !== id) return;
        releasePreviews();
        previewKey = '';
        previewStatus.value = 'viewer.effectError.unsupportedFormat';
      });
  }, 100);
}

// The tab went away: a request not yet answered is dropped when it arrives.
export function hideEffectPreviews(): void {
  clearTimeout(previewTimer);
  previewRequest += 1;
  if (previewShownKey !== previewKey) previewKey = '';
}

// The viewer closed: every tool ends and every preview address is released.
effect(() => {
  if (viewerIndex.value >= 0) return;
  hideEffectPreviews();
  releasePreviews();
  previewFor = -1;
  previewKey = '';
  previewStatus.value = '';
  endTools();
  cropAspect.value = 'free';
  brushSize.value = 0.02;
});
