import assert from 'node:assert/strict';
import { test } from 'node:test';
import { en } from '../../src/i18n/en';
import { ja } from '../../src/i18n/ja';
import { formatCount, lookup } from '../../src/logic/interpolate';
import {
  accessKeyMenu,
  exportOutcome,
  folderRefreshOutcome,
  keyName,
  menuModel,
  nextEnabled,
  pageBlocked,
  resetOutcome,
  shortcutEntry,
  shortcutTable,
  webSearchAddress,
  type MenuState,
} from '../../src/logic/menu-rules';
import { renderText, type Text } from '../../src/logic/text';

const t = (key: string, params?: Record<string, string | number>) => lookup({ en }, 'en', key, params);

const base: MenuState = {
  viewerOpen: false,
  listed: 0,
  selected: 0,
  selectedPhotos: 0,
  currentIsPhoto: false,
  currentFolder: null,
  targetFolder: null,
  editorTarget: false,
  resettable: 0,
  allStarred: false,
  canUndo: false,
  canRedo: false,
  gesture: false,
  exportDialogOpen: false,
  exportRunning: false,
  resetDialogOpen: false,
  resetRunning: false,
  captionSaving: false,
  sortSaving: false,
  folderRefreshRunning: false,
  optionsOpen: false,
  folderManagerOpen: false,
  helpOpen: false,
  setupWizardOpen: false,
  slideshowOpen: false,
  printOpen: false,
  autoTagsOpen: false,
  semanticOpen: false,
  semanticSearching: false,
  duplicateReviewOpen: false,
  duplicateBusy: false,
  shutdown: false,
  layout: 'grid',
  cellSize: 160,
  thumbnailLabel: 'none',
  mediaSort: 'taken_at',
  reverseSort: false,
  tools: true,
  panel: false,
  editTab: 'basic',
  unavailable: new Set(),
};

const folder = { name: 'Trip', count: 3 };
const listing = { listed: 5, currentFolder: folder, targetFolder: folder };
const states: Record<string, Partial<MenuState>> = {
  empty: {},
  nothingSelected: listing,
  photos: { ...listing, selected: 2, selectedPhotos: 2, editorTarget: true, resettable: 1, allStarred: true },
  video: { ...listing, selected: 1, selectedPhotos: 0, editorTarget: true },
  viewerPhoto: { ...listing, selected: 1, selectedPhotos: 1, viewerOpen: true, currentIsPhoto: true, canUndo: true, editorTarget: true },
  viewerVideo: { ...listing, viewerOpen: true, currentIsPhoto: false, canUndo: true },
  gesture: { ...listing, selected: 1, selectedPhotos: 1, viewerOpen: true, currentIsPhoto: true, canUndo: true, canRedo: true, gesture: true },
};

const model = (s: Partial<MenuState>) => menuModel({ ...base, ...s }, t);
const entries = (s: Partial<MenuState>) => new Map(model(s).flatMap((m) => m.items.map((i) => [i.id, i] as const)));

// For each entry, the states (columns in the order of `states`) in which it is enabled: 1 on, 0 off.
const enabledTable: Record<string, string> = {
  //                 empty none photos video vPhoto vVideo gesture
  export: '0011101',
  print: '0010100',
  'exit-app': '1111111',
  'select-all': '0111000',
  'select-current-folder': '0111000',
  escape: '0011110',
  'invert-selection': '0111000',
  'select-starred': '0111000',
  undo: '0000110',
  redo: '0000000',
  slideshow: '0111110',
  'view-library': '0000110',
  'view-editor': '0011000',
  'layout-grid': '1111000',
  'size-small-fixed': '1111000',
  'size-smaller': '1111000',
  'thumbnail-label-tags': '1111110',
  'media-sort-size': '1111000',
  'viewer-tools': '0000101',
  'edit-effects': '0000101',
  'viewer-info': '0000111',
  'folder-slideshow': '0111000',
  'refresh-folder-thumbnails': '0111111',
  'open-saved-folder': '0111110',
  'rotate-right': '0011111',
  'rotate-left': '0011111',
  'reset-edits': '0010000',
  star: '0011101',
  shortcuts: '1111111',
  about: '1111111',
};

test('enabled rules over page states: empty, nothing selected, photos, a video, the viewer, a gesture', () => {
  const names = Object.keys(states);
  for (const [id, row] of Object.entries(enabledTable)) {
    const seen = names.map((name) => (entries(states[name]).get(id)!.disabled ? '0' : '1')).join('');
    assert.equal(seen, row, id);
  }
});

