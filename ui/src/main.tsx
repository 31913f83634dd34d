// Page entry: the defaults apply before the first render, then the library page mounts.

import { render } from 'preact';
import { transportKind } from './bridge';
import { App } from './components/App';
import { defaultAppOptions } from './i18n/default-options';
import { openDuplicateReview } from './state/duplicate-review';
import { openOptions } from './state/options-dialog';
import { applyOptions } from './state/page';
import { openSetupWizard } from './state/setup';
import './styles/app.css';

applyOptions(defaultAppOptions());
window.addEventListener('error', (e) => console.error(e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => console.error(e.reason));
// The menu bar's entries open these dialogs; until it is there, the loopback shell's page (page
// tests, the mock's and development) reaches them through this handle.
if (transportKind() !== 'webkit') Object.assign(window, { __torvelOpen: { options: openOptions, duplicateReview: openDuplicateReview, setupWizard: openSetupWizard } });
render(<App />, document.getElementById('app')!);
