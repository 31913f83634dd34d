// Renders a text in the current language: a caption through the dictionaries, with its counts
// grouped and its lists joined for the language; a back-end text as it came. Reading the signals
// here makes the calling component follow a language change.

import { i18n } from '../i18n/store';
import { renderText, type Text } from '../logic/text';

export function useSay(): (text: Text) => string {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const locale = i18n.locale.value;
  return (text) => renderText(text, t, n, locale);
}
