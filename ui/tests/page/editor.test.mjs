// The photo editor in the viewer against the mock shell: live slider changes and their one save,
// undo and redo with the history sent, the effect previews, a crop cancelled and applied, the
// other tool modes' marks and Apply, with a screenshot of each tab and mode.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dragOver, runMenuEntry, screenshot, slideTo, startupAnswers, until, useBrowser } from './harness.mjs';

const env = useBrowser();

// A picture with colour and detail, so that the screenshots show what the filters do.
const picture = `<svg xmlns="http://www.w3.org/2000/svg" width="1500" height="1000" viewBox="0 0 1500 1000">
<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3b7bd8"/><stop offset="1" stop-color="#f2c48a"/></linearGradient></defs>
<rect width="1500" height="1000" fill="url(#s)"/><circle cx="1150" cy="260" r="120" fill="#ffe27a"/>
<path d="M0 760 L380 470 L640 700 L960 420 L1500 780 L1500 1000 L0 1000 Z" fill="#2f6b3a"/>
<rect x="200" y="820" width="260" height="120" fill="#b8342c"/><circle cx="720" cy="560" r="40" fill="#d92020"/></svg>`;

const ramp = Array.from({ length: 33 }, (_, i) => Math.round(Math.min(1, (i / 32) * 1.2) * 1e4) / 1e4);
const pixelBytes = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64')];

function editorAnswers() {
  return startupAnswers({
    locale: 'en',
    media_info: { ok: { filename: 'a.jpg', folder: 'trip', width: 1500, height: 1000, size: 1000, taken_at: null, camera: null, tags: [], auto_tags: [], edit: null, filter: null } },
    edit_history: { ok: { past: [], future: [] } },
    set_edit: { ok: null },
    edit_tables: { ok: { tables: [ramp, ramp, ramp], matrix: null, sharpen: 0, glow: 0 } },
    effect_previews: { ok: Array.from({ length: 8 }, () => pixelBytes) },
    auto_edit: { ok: { contrast: [0.05, 0.95] } },
    prepare_video: { ok: 'native' },
  });
}

async function openEditor(answers = editorAnswers()) {
  const opened = await env.fresh({ answers });
  const { page } = opened;
  await page.route('**/s/media/**', (r) => r.fulfill({ status: 200, contentType: 'image/svg+xml', body: picture }));
  await page.route('**/s/thumb/**', (r) => r.fulfill({ status: 200, contentType: 'image/svg+xml', body: picture }));
  await page.locator('img.thumb[data-id="5"]').dblclick();
  await page.clock.runFor(20);
  await until(page, () => document.querySelector('.viewer .tools') !== null && document.querySelector('.viewer .frame') !== null, null, 'the editing panel');
  const saves = () => opened.argsOf('set_edit');
  return { ...opened, saves };
}



test('a slider previews at once and saves once on release; undo and redo send the history; the effects tab shows its previews', async () => {
  const { page, argsOf, saves } = await openEditor();
  await screenshot(page, 'editor-basic');
  await page.getByRole('tab', { name: 'Tuning' }).click();
  await slideTo(page, 'Fill light', 0.3, false);
  await page.clock.runFor(20);
  assert.deepEqual((await argsOf('edit_tables')).at(-1), { edit: { fill: 0.3 } });
  await until(page, () => document.querySelector('#edit-tone feFuncR')?.getAttribute('tableValues')?.split(' ').length === 33, null, 'the tone curves');
  assert.equal(await page.locator('.viewer .frame .tone').first().evaluate((e) => e.style.filter), 'url("#edit-tone")');
  assert.deepEqual(await saves(), [], 'a move is not saved');
  await slideTo(page, 'Fill light', 0.35, true);
  await page.clock.runFor(20);
  assert.deepEqual(await saves(), [{ id: 5, edit: { fill: 0.35 }, history: { past: [{}], future: [] } }]);
  await screenshot(page, 'editor-tuning');

  await slideTo(page, 'Shadows', 0.2, true);
  await page.clock.runFor(20);
  await page.keyboard.press('Control+z');
  await page.clock.runFor(20);
  assert.deepEqual((await saves()).at(-1), { id: 5, edit: { fill: 0.35 }, history: { past: [{}], future: [{ fill: 0.35, shadows: 0.2 }] } });
  await page.keyboard.press('Control+y');
  await page.clock.runFor(20);
  assert.deepEqual((await saves()).at(-1), { id: 5, edit: { fill: 0.35, shadows: 0.2 }, history: { past: [{}, { fill: 0.35 }], future: [] } });

  await page.getByRole('tab', { name: 'Effects' }).click();
  await page.clock.runFor(50);
  assert.equal((await argsOf('effect_previews')).length, 0, 'the previews wait for a 100 ms rest');
  await page.clock.runFor(100);
  const [request] = await argsOf('effect_previews');
  assert.deepEqual(request.candidates.map((c) => c.effect ?? c.focus?.kind), ['bw', 'sepia', 'warm', 'tint', 'filtered_bw', 'soft', 'bw', 'grad']);
  await until(page, () => document.querySelectorAll('.effect-card img.effect-image').length === 8, null, 'eight previews');
  await page.getByRole('button', { name: /^Tint/ }).click();
  await page.clock.runFor(20);
  assert.equal((await saves()).at(-1).edit.effect, 'tint');
  assert.equal(await page.getByLabel('Tint color').inputValue(), '#ffd199');
  await screenshot(page, 'editor-effects');
});

