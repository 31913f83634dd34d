// Placeholder filling for the interface texts. One left-to-right pass: a replacement is never
// scanned again, so a value that itself looks like "{name}" is shown as it is.
//
// A text may also choose its words by a count, in the plural form of message formats:
//   "{count} {count, plural, one {photo} other {photos}}"
// takes the branch of the count's plural category in the language (Intl.PluralRules: "one" or
// "other" in English; Japanese has only "other"), "=N" before it for exactly N, "other" when the
// count is missing or no branch matches. "#" in a branch stands for the count as given. Counts
// arrive formatted for the language ("1,234"), so the grouping is read past.

export type Params = Readonly<Record<string, unknown>> | null | undefined;

const placeholder = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;

const has = (params: Params, name: string): params is Readonly<Record<string, unknown>> =>
  params !== undefined && params !== null && Object.prototype.hasOwnProperty.call(params, name);

// One pass over `text`; with `hash`, each "#" becomes it too.
function fill(text: string, params: Params, hash?: string): string {
  if (hash === undefined && (params === undefined || params === null)) return text;
  const pattern = hash === undefined ? placeholder : /#|\{([A-Za-z][A-Za-z0-9_]*)\}/g;
  return text.replace(pattern, (whole, name: string | undefined) => {
    if (name === undefined) return hash as string;
    return has(params, name) ? String(params[name]) : whole;
  });
}

const pluralStart = /\{([A-Za-z][A-Za-z0-9_]*),\s*plural,/y;
const branchStart = /\s*(=\d+|zero|one|two|few|many|other)\s*\{/y;

interface PluralPart {
  name: string;
  branches: Map<string, string>;
  end: number; // index just past the closing brace
}

// Reads "{name, plural, sel {text} …}" starting at `at`; branch texts may hold "{placeholder}"s
// but no further choice. Nothing when the text there is not such a choice.
function readPlural(text: string, at: number): PluralPart | undefined {
  pluralStart.lastIndex = at;
  const head = pluralStart.exec(text);
  if (!head) return undefined;
  const branches = new Map<string, string>();
  let pos = pluralStart.lastIndex;
  for (;;) {
    branchStart.lastIndex = pos;
    const sel = branchStart.exec(text);
    if (!sel) break;
    let depth = 1;
    let i = branchStart.lastIndex;
    for (; i < text.length && depth > 0; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}') depth--;
    }
    if (depth !== 0) return undefined;
    branches.set(sel[1], text.slice(branchStart.lastIndex, i - 1));
    pos = i;
  }
  while (pos < text.length && /\s/.test(text[pos])) pos++;
  if (text[pos] !== '}' || !branches.has('other')) return undefined;
  return { name: head[1], branches, end: pos + 1 };
}

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(value: number, locale: string): string {
  const tag = localeTag(locale);
  let rules = pluralRules.get(tag);
  if (!rules) {
    rules = new Intl.PluralRules(tag);
    pluralRules.set(tag, rules);
  }
  return rules.select(value);
}

// The number a count parameter stands for: a number as it is, a formatted count without its
// grouping; anything else is no number.
function countOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && /^-?[\d,.\s\u00a0\u202f]+$/.test(value)) return Number(value.replace(/[,\s\u00a0\u202f]/g, ''));
  return Number.NaN;
}

export function interpolate(text: string, params?: Params, locale = 'en'): string {
  if (!/,\s*plural,/.test(text)) return fill(text, params);
  let out = '';
  let from = 0;
  for (let at = text.indexOf('{'); at !== -1; at = text.indexOf('{', at + 1)) {
    const part = readPlural(text, at);
    if (!part) continue;
    const given = has(params, part.name);
    const count = given ? countOf(params[part.name]) : Number.NaN;
    let branch = part.branches.get('other') as string;
    if (Number.isFinite(count)) {
      branch = part.branches.get(`=${count}`) ?? part.branches.get(pluralCategory(count, locale)) ?? branch;
    }
    const shown = given ? String(params[part.name]) : `{${part.name}}`;
    out += fill(text.slice(from, at), params) + fill(branch, params, shown);
    from = part.end;
    at = part.end - 1;
  }
  return out + fill(text.slice(from), params);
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
  return interpolate(dict[key], params, locale);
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
