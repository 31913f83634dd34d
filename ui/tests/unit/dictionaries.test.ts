import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as en from '../../src/i18n/en';
import * as ja from '../../src/i18n/ja';
import { lookup } from '../../src/logic/interpolate';

// The parameters a text shows: its placeholders, and the counts of its word choices that show
// their number ("#"). A choice that only picks a word ("Folder" or "Folders") shows no parameter.
const placeholders = (text: string) => {
  const names = new Set<string>();
  for (const m of text.matchAll(/(?<!(?:zero|one|two|few|many|other|=\d+)\s*)\{([A-Za-z][A-Za-z0-9_]*)\}/g)) names.add(m[1]);
  for (const m of text.matchAll(/\{([A-Za-z][A-Za-z0-9_]*),\s*plural,([^{}]*\{[^{}]*\})+\s*\}/g)) {
    if (m[0].includes('#')) names.add(m[1]);
  }
  return [...names].sort();
};
const pageFamilies = /^(app|window|page|viewer|options)\./;

test('both languages hold the same 747 keys, each in exactly one group', () => {
  for (const dict of [en, ja]) {
    const page = Object.keys(dict.pageTexts);
    const dialog = Object.keys(dict.dialogTexts);
    assert.equal(page.length, 436);
    assert.equal(dialog.length, 311);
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

test('no text names a Windows facility: the file manager, the trash and the folder picker are the desktop\'s', () => {
  for (const [key, text] of [...Object.entries(en.en), ...Object.entries(ja.ja)]) {
    for (const pattern of [/Windows/, /Explorer/, /Recycle Bin/, /paging file/i, /エクスプローラー/, /ページファイル/, /ページング/, /仮想メモリ/]) {
      assert.doesNotMatch(text, pattern, key);
    }
  }
  assert.equal(en.en['page.openExplorer'], 'Open in the file manager');
  assert.equal(ja.ja['page.openExplorer'], 'ファイルマネージャーで開く');
  assert.equal(en.en['page.msg.openFolder'], 'Could not open the folder in the file manager.');
  assert.equal(ja.ja['page.msg.openFolder'], 'ファイルマネージャーでフォルダーを開けませんでした。');
  assert.equal(en.en['duplicateReview.moveToTrash'], 'Move to the desktop trash');
  assert.equal(en.en['duplicateReview.confirmTrash'], 'Move the selected duplicates to the desktop trash?');
  assert.equal(en.en['page.help.folderPicker'], "Choose locations for folder imports and exports in the system's folder picker.");
});

test('Japanese spells “folder” one way, フォルダー', () => {
  for (const [key, text] of Object.entries(ja.ja)) assert.doesNotMatch(text, /フォルダ(?!ー)/, key);
});

test('texts other screens depend on, and the effect cards’ names, read as given', () => {
  const cases: Array<[string, string, string]> = [
    ['page.setup.loadFailed', 'Could not load setup. No settings were changed: {error}', '初回設定を読み込めませんでした。設定は変更していません: {error}'],
    ['page.pause.error', 'Could not change pause state: {error}', ja.ja['page.pause.error']],
    ['page.shutdown.retry', 'Retry safe exit', ja.ja['page.shutdown.retry']],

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

test('English counts agree with their numbers, and videos are not counted as photos', () => {
  const dicts = { ja: ja.ja, en: en.en };
  const say = (lang: string, key: string, params: Record<string, unknown>) => lookup(dicts, lang, key, params);
  const cases: Array<[string, Record<string, unknown>, string, string]> = [
    ['page.count.photos', { count: 1 }, '1 item', '1 枚'],
    ['page.count.photos', { count: 7 }, '7 items', '7 枚'],
    ['page.count.photos', { count: '1,234' }, '1,234 items', '1,234 枚'],
    ['page.folder', { count: 1 }, 'Folder', 'フォルダー'],
    ['page.folder', { count: 7 }, 'Folders', 'フォルダー'],
    ['page.status.counts', { photos: '1', folders: '1' }, '1 item / 1 folder', '1 枚 / 1 フォルダー'],
    ['page.status.counts', { photos: '12', folders: '3' }, '12 items / 3 folders', '12 枚 / 3 フォルダー'],
    ['page.timeline.count', { photos: '1', videos: '0' }, '1 photo · 0 videos', '写真 1・動画 0'],
    ['page.timeline.count', { photos: '2', videos: '1' }, '2 photos · 1 video', '写真 2・動画 1'],
    ['people.photosUnit', { count: 1 }, 'photo', '枚'],
    ['people.photosUnit', { count: 5 }, 'photos', '枚'],
    ['duplicateReview.bytes', { count: 1 }, 'byte', 'バイト'],
    ['page.setup.scanStarted', { count: '1' }, 'Started importing 1 folder.', '1個のフォルダーの取り込みを始めました。'],
    ['import.progressTotal', { done: '0', total: '1' }, 'Importing 0 of 1 item', '取り込み中 0 / 1 件'],
    ['import.progressTotal', { done: '3', total: '9' }, 'Importing 3 of 9 items', '取り込み中 3 / 9 件'],
    ['setup.folderCount', { count: '1' }, '1 folder will be included', '1個のフォルダーを取り込み対象にします'],
    ['rating.stars', { rating: 1 }, '1 star', '1つ星'],
    ['duplicateReview.trashCleanupWarning', { count: '1' }, '1 item was moved to the desktop trash, but its library record could not be updated. Reload the library.', ja.ja['duplicateReview.trashCleanupWarning'].replace('{count}', '1')],
    ['print.pageSummary', { count: '1', page: '1', pages: '1' }, '1 photo · 1 of 1 page', '1枚 · 1 / 1ページ'],
  ];
  for (const [key, params, english, japanese] of cases) {
    assert.equal(say('en', key, params), english, `${key} ${JSON.stringify(params)}`);
    assert.equal(say('ja', key, params), japanese, `${key} ${JSON.stringify(params)}`);
  }
  // No English text counts with a bare plural noun left behind: a count followed by a noun in the
  // plural chooses its form.
  const counted = /\{[A-Za-z][A-Za-z0-9_]*\} (?:photos|videos|items|folders|stars|suggestions|thumbnails|faces|pages|groups|areas)\b/;
  for (const [key, text] of Object.entries(en.en)) assert.doesNotMatch(text, counted, key);
});
