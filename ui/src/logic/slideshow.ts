// The slideshow's rules: the slide time, where a step goes, which file names are videos, the
// print rendition's query of its photos, how a clip is turned and when its start stalled.

import { videoSuffixes } from './media-formats';

// The slide time in ms: at least a second; 5 s when the value is missing, 0 or not a number.
export function slideTimeMs(intervalSeconds: unknown): number {
  const n = typeof intervalSeconds === 'number' ? intervalSeconds : Number(intervalSeconds);
  const seconds = intervalSeconds === null || intervalSeconds === undefined || intervalSeconds === '' || !Number.isFinite(n) || n === 0 ? 5 : n;
  return Math.max(1, seconds) * 1000;
}

export type SlideStep = { kind: 'none' } | { kind: 'stop' } | { kind: 'move'; to: number };

// A step by d from `position` in a list of `count`.
export function slideStep(position: number, d: 1 | -1, count: number, loop: boolean): SlideStep {
  if (count === 0) return { kind: 'none' };
  const to = position + d;
  if (to >= 0 && to < count) return { kind: 'move', to };
  if (!loop) return d > 0 ? { kind: 'stop' } : { kind: 'none' };
  return { kind: 'move', to: d > 0 ? 0 : count - 1 };
}

// The position read ahead: the next one, the first after the last with `loop`, else none.
export function nextPosition(position: number, count: number, loop: boolean): number | null {
  if (position + 1 < count) return position + 1;
  return loop && count > 0 ? 0 : null;
}

export function isVideoName(filename: string): boolean {
  const lower = filename.toLowerCase();
  return videoSuffixes.some((s) => lower.endsWith(s));
}

export const slidePhotoQuery = 'target=2048&preview=0&full=1&l8=0';
export const videoFailureAdvanceMs = 1200;

// The style of a video turned by its display rotation in degrees. Its box is placed with its
// centre on the stage's and turned about it; a quarter turn exchanges the stage's width and height
// (container units) as the limits of the unturned box, so that the turned picture is still
// contained in the stage.
export function turnedVideoStyle(rotation: number): Record<string, string> | undefined {
  if (rotation === 0) return undefined;
  const quarter = rotation === 90 || rotation === 270;
  return { transform: `translate(-50%, -50%) rotate(${rotation}deg)`, ...(quarter ? { maxWidth: '100cqh', maxHeight: '100cqw' } : {}) };
}

// What the slideshow reads of its clip's element at one look while it wants the clip playing.
export interface ClipStartLook {
  paused: boolean;
  ended: boolean;
  readyState: number;
  position: number;
}

const HAVE_FUTURE_DATA = 3;

// Whether a clip the show asked to play stood paused between two looks (a second apart), loaded
// enough to play and not at its end. The web view can leave a clip so on its first frame: the
// element says paused, it sent no pause event and the play asked when it could play was neither
// refused nor begun (seen in WebKit with a clip with sound its policy would not start). The show
// then asks it again, which plays it or shows the Play video button. `null` is a look taken while
// the show does not want the clip playing (paused by the user, refused, ended, or no clip shown).
export function startStalled(before: ClipStartLook | null, now: ClipStartLook | null): boolean {
  if (before === null || now === null) return false;
  return before.paused && now.paused && !now.ended && now.readyState >= HAVE_FUTURE_DATA && now.position === before.position;
}
