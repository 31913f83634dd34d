// The actions on the selection: its preview and count, rotation, star, rating, a tag and export.
// The library page and the viewer both embed it; it holds no state beyond the tag text. A
// preview whose thumbnail failed to load shows the photo icon until the thumbnail is asked for again.

import { useState } from 'preact/hooks';
import { helpTip, i18n } from '../i18n/store';
import { failedThumbIds } from '../state/library';
import { Icon } from './Icon';
import { RatingControl } from './RatingControl';
import { ThumbImage } from './ThumbImage';

interface Props {
  count: number;
  preview: readonly number[];
  // The display rotation in degrees of the first preview item, by which its thumbnail turns.
  previewRotation?: number;
  thumbUrl: (id: number) => string;
  message?: string;
  exportBusy?: boolean;
  helpTags?: boolean;
  rating?: number;
  mixed?: boolean;
  onclear: () => void;
  onrotate: (degrees: number) => void;
  onstar: () => void;
  onrating: (rating: number) => void;
  onaddtag: (tag: string) => void;
  onexport: () => void;
}

export function SelectionTray(props: Props) {
  const { count, preview, previewRotation = 0, thumbUrl, message = '', exportBusy = false, helpTags = true, rating = 0, mixed = false } = props;
  const t = i18n.t.value;
  const n = i18n.n.value;
  const [tag, setTag] = useState('');
  const none = count === 0;
  const trimmed = tag.trim();
  const first = preview.length > 0 ? preview[0] : null;
  const src = first !== null && !failedThumbIds.value.has(first) ? thumbUrl(first) : null;
  const submit = (e: Event) => {
    e.preventDefault();
    if (trimmed === '' || none) return;
    props.onaddtag(trimmed);
    setTag('');
  };
  return (
    <section class="selection-tray" aria-label={t('selection.trayLabel')}>
      <div class="tray-summary">
        <div class="tray-preview">
          {first !== null && src !== null ? (
            <ThumbImage key={src} item={first} src={src} alt="" style={previewRotation !== 0 ? { transform: `rotate(${previewRotation}deg)` } : undefined} />
          ) : (
            <Icon name="photo" />
          )}
          {count > 1 ? <span class="tray-badge">+{n(count - 1)}</span> : null}
        </div>
        <span class="tray-count">{none ? t('selection.empty') : t('selection.count', { count: n(count) })}</span>
        {!none ? (
          <button type="button" class="link" onClick={props.onclear}>
            {t('selection.clear')}
          </button>
        ) : null}
      </div>
      <div class="tray-actions">
        <button type="button" aria-label={t('selection.rotateLeft')} data-tip={helpTip(t('selection.rotateLeftTitle'), helpTags)} disabled={none} onClick={() => props.onrotate(-90)}>
          <Icon name="rotate-left" />
        </button>
        <button type="button" aria-label={t('selection.rotateRight')} data-tip={helpTip(t('selection.rotateRightTitle'), helpTags)} disabled={none} onClick={() => props.onrotate(90)}>
          <Icon name="rotate-right" />
        </button>
        <button type="button" aria-label={t('selection.starTitle')} data-tip={helpTip(t('selection.starTitle'), helpTags)} disabled={none} onClick={props.onstar}>
          <Icon name="star" />
        </button>
        <div class="tray-rating" data-tip={t('selection.rating')}>
          <RatingControl value={rating} mixed={mixed} disabled={none} label={t('selection.rating')} onChange={props.onrating} />
        </div>
        <form class="tray-tag" onSubmit={submit}>
          <input
            type="text"
            value={tag}
            placeholder={t('selection.addTag')}
            aria-label={t('selection.addTagAria')}
            disabled={none}
            onInput={(e) => setTag((e.target as HTMLInputElement).value)}
          />
          <button type="submit" disabled={none || trimmed === ''}>
            <Icon name="tag" />
            {t('selection.addTag')}
          </button>
        </form>
        <button type="button" class="export-button" data-tip={helpTip(t('selection.exportTitle'), helpTags)} disabled={none || exportBusy} onClick={props.onexport}>
          <Icon name="export" />
          {exportBusy ? t('selection.exporting') : t('selection.export')}
        </button>
      </div>
      {message ? <div class="tray-message">{message}</div> : null}
    </section>
  );
}
