// The script the desktop shell runs at the start of every page: the bridge's replies unwrapped
// before anything in the page can call it.

import { installReplyUnwrapping } from './webkit';

installReplyUnwrapping();
