import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Edit } from '../../src/logic/editor';
import { frameGeometry } from '../../src/logic/gestures';
import { blurSigmas, type EditTables, focusChain, focusMask, type Primitive, previewTables, redEyeMask, toneChain } from '../../src/logic/preview';

const ramp = (f: (x: number) => number) => Array.from({ length: 33 }, (_, i) => Math.round(f(i / 32) * 1e4) / 1e4);
const answer: EditTables = {
  tables: [ramp((x) => x), ramp((x) => Math.sqrt(x)), ramp((x) => x * x)],
  matrix: [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131],
  sharpen: 0.6,
  glow: 0.35,
};
const geometry = frameGeometry(4000, 3000, 0.25, [0.1, 0.1, 0.9, 0.9], 0, 1);
const results = (chain: Primitive[]) => chain.map((p) => p.attrs.result).filter(Boolean);
const find = (chain: Primitive[], tag: string) => chain.filter((p) => p.tag === tag);

test('the edit_tables answer becomes the curves of a component transfer and a 4 x 5 colour matrix', () => {
  const tables = previewTables(answer)!;
  assert.equal(tables.tables[1].split(' ').length, 33);
  assert.equal(tables.tables[1], answer.tables[1].join(' '));
  assert.equal(tables.matrix, '0.393 0.769 0.189 0 0 0.349 0.686 0.168 0 0 0.272 0.534 0.131 0 0 0 0 0 1 0');
  assert.equal(previewTables({ ...answer, matrix: null })!.matrix, null);
  assert.equal(previewTables(null), null);

  const chain = toneChain({ saturation: 0.2 }, tables, geometry);
  const curves = chain.at(-2)!;
  assert.equal(curves.tag, 'feComponentTransfer');
  assert.deepEqual(
    curves.children!.map((f) => [f.tag, f.attrs.type, f.attrs.tableValues]),
    [['feFuncR', 'table', tables.tables[0]], ['feFuncG', 'table', tables.tables[1]], ['feFuncB', 'table', tables.tables[2]]],
  );
  assert.deepEqual(chain.at(-1), { tag: 'feColorMatrix', attrs: { type: 'matrix', values: tables.matrix! } });
  assert.equal(toneChain({ fill: 0.1 }, previewTables({ ...answer, matrix: null, sharpen: 0, glow: 0 }), geometry).length, 1, 'curves alone');
});

test('an edit of crop and straighten only builds no filter', () => {
  assert.deepEqual(toneChain({ crop: [0, 0, 0.5, 0.5], straighten: 4 }, null, geometry), []);
  assert.deepEqual(focusChain({ crop: [0, 0, 0.5, 0.5] }, null, geometry), []);
});

test('red eye and retouch spots come first, and sharpen and glow read the last spot', () => {
  const edit: Edit = {
    redeye: [[0.5, 0.5, 0.02, 0.02]],
    retouch: [[0.3, 0.3, 0.4, 0.3, 0.02], [0.6, 0.6, 0.6, 0.7, 0.03]],
  };
  const chain = toneChain(edit, previewTables(answer), geometry);
  assert.deepEqual(results(chain), ['eyes', 'gb', 'fixed', 'fixedEyes', 'eyefix', 'off0', 'm0', 'p0', 'touch0', 'off1', 'm1', 'p1', 'touch1', 'blur', 'sharp', 'glow']);
  assert.equal(chain.find((p) => p.attrs.result === 'off0')!.attrs.in, 'eyefix');
  assert.equal(chain.find((p) => p.attrs.result === 'off1')!.attrs.in, 'touch0');
  const [sharpBlur, glowBlur] = find(chain, 'feGaussianBlur');
  assert.equal(sharpBlur.attrs.in, 'touch1');
  assert.equal(glowBlur.attrs.in, 'touch1');
  const sharp = chain.find((p) => p.attrs.result === 'sharp')!;
  assert.deepEqual([sharp.attrs.k2, sharp.attrs.k3], [1.6, -0.6]);
  assert.deepEqual(find(chain, 'feBlend').at(-1)!.attrs, { in: 'sharp', in2: 'glow', mode: 'screen' });
  // The source spot's content is laid onto the spot to fix: 0.1 of the width to the left.
  const off0 = chain.find((p) => p.attrs.result === 'off0')!;
  assert.ok(Math.abs((off0.attrs.dx as number) + 0.1 * 4000 * 0.25) < 1e-9 && Math.abs(off0.attrs.dy as number) < 1e-9);
  // Without geometry nothing that needs frame pixels is built.
  assert.deepEqual(results(toneChain(edit, previewTables(answer), null)), []);
  assert.equal(toneChain(edit, null, geometry).at(-1)!.attrs.result, 'touch1');
});

