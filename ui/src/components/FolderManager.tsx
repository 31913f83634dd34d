// The Folder Manager: the folder tree on the left, loaded a level at a time, the selected
// folder's policy on the right with the watched folders, and in the normal mode the fast-index
// switch. Draft mode (inside the setup wizard) hands its choices back instead of saving them.

import { Fragment } from 'preact';
import { useEffect } from 'preact/hooks';
import { helpTip, i18n } from '../i18n/store';
import { coveringSetting, effectivePolicy, type Policy, watchedFolders } from '../logic/folder-policy';
import type { FolderSetting } from '../logic/folder-policy';
import {
  chooseFolderPolicy,
  closeFolderManager,
  confirmFolderManager,
  fmChildErrors,
  fmChildren,
  fmDraft,
  fmError,
  fmExpanded,
  fmFastBusy,
  fmFastError,
  fmFastStatus,
  fmHelp,
  fmLoading,
  fmSaving,
  fmSelected,
  fmTop,
  fmWorking,
  sameFolder,
  selectFolder,
  startFolderManager,
  stopFolderManager,
  toggleFastIndex,
  toggleFolder,
  toggleFolderHelp,
  type TreeEntry,
} from '../state/folder-manager';
import { errorLine, Modal } from './Modal';

const policyLook: Record<Policy, { icon: string; key: string }> = {
  always: { icon: '⟳', key: 'folder.always' },
  once: { icon: '✓', key: 'folder.once' },
  excluded: { icon: '×', key: 'folder.excluded' },
};

function TreeRows({ entries, level, helpTags }: { entries: TreeEntry[]; level: number; helpTags: boolean }) {
  const t = i18n.t.value;
  const working = fmWorking.value;
  const expanded = fmExpanded.value;
  const loading = fmLoading.value;
  const children = fmChildren.value;
  const errors = fmChildErrors.value;
  const selected = fmSelected.value;
  return (
    <>
      {entries.map((entry) => {
        const open = expanded.has(entry.path);
        const policy = effectivePolicy(working, entry.path) ?? 'excluded';
        const look = policyLook[policy];
        const kids = children.get(entry.path);
        const error = errors.get(entry.path);
        const isSelected = selected !== '' && sameFolder(selected, entry.path);
        return (
          <Fragment key={entry.path}>
            <div
              class={`tree-row${isSelected ? ' selected' : ''}`}
              role="treeitem"
              tabIndex={-1}
              aria-expanded={open}
              aria-selected={isSelected}
              style={{ paddingLeft: `${level * 16}px` }}
            >
              <button
                type="button"
                class="tree-toggle"
                aria-label={t(open ? 'folder.collapse' : 'folder.expand', { name: entry.name })}
                onClick={() => toggleFolder(entry.path)}
              >
                {loading.has(entry.path) ? '⋯' : open ? '▾' : '›'}
              </button>
              <span class={`tree-state ${policy}`} role="img" aria-label={t(look.key)} data-tip={helpTip(t(look.key), helpTags)}>
                {look.icon}
              </span>
              <button type="button" class={`tree-name${isSelected ? ' selected' : ''}`} data-tip={entry.path} onClick={() => selectFolder(entry.path)}>
                <span class="tree-glyph" aria-hidden="true">▭</span>
                {entry.name}
              </button>
            </div>
            {open && kids ? (
              error ? (
                <div class="tree-message" style={{ paddingLeft: `${(level + 1) * 16 + 24}px` }} role="alert">
                  {typeof error === 'string' ? error : errorLine(t, error)}
                </div>
              ) : kids.length === 0 ? (
                <div class="tree-message" style={{ paddingLeft: `${(level + 1) * 16 + 24}px` }}>
                  {t('folder.noSubfolders')}
                </div>
              ) : (
                <TreeRows entries={kids} level={level + 1} helpTags={helpTags} />
              )
            ) : null}
          </Fragment>
        );
      })}
    </>
  );
}

