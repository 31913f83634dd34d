// The photo editor against the real program on a library made here (two smooth test photos):
// a slider's live preview and its one save, the catalogue, the sidecar and the stored history
// agreeing through undo and redo, a crop cancelled and applied (the grid's edited thumbnail and
// the viewer's framing), the effect previews, and how close the live preview comes to the back
// end's rendering of the same edit.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { dragOver, screenshot, shows, slideTo } from '../page/harness.mjs';
import { catalogued, launch, openOn, startTorvel, until } from './backend.mjs';
import { ffmpeg, query, readSidecar } from './generated.mjs';

let browser;
let torvel;
let opened;
let ids;
const catalogue = (sql) => query(path.join(torvel.lib, 'library.db'), sql);
const folder = () => path.join(torvel.photos, 'trip');

before(async () => {
  [browser, torvel] = await Promise.all([launch(), startTorvel()]);
  const dir = folder();
  await import('node:fs/promises').then((fs) => fs.mkdir(dir, { recursive: true }));
  // Smooth colour fields, so that a resize on either side changes little.
  for (const [name, expr] of [
    ['a.jpg', "r='40+150*X/W':g='60+140*Y/H':b='200-120*X/W'"],
    ['b.jpg', "r='220-100*Y/H':g='90+80*X/W':b='60+60*Y/H'"],
  ]) {
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=black:size=640x480', '-vf', `geq=${expr}`, '-frames:v', '1', '-q:v', '2', path.join(dir, name)]);
  }
  const { options } = await torvel.ipc('get_app_options');
  await torvel.ipc('set_app_options', { options: { ...options, locale: 'en' } });
  await torvel.ipc('add_folder', { path: torvel.photos });
  ids = Object.fromEntries(await catalogued(torvel, 2));
});

after(async () => {
  await opened?.context.close();
  await browser?.close();
  await torvel?.stop();
});

// What the program keeps of a photo's edit: the catalogue, the sidecar entry, the stored history.
async function stored(name) {
  const [row] = catalogue(`SELECT edit FROM media WHERE id = ${ids[name]}`);
  const entry = (await readSidecar(folder()))?.files?.[name];
  const history = await torvel.ipc('edit_history', { id: ids[name] });
  return { catalogue: row.edit === null ? null : JSON.parse(row.edit), sidecar: entry?.edit ?? null, history };
}

async function openViewer(name) {
  await opened?.context.close();
  opened = await openOn(browser, torvel);
  const { page } = opened;
  await page.locator(`img.thumb[data-id="${ids[name]}"]`).dblclick();
  await until(page, () => document.querySelector('.viewer .tools') && document.querySelector('.viewer img.full.shown'), null, 'the editor', { tick: 0 });
  return opened;
}



test('a slider previews at once and saves once on release; the catalogue, sidecar and history agree through undo and redo', { timeout: 600000 }, async () => {
  const { page, callsOf, answered } = await openViewer('a.jpg');
  await page.getByRole('tab', { name: 'Tuning' }).click();
  await slideTo(page, 'Fill light', 0.4, false);
  await until(page, () => document.querySelector('#edit-tone feFuncR') !== null, null, 'the live preview', { tick: 0 });
  assert.equal((await callsOf('set_edit')).length, 0);
  await slideTo(page, 'Fill light', 0.4, true);
  await shows(async () => (await callsOf('set_edit')).length, 1, 'one save when the gesture ends');
  await answered();
  const step = { fill: 0.4 };
  await shows(() => stored('a.jpg'), { catalogue: step, sidecar: step, history: { past: [{}], future: [] } }, 'the saved step');

  await page.keyboard.press('Control+z');
  await shows(() => stored('a.jpg'), { catalogue: null, sidecar: null, history: { past: [], future: [step] } }, 'Ctrl+Z');
  await page.keyboard.press('Control+y');
  await shows(() => stored('a.jpg'), { catalogue: step, sidecar: step, history: { past: [{}], future: [] } }, 'Ctrl+Y');
  await screenshot(page, 'editor-real-tuning');
});

