// The setup wizard: the interface language, the media kinds and file types, three options and
// the folders with their policies (chosen in the Folder Manager's draft mode), finished either
// by importing the chosen folders now or by only recording the choices.

import { useEffect } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { picturesAvailable, pictureTypes, setupPathKey, setupTargets, somethingToImport, videoTypes, wizardButtons } from '../logic/setup';
import { draftFolderManagerOpen, wizardOpen } from '../state/dialogs';
import {
  chooseWizardFolders,
  editWizard,
  finishWizard,
  laterSetup,
  setWizardFastIndex,
  setWizardLocale,
  startWizard,
  toggleWizardFormats,
  wizardCopy,
  wizardError,
  wizardFastChecking,
  wizardFastCount,
  wizardFolders,
  wizardFormatsShown,
  wizardSaving,
} from '../state/setup';
import { FolderManager } from './FolderManager';
import { Modal } from './Modal';

type Copy = typeof wizardCopy.value;
type FormatKey = keyof Copy['formats'];

function TypeBoxes({ legend, types, disabled }: { legend: string; types: ReadonlyArray<[FormatKey, string]>; disabled: boolean }) {
  const copy = wizardCopy.value;
  return (
    <fieldset class="type-boxes" disabled={disabled}>
      <legend>{legend}</legend>
      {types.map(([key, label]) => (
        <label key={key}>
          <input
            type="checkbox"
            checked={copy.formats[key]}
            onChange={(e) => editWizard((o) => ({ ...o, formats: { ...o.formats, [key]: e.currentTarget.checked } }))}
          />
          {label}
        </label>
      ))}
    </fieldset>
  );
}

function fastIndexNote(t: (k: string, p?: Record<string, unknown>) => string, n: (v: number) => string): string {
  const targets = setupTargets(wizardFolders.value);
  if (targets.length === 0) return t('setup.fastIndexChooseRoot');
  if (wizardFastChecking.value) return t('setup.fastIndexChecking');
  const count = wizardFastCount.value;
  // With the option off the check does not run: the note says what it would check.
  if (count === null) return t('setup.fastIndexChooseRoot');
  return count > 0 ? t('setup.fastIndexAvailable', { count: n(count) }) : t('setup.fastIndexUnavailable');
}

