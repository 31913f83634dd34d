// Page entry: the defaults apply before the first render, then the library page mounts.

import { render } from 'preact';
import { App } from './components/App';
import { defaultAppOptions } from './logic/default-options';
import { applyOptions } from './state/page';
import './styles/app.css';

applyOptions(defaultAppOptions());
window.addEventListener('error', (e) => console.error(e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => console.error(e.reason));
render(<App />, document.getElementById('app')!);
