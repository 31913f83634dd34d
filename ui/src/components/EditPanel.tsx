// The editing panel at the left of the viewer's stage: the panel of the tool in use, or the three
// tabs (basic fixes, tuning, effects) above the edit history. It reads the edit and editor rooms
// and calls their operations.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { helpTip, i18n } from '../i18n/store';
import { cardActive, colourToHex, defaultColours, type Edit, effectCards, effectColour, fieldValue, hasFields } from '../logic/editor';
import { cropping, editFuture, editPast, workingEdit } from '../state/shown-edit';
import {
  applyTool,
  autoCorrect,
  brushSize,
  cancelTool,
  clearCropBox,
  clearRedEyes,
  commitField,
  cropAspect,
  drawnCropBox,
  effectPreviews,
  enterFocus,
  enterTool,
  focusPlacing,
  hideEffectPreviews,
  markingRedEye,
  previewStatus,
  redoShown,
  removeFocus,
  resetAllEdits,
  retouching,
  setFocus,
  setFocusColour,
  setStraighten,
  showEffectPreviews,
  slideEffectColour,
  slideField,
  straightening,
  toggleEffect,
  undoLastRetouch,
  undoShown,
} from '../state/editor';
import { options } from '../state/page';
import { viewerEditTab } from '../state/viewer-hand-off';
import { itemInfo, shownIsVideo, shownRotation } from '../state/shown-item';
import { Icon } from './Icon';

const numberOf = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);
const textOf = (e: Event) => (e.currentTarget as HTMLInputElement).value;

// The native change event (the release of a slider, the choice of a colour), listened on the
// element itself: with preact/compat in the bundle an onChange prop of an input means input.
function useRelease(handler: ((input: HTMLInputElement) => void) | undefined) {
  const ref = useRef<HTMLInputElement>(null);
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const listener = () => current.current?.(el);
    el.addEventListener('change', listener);
    return () => el.removeEventListener('change', listener);
  }, []);
  return ref;
}

function ApplyCancel({ children }: { children?: ComponentChildren }) {
  const t = i18n.t.value;
  const tips = options.value.ui.help_tags;
  return (
    <div class="tool-actions">
      <button type="button" class="primary" data-tip={helpTip('Enter', tips)} onClick={applyTool}>
        {t('viewer.apply')}
      </button>
      <button type="button" data-tip={helpTip('Esc', tips)} onClick={cancelTool}>
        {t('viewer.cancel')}
      </button>
      {children}
    </div>
  );
}

interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  oninput: (v: number) => void;
  onchange?: (v: number) => void;
  onreset?: () => void;
}

function Slider({ label, value, min, max, step, oninput, onchange, onreset }: SliderProps) {
  const ref = useRelease(onchange && ((el) => onchange(Number(el.value))));
  return (
    <label class="slider">
      <span>{label}</span>
      <input
        ref={ref}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onInput={(e) => oninput(numberOf(e))}
        onDblClick={onreset}
      />
    </label>
  );
}

interface ColourProps {
  label: string;
  value: string;
  oninput: (hex: string) => void;
  onrelease?: (hex: string) => void;
}

function ColourInput({ label, value, oninput, onrelease }: ColourProps) {
  const ref = useRelease(onrelease && ((el) => onrelease(el.value)));
  return (
    <label class="colour">
      <span>{label}</span>
      <input ref={ref} type="color" value={value} onInput={(e) => oninput(textOf(e))} />
    </label>
  );
}

const aspects: Array<[string, string]> = [
  ['free', 'viewer.free'],
  ['orig', 'viewer.originalRatio'],
  ['1', '1:1'],
  ['1.3333333333333333', '4:3'],
  ['1.5', '3:2'],
  ['1.7777777777777777', '16:9'],
];

function CropPanel() {
  const t = i18n.t.value;
  const aspect = cropAspect.value;
  return (
    <div class="tool-panel">
      <p class="hint">{t('viewer.cropHint')}</p>
      <select
        aria-label={t('viewer.crop')}
        value={String(aspect)}
        onChange={(e) => {
          const v = textOf(e);
          cropAspect.value = v === 'free' || v === 'orig' ? v : Number(v);
        }}
      >
        {aspects.map(([value, key]) => (
          <option key={value} value={value}>
            {key.startsWith('viewer.') ? t(key) : key}
          </option>
        ))}
      </select>
      <ApplyCancel />
      <button type="button" disabled={drawnCropBox.value === null} onClick={clearCropBox}>
        {t('viewer.clearCrop')}
      </button>
    </div>
  );
}