function PolicyPanel() {
  const t = i18n.t.value;
  const selected = fmSelected.value;
  const working = fmWorking.value;
  const saving = fmSaving.value;
  const covering = selected ? coveringSetting(working, selected) : null;
  const policy = selected ? (covering?.policy ?? 'excluded') : null;
  const fromParent = covering !== null && !sameFolder(covering.path, selected);
  const watched = watchedFolders(working);
  const choices: Array<[Policy, string, string, string]> = [
    ['once', '✓', 'folder.once', 'folder.onceHint'],
    ['excluded', '×', 'folder.exclude', 'folder.excludeHint'],
    ['always', '⟳', 'folder.always', 'folder.alwaysHint'],
  ];
  return (
    <section class="policy-panel" aria-label={t('folder.selectedSettings')}>
      <h3>{t('folder.howToInclude')}</h3>
      <p class="note">{t('folder.intro')}</p>
      <fieldset class="policy-box" disabled={!selected || saving}>
        <legend>{t('folder.currentFolder')}</legend>
        {selected ? (
          <>
            <div class="policy-path" data-tip={selected}>
              {selected}
            </div>
            {fromParent ? <p class="note inherited">{t('folder.inherited')}</p> : null}
          </>
        ) : (
          <p class="note">{t('folder.selectHint')}</p>
        )}
        <div role="radiogroup" class="policy-choices">
          {choices.map(([value, icon, key, hint]) => (
            <button
              type="button"
              role="radio"
              class={`policy-choice ${value}${policy === value ? ' chosen' : ''}`}
              aria-checked={policy === value}
              onClick={() => chooseFolderPolicy(value)}
            >
              <span class="policy-icon" aria-hidden="true">
                {icon}
              </span>
              <span>
                <b>{t(key)}</b>
                <small>{t(hint)}</small>
              </span>
            </button>
          ))}
        </div>
      </fieldset>
      <p class="note">{t('folder.safeNote')}</p>
      <h4>
        {t('folder.monitoredFolders')} <span class="count">{watched.length}</span>
      </h4>
      {watched.length === 0 ? (
        <p class="note">{t('folder.noMonitoredFolders')}</p>
      ) : (
        <ul class="watched-list">
          {watched.map((s) => (
            <li data-tip={s.path}>
              <span class="always">⟳</span> {s.path}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function FastIndexSection() {
  const t = i18n.t.value;
  const status = fmFastStatus.value;
  const busy = fmFastBusy.value;
  const error = errorLine(t, fmFastError.value);
  const working = busy || status.enabling;
  return (
    <section class="fast-index" aria-label={t('folder.fastIndex')}>
      <h4>
        {t('folder.fastIndex')} <span class="state">{t(status.enabled ? 'folder.enabled' : 'folder.standard')}</span>
      </h4>
      <p class="note">
        {t('folder.fastIndexIntro')} {t('folder.fastIndexSmallFolders')} {t('folder.fastIndexPermission')}
      </p>
      <button type="button" disabled={!status.available || working || fmSaving.value} onClick={() => void toggleFastIndex()}>
        {working ? t('setup.preparing') : t(status.enabled ? 'folder.useStandard' : 'folder.enableFastIndex')}
      </button>
      <p class="note">{t('folder.fastIndexEffect')}</p>
      {error ? (
        <p class="alert" role="alert">
          {error}
        </p>
      ) : status.message ? (
        <p class="note">{status.message}</p>
      ) : null}
    </section>
  );
}

export function FolderManager({ helpTags, initialSettings }: { helpTags: boolean; initialSettings?: FolderSetting[] | null }) {
  const t = i18n.t.value;
  const draft = fmDraft.value;
  const saving = fmSaving.value;
  const error = errorLine(t, fmError.value);
  useEffect(() => {
    startFolderManager(initialSettings ?? null);
    // Escape anywhere in the window closes it, not only inside the dialog.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeFolderManager();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      stopFolderManager();
    };
  }, []);
  const top = fmTop.value;
  return (
    <Modal class="folder-manager" label={t('folder.title')} onEscape={closeFolderManager} onScrim={closeFolderManager} scrimClass={draft ? 'above-wizard' : ''}>
      <header class="dialog-head">
        <span class="app-mark" aria-hidden="true">
          ◩
        </span>
        <h2>{t(draft ? 'folder.chooseImport' : 'folder.title')}</h2>
        <button type="button" class="close" aria-label={t('common.close')} data-tip={helpTip(t('folder.closeTitle'), helpTags)} disabled={saving} onClick={closeFolderManager}>
          ×
        </button>
      </header>
      <div class="folder-body">
        <div class="folder-tree" role="tree" aria-label={t('folder.list')}>
          {top.length === 0 && !error ? <p class="tree-message">{t('folder.noFolders')}</p> : <TreeRows entries={top} level={0} helpTags={helpTags} />}
        </div>
        <div class="folder-side">
          <PolicyPanel />
          {draft ? null : <FastIndexSection />}
        </div>
      </div>
      {fmHelp.value ? (
        <div class="help-card">
          <b>{t(draft ? 'folder.helpDraftTitle' : 'folder.helpTitle')}</b>
          <p>{t(draft ? 'folder.helpDraft' : 'folder.help')}</p>
        </div>
      ) : null}
      {error ? (
        <p class="alert" role="alert">
          {error}
        </p>
      ) : null}
      <footer class="dialog-foot">
        <span class="hint">{saving ? t('folder.saving') : t(draft ? 'folder.confirmHint' : 'folder.applyHint')}</span>
        <button type="button" class="primary" disabled={saving} onClick={() => void confirmFolderManager()}>
          {saving ? t(draft ? 'folder.confirming' : 'folder.saving') : draft ? t('folder.confirmSelection') : 'OK'}
        </button>
        <button type="button" disabled={saving} onClick={closeFolderManager}>
          {t('common.cancel')}
        </button>
        <button type="button" onClick={toggleFolderHelp}>
          {t('common.help')}
        </button>
      </footer>
    </Modal>
  );
}
