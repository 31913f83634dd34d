// The viewer's arithmetic: where the stage puts a picture and how large it asks for it, where a
// step lands, when the wheel may step, the histogram of a thumbnail and the bottom bar's texts.

export interface Size {
  width: number;
  height: number;
}

export type Rotation = 0 | 90 | 180 | 270;

const turned = (r: number) => r === 90 || r === 270;

// The box a picture is contained in: the stage less 16 px each way, exchanged for a quarter turn
// (the box is rotated with the picture).
export function availableBox(stage: Size, rotation: number): Size {
  const w = Math.max(0, stage.width - 16);
  const h = Math.max(0, stage.height - 16);
  return turned(rotation) ? { width: h, height: w } : { width: w, height: h };
}

// The screen size the viewer asks pictures at: the window's long side in device pixels.
export function screenSize(innerWidth: number, innerHeight: number, dpr: number): number {
  return Math.ceil(Math.max(innerWidth, innerHeight) * dpr);
}

export type Crop = [number, number, number, number];

export interface FrameInput {
  stage: Size;
  width: number; // W, the picture's stored size
  height: number; // H
  rotation: number;
  crop: Crop | null; // null: the whole picture (also while cropping is in progress)
  straighten: number; // degrees
}

export interface Frame {
  scale: number;
  frame: Size; // CSS pixels, before the rotation
  // The picture inside the frame.
  left: number;
  top: number;
  picture: Size;
  cover: number; // the straighten cover factor k
}

export function editFrame({ stage, width, height, rotation, crop, straighten }: FrameInput): Frame {
  const [x0, y0, x1, y1] = crop ?? [0, 0, 1, 1];
  const box = availableBox(stage, rotation);
  const a = (x1 - x0) * width;
  const b = (y1 - y0) * height;
  const fit = a > 0 && b > 0 ? Math.min(box.width / a, box.height / b) : 0;
  const scale = Math.max(0, Number.isFinite(fit) ? fit : 0);
  const d = (Math.abs(straighten) * Math.PI) / 180;
  const ratio = width > 0 && height > 0 ? Math.max(width / height, height / width) : 1;
  return {
    scale,
    frame: { width: a * scale, height: b * scale },
    left: -x0 * width * scale,
    top: -y0 * height * scale,
    picture: { width: width * scale, height: height * scale },
    cover: Math.cos(d) + ratio * Math.sin(d),
  };
}

// The `max` a photo is asked at: the screen size, more for a crop shown enlarged (in steps of
// 512 px, never above 8192).
export function requestedMax(screen: number, width: number, height: number, scale: number, dpr: number, cropped: boolean): number {
  if (!cropped) return screen;
  return Math.min(8192, Math.max(screen, Math.ceil((Math.max(width, height) * scale * dpr) / 512) * 512));
}

// Where a move to position p lands in a list of `count`, or null when it does not move.
export function clampStep(current: number, p: number, count: number): number | null {
  if (count <= 0) return null;
  const q = Math.min(count - 1, Math.max(0, p));
  return q === current ? null : q;
}

export const wheelGapMs = 320;

// The wheel's step: null when the gap since the last step is too short or the delta is 0.
export function wheelStep(deltaY: number, now: number, lastStep: number): -1 | 1 | null {
  if (deltaY === 0 || now - lastStep < wheelGapMs) return null;
  return deltaY < 0 ? -1 : 1;
}

// The filmstrip's window: up to nine positions around the current one.
export function filmstripRange(index: number, count: number): { from: number; to: number } {
  const from = Math.max(0, Math.min(index - 4, count - 9));
  return { from, to: Math.min(count, from + 9) };
}

// The neighbours read ahead, in order.
export const preloadOffsets = [1, -1, 2, 3] as const;

// The histogram of RGBA pixels: three closed paths in a 256 x 64 view box, 64 bins a channel.
export function histogramPaths(pixels: ArrayLike<number>): [string, string, string] {
  const bins = [new Array<number>(64).fill(0), new Array<number>(64).fill(0), new Array<number>(64).fill(0)];
  for (let i = 0; i + 2 < pixels.length; i += 4) {
    bins[0][pixels[i] >> 2] += 1;
    bins[1][pixels[i + 1] >> 2] += 1;
    bins[2][pixels[i + 2] >> 2] += 1;
  }
  const m = Math.max(1, ...bins[0], ...bins[1], ...bins[2]);
  const path = (counts: number[]) => `M0,64 ${counts.map((c, i) => `L${4 * i},${64 - (c / m) * 64}`).join(' ')} L256,64 Z`;
  return [path(bins[0]), path(bins[1]), path(bins[2])];
}

const two = (v: number) => String(v).padStart(2, '0');

// A capture time (wall-clock milliseconds stored as UTC) as "YYYY/MM/DD HH:MM"; "" for none.
export function formatTaken(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${d.getUTCFullYear()}/${two(d.getUTCMonth() + 1)}/${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export function formatFileSize(bytes: number): string {
  return bytes >= 1048576 ? `${(bytes / 1048576).toFixed(1)}MB` : `${Math.round(bytes / 1024)}KB`;
}

// A playback position as minutes, a colon and seconds with one decimal: 5.3 s is "0:05.3".
export function formatPlayback(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

export type Trim = [number, number];
const tenth = (v: number) => Math.round(v * 10) / 10;

// A clip's duration is known once its metadata has loaded: a finite length above zero.
export const durationKnown = (duration: number) => Number.isFinite(duration) && duration > 0;

// The trim the Start and End buttons make at playback position t; none while the clip's duration
// is unknown (a clip that does not play).
export function trimAt(which: 'start' | 'end', position: number, trim: Trim | null, duration: number): Trim | null {
  if (!durationKnown(duration)) return null;
  const t = tenth(position);
  const [s0, s1] = trim ?? [0, tenth(duration)];
  return which === 'start' ? [t, tenth(Math.max(s1, t + 0.1))] : [tenth(Math.min(s0, Math.max(0, t - 0.1))), t];
}

// Where a play event inside a trim goes: the trim start when the position is outside it.
export function playFrom(position: number, trim: Trim): number | null {
  return position < trim[0] - 0.05 || position >= trim[1] - 0.05 ? trim[0] : null;
}

// What the viewer reads of a clip's element at one look.
export interface PlaybackLook {
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  position: number;
  duration: number;
  buffered: [number, number][]; // the element's buffered ranges, in seconds
}

const HAVE_CURRENT_DATA = 2;
// A clip this near its end stands on its last frame.
const AT_THE_END = 0.25;

// Whether a clip asked to play stands where WebKit's GStreamer player can leave it on a busy
// machine although everything from its position to its end is loaded: holding only its current
// frame (the buffering reports its pipeline made while it loaded reach it after playback has
// begun, it pauses to buffer and never resumes), or on its last frame without ever reaching its
// end. In both the element still says it plays.
export function standsLoaded(look: PlaybackLook): boolean {
  if (look.paused || look.ended || look.seeking || look.readyState < HAVE_CURRENT_DATA) return false;
  if (!durationKnown(look.duration)) return false;
  if (look.readyState > HAVE_CURRENT_DATA && look.position < look.duration - AT_THE_END) return false;
  return look.buffered.some(([start, end]) => start <= look.position + 0.05 && end >= look.duration - 0.05);
}

// Whether the clip stood still between two looks (the viewer and the slideshow look once a
// second): loaded to its end and not moved at either. Such a clip is asked to pause and play
// again, which wakes the player.
export function stoodStill(before: PlaybackLook | null, now: PlaybackLook): boolean {
  return before !== null && standsLoaded(before) && standsLoaded(now) && before.position === now.position;
}
