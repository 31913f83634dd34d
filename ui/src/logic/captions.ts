// Caption texts under the thumbnails, the batching of their requests and the bounds of their
// cache, and the pace of a video's hover animation over its 4 x 4 sprite sheet.

export type CaptionMode = 'none' | 'filename' | 'resolution' | 'tags';

export interface CaptionRow {
  id: number;
  filename: string;
  width: number | null;
  height: number | null;
  tags?: string[] | null;
}

export const CAPTION_BATCH = 512;
export const CAPTION_CACHE_MIN = 4000;

export function tagsCaption(tags: readonly string[] | null | undefined, language: string): string {
  return (tags ?? []).filter((t) => t !== '').join(language === 'ja' ? '、' : ', ');
}

export function captionFor(row: CaptionRow | null | undefined, mode: CaptionMode, language: string): { text: string; tooltip?: string } {
  if (!row || mode === 'none') return { text: '' };
  let text = '';
  if (mode === 'filename') text = row.filename;
  else if (mode === 'resolution') text = row.width !== null && row.height !== null ? `${row.width}×${row.height}` : '';
  else text = tagsCaption(row.tags, language);
  return text === '' ? { text } : { text, tooltip: text };
}

export function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

// Removes the oldest entries outside the window until at most `limit` remain.
export function evictOldest<V>(cache: Map<number, V>, limit: number, keep: ReadonlySet<number>): void {
  if (cache.size <= limit) return;
  for (const id of cache.keys()) {
    if (cache.size <= limit) break;
    if (!keep.has(id)) cache.delete(id);
  }
}

// The sprite's sample duration from a media_info answer: the sample span, else the whole
// duration, else ten seconds.
export function sampleDuration(info: { sample_duration_ms?: number | null; duration_ms?: number | null } | null): number {
  const d = info?.sample_duration_ms ?? info?.duration_ms ?? 10000;
  return Math.max(0, d);
}

// Sixteen frames over the sample, but never faster than 80 ms a frame.
export function frameInterval(durationMs: number): number {
  return Math.max(80, durationMs / 16);
}

// Frame f shows column f mod 4 of row floor(f / 4).
export function spritePosition(frame: number, w: number, h: number): string {
  return `${-(frame % 4) * w}px ${-Math.floor(frame / 4) * h}px`;
}
