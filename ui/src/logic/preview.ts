// The editor's live preview: the SVG filter chains the viewer's edit frame is drawn through, built
// from the working edit, the preview tables that edit_tables answers for it and the frame's
// geometry, together with the red-eye and retouch masks and the focus layer's CSS mask. A chain is
// a list of plain primitive records (element name, attributes, child functions) that the
// preview component writes out as SVG.

import type { Edit, Focus } from './editor';
import { type FrameGeometry, pictureToFrame } from './gestures';

// The edit_tables answer.
export interface EditTables {
  tables: number[][];
  matrix: number[] | null;
  sharpen: number;
  glow: number;
}

// The same as the filter primitives use it.
export interface PreviewTables {
  sharpen: number;
  glow: number;
  tables: [string, string, string];
  matrix: string | null;
}

export function previewTables(answer: EditTables | null | undefined): PreviewTables | null {
  if (!answer || !Array.isArray(answer.tables) || answer.tables.length !== 3) return null;
  const [r, g, b] = answer.tables.map((t) => t.join(' '));
  const m = answer.matrix;
  const matrix = Array.isArray(m) && m.length === 9 ? `${[0, 3, 6].map((i) => `${m[i]} ${m[i + 1]} ${m[i + 2]} 0 0`).join(' ')} 0 0 0 1 0` : null;
  return { sharpen: answer.sharpen ?? 0, glow: answer.glow ?? 0, tables: [r, g, b], matrix };
}

// The displayed long side and the blur strengths that follow it, so that the preview's blurs
// match the back end's rendering at the displayed size.
export function blurSigmas(g: FrameGeometry, focus: Focus | undefined) {
  const long = Math.max(g.W, g.H) * g.s * (g.d !== 0 ? g.k : 1);
  return {
    sharpen: Math.max(0.5, long / 2000),
    glow: Math.max(1, long / 150),
    focus: Math.max(1, (long * (focus?.amount ?? 0)) / 150),
  };
}

export interface Primitive {
  tag: string;
  attrs: Record<string, string | number>;
  children?: Primitive[];
}

