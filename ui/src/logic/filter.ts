// The library filter as the toolbar edits it, and the two argument records built from it: the
// grid's, with dates turned into UTC midnights (`to` exclusive, so the whole last day counts),
// and the timeline's, which carries only the five keys that narrow the month counts.

export interface LibraryFilter {
  star: boolean;
  video: boolean;
  photos_only: boolean;
  geo: boolean;
  has_faces: boolean;
  person_id: number | null;
  text: string;
  from: string;
  to: string;
}

export type FilterToggle = 'star' | 'photos_only' | 'video' | 'geo' | 'has_faces';

export function emptyFilter(): LibraryFilter {
  return { star: false, video: false, photos_only: false, geo: false, has_faces: false, person_id: null, text: '', from: '', to: '' };
}

export function filterActive(f: LibraryFilter): boolean {
  return f.star || f.video || f.photos_only || f.geo || f.has_faces || f.person_id !== null ||
    f.text.trim() !== '' || f.from !== '' || f.to !== '';
}

// Milliseconds of the UTC midnight of a date input's value, a number of days later; null for
// an empty or malformed value.
export function utcMidnight(date: string, daysLater = 0): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + daysLater);
}

export function gridFilterArg(f: LibraryFilter, includeMediaId: number | null): Record<string, unknown> {
  return { ...f, from: utcMidnight(f.from), to: utcMidnight(f.to, 1), include_media_id: includeMediaId };
}

export function timelineFilterArg(f: LibraryFilter): Record<string, unknown> {
  return { star: f.star, video: f.video, photos_only: f.photos_only, geo: f.geo, text: f.text };
}

// Photos and videos exclude each other when turned on; turning one off leaves the other.
export function toggleFilter(f: LibraryFilter, key: FilterToggle): LibraryFilter {
  const next = { ...f, [key]: !f[key] };
  if (key === 'photos_only' && next.photos_only) next.video = false;
  if (key === 'video' && next.video) next.photos_only = false;
  return next;
}

function dateText(y: number, m: number, d: number): string {
  return `${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}

// The first and last day of a month as date-input values (month 1..12).
export function monthRange(year: number, month: number): [string, string] {
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return [dateText(year, month, 1), dateText(year, month, last)];
}

export function monthSelected(f: LibraryFilter, year: number, month: number): boolean {
  const [first, last] = monthRange(year, month);
  return f.from === first && f.to === last;
}

// A month click selects that month, or clears the range when it was already the range.
export function toggleMonth(f: LibraryFilter, year: number, month: number): LibraryFilter {
  const [first, last] = monthRange(year, month);
  return monthSelected(f, year, month) ? { ...f, from: '', to: '' } : { ...f, from: first, to: last };
}
