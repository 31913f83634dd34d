import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultAppOptions } from '../../src/logic/default-options';
import { collectExtras, contextSelection, flattenGroups, keptSelection, pageWindow, selectedGroupCount, toggleExtra, type DuplicateGroup } from '../../src/logic/duplicates';
import { choosePolicy, coveringSetting, effectivePolicy, type FolderSetting, folderKey, inherited } from '../../src/logic/folder-policy';
import { copyOptions, fieldNumber, okRecord, setFormat, setFormatGroup, setPrintSize, tabAfterKey } from '../../src/logic/options-copy';
import { optionsWithImport, optionsWithoutImport, savedWithoutImportKey, setupTargets, somethingToImport, wizardButtons } from '../../src/logic/setup';

const s = (path: string, policy: FolderSetting['policy']): FolderSetting => ({ path, policy });

test('a folder follows its nearest chosen ancestor; keys cut trailing slashes and keep case', () => {
  const settings = [s('/p', 'always'), s('/p/a/', 'excluded'), s('/p/a/b', 'once'), s('/q', 'once')];
  const cases: Array<[string, string | null, boolean]> = [
    ['/p', 'always', false],
    ['/p/x/y', 'always', true],
    ['/p/a', 'excluded', false],
    ['/p/a/c', 'excluded', true],
    ['/p/a/b/', 'once', false],
    ['/p/a/b/d', 'once', true],
    ['/pa', null, false], // a sibling whose name starts the same is not under /p
    ['/P/x', null, false],
    ['/q/sub', 'once', true],
    ['/r', null, false],
  ];
  for (const [path, policy, fromParent] of cases) {
    assert.equal(effectivePolicy(settings, path), policy, path);
    assert.equal(inherited(settings, path), fromParent, path);
  }
  assert.equal(folderKey('/'), '/');
  assert.equal(folderKey('/a//'), '/a');
  // The root itself as a setting covers everything.
  assert.equal(effectivePolicy([s('/', 'once'), s('/home', 'always')], '/etc/x'), 'once');
  assert.equal(coveringSetting([s('/', 'once'), s('/home', 'always')], '/home/u')?.path, '/home');
});

test('choosing a policy replaces every setting of the same folder and appends; a moved root takes its children along', () => {
  let settings = [s('/p/', 'always'), s('/q', 'once'), s('/p', 'once')];
  settings = choosePolicy(settings, '/p', 'excluded');
  assert.deepEqual(settings, [s('/q', 'once'), s('/p', 'excluded')]);
  settings = choosePolicy(settings, '/p/a', 'once');
  assert.equal(effectivePolicy(settings, '/p/a/b'), 'once');
  assert.equal(effectivePolicy(settings, '/p/z'), 'excluded');
  // The root moves elsewhere: its old place and its children no longer follow it.
  settings = choosePolicy(settings.filter((x) => x.path !== '/p'), '/m/p', 'always');
  assert.equal(effectivePolicy(settings, '/p/z'), null);
  assert.equal(effectivePolicy(settings, '/m/p/z'), 'always');
  assert.equal(effectivePolicy(settings, '/p/a/b'), 'once');
});

test('the wizard finishes by its rules: targets distinct by key, buttons, and the saved options', () => {
  const o = defaultAppOptions();
  const settings = [s('/a', 'always'), s('/b', 'once'), s('/a/', 'once'), s('/c', 'excluded')];
  assert.deepEqual(setupTargets(settings), ['/a/', '/b']);
  assert.deepEqual(setupTargets(null), []);

  const table: Array<[string, FolderSetting[] | null, boolean, string, boolean, boolean]> = [
    ['nothing chosen', null, false, 'setup.startWithoutImport', false, true],
    ['targets', settings, false, 'setup.saveWithoutScan', false, false],
    ['only exclusions', [s('/c', 'excluded')], false, 'setup.saveExclusions', false, true],
    ['saving', settings, true, 'setup.saving', true, true],
  ];
  for (const [name, chosen, saving, key, secondaryOff, primaryOff] of table) {
    assert.deepEqual(wizardButtons(o, chosen, saving), { secondaryKey: key, secondaryDisabled: secondaryOff, primaryDisabled: primaryOff }, name);
  }
  const none = { ...o, scan_photos: false, formats: { ...o.formats, video: false } };
  assert.equal(somethingToImport(none), false);
  assert.deepEqual(wizardButtons(none, settings, false), { secondaryKey: 'setup.saveWithoutScan', secondaryDisabled: true, primaryDisabled: true });
  // Videos on but every video type off is nothing to import either.
  const noVideoTypes = { ...none, formats: { ...none.formats, video: true, mp4: false, mov: false, m4v: false, avi: false, mkv: false, mts: false, m2ts: false, video_3gp: false, wmv: false } };
  assert.equal(somethingToImport(noVideoTypes), false);

  const later = optionsWithoutImport({ ...o, auto_tag_on_first_scan: true, setup_pending_roots: ['/x'] }, null);
  assert.deepEqual([later.setup_started, later.setup_completed, later.auto_tag_on_first_scan, later.setup_pending_roots], [true, true, false, []]);
  const deferred = optionsWithoutImport(o, settings);
  assert.deepEqual([deferred.setup_started, deferred.setup_completed], [true, false]);
  assert.deepEqual([null, settings, [s('/c', 'excluded')]].map((x) => savedWithoutImportKey(x)), ['page.setup.saved', 'page.setup.deferred', 'page.setup.excluded']);

  const now = optionsWithImport({ ...o, auto_tag_on_first_scan: true }, ['/a', '/b']);
  assert.deepEqual([now.setup_pending_roots, now.auto_tag_pending_roots, now.setup_completed, now.setup_started], [['/a', '/b'], ['/a', '/b'], false, true]);
  const noTags = optionsWithImport({ ...o, auto_tag_on_first_scan: true, scan_photos: false }, ['/a']);
  assert.deepEqual([noTags.auto_tag_on_first_scan, noTags.auto_tag_pending_roots], [false, []]);
});

