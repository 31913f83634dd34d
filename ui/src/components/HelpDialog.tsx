// The Help and About dialog: the short guide with the keyboard shortcuts, or the product name,
// its version and what the program does not do.

import { i18n } from '../i18n/store';
import { helpMode } from '../state/dialogs';
import { closeHelp } from '../state/menus';
import { Dialog } from './Dialog';

export const VERSION = '1.0.0';

const keys: Array<[string, string]> = [
  ['page.help.selectAll', 'Ctrl+A'],
  ['page.help.invert', 'Ctrl+I'],
  ['page.help.clear', 'Ctrl+D'],
  ['page.help.back', 'Esc'],
  ['page.help.rotate', 'Ctrl+R'],
  ['page.help.rotateOther', 'Ctrl+Shift+R'],
];

export function HelpDialog() {
  const t = i18n.t.value;
  const mode = helpMode.value;
  if (mode === null) return null;
  const title = mode === 'help' ? t('page.localHelp') : t('page.about');
  return (
    <Dialog class="help-dialog" labelledBy="help-title" onclose={closeHelp}>
      <h2 id="help-title">{title}</h2>
      {mode === 'help' ? (
        <>
          <p>{t('page.help.intro')}</p>
          <dl class="help-keys">
            <dt>{t('page.help.listNavigation')}</dt>
            <dd>{t('page.help.arrowKeys')}</dd>
            {keys.map(([key, shortcut]) => [<dt key={`${key}-t`}>{t(key)}</dt>, <dd key={`${key}-d`}>{shortcut}</dd>])}
          </dl>
          <p>{t('page.help.folderPicker')}</p>
          <p>{t('page.help.mediaSort')}</p>
          <p>{t('page.help.refreshFolderThumbnails')}</p>
        </>
      ) : (
        <>
          <p class="about-version">
            <strong>Torvel</strong>
            {'\u3000'}
            {t('page.help.version', { version: VERSION })}
          </p>
          <p>{t('page.about.description')}</p>
        </>
      )}
      <div class="dialog-buttons">
        <button type="button" class="primary" onClick={closeHelp}>
          {t('page.close')}
        </button>
      </div>
    </Dialog>
  );
}
