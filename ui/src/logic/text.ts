// The texts of the status line, the warning box and the notices, held as what they say rather
// than as rendered words. A caption is a message key with its values; it is rendered in the
// current language each time it is shown, so a change of language re-renders it. A plain string
// is a text the back end translated: it is shown as it came and cannot follow a change of
// language, so the rooms that hold one let it go when the language changes.

import { joinList, type Params } from './interpolate';

// A value that is a list of names (folders, files), joined with the list separator of the
// language it is shown in.
export interface ListValue {
  list: readonly string[];
}

export interface Caption {
  key: string;
  // Numbers get the digit grouping of the language shown; lists its list separator.
  params?: Record<string, unknown>;
}

// Captions shown one after another; `joined` puts the language's part separator between them. A
// string among them (an error's text) is shown as it came.
export interface CaptionParts {
  parts: readonly (Caption | string)[];
  joined: boolean;
}

export type Text = Caption | CaptionParts | string;

export const listValue = (list: readonly string[]): ListValue => ({ list });

const isList = (v: unknown): v is ListValue => typeof v === 'object' && v !== null && Array.isArray((v as ListValue).list);

// Whether `text` came translated from the back end (and is not empty).
export const isBackendText = (text: Text | null | undefined): text is string => typeof text === 'string' && text !== '';

const joinParts = (parts: readonly string[], locale: string) => parts.join(locale === 'ja' ? '／' : ' / ');

export function renderText(
  text: Text,
  t: (key: string, params?: Params) => string,
  n: (value: number) => string,
  locale: string,
): string {
  if (typeof text === 'string') return text;
  if ('parts' in text) {
    const shown = text.parts.map((part) => renderText(part, t, n, locale));
    return text.joined ? joinParts(shown, locale) : shown.join('');
  }
  if (!text.params) return t(text.key);
  const params: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(text.params)) {
    params[k] = typeof v === 'number' ? n(v) : isList(v) ? joinList(v.list, locale) : v;
  }
  return t(text.key, params);
}