test('Escape cancels a half-made crop and stores nothing; Enter applies the drawn box', async () => {
  const { page, saves } = await openEditor();
  await page.getByRole('button', { name: 'Crop' }).click();
  await dragOver(page, '.viewer .frame', [0.2, 0.2], [0.7, 0.8]);
  assert.equal(await page.locator('.viewer .cropbox').count(), 1);
  await page.keyboard.press('Escape');
  await page.clock.runFor(20);
  assert.deepEqual(await saves(), []);
  assert.equal(await page.locator('.viewer .cropbox').count(), 0);
  assert.equal(await page.getByRole('region', { name: 'Photo viewer' }).count(), 1, 'Escape ends the tool, not the viewer');

  await page.getByRole('button', { name: 'Crop' }).click();
  await page.getByLabel('Crop').selectOption('1');
  await dragOver(page, '.viewer .frame', [0.2, 0.2], [0.7, 0.8]);
  await screenshot(page, 'editor-crop');
  await page.keyboard.press('Enter');
  await page.clock.runFor(20);
  const [{ edit }] = await saves();
  const [x0, y0, x1, y1] = edit.crop;
  assert.ok(Math.abs(x0 - 0.2) < 0.01 && Math.abs(y0 - 0.2) < 0.01, `crop starts at the press: ${edit.crop}`);
  assert.ok(Math.abs(((x1 - x0) * 1500) / ((y1 - y0) * 1000) - 1) < 0.02, `a square on screen: ${edit.crop}`);
  const frame = await page.locator('.viewer .frame').boundingBox();
  assert.ok(Math.abs(frame.width / frame.height - 1) < 0.02, 'the viewer frames the crop');
});

test('straighten, red eye, retouch and focus: marks over the frame and what Apply saves', async () => {
  const { page, saves } = await openEditor();
  await page.getByRole('button', { name: 'Straighten' }).click();
  await slideTo(page, /^Angle/, 6, false);
  await page.clock.runFor(20);
  assert.equal(await page.locator('.viewer .straight-grid').count(), 1);
  await screenshot(page, 'editor-straighten');
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.clock.runFor(20);
  assert.deepEqual((await saves()).at(-1).edit, { straighten: 6 });

  await page.getByRole('button', { name: 'Red eye' }).click();
  await dragOver(page, '.viewer .frame', [0.45, 0.5], [0.52, 0.6]);
  await dragOver(page, '.viewer .frame', [0.3, 0.3], [0.3, 0.3]);
  assert.equal(await page.locator('.viewer .frame .eye').count(), 1, 'a drag of a single point adds nothing');
  await until(page, () => document.querySelector('#edit-tone feImage') !== null, null, 'the red-eye fix');
  await screenshot(page, 'editor-redeye');
  await page.keyboard.press('Enter');
  await page.clock.runFor(20);
  const eyes = (await saves()).at(-1).edit.redeye;
  assert.equal(eyes.length, 1);

  await page.getByRole('button', { name: 'Retouch' }).click();
  await dragOver(page, '.viewer .frame', [0.2, 0.7], [0.4, 0.7]);
  assert.equal(await page.locator('.viewer .frame .eye.src').count(), 1);
  assert.equal(await page.locator('#edit-tone feOffset').count(), 1);
  await screenshot(page, 'editor-retouch');
  await page.keyboard.press('Escape');
  await page.clock.runFor(20);
  assert.equal((await saves()).length, 2, 'cancel saves nothing');
  assert.equal(await page.locator('#edit-tone feOffset').count(), 0, 'cancel puts the committed edit back');

  await page.getByRole('tab', { name: 'Effects' }).click();
  await page.getByRole('button', { name: /^Soft focus/ }).click();
  const r = await page.locator('.viewer .frame').boundingBox();
  await page.mouse.click(r.x + r.width * 0.3, r.y + r.height * 0.4);
  assert.equal(await page.locator('.viewer .focus-dot').count(), 1);
  assert.equal(await page.locator('.viewer .frame .focus-layer').count(), 1);
  await screenshot(page, 'editor-focus');
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.clock.runFor(20);
  const { focus } = (await saves()).at(-1).edit;
  assert.deepEqual([focus.kind, focus.size, focus.amount], ['soft', 0.5, 0.5]);
  assert.ok(Math.abs(focus.x - 0.3) < 0.01 && Math.abs(focus.y - 0.4) < 0.01, `focus placed at the click: ${focus.x},${focus.y}`);
});

