// The on-photo tools' arithmetic: where a pointer falls in the edit frame (with the display
// rotation undone), how frame fractions and picture fractions map into each other under the crop
// and the straighten angle, and what each tool's gesture makes: the crop box with its aspect, red-eye
// ellipses and retouch strokes in fractions of the unrotated source picture, the focus point, and
// where the marks are drawn over the frame.

import { type Crop, type Edit, round } from './editor';

// The frame as the viewer lays it out: W x H source pixels shown at scale s, the crop in use
// (the whole picture while cropping), the straighten angle d in degrees with its cover factor k,
// and the frame's size in CSS pixels.
export interface FrameGeometry {
  W: number;
  H: number;
  s: number;
  crop: Crop;
  d: number;
  k: number;
  fw: number;
  fh: number;
}

export type Point = [number, number];
export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));

// The clamped fraction of a point in a bounding rectangle (the rotated frame as the screen shows it).
export const rectFraction = (x: number, y: number, r: Rect): Point => [clamp01((x - r.left) / r.width), clamp01((y - r.top) / r.height)];

// A fraction of the rotated frame's bounding rectangle as a fraction of the frame itself.
export function unrotate([u, v]: Point, rotation: number): Point {
  if (rotation === 90) return [v, 1 - u];
  if (rotation === 180) return [1 - u, 1 - v];
  if (rotation === 270) return [1 - v, u];
  return [u, v];
}

export const pointerToFrame = (x: number, y: number, r: Rect, rotation: number): Point => unrotate(rectFraction(x, y, r), rotation);

export function frameToPicture(g: FrameGeometry, u: number, v: number): Point {
  const [x0, y0, x1, y1] = g.crop;
  const qx = x0 + u * (x1 - x0);
  const qy = y0 + v * (y1 - y0);
  if (g.d === 0) return [qx, qy];
  const a = (qx - 0.5) * g.W;
  const b = (qy - 0.5) * g.H;
  const t = (g.d * Math.PI) / 180;
  return [0.5 + (Math.cos(t) * a + Math.sin(t) * b) / g.k / g.W, 0.5 + (-Math.sin(t) * a + Math.cos(t) * b) / g.k / g.H];
}

export function pictureToFrame(g: FrameGeometry, px: number, py: number): Point {
  let qx = px;
  let qy = py;
  if (g.d !== 0) {
    const a = (px - 0.5) * g.W;
    const b = (py - 0.5) * g.H;
    const t = (g.d * Math.PI) / 180;
    qx = 0.5 + (g.k * (Math.cos(t) * a - Math.sin(t) * b)) / g.W;
    qy = 0.5 + (g.k * (Math.sin(t) * a + Math.cos(t) * b)) / g.H;
  }
  const [x0, y0, x1, y1] = g.crop;
  return [(qx - x0) / (x1 - x0), (qy - y0) / (y1 - y0)];
}

// ---- crop ----

// The aspect choices of the crop panel: a number, "orig" or "free".
export type CropAspect = 'free' | 'orig' | number;

export function aspectRatio(aspect: CropAspect, W: number, H: number, rotation: number): number {
  if (aspect === 'free') return 0;
  if (aspect === 'orig') return rotation === 90 || rotation === 270 ? H / W : W / H;
  return aspect;
}

// The box of a crop drag from `start` to `current` (clamped fractions of the bounding rectangle,
// rotation not undone), held to the ratio q on screen when q is not 0; a frame fraction box.
export function cropBox(start: Point, current: Point, rect: Pick<Rect, 'width' | 'height'>, q: number, rotation: number): Crop {
  let dx = (current[0] - start[0]) * rect.width;
  let dy = (current[1] - start[1]) * rect.height;
  if (q !== 0) {
    const e = Math.abs(dx) >= Math.abs(dy) ? Math.max(q, 1 / q) : Math.min(q, 1 / q);
    if (Math.abs(dx) / e > Math.abs(dy)) dx = Math.sign(dx) * Math.abs(dy) * e;
    else dy = (Math.sign(dy) * Math.abs(dx)) / e;
  }
  const a = unrotate(start, rotation);
  const b = unrotate([start[0] + dx / rect.width, start[1] + dy / rect.height], rotation);
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

// A box left at the end of a drag; one narrower or lower than 0.01 is discarded.
export const keptCropBox = (box: Crop | null): Crop | null => (box && box[2] - box[0] >= 0.01 && box[3] - box[1] >= 0.01 ? box : null);

// ---- red eye ----

// The rectangle of a red-eye drag in frame fractions: [minX, minY, maxX, maxY].
export const dragRect = (a: Point, b: Point): Crop => [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];

// The ellipse a finished red-eye drag adds, or null when it is too small.
export function redEyeEllipse(g: FrameGeometry, rect: Crop): [number, number, number, number] | null {
  const [x0, y0, x1, y1] = g.crop;
  const [cx, cy] = frameToPicture(g, (rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2);
  const rx = ((Math.abs(rect[2] - rect[0]) / 2) * (x1 - x0)) / g.k;
  const ry = ((Math.abs(rect[3] - rect[1]) / 2) * (y1 - y0)) / g.k;
  if (!(rx > 0.001 && ry > 0.001)) return null;
  return [round(cx, 4), round(cy, 4), round(rx, 4), round(ry, 4)];
}

export function addRedEye(edit: Edit, ellipse: [number, number, number, number] | null): Edit {
  return ellipse ? { ...edit, redeye: [...(edit.redeye ?? []), ellipse] } : edit;
}

// ---- retouch ----

// A stroke [x, y, sx, sy]: from the spot to fix to the spot copied from, in picture fractions.
export type Stroke = [number, number, number, number];

export function finishStroke(edit: Edit, stroke: Stroke, brush: number): Edit {
  const [x, y, sx, sy] = stroke;
  if (!(Math.hypot(sx - x, sy - y) > 0.001)) return edit;
  const spot: [number, number, number, number, number] = [round(x, 4), round(y, 4), round(sx, 4), round(sy, 4), round(brush, 4)];
  return { ...edit, retouch: [...(edit.retouch ?? []), spot] };
}

// ---- focus ----

export function placeFocus(edit: Edit, [u, v]: Point): Edit {
  return edit.focus ? { ...edit, focus: { ...edit.focus, x: round(u, 3), y: round(v, 3) } } : edit;
}

// ---- marks over the frame ----

// A red-eye entry's outline as percentages of the frame.
export function eyeOutline(g: FrameGeometry, [cx, cy, rx, ry]: [number, number, number, number]) {
  const [x0, y0, x1, y1] = g.crop;
  const [u, v] = pictureToFrame(g, cx, cy);
  const w = (rx * g.k) / (x1 - x0);
  const h = (ry * g.k) / (y1 - y0);
  return { left: (u - w) * 100, top: (v - h) * 100, width: 2 * w * 100, height: 2 * h * 100 };
}

// The geometry of a frame showing `crop` (null: the whole picture) of a W x H picture at scale s.
export function frameGeometry(W: number, H: number, s: number, crop: Crop | null, d: number, k: number): FrameGeometry {
  const c: Crop = crop ?? [0, 0, 1, 1];
  return { W, H, s, crop: c, d, k, fw: (c[2] - c[0]) * W * s, fh: (c[3] - c[1]) * H * s };
}
