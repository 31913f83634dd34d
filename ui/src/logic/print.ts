// The print view's arithmetic: paper sizes, the size list and a photo's size, whether a layout
// fits, a photo's pixels and picture query, and the pairs a print run decodes.

export type Paper = 'A4' | 'Letter';
export type Orientation = 'portrait' | 'landscape';
export type SizeCm = [number, number];

const papers: Record<Paper, SizeCm> = { A4: [21, 29.7], Letter: [21.59, 27.94] };

export function sheetSize(paper: Paper, orientation: Orientation): SizeCm {
  const [w, h] = papers[paper];
  return orientation === 'landscape' ? [h, w] : [w, h];
}

export function sizeList(sizes: readonly SizeCm[] | null | undefined): SizeCm[] {
  return sizes && sizes.length > 0 ? sizes.map(([w, h]) => [w, h]) : [[10, 15]];
}

export function photoSize(list: readonly SizeCm[], choice: number | undefined): SizeCm {
  if (list.length === 0) return [10, 15];
  const at = Math.min(list.length - 1, Math.max(0, Math.trunc(choice ?? 0)));
  return list[at] ?? [10, 15];
}

// Every photo's box fits the sheet as it stands (a box is never turned to fit).
export function layoutFits(sizes: readonly SizeCm[], sheet: SizeCm): boolean {
  return sizes.every(([w, h]) => w <= sheet[0] && h <= sheet[1]);
}

export function targetPixels([w, h]: SizeCm, fullResolution: boolean): number {
  return Math.max(1, Math.round((Math.max(w, h) * (fullResolution ? 300 : 150)) / 2.54));
}

export interface PictureQuery {
  target: number;
  printing: boolean;
  fullResolution: boolean;
  lanczos8: boolean;
  token: string;
}

export function pictureQuery({ target, printing, fullResolution, lanczos8, token }: PictureQuery): string {
  return `target=${target}&mode=${printing ? 'print' : 'preview'}&preview=${printing ? 0 : 1}&full=${fullResolution ? 1 : 0}&l8=${lanczos8 ? 1 : 0}&v=${encodeURIComponent(token)}`;
}

// The sheet size [w, h] of the paper chosen in a print dialog when it is not `own` (within a
// millimetre); null for the same paper or an answer without a size.
export function otherPaper(chosen: { width_cm?: number; height_cm?: number } | null, own: SizeCm): SizeCm | null {
  const w = chosen?.width_cm;
  const h = chosen?.height_cm;
  if (typeof w !== 'number' || typeof h !== 'number' || !(w > 0 && h > 0)) return null;
  return Math.abs(w - own[0]) > 0.1 || Math.abs(h - own[1]) > 0.1 ? [w, h] : null;
}

// The sheets a print run decodes, two at a time.
export function sheetPairs(count: number): number[][] {
  const pairs: number[][] = [];
  for (let i = 0; i < count; i += 2) pairs.push(i + 1 < count ? [i, i + 1] : [i]);
  return pairs;
}

// The @page rule for a paper and orientation.
export function pageRule(paper: Paper, orientation: Orientation): string {
  return `@page { size: ${paper} ${orientation}; margin: 0; }`;
}

// The token that makes a print view's picture addresses its own: the time, "-" and random letters.
export function openingToken(now: number, random: () => number): string {
  const letters = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let tail = '';
  for (let i = 0; i < 8; i++) tail += letters[Math.floor(random() * letters.length) % letters.length];
  return `${now}-${tail}`;
}