const source = 'SourceGraphic';
const svgData = (doc: string) => `data:image/svg+xml,${encodeURIComponent(doc)}`;
const svgDoc = (g: FrameGeometry, body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${g.fw}" height="${g.fh}" viewBox="0 0 ${g.fw} ${g.fh}">${body}</svg>`;

// White ellipses over the red eyes, in frame pixels: each centred where its picture point is
// shown and turned and scaled with the straightened picture.
export function redEyeMask(g: FrameGeometry, eyes: NonNullable<Edit['redeye']>): string {
  const n = g.W * g.s;
  const r = g.H * g.s;
  const k = g.d !== 0 ? g.k : 1;
  const ellipses = eyes
    .map(([cx, cy, rx, ry]) => {
      const [x, y] = framePixel(g, cx, cy);
      const turn = g.d !== 0 ? ` transform="rotate(${g.d} ${x} ${y})"` : '';
      return `<ellipse cx="${x}" cy="${y}" rx="${rx * n * k}" ry="${ry * r * k}"${turn} fill="white"/>`;
    })
    .join('');
  return svgData(svgDoc(g, ellipses));
}

// The brush radius of a retouch spot in frame pixels.
export const spotRadius = (g: FrameGeometry, size: number) => size * g.s * g.k * Math.max(g.W, g.H);

export function framePixel(g: FrameGeometry, x: number, y: number): [number, number] {
  const [u, v] = pictureToFrame(g, x, y);
  return [u * g.fw, v * g.fh];
}

// A soft disc at the spot to fix: opaque up to 60 % of the radius, clear at the radius.
export function retouchMask(g: FrameGeometry, spot: [number, number, number, number, number]): string {
  const [x, y, , , size] = spot;
  const [cx, cy] = framePixel(g, x, y);
  const gradient =
    '<defs><radialGradient id="b"><stop offset="0.6" stop-color="white" stop-opacity="1"/>' +
    '<stop offset="1" stop-color="white" stop-opacity="0"/></radialGradient></defs>';
  return svgData(svgDoc(g, `${gradient}<circle cx="${cx}" cy="${cy}" r="${spotRadius(g, size)}" fill="url(#b)"/>`));
}

const frameImage = (g: FrameGeometry, href: string, result: string): Primitive => ({
  tag: 'feImage',
  attrs: { x: 0, y: 0, width: g.fw, height: g.fh, preserveAspectRatio: 'none', href, result },
});

const transfer = (funcs: Array<Record<string, string | number>>, attrs: Record<string, string | number> = {}): Primitive => ({
  tag: 'feComponentTransfer',
  attrs,
  children: (['feFuncR', 'feFuncG', 'feFuncB'] as const).map((tag, i) => ({ tag, attrs: funcs[i] })),
});

// Parts shared by both chains: red-eye fix, retouch spots, sharpen, glow, tone curves, matrix.
export function toneChain(edit: Edit, tables: PreviewTables | null, g: FrameGeometry | null): Primitive[] {
  const out: Primitive[] = [];
  let last = source;
  const eyes = edit.redeye ?? [];
  if (g && eyes.length > 0) {
    out.push(
      frameImage(g, redEyeMask(g, eyes), 'eyes'),
      { tag: 'feColorMatrix', attrs: { in: source, type: 'matrix', values: '0 0.5 0.5 0 0 0 0 0 0 1 0 0 0 0 1 0 0 0 1 0', result: 'gb' } },
      { tag: 'feBlend', attrs: { in: source, in2: 'gb', mode: 'darken', result: 'fixed' } },
      { tag: 'feComposite', attrs: { in: 'fixed', in2: 'eyes', operator: 'in', result: 'fixedEyes' } },
      { tag: 'feComposite', attrs: { in: 'fixedEyes', in2: source, operator: 'over', result: 'eyefix' } },
    );
    last = 'eyefix';
  }
  if (g) {
    (edit.retouch ?? []).forEach((spot, n) => {
      const [fx, fy] = framePixel(g, spot[0], spot[1]);
      const [sx, sy] = framePixel(g, spot[2], spot[3]);
      out.push(
        { tag: 'feOffset', attrs: { in: last, dx: fx - sx, dy: fy - sy, result: `off${n}` } },
        frameImage(g, retouchMask(g, spot), `m${n}`),
        { tag: 'feComposite', attrs: { in: `off${n}`, in2: `m${n}`, operator: 'in', result: `p${n}` } },
        { tag: 'feComposite', attrs: { in: `p${n}`, in2: last, operator: 'over', result: `touch${n}` } },
      );
      last = `touch${n}`;
    });
  }
  if (!tables) return out;
  if (g) {
    const sigma = blurSigmas(g, edit.focus);
    let beforeGlow = last;
    if (tables.sharpen !== 0) {
      out.push(
        { tag: 'feGaussianBlur', attrs: { in: last, edgeMode: 'duplicate', stdDeviation: sigma.sharpen, result: 'blur' } },
        { tag: 'feComposite', attrs: { in: last, in2: 'blur', operator: 'arithmetic', k1: 0, k2: 1 + tables.sharpen, k3: -tables.sharpen, k4: 0, result: 'sharp' } },
      );
      beforeGlow = 'sharp';
    }
    if (tables.glow !== 0) {
      const slope = { type: 'linear', slope: tables.glow };
      out.push(
        { tag: 'feGaussianBlur', attrs: { in: last, edgeMode: 'duplicate', stdDeviation: sigma.glow } },
        transfer([slope, slope, slope], { result: 'glow' }),
        { tag: 'feBlend', attrs: { in: beforeGlow, in2: 'glow', mode: 'screen' } },
      );
    }
  }
  out.push(transfer(tables.tables.map((tableValues) => ({ type: 'table', tableValues }))));
  if (tables.matrix) out.push({ tag: 'feColorMatrix', attrs: { type: 'matrix', values: tables.matrix } });
  return out;
}

// The focus layer's chain: the tone parts, then the focus effect outside the kept area.
export function focusChain(edit: Edit, tables: PreviewTables | null, g: FrameGeometry | null): Primitive[] {
  const out = toneChain(edit, tables, g);
  const focus = edit.focus;
  if (!focus) return out;
  if (focus.kind === 'soft') {
    if (g) out.push({ tag: 'feGaussianBlur', attrs: { edgeMode: 'duplicate', stdDeviation: blurSigmas(g, focus).focus } });
  } else if (focus.kind === 'bw') {
    out.push({ tag: 'feColorMatrix', attrs: { type: 'matrix', values: '0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0' } });
  } else {
    const [r, gr, b] = focus.color ?? [1, 0.7, 0.4];
    out.push({ tag: 'feColorMatrix', attrs: { type: 'matrix', values: `${r} 0 0 0 0 0 ${gr} 0 0 0 0 0 ${b} 0 0 0 0 0 1 0` } });
  }
  return out;
}

// The focus layer's CSS mask: the gradient fades from `amount` above the band to nothing below
// it; blur and black-and-white show outside a clear circle.
export function focusMask(focus: Focus, g: Pick<FrameGeometry, 'fw' | 'fh'>): string {
  if (focus.kind === 'grad') {
    return `linear-gradient(to bottom, rgba(0,0,0,${focus.amount}) ${(focus.y - focus.size / 2) * 100}%, transparent ${(focus.y + focus.size / 2) * 100}%)`;
  }
  const t = focus.size * Math.max(g.fw, g.fh);
  return `radial-gradient(circle at ${focus.x * 100}% ${focus.y * 100}%, transparent ${t / 2}px, black ${t}px)`;
}