test('Escape cancels a half-made crop; Enter applies one, which the viewer frames and the grid shows edited', { timeout: 600000 }, async () => {
  const { page, callsOf, answered } = await openViewer('b.jpg');
  const before = await stored('b.jpg');
  await page.getByRole('button', { name: 'Crop' }).click();
  await dragOver(page, '.viewer .frame', [0.1, 0.1], [0.6, 0.9]);
  await page.keyboard.press('Escape');
  await answered();
  assert.equal((await callsOf('set_edit')).length, 0);
  assert.deepEqual(await stored('b.jpg'), before, 'nothing stored');

  await page.getByRole('button', { name: 'Crop' }).click();
  await page.getByLabel('Crop').selectOption('1');
  await dragOver(page, '.viewer .frame', [0.1, 0.1], [0.6, 0.9]);
  await page.keyboard.press('Enter');
  await shows(async () => Array.isArray((await stored('b.jpg')).catalogue?.crop), true, 'the crop stored');
  const { catalogue: edit } = await stored('b.jpg');
  const [x0, y0, x1, y1] = edit.crop;
  assert.ok(Math.abs(((x1 - x0) * 640) / ((y1 - y0) * 480) - 1) < 0.02, `a square crop: ${edit.crop}`);
  await shows(async () => {
    const frame = await page.locator('.viewer .frame').boundingBox();
    return Math.abs(frame.width / frame.height - 1) < 0.02;
  }, true, 'the viewer frames the crop');

  await page.getByRole('button', { name: 'Back to library' }).click();
  const tile = page.locator(`img.thumb[data-id="${ids['b.jpg']}"]`);
  await until(page, (id) => {
    const img = document.querySelector(`img.thumb[data-id="${id}"]`);
    return img && /\/e\d+|e\d+(\?|$)/.test(decodeURIComponent(img.src)) && img.complete && img.naturalWidth > 0;
  }, ids['b.jpg'], 'the edited thumbnail', { tick: 0 });
  const size = await tile.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  assert.equal(size[0], size[1], `the edited thumbnail is square: ${size}`);
});

test('the effects tab shows the rendered previews; the live preview is close to the back end’s rendering', { timeout: 600000 }, async () => {
  const { page, answered } = await openViewer('a.jpg');
  await page.getByRole('tab', { name: 'Effects' }).click();
  await until(page, () => [...document.querySelectorAll('.effect-card img.effect-image')].filter((i) => i.complete && i.naturalWidth > 0).length === 8,
    null, 'eight previews', { tick: 0 });
  await screenshot(page, 'editor-real-effects');

  // Each edit made live in the panel (nothing saved), then the picture drawn through the page's own
  // tone filter at the size of the back end's rendering of the same edit, and the two compared.
  const id = ids['a.jpg'];
  const edits = {
    tone: { fill: 0.5, highlights: 0.2, shadows: 0.3 },
    matrix: { temp: 0.4, saturation: 0.6 },
    effect: { effect: 'sepia' },
  };
  const errors = {};
  await page.getByRole('tab', { name: 'Tuning' }).click();
  for (const [name, edit] of Object.entries(edits)) {
    if (edit.effect) {
      for (const label of ['Fill light', 'Highlights', 'Shadows', 'Color temperature', 'Saturation']) await slideTo(page, label, 0, false);
      await page.getByRole('tab', { name: 'Effects' }).click();
      await page.getByRole('button', { name: /^Sepia/ }).click();
    } else {
      for (const field of ['fill', 'highlights', 'shadows', 'temp', 'saturation']) {
        const label = { fill: 'Fill light', highlights: 'Highlights', shadows: 'Shadows', temp: 'Color temperature', saturation: 'Saturation' }[field];
        await slideTo(page, label, edit[field] ?? 0, false);
      }
    }
    const tables = await torvel.ipc('edit_tables', { edit });
    const matrixValues = tables.matrix ? `${[0, 3, 6].map((i) => `${tables.matrix.slice(i, i + 3).join(' ')} 0 0`).join(' ')} 0 0 0 1 0` : null;
    await until(page, ([t, m]) => document.querySelector('#edit-tone feFuncG')?.getAttribute('tableValues') === t.tables[1].join(' ') &&
      (document.querySelector('#edit-tone > feColorMatrix:last-child')?.getAttribute('values') ?? null) === m, [tables, matrixValues],
      `the page's filter for ${name}`, { tick: 0 });
    const bytes = (await torvel.ipc('effect_previews', { id, candidates: [edit] }))[0];
    errors[name] = await page.evaluate(async (jpeg) => {
      const full = document.querySelector('.viewer img.full');
      const back = await createImageBitmap(new Blob([new Uint8Array(jpeg)], { type: 'image/jpeg' }));
      const read = (draw) => {
        const c = document.createElement('canvas');
        [c.width, c.height] = [back.width, back.height];
        const g = c.getContext('2d');
        draw(g);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const preview = read((g) => {
        g.filter = 'url(#edit-tone)';
        g.drawImage(full, 0, 0, back.width, back.height);
      });
      const rendered = read((g) => g.drawImage(back, 0, 0));
      let sum = 0;
      let n = 0;
      for (let i = 0; i < preview.length; i += 4) for (let c = 0; c < 3; c++) (sum += Math.abs(preview[i + c] - rendered[i + c])), (n += 1);
      return Math.round((sum / n) * 100) / 100;
    }, bytes);
    if (name === 'matrix') await screenshot(page, 'editor-real-matrix');
  }
  console.log(`mean absolute error of the live preview (levels of 255): ${JSON.stringify(errors)}`);
  for (const [name, mae] of Object.entries(errors)) assert.ok(mae <= 6, `${name}: ${mae}`);
  await answered();
});
