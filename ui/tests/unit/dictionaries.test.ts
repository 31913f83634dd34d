import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as en from '../../src/i18n/en';
import * as ja from '../../src/i18n/ja';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z][A-Za-z0-9_]*)\}/g)].map((m) => m[1]).sort();
const pageFamilies = /^(app|window|page|viewer|options)\./;

test('both languages hold the same 746 keys, each in exactly one group', () => {
  for (const dict of [en, ja]) {
    const page = Object.keys(dict.pageTexts);
    const dialog = Object.keys(dict.dialogTexts);
    assert.equal(page.length, 436);
    assert.equal(dialog.length, 310);
    assert.deepEqual(page.filter((k) => dialog.includes(k)), []);
    assert.ok(page.every((k) => pageFamilies.test(k)), 'page group holds only page families');
    assert.ok(dialog.every((k) => !pageFamilies.test(k)), 'dialog group holds no page family');
  }
  assert.deepEqual(Object.keys(en.en).sort(), Object.keys(ja.ja).sort());
});

test('every key has the same placeholders in both languages, and no text is blank or multi-line', () => {
  for (const key of Object.keys(en.en)) {
    assert.deepEqual(placeholders(ja.ja[key]), placeholders(en.en[key]), key);
    for (const text of [en.en[key], ja.ja[key]]) {
      assert.ok(text.trim().length > 0, `${key} is blank`);
      assert.ok(!/[\r\n]/.test(text), `${key} has a line break`);
    }
  }
});

test('no text names a Windows facility: the trash and the folder picker are the desktop\'s', () => {
  for (const [key, text] of [...Object.entries(en.en), ...Object.entries(ja.ja)]) {
    for (const pattern of [/Windows/, /Recycle Bin/]) assert.doesNotMatch(text, pattern, key);
  }
  assert.equal(en.en['duplicateReview.moveToTrash'], 'Move to the desktop trash');
  assert.equal(en.en['duplicateReview.confirmTrash'], 'Move the selected duplicates to the desktop trash?');
  assert.equal(en.en['page.help.folderPicker'], "Choose locations for folder imports and exports in the system's folder picker.");
});

test('texts other screens depend on, and the effect cards’ names, read as given', () => {
  const cases: Array<[string, string, string]> = [
    ['page.setup.loadFailed', 'Could not load setup. No settings were changed: {error}', '初回設定を読み込めませんでした。設定は変更していません: {error}'],
    ['page.pause.error', 'Could not change pause state: {error}', ja.ja['page.pause.error']],
    ['page.shutdown.retry', 'Retry safe exit', ja.ja['page.shutdown.retry']],
    ['import.progressTotal', 'Importing {done} of {total} items', '取り込み中 {done} / {total} 件'],
    ['options.skinDark', 'C Darkroom', 'C 暗室'],
    ['common.loading', 'Loading…', '読み込み中…'],
    // The effect cards, in card order.
    ['viewer.effect.bw', 'Black and white', '白黒'],
    ['viewer.effect.sepia', 'Sepia', 'セピア'],
    ['viewer.effect.warm', 'Warm', '暖色'],
    ['viewer.effect.tint', 'Tint', '色付け'],
    ['viewer.effect.filteredBw', 'Filtered black and white', 'フィルター付き白黒'],
    ['viewer.focus.soft', 'Soft focus', 'ソフトフォーカス'],
    ['viewer.focus.bw', 'Selective black and white', '部分白黒'],
    ['viewer.focus.grad', 'Gradient', 'グラデーション'],
  ];
  for (const [key, english, japanese] of cases) {
    assert.equal(en.en[key], english, key);
    assert.equal(ja.ja[key], japanese, key);
  }
});
