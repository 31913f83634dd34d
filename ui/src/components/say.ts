// Renders a caption in the current language; counts in its parameters get the language's digit
// grouping. Reading the signals here makes the calling component follow a language change.

import { i18n } from '../i18n/store';
import type { Text } from '../state/page';

export function useSay(): (text: Text) => string {
  const t = i18n.t.value;
  const n = i18n.n.value;
  return (text) => {
    if (typeof text === 'string') return text;
    if (!text.params) return t(text.key);
    const params: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(text.params)) params[k] = typeof v === 'number' ? n(v) : v;
    return t(text.key, params);
  };
}
