import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  applyCrop,
  applyMarks,
  autoEditBase,
  cardActive,
  colourToHex,
  commitStep,
  type Edit,
  effectCandidates,
  effectCards,
  effectColour,
  focusFor,
  hasFields,
  hasToneChanges,
  hexToColour,
  type History,
  redoStep,
  storedHistoryApplies,
  toggleToneEffect,
  undoStep,
  withField,
} from '../../src/logic/editor';

test('undo and redo walk the steps; a new commit after undo drops the future', () => {
  const e = (fill: number): Edit => ({ fill });
  let h: History = { committed: {}, past: [], future: [] };
  for (const v of [0.1, 0.2, 0.3]) h = commitStep(h, e(v));
  assert.deepEqual(h, { committed: e(0.3), past: [{}, e(0.1), e(0.2)], future: [] });
  const undone = undoStep(h)!;
  assert.deepEqual(undone, { committed: e(0.2), past: [{}, e(0.1)], future: [e(0.3)] });
  assert.deepEqual(redoStep(undone), h, 'redo straight after undo restores the undone edit');
  const branched = commitStep(undoStep(undone)!, e(0.9));
  assert.deepEqual(branched, { committed: e(0.9), past: [{}, e(0.1)], future: [] });
  assert.equal(undoStep({ committed: {}, past: [], future: [] }), null);
  assert.equal(redoStep(h), null);
});

test('the stored history is taken only for the item still set up and before any change', () => {
  const empty = { past: [], future: [] };
  assert.equal(storedHistoryApplies(7, 7, empty), true);
  assert.equal(storedHistoryApplies(7, 8, empty), false, 'another item is shown');
  assert.equal(storedHistoryApplies(7, 7, { past: [{}], future: [] }), false, 'a commit came first');
  assert.equal(storedHistoryApplies(7, 7, { past: [], future: [{}] }), false, 'an undo came first');
});

test('tone changes and fields', () => {
  const cases: Array<[Edit, boolean]> = [
    [{}, false],
    [{ crop: [0, 0, 0.5, 0.5], straighten: 3 }, false],
    [{ redeye: [[0.5, 0.5, 0.1, 0.1]], focus: { kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 } }, false],
    [{ fill: 0 }, false],
    [{ fill: 0.2 }, true],
    [{ effect: 'sepia' }, true],
    [{ contrast: [0.1, 0.9] }, true],
    [{ glow: 0.3 }, true],
  ];
  for (const [edit, tone] of cases) assert.equal(hasToneChanges(edit), tone, JSON.stringify(edit));
  assert.equal(hasFields({}), false);
  assert.equal(hasFields({ straighten: 2 }), true);
  assert.deepEqual(withField({ fill: 0.4, shadows: 0.1 }, 'fill', 0), { shadows: 0.1 }, 'a slider at 0 removes its field');
  assert.deepEqual(withField({}, 'temp', -0.25), { temp: -0.25 });
});

test('colour inputs convert both ways', () => {
  assert.equal(colourToHex([1, 0.82, 0.6]), '#ffd199');
  assert.equal(colourToHex([1, 0.55, 0]), '#ff8c00');
  assert.deepEqual(hexToColour('#ffd199'), [1, 0.82, 0.6]);
  assert.deepEqual(hexToColour('#FF8C00'), [1, 0.549, 0]);
  assert.equal(hexToColour('red'), null);
  assert.equal(colourToHex(effectColour({ effect: 'tint' })!), '#ffd199', 'tint starts at its default');
  assert.deepEqual(effectColour({ effect: 'filtered_bw', effect_color: [0, 0, 1] }), [0, 0, 1]);
  assert.equal(effectColour({ effect: 'sepia' }), null);
});

test('effect cards: candidates, clicks and the active card', () => {
  const working: Edit = { fill: 0.3, effect: 'tint', effect_color: [0.2, 0.4, 0.6], focus: { kind: 'bw', x: 0.2, y: 0.3, size: 0.4, amount: 0.5 } };
  const c = effectCandidates(working);
  assert.equal(c.length, 8);
  assert.deepEqual(
    c.map((e) => [e.effect, e.effect_color, e.focus?.kind]),
    [
      ['bw', undefined, 'bw'],
      ['sepia', undefined, 'bw'],
      ['warm', undefined, 'bw'],
      ['tint', [0.2, 0.4, 0.6], 'bw'],
      ['filtered_bw', undefined, 'bw'],
      ['tint', [0.2, 0.4, 0.6], 'soft'],
      ['tint', [0.2, 0.4, 0.6], 'bw'],
      ['tint', [0.2, 0.4, 0.6], 'grad'],
    ],
  );
  assert.equal(c[6].focus, working.focus, 'the focus card of the edit’s own kind keeps its placing');
  assert.deepEqual(c[7].focus, { kind: 'grad', x: 0.5, y: 0.4, size: 0.3, amount: 0.7 });
  assert.deepEqual(focusFor({}, 'soft'), { kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 });
  assert.deepEqual(toggleToneEffect(working, 'tint'), { fill: 0.3, focus: working.focus }, 'the active card removes the effect and its colour');
  assert.deepEqual(toggleToneEffect({ effect: 'tint', effect_color: [0, 0, 0] }, 'sepia'), { effect: 'sepia' });
  assert.deepEqual(
    effectCards.filter((card) => cardActive(working, card)).map((card) => `${card.kind}:${card.key}`),
    ['tone:tint', 'focus:bw'],
  );
});

test('what Apply commits for crop, red eye and retouch, and what auto_edit is given', () => {
  assert.deepEqual(applyCrop({ crop: [0, 0, 0.5, 0.5], fill: 0.1 }, null), { fill: 0.1 }, 'clear crop then Apply removes the crop');
  assert.deepEqual(applyCrop({}, [0.1, 0.1, 0.6, 0.7]), { crop: [0.1, 0.1, 0.6, 0.7] });
  assert.deepEqual(applyMarks({ redeye: [], fill: 0.1 }, 'redeye'), { fill: 0.1 });
  assert.deepEqual(applyMarks({ retouch: [[0.1, 0.1, 0.2, 0.2, 0.02]] }, 'retouch'), { retouch: [[0.1, 0.1, 0.2, 0.2, 0.02]] });
  const e: Edit = { contrast: [0.1, 0.9], color: [1, 1.1, 0.9], fill: 0.2 };
  assert.deepEqual(autoEditBase(e, true, true), { fill: 0.2 });
  assert.deepEqual(autoEditBase(e, true, false), { color: [1, 1.1, 0.9], fill: 0.2 });
  assert.deepEqual(autoEditBase(e, false, true), { contrast: [0.1, 0.9], fill: 0.2 });
});
