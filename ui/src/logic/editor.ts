// The photo editor's rules on the edit record: which fields make tone changes, the undo history's
// steps, the effect cards with the candidate edit each one is previewed with, what each tool's
// Apply commits, and the colour inputs' conversions. The record's limits are the editing
// service's; the values here are what the editor's controls produce.

export type Crop = [number, number, number, number];
export type Colour = [number, number, number];
export type FocusKind = 'soft' | 'bw' | 'grad';
export type ToneEffect = 'bw' | 'sepia' | 'warm' | 'tint' | 'filtered_bw';

export interface Focus {
  kind: FocusKind;
  x: number;
  y: number;
  size: number;
  amount: number;
  color?: Colour;
}

export interface Edit {
  crop?: Crop | null;
  contrast?: [number, number];
  color?: Colour;
  fill?: number;
  highlights?: number;
  shadows?: number;
  temp?: number;
  saturation?: number;
  sharpen?: number;
  glow?: number;
  straighten?: number;
  effect?: ToneEffect;
  effect_color?: Colour;
  focus?: Focus;
  redeye?: Array<[number, number, number, number]>;
  retouch?: Array<[number, number, number, number, number]>;
  trim?: [number, number] | null;
  [field: string]: unknown;
}

export const round = (v: number, decimals: number) => {
  const f = 10 ** decimals;
  return Math.round(v * f) / f;
};

const toneFields = ['contrast', 'color', 'fill', 'highlights', 'shadows', 'temp', 'effect', 'sharpen', 'saturation', 'glow'] as const;

const nonZero = (v: unknown) => v !== undefined && v !== null && v !== 0 && v !== '' && !(Array.isArray(v) && v.length === 0);

// Tone changes are what the live preview needs the preview tables for.
export function hasToneChanges(edit: Edit): boolean {
  return toneFields.some((f) => nonZero(edit[f]));
}

// Whether the record has any field at all (what "Undo all edits" can remove).
export const hasFields = (edit: Edit) => Object.values(edit).some((v) => v !== undefined && v !== null);

// A copy without the named fields.
export function without(edit: Edit, ...fields: string[]): Edit {
  const next: Edit = { ...edit };
  for (const f of fields) delete next[f];
  return next;
}

// ---- history ----

// The committed edit with the steps around it: past oldest first, future the next redo first.
export interface History {
  committed: Edit;
  past: Edit[];
  future: Edit[];
}

// A new step: the committed edit joins the past and the future is dropped.
export const commitStep = (h: History, edit: Edit): History => ({ committed: edit, past: [...h.past, h.committed], future: [] });

export function undoStep(h: History): History | null {
  if (h.past.length === 0) return null;
  return { committed: h.past[h.past.length - 1], past: h.past.slice(0, -1), future: [h.committed, ...h.future] };
}

export function redoStep(h: History): History | null {
  if (h.future.length === 0) return null;
  return { committed: h.future[0], past: [...h.past, h.committed], future: h.future.slice(1) };
}

// The stored history answered for `answered` is taken only while that item is still the one set
// up and nothing has been committed, undone or redone since (both lists still empty).
export function storedHistoryApplies(answered: number, current: number, h: Pick<History, 'past' | 'future'>): boolean {
  return answered === current && h.past.length === 0 && h.future.length === 0;
}

// ---- colours ----

export const defaultColours = {
  tint: [1, 0.82, 0.6] as Colour,
  filtered_bw: [1, 0.55, 0] as Colour,
  grad: [1, 0.7, 0.4] as Colour,
};

export function colourToHex(c: Colour): string {
  return `#${c.map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0')).join('')}`;
}

export function hexToColour(hex: string): Colour | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return null;
  return [1, 2, 3].map((i) => Math.round((Number.parseInt(m[i], 16) / 255) * 1000) / 1000) as Colour;
}

// ---- effects ----

export type EffectCard = { kind: 'tone'; key: ToneEffect } | { kind: 'focus'; key: FocusKind };

export const effectCards: readonly EffectCard[] = [
  { kind: 'tone', key: 'bw' },
  { kind: 'tone', key: 'sepia' },
  { kind: 'tone', key: 'warm' },
  { kind: 'tone', key: 'tint' },
  { kind: 'tone', key: 'filtered_bw' },
  { kind: 'focus', key: 'soft' },
  { kind: 'focus', key: 'bw' },
  { kind: 'focus', key: 'grad' },
];

export function focusDefaults(kind: FocusKind): Focus {
  return kind === 'grad' ? { kind, x: 0.5, y: 0.4, size: 0.3, amount: 0.7 } : { kind, x: 0.5, y: 0.5, size: 0.5, amount: 0.5 };
}

// The focus a focus card starts placing with: the edit's own when it is of that kind.
export const focusFor = (edit: Edit, kind: FocusKind): Focus => (edit.focus?.kind === kind ? edit.focus : focusDefaults(kind));

export function cardActive(edit: Edit, card: EffectCard): boolean {
  return card.kind === 'tone' ? edit.effect === card.key : edit.focus?.kind === card.key;
}

// The edit each card's preview is rendered with, in card order.
export function effectCandidates(edit: Edit): Edit[] {
  return effectCards.map((card) => {
    if (card.kind === 'focus') return { ...edit, focus: focusFor(edit, card.key) };
    const next: Edit = { ...edit, effect: card.key };
    if (edit.effect !== card.key) delete next.effect_color;
    return next;
  });
}

// A tone card's click: sets its effect, or removes it when it is already the effect; either way
// without a colour.
export function toggleToneEffect(edit: Edit, key: ToneEffect): Edit {
  const next = without(edit, 'effect_color');
  if (edit.effect === key) delete next.effect;
  else next.effect = key;
  return next;
}

// The colour a tint or filtered black-and-white input shows.
export function effectColour(edit: Edit): Colour | null {
  if (edit.effect !== 'tint' && edit.effect !== 'filtered_bw') return null;
  return edit.effect_color ?? defaultColours[edit.effect];
}

// ---- tools ----

// Apply of the crop tool: the drawn box, or no crop when none is drawn.
export const applyCrop = (edit: Edit, box: Crop | null): Edit => (box ? { ...edit, crop: box } : without(edit, 'crop'));

// Apply of red eye and retouch: the working edit, without its list when that is empty.
export function applyMarks(edit: Edit, field: 'redeye' | 'retouch'): Edit {
  const list = edit[field];
  return Array.isArray(list) && list.length > 0 ? edit : without(edit, field);
}

// What auto_edit is given: the working edit without the fields it recomputes.
export function autoEditBase(edit: Edit, contrast: boolean, color: boolean): Edit {
  return without(edit, ...(contrast ? ['contrast'] : []), ...(color ? ['color'] : []));
}

// A tuning slider's value (0 when absent).
export const fieldValue = (edit: Edit, field: string): number => (typeof edit[field] === 'number' ? (edit[field] as number) : 0);

// A tuning field set to a slider's value: a zero removes the field.
export function withField(edit: Edit, field: string, value: number): Edit {
  const next = without(edit, field);
  if (value !== 0) next[field] = value;
  return next;
}