function Wizard() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const copy = wizardCopy.value;
  const folders = wizardFolders.value;
  const saving = wizardSaving.value;
  const targets = setupTargets(folders);
  const buttons = wizardButtons(copy, folders, saving);
  const pictures = picturesAvailable(copy);
  const check = (label: string, note: string, checked: boolean, onChange: (on: boolean) => void, disabled = false) => (
    <label class="setup-option">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span>
        <b>{label}</b>
        <small>{note}</small>
      </span>
    </label>
  );
  useEffect(() => startWizard(), []);
  return (
    <Modal class="wizard" labelledBy="wizard-title" onEscape={laterSetup}>
      <header class="wizard-head">
        <div class="mosaic" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
          <i />
        </div>
        <div>
          <p class="kicker">{t('setup.kicker')}</p>
          <h2 id="wizard-title">{t('setup.title')}</h2>
          <p class="lead">{t('setup.lead')}</p>
        </div>
        <button type="button" class="close" aria-label={t('setup.later')} disabled={saving} onClick={laterSetup}>
          ×
        </button>
      </header>
      <div class="wizard-body">
        <section class="setup-section">
          <label class="setup-row">
            <span>{t('options.selectLanguage')}</span>
            <select value={copy.locale} aria-label={t('options.selectLanguage')} onChange={(e) => setWizardLocale(e.currentTarget.value)}>
              <option value="ja">{t('options.japanese')}</option>
              <option value="en">{t('options.english')}</option>
            </select>
          </label>
        </section>
        <section class="setup-section">
          <h3>
            {t('setup.displayItems')} <small>{t('setup.changeLater')}</small>
          </h3>
          <div class="kinds">
            {check(t('setup.photos'), t('setup.photoFiles'), copy.scan_photos, (on) => editWizard((o) => ({ ...o, scan_photos: on })))}
            {check(t('setup.videos'), t('setup.videoFiles'), copy.formats.video, (on) => editWizard((o) => ({ ...o, formats: { ...o.formats, video: on } })))}
          </div>
          <button type="button" class="link" aria-expanded={wizardFormatsShown.value} onClick={toggleWizardFormats}>
            {t(wizardFormatsShown.value ? 'setup.hideFormats' : 'setup.chooseFormats')} {wizardFormatsShown.value ? '−' : '+'}
          </button>
          {wizardFormatsShown.value ? (
            <div class="type-groups">
              <TypeBoxes legend={t('setup.photoFormats')} types={pictureTypes} disabled={!copy.scan_photos} />
              <TypeBoxes legend={t('setup.videoFormats')} types={videoTypes} disabled={!copy.formats.video} />
            </div>
          ) : null}
          {somethingToImport(copy) ? null : (
            <p class="alert" role="alert">
              {t('setup.formatRequired')}
            </p>
          )}
        </section>
        <section class="setup-section">
          {check(t('setup.detectDuplicates'), t('setup.detectDuplicatesHint'), copy.detect_duplicates, (on) => editWizard((o) => ({ ...o, detect_duplicates: on })))}
          {check(
            t('setup.autoTags'),
            t(pictures ? 'setup.autoTagsHint' : 'setup.photoFormatRequired'),
            copy.auto_tag_on_first_scan,
            (on) => editWizard((o) => ({ ...o, auto_tag_on_first_scan: on })),
            !pictures,
          )}
          {check(t('setup.fastIndex'), fastIndexNote(t, n), copy.fast_index_preferred, setWizardFastIndex)}
        </section>
        <section class="setup-section">
          <h3>
            {t('setup.targetsAndMethod')} <small>{t('folder.title')}</small>
          </h3>
          <div class="folder-choice">
            <span class="folder-symbol" aria-hidden="true">
              ▭
            </span>
            <span class="summary">{folders === null ? t('setup.chooseFolderHint') : t('setup.folderCount', { count: n(targets.length) })}</span>
            <button type="button" disabled={saving} onClick={chooseWizardFolders}>
              {t('setup.chooseFolder')}
            </button>
          </div>
          {folders === null ? null : targets.length === 0 ? (
            <p class="note">{t('setup.noTargets')}</p>
          ) : (
            <ul class="target-list">
              {targets.map((path) => {
                const policy = [...folders].reverse().find((s) => setupPathKey(s.path) === setupPathKey(path) && s.policy !== 'excluded')?.policy;
                return (
                  <li key={path} data-tip={path}>
                    <span class={`badge ${policy}`}>{t(policy === 'always' ? 'setup.alwaysWatch' : 'setup.once')}</span> {path}
                  </li>
                );
              })}
            </ul>
          )}
          <p class="note">{t('setup.targetHint')}</p>
        </section>
        {wizardError.value ? (
          <p class="alert" role="alert">
            {t('setup.saveError', { error: wizardError.value })}
          </p>
        ) : null}
      </div>
      <footer class="dialog-foot">
        <button type="button" disabled={saving} onClick={laterSetup}>
          {t('setup.later')}
        </button>
        <button type="button" disabled={buttons.secondaryDisabled} onClick={() => void finishWizard(false)}>
          {t(buttons.secondaryKey)}
        </button>
        <button type="button" class="primary" disabled={buttons.primaryDisabled} onClick={() => void finishWizard(true)}>
          {t(saving ? 'setup.preparing' : 'setup.importFolders')}
        </button>
      </footer>
    </Modal>
  );
}

export function SetupWizard() {
  if (!wizardOpen.value) return null;
  return (
    <>
      <Wizard />
      {draftFolderManagerOpen.value ? <FolderManager helpTags={wizardCopy.value.ui.help_tags} initialSettings={wizardFolders.value} /> : null}
    </>
  );
}