test('a save failure already answered holds up no slideshow once a later save succeeded; one among the saves still pending does', async () => {
  const { page, answer, mock } = await openEditor();
  const status = () => page.locator('.statusbar .status-message').textContent();
  await page.getByRole('tab', { name: 'Tuning' }).click();
  await page.clock.runFor(20);
  await answer('set_edit', { error: 'database is locked' });
  await slideTo(page, 'Fill light', 0.3, true);
  await until(page, () => document.querySelector('.viewer .save-error') !== null, null, 'the error line');
  await answer('set_edit', { ok: null });
  await slideTo(page, 'Fill light', 0.4, true);
  await until(page, () => document.querySelector('.viewer .save-error') === null, null, 'the line cleared by the later save');
  await runMenuEntry(page, 'view', 'slideshow');
  await page.getByRole('dialog', { name: 'Slideshow' }).waitFor();
  assert.equal(await status(), '');
  await page.clock.runFor(20);
  await page.keyboard.press('Escape');
  await until(page, () => document.querySelector('.slideshow') === null, null, 'the close');

  await mock(() => window.__torvelMock.hold('set_edit'));
  await slideTo(page, 'Fill light', 0.5, true);
  await runMenuEntry(page, 'view', 'slideshow');
  await mock(() => window.__torvelMock.release('set_edit', { error: 'database is locked' }));
  await until(page, () => document.querySelector('.statusbar .status-message').textContent === 'Could not save edits: database is locked', null, 'the refusal');
  assert.equal(await page.locator('.slideshow').count(), 0);
});

test('the viewer’s and the editor’s tooltips exist only while help tags are on; their labels stay', async () => {
  // Every tip inside the viewer but the tray's rating group's, which names the group.
  const titles = (page) =>
    page.$$eval('.viewer [data-tip]', (els) => els.filter((e) => !e.closest('.tray-rating')).map((e) => e.dataset.tip));
  for (const helpTags of [true, false]) {
    const answers = editorAnswers();
    answers.get_app_options.ok.options.ui.help_tags = helpTags;
    answers.media_info.ok.tags = ['beach'];
    const { page } = await openEditor(answers);
    await page.locator('.viewer .chip').waitFor();
    const basic = await titles(page);
    await page.getByRole('tab', { name: 'Effects' }).click();
    await page.clock.runFor(20);
    const effects = await titles(page);
    if (helpTags) {
      for (const tip of ['Auto contrast and auto color', 'Ctrl+Z', 'Ctrl+Y', 'Remove tag', 'Editing tools']) assert.ok(basic.includes(tip), tip);
      for (const tip of ['Apply Sepia', 'Select to adjust the position on the photo']) assert.ok(effects.includes(tip), tip);
    } else {
      assert.deepEqual([...basic, ...effects], []);
      assert.equal(await page.getByRole('button', { name: 'Remove tag' }).count(), 1);
    }
  }
});
