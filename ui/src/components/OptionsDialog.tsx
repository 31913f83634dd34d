// The Options dialog: five tabs over a private copy of the options, OK sending the whole record,
// and the immediate clear-and-rebuild of the thumbnail cache.

import type { JSX } from 'preact';
import { useRef } from 'preact/hooks';
import type { AppOptions } from '../logic/options';
import { helpTip, i18n } from '../i18n/store';
import { fieldNumber, type formatGroups, type OptionTab, optionTabs, setFormat, setFormatGroup, setPrintSize, tabAfterKey } from '../logic/options-copy';
import { pictureTypes, videoTypes } from '../logic/setup';
import { optionsOpen } from '../state/dialogs';
import {
  cacheClearing,
  cacheMessage,
  clearThumbnailCache,
  closeOptions,
  confirmOptions,
  editOptions,
  optionsCopy,
  optionsError,
  optionsSaving,
  optionsTab,
  selectOptionsTab,
} from '../state/options-dialog';
import { settingsWarning } from '../state/page';
import { Modal } from './Modal';
import { useSay } from './say';

type T = (key: string, params?: Record<string, unknown>) => string;

const tabLabels: Record<OptionTab, string> = {
  general: 'options.general',
  formats: 'options.formats',
  slideshow: 'options.slideshow',
  print: 'options.print',
  people: 'options.people',
};

function Check({ label, checked, onChange, disabled = false, tip }: { label: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean; tip?: string }) {
  return (
    <label class="option-check" data-tip={tip}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="keep-words">{label}</span>
    </label>
  );
}

const edit = editOptions;

function General({ t, o }: { t: T; o: AppOptions }) {
  const say = useSay();
  const clearing = cacheClearing.value;
  const busy = clearing || optionsSaving.value;
  const ui = (change: Partial<AppOptions['ui']>) => edit((c) => ({ ...c, ui: { ...c.ui, ...change } }));
  return (
    <>
      <h3>{t('options.ui')}</h3>
      <Check label={t('options.effects')} checked={o.ui.effects} onChange={(on) => ui({ effects: on })} />
      <Check label={t('options.helpTags')} checked={o.ui.help_tags} onChange={(on) => ui({ help_tags: on })} />
      <Check label={t('options.singleClickExit')} checked={o.ui.single_click_exit} onChange={(on) => ui({ single_click_exit: on })} />
      <label class="option-row">
        <span class="keep-words">{t('options.skin')}</span>
        <select value={o.ui.skin} onChange={(e) => ui({ skin: e.currentTarget.value as AppOptions['ui']['skin'] })}>
          <option value="blue">{t('options.skinBlue')}</option>
          <option value="green">{t('options.skinGreen')}</option>
          <option value="dark">{t('options.skinDark')}</option>
        </select>
      </label>
      <p class="note">{t('options.skinHint')}</p>
      <h3>{t('options.file')}</h3>
      <Check label={t('options.detectDuplicates')} checked={o.detect_duplicates} onChange={(on) => edit((c) => ({ ...c, detect_duplicates: on }))} />
      <p class="note">{t('options.detectDuplicatesHint')}</p>
      <button type="button" disabled={busy} onClick={() => void clearThumbnailCache()}>
        {clearing ? t('options.preparing') : t('options.clearCache')}
      </button>
      <p class="note">{t('options.clearCacheHint')}</p>
      {cacheMessage.value ? (
        <p class="note" role="status">
          {say(cacheMessage.value)}
        </p>
      ) : null}
      <Check label={t('options.confirmDiskDelete')} checked={false} disabled onChange={() => {}} tip={t('options.originalDelete')} />
      <p class="note">{t('options.originalDelete')}</p>
      <Check label={t('options.confirmAlbumDelete')} checked={false} disabled onChange={() => {}} tip={t('options.albumUnsupported')} />
      <p class="note">{t('options.albumUnsupported')}</p>
      <label class="option-row">
        <span class="keep-words">{t('options.language')}</span>
        <select value={o.locale} aria-label={t('options.selectLanguage')} onChange={(e) => edit((c) => ({ ...c, locale: e.currentTarget.value }))}>
          <option value="ja">{t('options.japanese')}</option>
          <option value="en">{t('options.english')}</option>
        </select>
      </label>
      <div class="option-row">
        <span class="keep-words">{t('options.importLocation')}</span>
        <input type="text" disabled value={t('options.originalFolder')} aria-label={t('options.importLocation')} />
        <button type="button" disabled>
          {t('options.browse')}
        </button>
      </div>
      <p class="note">{t('options.noCopy')}</p>
    </>
  );
}

