import assert from 'node:assert/strict';
import { test } from 'node:test';
import { interpolate, lookup, formatCount, joinList } from '../../src/logic/interpolate';
import { createI18n, helpTip } from '../../src/i18n/store';
import { en } from '../../src/i18n/en';
import { ja } from '../../src/i18n/ja';

test('interpolate follows the placeholder rules', () => {
  const cases: Array<[string, Record<string, unknown> | null | undefined, string]> = [
    ['{count} photos', undefined, '{count} photos'],
    ['{count} photos', null, '{count} photos'],
    ['{count} photos', {}, '{count} photos'],
    ['{count} photos', { count: 3 }, '3 photos'],
    ['{1st} {a_1}', { '1st': 'x', a_1: 'y' }, '{1st} y'],
    ['{a}', { a: '{b}', b: 'no' }, '{b}'],
    ['{n}|{t}|{f}|{z}|{u}', { n: 0.1 + 0.2, t: true, f: false, z: null, u: undefined }, '0.30000000000000004|true|false|null|undefined'],
    ['{toString} {} { a } {a', { a: 1 }, '{toString} {} { a } {a'],
    ['{a}{a}', { a: 'x' }, 'xx'],
  ];
  for (const [text, params, expected] of cases) assert.equal(interpolate(text, params), expected, text);
});

test('a word choice follows the plural rules of the language', () => {
  const choice = '{n} {n, plural, =0 {none} one {# photo} other {# photos}} in {f}';
  const cases: Array<[Record<string, unknown> | undefined, string, string]> = [
    [{ n: 1, f: 'A' }, 'en', '1 1 photo in A'],
    [{ n: 0, f: 'A' }, 'en', '0 none in A'],
    [{ n: '1,000', f: 'A' }, 'en', '1,000 1,000 photos in A'],
    [{ n: 1, f: 'A' }, 'ja', '1 1 photos in A'], // Japanese has no singular
    [{ n: 'many', f: '#' }, 'en', 'many many photos in #'], // not a number: the other form; values are not scanned
    [{ f: 'A' }, 'en', '{n} {n} photos in A'],
    [undefined, 'en', '{n} {n} photos in {f}'],
  ];
  for (const [params, lang, expected] of cases) assert.equal(interpolate(choice, params, lang), expected, `${lang} ${JSON.stringify(params)}`);
  // A brace run that is not a whole choice stays as written.
  assert.equal(interpolate('{n, plural, one {x}}', { n: 1 }, 'en'), '{n, plural, one {x}}');
  assert.equal(interpolate('{n, plural, other {x}', { n: 1 }, 'en'), '{n, plural, other {x}');
});

test('lookup shows the key itself for a missing key or an unknown language', () => {
  const dicts = { ja, en };
  assert.equal(lookup(dicts, 'en', 'people.candidateNumber', { id: 7 }), 'Candidate 7');
  assert.equal(lookup(dicts, 'ja', 'people.candidateNumber', { id: 7 }), '候補 7');
  assert.equal(lookup(dicts, 'en', 'no.such.key', { id: 7 }), 'no.such.key');
  assert.equal(lookup(dicts, 'fr', 'people.candidateNumber', { id: 7 }), 'people.candidateNumber');
  assert.equal(lookup(dicts, 'en', 'constructor'), 'constructor');
});

test('the observable t follows setLocale, and counts use the language number format', () => {
  const store = createI18n({ ja, en });
  const before = store.t.value;
  assert.equal(before('window.close'), '閉じる');
  store.setLocale('en');
  assert.notEqual(store.t.value, before, 't is a new function after a language change');
  assert.equal(store.t.value('window.close'), 'Close');
  assert.equal(store.translate('page.count.photos', { count: store.n.value(12345) }), '12,345 items');
  assert.equal(formatCount(12345, 'ja'), '12,345');
  assert.deepEqual([joinList(['a', 'b'], 'ja'), joinList(['a', 'b'], 'en')], ['a、b', 'a, b']);
  assert.equal(helpTip('tip', false), undefined);
  assert.equal(helpTip('tip', true), 'tip');
});
