import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  autoTagIds,
  closeDialog,
  type DialogName,
  dialogBlocked,
  duplicateActionBusy,
  helpMode,
  openDialog,
  printIds,
  semanticSearching,
  slideshowIds,
} from '../../src/state/dialogs';
import { viewerIndex } from '../../src/state/library';
import { editGestureActive } from '../../src/state/shown-edit';

// A control that opens dialogs, noting each focus it is given.
class Control {
  isConnected = true;
  focused: unknown[] = [];
  focus(how?: unknown): void {
    this.focused.push(how ?? 'plain');
  }
}
const g = globalThis as Record<string, unknown>;
g.HTMLElement = Control;
const page: { activeElement: unknown } = { activeElement: null };
g.document = page;
const settled = () => new Promise((r) => setTimeout(r, 0));

const names: DialogName[] = ['folderManager', 'draftFolderManager', 'options', 'duplicateReview', 'autoTags', 'semantic', 'export', 'reset', 'help', 'wizard', 'slideshow', 'print'];

// Turns a dialog (through its flag or its content) or a mode of the page on or off.
function hold(holder: string, on: boolean): void {
  if (holder === 'autoTags') autoTagIds.value = on ? [1] : [];
  else if (holder === 'slideshow') slideshowIds.value = on ? [1] : [];
  else if (holder === 'print') printIds.value = on ? [1] : [];
  else if (holder === 'help') helpMode.value = on ? 'help' : null;
  else if (holder === 'viewer') viewerIndex.value = on ? 0 : -1;
  else if (holder === 'editGesture') editGestureActive.value = on;
  else if (holder === 'duplicateAction') duplicateActionBusy.value = on;
  else if (holder === 'semanticSearch') semanticSearching.value = on;
  else if (on) openDialog(holder as DialogName);
  else closeDialog(holder as DialogName);
}

test('each open dialog and each mode of the page keeps exactly its dialogs from opening', () => {
  const cases: Array<[string, DialogName[]]> = [
    ['options', ['options', 'duplicateReview', 'autoTags', 'semantic']],
    ['folderManager', ['folderManager', 'options', 'duplicateReview', 'autoTags', 'semantic']],
    ['draftFolderManager', []],
    ['duplicateReview', ['duplicateReview', 'autoTags']],
    ['export', ['autoTags', 'semantic']],
    ['help', ['autoTags', 'semantic']],
    ['wizard', ['wizard', 'options', 'duplicateReview']],
    ['autoTags', ['autoTags', 'semantic']],
    ['semantic', ['semantic']],
    ['reset', []],
    ['slideshow', ['slideshow', 'print', 'autoTags']],
    ['print', ['slideshow', 'print', 'autoTags']],
    ['viewer', ['duplicateReview', 'semantic', 'reset']],
    ['editGesture', ['autoTags', 'slideshow', 'print']],
    ['duplicateAction', ['folderManager', 'options', 'duplicateReview', 'wizard']],
    ['semanticSearch', ['semantic']],
  ];
  for (const name of names) assert.equal(dialogBlocked(name), false, `${name} with nothing open`);
  for (const [holder, blocked] of cases) {
    hold(holder, true);
    for (const name of names) assert.equal(dialogBlocked(name), blocked.includes(name), `${name} while ${holder} holds`);
    hold(holder, false);
  }
});

test('the opener gets the focus back once: after the page re-rendered, at once, or never, and only while in the document', async () => {
  const cases: Array<[DialogName, unknown[]]> = [
    ['options', ['plain']],
    ['reset', [{ preventScroll: true }]],
    ['semantic', []],
  ];
  for (const [name, given] of cases) {
    const opener = new Control();
    openDialog(name, opener as unknown as Element);
    closeDialog(name);
    await settled();
    closeDialog(name);
    await settled();
    assert.deepEqual(opener.focused, given, name);

    // Without a control given, the focused element is the opener.
    const focused = new Control();
    page.activeElement = focused;
    openDialog(name);
    page.activeElement = null;
    closeDialog(name);
    await settled();
    assert.deepEqual(focused.focused, given, `${name} from the focused element`);

    // An opener that left the document is left alone.
    const gone = new Control();
    openDialog(name, gone as unknown as Element);
    gone.isConnected = false;
    closeDialog(name);
    await settled();
    assert.deepEqual(gone.focused, [], `${name} with its opener gone`);
  }
});