function RetouchPanel({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const count = edit.retouch?.length ?? 0;
  return (
    <div class="tool-panel">
      <p class="hint">{t('viewer.retouchHint')}</p>
      <Slider label={t('viewer.brushSize')} value={brushSize.value} min={0.005} max={0.08} step={0.001} oninput={(v) => (brushSize.value = v)} />
      <p class="count">{t('viewer.places', { count: n(count) })}</p>
      <ApplyCancel />
      <button type="button" disabled={count === 0} onClick={undoLastRetouch}>
        {t('viewer.undoRetouch')}
      </button>
    </div>
  );
}

function RedEyePanel({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const count = edit.redeye?.length ?? 0;
  return (
    <div class="tool-panel">
      <p class="hint">{t('viewer.redEyeHint')}</p>
      <p class="count">{t('viewer.places', { count: n(count) })}</p>
      <ApplyCancel />
      <button type="button" disabled={count === 0} onClick={clearRedEyes}>
        {t('viewer.clearAll')}
      </button>
    </div>
  );
}

function FocusPanel({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  const focus = edit.focus!;
  const grad = focus.kind === 'grad';
  return (
    <div class="tool-panel">
      <p class="hint">{t(grad ? 'viewer.focusGradientHint' : 'viewer.focusCenterHint')}</p>
      <Slider label={t(grad ? 'viewer.blurWidth' : 'viewer.size')} value={focus.size} min={0.02} max={1} step={0.01} oninput={(v) => setFocus('size', v)} />
      {grad ? (
        <ColourInput label={t('viewer.color')} value={colourToHex(focus.color ?? defaultColours.grad)} oninput={setFocusColour} />
      ) : null}
      {focus.kind !== 'bw' ? (
        <Slider label={t(grad ? 'viewer.density' : 'viewer.focusBlur')} value={focus.amount} min={0} max={1} step={0.01} oninput={(v) => setFocus('amount', v)} />
      ) : null}
      <ApplyCancel>
        <button type="button" onClick={removeFocus}>
          {t('viewer.remove')}
        </button>
      </ApplyCancel>
    </div>
  );
}

function StraightenPanel({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  const degrees = fieldValue(edit, 'straighten');
  return (
    <div class="tool-panel">
      <p class="hint">{t('viewer.straightenHint')}</p>
      <Slider label={t('viewer.angle', { degrees: degrees.toFixed(1) })} value={degrees} min={-15} max={15} step={0.1} oninput={setStraighten} onreset={() => setStraighten(0)} />
      <ApplyCancel />
    </div>
  );
}

const basicButtons: Array<{ key: string; icon: string; run: () => void; on?: (e: Edit) => boolean; title?: string }> = [
  { key: 'viewer.crop', icon: 'crop', run: () => enterTool('crop') },
  { key: 'viewer.straighten', icon: 'straighten', run: () => enterTool('straighten') },
  { key: 'viewer.redEye', icon: 'red-eye', run: () => enterTool('redeye'), on: (e) => (e.redeye?.length ?? 0) > 0 },
  { key: 'viewer.retouch', icon: 'retouch', run: () => enterTool('retouch'), on: (e) => (e.retouch?.length ?? 0) > 0 },
  { key: 'viewer.auto', icon: 'auto', run: () => autoCorrect(true, true), title: 'viewer.autoContrastColor' },
  { key: 'viewer.brightness', icon: 'brightness', run: () => autoCorrect(true, false) },
  { key: 'viewer.color', icon: 'color', run: () => autoCorrect(false, true) },
];

function BasicTab({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  const tips = options.value.ui.help_tags;
  return (
    <div class="basic-grid" role="group" aria-label={t('viewer.basic')}>
      {basicButtons.map((b) => (
        <button type="button" key={b.key} class={b.on?.(edit) ? 'on' : undefined} data-tip={b.title ? helpTip(t(b.title), tips) : undefined} onClick={b.run}>
          <Icon name={b.icon} size={22} />
          <span>{t(b.key)}</span>
        </button>
      ))}
    </div>
  );
}

const tuningSliders: Array<[string, string, number]> = [
  ['fill', 'viewer.slider.fill', 0],
  ['highlights', 'viewer.slider.highlights', 0],
  ['shadows', 'viewer.slider.shadows', 0],
  ['temp', 'viewer.slider.temp', -1],
  ['saturation', 'viewer.slider.saturation', -1],
  ['sharpen', 'viewer.slider.sharpen', 0],
  ['glow', 'viewer.slider.glow', 0],
];

function TuningTab({ edit }: { edit: Edit }) {
  const t = i18n.t.value;
  return (
    <div class="tuning">
      {tuningSliders.map(([field, key, min]) => (
        <Slider
          key={field}
          label={t(key)}
          value={fieldValue(edit, field)}
          min={min}
          max={1}
          step={0.01}
          oninput={(v) => slideField(field, v)}
          onchange={(v) => commitField(field, v)}
          onreset={() => commitField(field, 0)}
        />
      ))}
    </div>
  );
}

const cardNames: Record<string, string> = {
  'tone:bw': 'viewer.effect.bw',
  'tone:sepia': 'viewer.effect.sepia',
  'tone:warm': 'viewer.effect.warm',
  'tone:tint': 'viewer.effect.tint',
  'tone:filtered_bw': 'viewer.effect.filteredBw',
  'focus:soft': 'viewer.focus.soft',
  'focus:bw': 'viewer.focus.bw',
  'focus:grad': 'viewer.focus.grad',
};

function EffectsTab({ id, edit }: { id: number; edit: Edit }) {
  const t = i18n.t.value;
  const tips = options.value.ui.help_tags;

  const isVideo = shownIsVideo.value;
  const infoReady = itemInfo.value !== null;
  const rotation = shownRotation.value;
  const previews = effectPreviews.value;
  useEffect(() => showEffectPreviews(id, isVideo, infoReady, edit), [id, isVideo, infoReady, edit]);
  useEffect(() => hideEffectPreviews, []);
  const status = previewStatus.value;
  const colour = effectColour(edit);
  return (
    <div class="effects">
      <div class="effect-grid" role="group" aria-label={t('viewer.effectPreviews')}>
        {effectCards.map((card, i) => {
          const name = t(cardNames[`${card.kind}:${card.key}`]);
          const active = cardActive(edit, card);
          const title = card.kind === 'focus' ? t('viewer.effectChooseFocus') : active ? t('viewer.effectActive') : t('viewer.applyEffect', { effect: name });
          const address = previews.get(i);
          return (
            <button
              type="button"
              key={`${card.kind}:${card.key}`}
              class={active ? 'effect-card active' : 'effect-card'}
              aria-pressed={active}
              data-tip={helpTip(title, tips)}
              onClick={() => (card.kind === 'tone' ? toggleEffect(card.key) : enterFocus(card.key))}
            >
              {address ? (
                <img class="effect-image" src={address} alt="" style={rotation ? { transform: `rotate(${rotation}deg)` } : undefined} />
              ) : (
                <span class="effect-image effect-image-empty" />
              )}
              <span class="effect-name keep-words">{name}</span>
            </button>
          );
        })}
      </div>
      {status ? (
        <p class="preview-status" role="status">
          {t(status)}
        </p>
      ) : null}
      {colour ? (
        <ColourInput
          label={t(edit.effect === 'tint' ? 'viewer.tintColor' : 'viewer.filterColor')}
          value={colourToHex(colour)}
          oninput={(hex) => slideEffectColour(hex, false)}
          onrelease={(hex) => slideEffectColour(hex, true)}
        />
      ) : null}
    </div>
  );
}

const tabs = [
  ['basic', 'viewer.basic'],
  ['tuning', 'viewer.tuning'],
  ['effects', 'viewer.effects'],
] as const;

function Tabs({ id, edit }: { id: number; edit: Edit }) {
  const t = i18n.t.value;
  const tips = options.value.ui.help_tags;
  const tab = viewerEditTab.value;
  return (
    <>
      <div class="edit-tabs" role="tablist" aria-label={t('viewer.editTypes')}>
        {tabs.map(([key, label]) => (
          <button type="button" key={key} role="tab" aria-selected={tab === key} class={tab === key ? 'keep-words active' : 'keep-words'} onClick={() => (viewerEditTab.value = key)}>
            {t(label)}
          </button>
        ))}
      </div>
      <div class="tab-body" role="tabpanel">
        {tab === 'basic' ? <BasicTab edit={edit} /> : tab === 'tuning' ? <TuningTab edit={edit} /> : <EffectsTab id={id} edit={edit} />}
      </div>
      <div class="edit-history" role="group" aria-label={t('viewer.history')}>
        <button type="button" data-tip={helpTip('Ctrl+Z', tips)} disabled={editPast.value.length === 0} onClick={undoShown}>
          {t('viewer.undo')}
        </button>
        <button type="button" data-tip={helpTip('Ctrl+Y', tips)} disabled={editFuture.value.length === 0} onClick={redoShown}>
          {t('viewer.redo')}
        </button>
        <button type="button" disabled={!hasFields(edit)} onClick={resetAllEdits}>
          {t('viewer.resetAll')}
        </button>
      </div>
    </>
  );
}

export function EditPanel({ id }: { id: number }) {
  const edit = workingEdit.value;
  let content: ComponentChildren;
  if (cropping.value) content = <CropPanel />;
  else if (retouching.value) content = <RetouchPanel edit={edit} />;
  else if (markingRedEye.value) content = <RedEyePanel edit={edit} />;
  else if (focusPlacing.value && edit.focus) content = <FocusPanel edit={edit} />;
  else if (straightening.value) content = <StraightenPanel edit={edit} />;
  else content = <Tabs id={id} edit={edit} />;
  return (
    <aside class="tools" aria-label={i18n.t.value('viewer.editTypes')}>
      {content}
    </aside>
  );
}