test('the focus layer adds its effect after the tone parts', () => {
  const tables = previewTables(answer);
  const soft = focusChain({ focus: { kind: 'soft', x: 0.5, y: 0.5, size: 0.4, amount: 0.6 } }, tables, geometry).at(-1)!;
  assert.equal(soft.tag, 'feGaussianBlur');
  assert.equal(soft.attrs.stdDeviation, blurSigmas(geometry, { kind: 'soft', x: 0, y: 0, size: 0, amount: 0.6 }).focus);
  const bw = focusChain({ focus: { kind: 'bw', x: 0.5, y: 0.5, size: 0.4, amount: 0.6 } }, null, geometry);
  assert.deepEqual(bw.map((p) => p.attrs.values), ['0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0']);
  const grad = focusChain({ focus: { kind: 'grad', x: 0.5, y: 0.4, size: 0.3, amount: 0.7 } }, null, geometry);
  assert.equal(grad[0].attrs.values, '1 0 0 0 0 0 0.7 0 0 0 0 0 0.4 0 0 0 0 0 1 0', 'the default gradient colour');
  assert.equal(
    focusMask({ kind: 'grad', x: 0.5, y: 0.5, size: 0.5, amount: 0.7 }, geometry),
    'linear-gradient(to bottom, rgba(0,0,0,0.7) 25%, transparent 75%)',
  );
  assert.equal(focusMask({ kind: 'soft', x: 0.25, y: 0.5, size: 0.5, amount: 0.5 }, { fw: 800, fh: 600 }), 'radial-gradient(circle at 25% 50%, transparent 200px, black 400px)');
});

test('blur strengths follow the displayed long side', () => {
  const g = frameGeometry(4000, 3000, 0.25, null, 0, 1);
  assert.deepEqual(blurSigmas(g, undefined), { sharpen: 0.5, glow: 1000 / 150, focus: 1 });
  const big = frameGeometry(8000, 6000, 0.5, null, 5, 1.2);
  assert.deepEqual(blurSigmas(big, { kind: 'soft', x: 0, y: 0, size: 0.5, amount: 0.5 }), { sharpen: 2.4, glow: 32, focus: 16 });
});

test('the red-eye mask places the ellipses in frame pixels and turns them with the picture', () => {
  const doc = decodeURIComponent(redEyeMask(geometry, [[0.5, 0.5, 0.02, 0.03]]).replace('data:image/svg+xml,', ''));
  assert.match(doc, /width="800" height="600" viewBox="0 0 800 600"/);
  assert.match(doc, /<ellipse cx="400" cy="300" rx="20" ry="22.5" fill="white"\/>/);
  const turned = frameGeometry(4000, 3000, 0.25, [0, 0, 1, 1], 90, 4 / 3);
  const doc2 = decodeURIComponent(redEyeMask(turned, [[0.75, 0.5, 0.02, 0.03]]));
  // A quarter turn takes the right-hand eye below the centre, k times further out and k times larger.
  const nums = (name: string) => Number(new RegExp(`${name}="([-0-9.e]+)"`).exec(doc2)![1]);
  assert.deepEqual([nums('cx'), nums('cy'), nums('rx'), nums('ry')].map((v) => Math.round(v * 100) / 100), [500, 708.33, 26.67, 30]);
  assert.match(doc2, /transform="rotate\(90 500 708.33/);
});
