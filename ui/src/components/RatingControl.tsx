// Five star buttons and a clear button for a rating of 0..5; the library's tray and the viewer
// share it. Arrow keys, Home and End set the rating at once and move focus with it.

import { useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';

interface Props {
  value: number;
  mixed?: boolean;
  disabled?: boolean;
  label?: string;
  onChange: (rating: number) => void;
}

export function ratingKeyTarget(key: string, k: number): number | null {
  if (key === 'ArrowRight' || key === 'ArrowUp') return k === 5 ? 1 : k + 1;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return k === 1 ? 5 : k - 1;
  if (key === 'Home') return 1;
  if (key === 'End') return 5;
  return null;
}

export function RatingControl({ value, mixed = false, disabled = false, label = '', onChange }: Props) {
  const t = i18n.t.value;
  const name = label || t('rating.defaultLabel');
  const v = Math.min(5, Math.max(0, Math.trunc(value || 0)));
  const box = useRef<HTMLFieldSetElement>(null);
  const onKey = (e: KeyboardEvent, k: number) => {
    const next = ratingKeyTarget(e.key, k);
    if (next === null) return;
    e.stopPropagation();
    e.preventDefault();
    onChange(next);
    box.current?.querySelector<HTMLButtonElement>(`button[data-star="${next}"]`)?.focus();
  };
  return (
    <fieldset class="rating" ref={box}>
      <legend class="visually-hidden">{name}</legend>
      {[1, 2, 3, 4, 5].map((k) => (
        <button
          type="button"
          key={k}
          data-star={k}
          class={!mixed && k <= v ? 'star filled' : 'star'}
          aria-pressed={!mixed && k === v}
          aria-label={t('rating.set', { label: name, rating: k })}
          data-tip={t('rating.stars', { rating: k })}
          disabled={disabled}
          onClick={() => onChange(k)}
          onKeyDown={(e) => onKey(e, k)}
        >
          {!mixed && k <= v ? '★' : '☆'}
        </button>
      ))}
      {mixed ? <span class="rating-mixed">{t('rating.mixed')}</span> : null}
      <button
        type="button"
        class="rating-clear"
        aria-label={t('rating.clearLabel', { label: name })}
        data-tip={t('rating.clearTitle')}
        disabled={disabled || (v === 0 && !mixed)}
        onClick={() => onChange(0)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
        }}
      >
        {t('rating.clear')}
      </button>
    </fieldset>
  );
}