test('the Options copy is private, its group switches set every member, and OK sends every field', () => {
  const page = defaultAppOptions();
  page.setup_pending_roots = ['/pending'];
  let copy = copyOptions(page);
  copy.printing.sizes_cm[0][0] = 7;
  copy.ui.skin = 'dark';
  assert.equal(page.printing.sizes_cm[0][0], 5);
  assert.equal(page.ui.skin, 'blue');

  copy = setFormatGroup(copy, 'raw', false);
  for (const k of ['raw', 'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'rw2', 'raf'] as const) assert.equal(copy.formats[k], false, k);
  copy = setFormat(copy, 'nef', true);
  assert.deepEqual([copy.formats.raw, copy.formats.nef], [false, true]);
  copy = setPrintSize(copy, 2, 1, fieldNumber(''));
  assert.equal(copy.printing.sizes_cm[2][1], null);
  assert.equal(page.printing.sizes_cm[2][1], 13);
  assert.equal(fieldNumber('12.5'), 12.5);

  // The record OK sends holds every key of the options, the unshown ones as they were.
  assert.deepEqual(Object.keys(copy).sort(), Object.keys(page).sort());
  assert.deepEqual(copy.setup_pending_roots, ['/pending']);
  assert.equal(copy.ui.thumbnail_label, page.ui.thumbnail_label);

  // Setup bookkeeping saved elsewhere while the dialog was open is sent as it is now.
  const now = { ...page, setup_completed: true, setup_pending_roots: [] };
  const record = okRecord(copy, now);
  assert.deepEqual([record.setup_completed, record.setup_pending_roots, record.ui.skin, record.formats.raw], [true, [], 'dark', false]);

  assert.deepEqual(['ArrowRight', 'ArrowLeft', 'Home', 'End', 'a'].map((k) => tabAfterKey('general', k)), ['formats', 'people', 'general', 'people', null]);
});

const item = (id: number, annotated = false) => ({ id, filename: `f${id}.jpg`, folder: 'd', path: `/d/f${id}.jpg`, kind: 0, size: 10, has_annotations: annotated });

test('duplicate selection: one keeper per group is never selectable, extras preselected, pages of rows', () => {
  const groups: DuplicateGroup[] = [
    { keep_id: 2, items: [item(1), item(2), item(3)] },
    { keep_id: 4, items: [item(4), item(5, true)] },
  ];
  const rows = flattenGroups(groups);
  assert.deepEqual(rows.map((r) => [r.groupIndex, r.itemIndex, r.item.id, r.keepId]), [[0, 0, 1, 2], [0, 1, 2, 2], [0, 2, 3, 2], [1, 0, 4, 4], [1, 1, 5, 4]]);
  const extras = collectExtras(rows);
  assert.deepEqual(extras, [1, 3, 5]);
  const extraSet = new Set(extras);
  // Every group keeps at least its keeper, whatever the selection.
  for (const g of groups) assert.ok(!extras.includes(g.keep_id));

  const cases: Array<[string, number[], number, boolean, number[]]> = [
    ['add at the end', [3], 1, true, [3, 1]],
    ['already there', [1], 1, true, [1]],
    ['remove', [1, 3], 1, false, [3]],
    ['a keeper cannot be checked', [1], 2, true, [1]],
    ['an unknown id changes nothing', [1], 99, true, [1]],
  ];
  for (const [name, before, id, checked, after] of cases) assert.deepEqual(toggleExtra(before, id, checked, extraSet), after, name);

  assert.deepEqual(contextSelection([1, 3], 2, 2), { selection: [1, 3], menu: false });
  assert.deepEqual(contextSelection([1, 3], 3, 2), { selection: [1, 3], menu: true });
  assert.deepEqual(contextSelection([1], 5, 4), { selection: [5], menu: true });

  assert.deepEqual(keptSelection(null, extras), [1, 3, 5]);
  assert.deepEqual(keptSelection([5, 2, 7], extras), [5]);
  const keeperOf = new Map(rows.map((r) => [r.item.id, r.keepId]));
  assert.equal(selectedGroupCount([1, 3], keeperOf), 1);
  assert.equal(selectedGroupCount([1, 5], keeperOf), 2);

  assert.deepEqual(pageWindow(0, 3, 100), { pages: 1, page: 0, start: 0, end: 0 });
  assert.deepEqual(pageWindow(250, 9, 100), { pages: 3, page: 2, start: 200, end: 250 });
  assert.deepEqual(pageWindow(200, -1, 100), { pages: 2, page: 0, start: 0, end: 100 });
});
