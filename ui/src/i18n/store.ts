// The translation store: the current language as a signal, and `t`, a computed lookup that
// every screen reads so that all texts follow a language change at once.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { formatCount, lookup, type Params } from '../logic/interpolate';
import { en } from './en';
import { ja } from './ja';

export type Translate = (key: string, params?: Params) => string;

export interface I18n {
  locale: ReadonlySignal<string>;
  setLocale(locale: string): void;
  translate: Translate;
  t: ReadonlySignal<Translate>;
  // Counts formatted for the current language, for placeholders.
  n: ReadonlySignal<(value: number) => string>;
}

export function createI18n(
  dictionaries: Readonly<Record<string, Readonly<Record<string, string>>>>,
  initial = 'ja',
): I18n {
  const locale = signal(initial);
  const translate: Translate = (key, params) => lookup(dictionaries, locale.peek(), key, params);
  return {
    locale,
    setLocale(next) {
      locale.value = next;
      if (typeof document !== 'undefined') document.documentElement.lang = next;
    },
    translate,
    t: computed(() => {
      const lang = locale.value;
      return (key: string, params?: Params) => lookup(dictionaries, lang, key, params);
    }),
    n: computed(() => {
      const lang = locale.value;
      return (value: number) => formatCount(value, lang);
    }),
  };
}

export const i18n = createI18n({ ja, en });

// The tooltip of a control with explanatory help, present only while help tips are on.
export function helpTip(text: string, on: boolean): string | undefined {
  return on ? text : undefined;
}