test('check marks follow the state; plain commands carry none', () => {
  const e = entries({ ...states.photos, layout: 'justified', thumbnailLabel: 'tags', mediaSort: 'size', reverseSort: true });
  const checked = [...e.values()].filter((i) => i.checked).map((i) => i.id);
  // The editor's tab is checked with the viewer closed too: it is the tab the editor opens on.
  assert.deepEqual(checked, ['view-library', 'layout-justified', 'thumbnail-label-tags', 'media-sort-size', 'media-sort-reverse', 'edit-basic', 'star']);
  assert.equal(e.get('export')!.checked, undefined);
  assert.equal(entries({ ...states.photos, cellSize: 64 }).get('size-small-fixed')!.checked, true);
  assert.equal(entries({ ...states.viewerPhoto, panel: true, editTab: 'tuning' }).get('edit-tuning')!.checked, true);
  assert.equal(entries({ ...states.viewerPhoto, panel: true }).get('viewer-info')!.checked, true);
  assert.equal(entries({}).get('star')!.checked, false, 'nothing selected is never all starred');
});

test('labels follow the viewer and the folders; an empty library reads "No folder"', () => {
  const empty = entries({});
  assert.equal(empty.get('refresh-folder-thumbnails')!.label, 'No folder');
  assert.equal(empty.get('open-saved-folder')!.label, 'No folder');
  assert.equal(empty.get('select-current-folder')!.label, 'Select the first visible folder');
  assert.equal(empty.get('folder-slideshow')!.label, 'Slideshow for the first visible folder');
  const library = entries(states.photos);
  assert.equal(library.get('select-current-folder')!.label, 'Select all in “Trip”');
  assert.deepEqual([library.get('escape')!.label, library.get('escape')!.shortcut], ['Clear selection', 'Ctrl+D']);
  assert.equal(library.get('rotate-left')!.label, 'Rotate selected items left');
  const viewer = entries(states.viewerPhoto);
  assert.deepEqual([viewer.get('escape')!.label, viewer.get('escape')!.shortcut], ['Back to library', 'Esc']);
  assert.equal(viewer.get('rotate-right')!.label, 'Rotate current item right');
  assert.deepEqual(model({}).map((m) => `${m.id}:${m.accessKey}`), ['file:F', 'edit:E', 'view:V', 'folder:O', 'image:P', 'help:H']);
});

test('blocking states and dialogs without their page disable their entries', () => {
  for (const flag of ['exportDialogOpen', 'helpOpen', 'sortSaving', 'slideshowOpen', 'shutdown'] as const) {
    const s = { ...states.photos, [flag]: true };
    assert.ok(pageBlocked({ ...base, ...s }), flag);
    assert.ok(entries(s).get('open-saved-folder')!.disabled, flag);
    assert.ok(entries(s).get('thumbnail-label-filename')!.disabled, flag);
  }
  assert.ok(!pageBlocked({ ...base, ...states.photos, captionSaving: true }), 'a caption save blocks only its own entries');
  assert.ok(entries({ ...states.photos, shutdown: true }).get('refresh-folder-thumbnails')!.disabled);
  const later = entries({ ...states.photos, unavailable: new Set(['options', 'folder-manage']) });
  assert.ok(later.get('options')!.disabled && later.get('folder-manage')!.disabled);
  assert.ok(!entries(states.photos).get('options')!.disabled);
  assert.ok(entries({ ...states.photos, exportRunning: true }).get('export')!.disabled);
  assert.ok(entries({ ...states.photos, cellSize: 320 }).get('size-larger')!.disabled);
  assert.ok(entries({ ...states.photos, layout: 'justified' }).get('size-smaller')!.disabled);
});

test('item ids are unique within the bar; separators are disabled', () => {
  const items = model(states.photos).flatMap((m) => m.items);
  assert.equal(new Set(items.map((i) => i.id)).size, items.length);
  assert.ok(items.filter((i) => i.kind === 'separator').every((i) => i.disabled));
});