function Formats({ t, o }: { t: T; o: AppOptions }) {
  const types = (list: typeof pictureTypes, disabled: boolean) => (
    <div class="type-boxes">
      {list.map(([key, label]) => (
        <Check key={key} label={label} checked={o.formats[key]} disabled={disabled} onChange={(on) => edit((c) => setFormat(c, key, on))} />
      ))}
    </div>
  );
  const group = (key: keyof typeof formatGroups, label: string) => (
    <Check label={t(label)} checked={o.formats[key]} onChange={(on) => edit((c) => setFormatGroup(c, key, on))} />
  );
  return (
    <>
      <p class="note">{t('options.formatIntro')}</p>
      <p class="note">{t('options.hiddenFormatsHint')}</p>
      <Check label={t('options.importImages')} checked={o.scan_photos} onChange={(on) => edit((c) => ({ ...c, scan_photos: on }))} />
      <div class="group-switches">
        {group('tiff', 'options.selectTiff')}
        {group('heif', 'options.selectHeif')}
        {group('raw', 'options.selectRaw')}
      </div>
      {types(pictureTypes, !o.scan_photos)}
      <Check label={t('options.importVideos')} checked={o.formats.video} onChange={(on) => edit((c) => ({ ...c, formats: { ...c.formats, video: on } }))} />
      {types(videoTypes, !o.formats.video)}
    </>
  );
}

function NumberField({ value, min, max, step, label, onChange }: { value: number | null; min: number; max: number; step?: number; label: string; onChange: (v: number | null) => void }) {
  return (
    <input
      type="number"
      min={min}
      max={max}
      step={step}
      aria-label={label}
      value={value === null ? '' : String(value)}
      onInput={(e) => onChange(fieldNumber(e.currentTarget.value))}
    />
  );
}

function Slideshow({ t, o }: { t: T; o: AppOptions }) {
  const show = (change: Partial<AppOptions['slideshow']>) => edit((c) => ({ ...c, slideshow: { ...c.slideshow, ...change } }));
  return (
    <>
      <p class="note">{t('options.slideshowIntro')}</p>
      <div class="option-row">
        <span class="keep-words">{t('options.photoDuration')}</span>
        <NumberField value={o.slideshow.interval_seconds} min={1} max={3600} label={t('options.photoDuration')} onChange={(v) => show({ interval_seconds: v as number })} />
      </div>
      <Check label={t('options.loopSlideshow')} checked={o.slideshow.loop} onChange={(on) => show({ loop: on })} />
      <Check label={t('options.showFilename')} checked={o.slideshow.show_caption} onChange={(on) => show({ show_caption: on })} />
      <Check label={t('options.fadeTransition')} checked={o.slideshow.transition} onChange={(on) => show({ transition: on })} />
      <p class="note">{t('options.slideshowHint')}</p>
    </>
  );
}

function Print({ t, o }: { t: T; o: AppOptions }) {
  const print = (change: Partial<AppOptions['printing']>) => edit((c) => ({ ...c, printing: { ...c.printing, ...change } }));
  const radio = (name: string, label: string, checked: boolean, onPick: () => void) => (
    <label class="option-check">
      <input type="radio" name={name} checked={checked} onChange={onPick} />
      <span class="keep-words">{label}</span>
    </label>
  );
  return (
    <>
      <p class="note">{t('options.tabPrintIntro')}</p>
      <h3>{t('options.printableSizes')}</h3>
      {o.printing.sizes_cm.map(([w, h], i) => (
        <div class="option-row size-row" key={String(i)}>
          <span class="keep-words">{t('options.sizeLabel', { index: i + 1 })}</span>
          <NumberField value={w} min={1} max={100} step={0.1} label={t('options.widthLabel', { index: i + 1 })} onChange={(v) => edit((c) => setPrintSize(c, i, 0, v))} />
          ×
          <NumberField value={h} min={1} max={100} step={0.1} label={t('options.heightLabel', { index: i + 1 })} onChange={(v) => edit((c) => setPrintSize(c, i, 1, v))} />
          cm
        </div>
      ))}
      <Check label={t('options.highQualityPreview')} checked={o.printing.high_quality_preview} onChange={(on) => print({ high_quality_preview: on })} />
      <fieldset>
        <legend>{t('options.printerQuality')}</legend>
        {radio('full-resolution', t('options.compatibleQuality'), !o.printing.full_resolution, () => print({ full_resolution: false }))}
        {radio('full-resolution', t('options.highQuality'), o.printing.full_resolution, () => print({ full_resolution: true }))}
      </fieldset>
      <fieldset>
        <legend>{t('options.resamplerQuality')}</legend>
        {radio('lanczos', t('options.normalLanczos'), !o.printing.lanczos8, () => print({ lanczos8: false }))}
        {radio('lanczos', t('options.sharpLanczos'), o.printing.lanczos8, () => print({ lanczos8: true }))}
      </fieldset>
    </>
  );
}

