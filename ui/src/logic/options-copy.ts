// The Options dialog's working copy: a deep copy of the page's options taken at opening, edited
// field by field, and sent whole on OK; the fields the dialog does not show pass through as they
// were. The three group switches set their group key and every member; a member changes only
// itself.

import type { AppOptions } from './options';
import { type FormatKey, formatGroups } from './media-formats';

// Each group switch with its members, from the table of media formats.
export { formatGroups };

export const copyOptions = (o: AppOptions): AppOptions => structuredClone(o);

export function setFormatGroup(o: AppOptions, group: keyof typeof formatGroups, on: boolean): AppOptions {
  const formats = { ...o.formats, [group]: on };
  for (const k of formatGroups[group]) formats[k] = on;
  return { ...o, formats };
}

export const setFormat = (o: AppOptions, key: FormatKey, on: boolean): AppOptions => ({
  ...o,
  formats: { ...o.formats, [key]: on },
});

// One print size edge; an emptied field is null, which the options command refuses.
export function setPrintSize(o: AppOptions, index: number, edge: 0 | 1, value: number | null): AppOptions {
  const sizes_cm = o.printing.sizes_cm.map((pair) => [...pair]);
  sizes_cm[index][edge] = value as number;
  return { ...o, printing: { ...o.printing, sizes_cm } };
}

// A number field's value: a number, or null when emptied.
export function fieldNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export const optionTabs = ['general', 'formats', 'slideshow', 'print', 'people'] as const;
export type OptionTab = (typeof optionTabs)[number];

// The tab an arrow, Home or End key on a tab button moves to, or null for other keys.
export function tabAfterKey(current: OptionTab, key: string): OptionTab | null {
  const i = optionTabs.indexOf(current);
  const n = optionTabs.length;
  if (key === 'ArrowRight') return optionTabs[(i + 1) % n];
  if (key === 'ArrowLeft') return optionTabs[(i + n - 1) % n];
  if (key === 'Home') return optionTabs[0];
  if (key === 'End') return optionTabs[n - 1];
  return null;
}

// The fields the dialog does not show that other parts of the page save while it is open (the
// setup's bookkeeping, the fast-index preference): OK sends them as they are now, not as they
// were when the dialog opened, so that a finished import is not undone by a stale copy.
const liveFields = ['setup_started', 'setup_completed', 'setup_pending_roots', 'auto_tag_pending_roots', 'fast_index_preferred'] as const;

export function okRecord(copy: AppOptions, current: AppOptions): AppOptions {
  const record = copyOptions(copy);
  for (const key of liveFields) (record as unknown as Record<string, unknown>)[key] = structuredClone(current[key]);
  return record;
}