test('the shortcut table: each shortcut reaches exactly one entry, which carries its text', () => {
  const e = entries(states.photos);
  const v = entries(states.viewerPhoto);
  const presses: Array<[Parameters<typeof keyName>[0], boolean, string | null]> = [
    [{ key: 'a', ctrlKey: true, shiftKey: false, altKey: false }, false, 'select-all'],
    [{ key: 'A', ctrlKey: true, shiftKey: true, altKey: false }, false, null],
    [{ key: 'D', ctrlKey: true, shiftKey: false, altKey: false }, false, 'escape'],
    [{ key: 'Escape', ctrlKey: false, shiftKey: false, altKey: false }, false, 'escape'],
    [{ key: 'Escape', ctrlKey: false, shiftKey: false, altKey: false }, true, 'escape'],
    [{ key: 'i', ctrlKey: true, shiftKey: false, altKey: false }, false, 'invert-selection'],
    [{ key: 'r', ctrlKey: true, shiftKey: false, altKey: false }, true, 'rotate-right'],
    [{ key: 'R', ctrlKey: true, shiftKey: true, altKey: false }, false, 'rotate-left'],
    [{ key: 'z', ctrlKey: true, shiftKey: false, altKey: false }, true, 'undo'],
    [{ key: 'z', ctrlKey: true, shiftKey: false, altKey: false }, false, null],
    [{ key: 'y', ctrlKey: true, shiftKey: false, altKey: false }, true, 'redo'],
    [{ key: 'i', ctrlKey: false, shiftKey: false, altKey: false }, true, 'viewer-info'],
    [{ key: 'i', ctrlKey: false, shiftKey: false, altKey: false }, false, null],
    [{ key: 'r', ctrlKey: true, shiftKey: false, altKey: true }, false, null],
  ];
  for (const [press, viewer, entry] of presses) assert.equal(shortcutEntry(keyName(press), viewer), entry, `${JSON.stringify(press)} viewer=${viewer}`);
  const seen = new Map<string, number>();
  for (const s of shortcutTable) {
    for (const viewer of [false, true]) {
      if ((s.where === 'library' && viewer) || (s.where === 'viewer' && !viewer)) continue;
      const key = `${s.keys}@${viewer}`;
      seen.set(key, (seen.get(key) ?? 0) + 1);
      const entry = (viewer ? v : e).get(s.entry);
      assert.ok(entry, s.entry);
      if (s.keys !== 'I') assert.equal(entry.shortcut, s.keys === 'Escape' ? (viewer ? 'Esc' : 'Ctrl+D') : s.keys, key);
    }
  }
  assert.ok([...seen.values()].every((c) => c === 1));
});

test('access keys and the walk over enabled items', () => {
  const menus = model(states.photos);
  assert.equal(accessKeyMenu(menus, 'o', { alt: true, ctrl: false, shift: false }), 3);
  assert.equal(accessKeyMenu(menus, 'F', { alt: true, ctrl: false, shift: false }), 0);
  assert.equal(accessKeyMenu(menus, 'f', { alt: true, ctrl: true, shift: false }), -1);
  assert.equal(accessKeyMenu(menus, 'f', { alt: false, ctrl: false, shift: false }), -1);
  const items = [{ disabled: true }, { disabled: false }, { disabled: true }, { disabled: false }].map((x, i) => ({ id: String(i), label: '', ...x }));
  assert.deepEqual([nextEnabled(items, -1, 1), nextEnabled(items, -1, -1), nextEnabled(items, 3, 1), nextEnabled(items, 1, -1)], [1, 3, 1, 3]);
  assert.equal(nextEnabled([{ id: 'x', label: '', disabled: true }], -1, 1), -1);
});

// The outcomes are held as captions, so the same outcome reads in either language, its counts,
// lists and parts joined the language's way.
test('outcome texts of the actions, in either language', () => {
  const show = (text: Text, lang: 'en' | 'ja') =>
    renderText(text, (key, params) => lookup({ en, ja }, lang, key, params), (v) => formatCount(v, lang), lang);
  assert.equal(show(resetOutcome({ reset: [], failed: [], recovered: [], needs_rescan: [] }), 'en'), 'There were no edits to reset.');
  const reset = resetOutcome({ reset: [1, 2], failed: ['/a', '/b'], recovered: [], needs_rescan: ['/c'] });
  assert.equal(
    show(reset, 'en'),
    'Reset edits on 2 photos. You can undo this in the Viewer. / Could not update these folders; their edits and undo history were kept: /a, /b / ' +
      'Edits could not be restored to the sidecar and a rescan is needed. Edits may disappear or undo history may become unavailable: /c',
  );
  assert.equal(
    show(reset, 'ja'),
    `写真 2 枚の補正をリセットしました。Viewerで元に戻せます。／${ja['page.msg.resetSkippedFolders'].replace('{folders}', '/a、/b')}／` +
      ja['page.msg.resetNeedsScan'].replace('{folders}', '/c'),
  );
  assert.equal(show(exportOutcome(3, 3, [], 1.26, '/out'), 'en'), 'Export complete: 3 of 3 succeeded, 0 failed (1.3s): /out');
  const exported = exportOutcome(1234, 1236, ['b.jpg: gone', 'c.jpg: gone'], 0.04, '/out');
  assert.equal(
    show(exported, 'en'),
    'Export complete: 1,234 of 1,236 succeeded, 2 failed (0.0s): /out / Could not export: b.jpg: gone, c.jpg: gone',
  );
  assert.equal(
    show(exported, 'ja'),
    '書き出し完了: 成功 1,234 / 1,236 件、失敗 2 件（0.0 秒）: /out／できなかった物: b.jpg: gone、c.jpg: gone',
  );
  assert.equal(
    show(folderRefreshOutcome({ count: 1200, pause_requested: false }), 'en'),
    'Marked thumbnail caches for refresh (1200 supported items). Regeneration runs in the background.',
  );
  assert.match(show(folderRefreshOutcome({ count: 2, pause_requested: true }), 'en'), /Processing will start when resumed/);
  assert.equal(webSearchAddress('a&b #1%.jpg'), 'https://www.google.com/search?q=a%26b+%231%25.jpg');
});