function People({ t, o }: { t: T; o: AppOptions }) {
  const off = !o.face_detection_enabled;
  const slider = (label: string, value: number, disabled: boolean, set: (v: number) => void) => (
    <label class="option-row">
      <span class="keep-words">{label}</span>
      <input type="range" min={0} max={100} step={1} value={value} disabled={disabled} onInput={(e) => set(Number(e.currentTarget.value))} />
      <output>{value}</output>
    </label>
  );
  return (
    <>
      <p class="note">{t('options.peopleIntro')}</p>
      <Check label={t('options.faceDetection')} checked={o.face_detection_enabled} onChange={(on) => edit((c) => ({ ...c, face_detection_enabled: on }))} />
      <Check label={t('options.faceSuggestions')} checked={o.face_suggestions_enabled} disabled={off} onChange={(on) => edit((c) => ({ ...c, face_suggestions_enabled: on }))} />
      {slider(t('options.groupThreshold'), o.face_group_threshold, off, (v) => edit((c) => ({ ...c, face_group_threshold: v })))}
      {slider(t('options.suggestionThreshold'), o.face_suggestion_threshold, off || !o.face_suggestions_enabled, (v) => edit((c) => ({ ...c, face_suggestion_threshold: v })))}
      <p class="note">{t('options.thresholdHint')}</p>
      <p class="note">{t('options.thresholdUpdateHint')}</p>
      <p class="note">{t('options.privateHint')}</p>
      <p class="note">{t('options.faceNamesHint')}</p>
    </>
  );
}

const panels: Record<OptionTab, (p: { t: T; o: AppOptions }) => JSX.Element> = { general: General, formats: Formats, slideshow: Slideshow, print: Print, people: People };
const noEnterSave = new Set(['checkbox', 'radio', 'range']);

export function OptionsDialog() {
  const say = useSay();
  const tabsRef = useRef<HTMLDivElement>(null);
  if (!optionsOpen.value) return null;
  const t = i18n.t.value;
  const o = optionsCopy.value;
  const tab = optionsTab.value;
  const saving = optionsSaving.value;
  const busy = saving || cacheClearing.value;
  const Panel = panels[tab];
  const warning = say(settingsWarning.value);

  const onKeyDown = (e: KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (el.getAttribute('role') === 'tab') {
      const next = tabAfterKey(tab, e.key);
      if (next) {
        e.preventDefault();
        selectOptionsTab(next);
        setTimeout(() => tabsRef.current?.querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus(), 0);
        return;
      }
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      if (!busy) closeOptions();
      return;
    }
    if (e.key === 'Enter' && !e.isComposing && el.tagName !== 'BUTTON' && el.getAttribute('role') !== 'tab' && !noEnterSave.has((el as HTMLInputElement).type)) {
      e.preventDefault();
      void confirmOptions();
    }
  };

  return (
    <Modal class="options-dialog" labelledBy="options-title" onEscape={() => {}} onKeyDown={onKeyDown}>
      <header class="dialog-head">
        <h2 id="options-title">{t('options.title')}</h2>
        <button type="button" class="close" aria-label={t('options.close')} data-tip={helpTip(t('options.close'), o.ui.help_tags)} disabled={busy} onClick={closeOptions}>
          ×
        </button>
      </header>
      <div class="option-tabs" role="tablist" aria-label={t('options.categories')} ref={tabsRef}>
        {optionTabs.map((id) => (
          <button
            type="button"
            role="tab"
            data-tab={id}
            class={id === tab ? 'active' : ''}
            aria-selected={id === tab}
            tabIndex={id === tab ? 0 : -1}
            onClick={() => selectOptionsTab(id)}
          >
            {t(tabLabels[id])}
          </button>
        ))}
      </div>
      <div class="option-panel" role="tabpanel">
        <Panel t={t} o={o} />
      </div>
      {warning ? (
        <p class="note warning" role="status">
          {warning}
        </p>
      ) : null}
      {optionsError.value ? (
        <p class="alert" role="alert">
          {optionsError.value}
        </p>
      ) : null}
      <footer class="dialog-foot">
        {saving ? <span class="hint" aria-live="polite">{t('options.saving')}</span> : null}
        <button type="button" class="primary" disabled={busy} onClick={() => void confirmOptions()}>
          OK
        </button>
        <button type="button" disabled={busy} onClick={closeOptions}>
          {t('options.cancel')}
        </button>
      </footer>
    </Modal>
  );
}
