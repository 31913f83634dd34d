// Placeholder filling for the interface texts. One left-to-right pass: a replacement is never
// scanned again, so a value that itself looks like "{name}" is shown as it is.

export type Params = Readonly<Record<string, unknown>> | null | undefined;

const placeholder = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;

export function interpolate(text: string, params?: Params): string {
  if (params === undefined || params === null) return text;
  return text.replace(placeholder, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

// One lookup: a key missing from the language shows the key itself, never the other language's
// text, so a missing translation is visible.
export function lookup(
  dictionaries: Readonly<Record<string, Readonly<Record<string, string>>>>,
  locale: string,
  key: string,
  params?: Params,
): string {
  const dict = Object.prototype.hasOwnProperty.call(dictionaries, locale) ? dictionaries[locale] : undefined;
  if (!dict || !Object.prototype.hasOwnProperty.call(dict, key)) return key;
  return interpolate(dict[key], params);
}

// The formatting locale of an interface language, for numbers and dates.
export const localeTag = (lang: string) => (lang === 'en' ? 'en-US' : 'ja-JP');

// Counts go into placeholders with the digit grouping of the interface language.
export function formatCount(value: number, locale: string): string {
  return new Intl.NumberFormat(localeTag(locale)).format(value);
}

// Folder and file lists inside a message.
export function joinList(items: readonly string[], locale: string): string {
  return items.join(locale === 'en' ? ', ' : '、');
}
