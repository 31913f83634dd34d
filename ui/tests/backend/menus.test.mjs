// The title bar and the keys against the real program, on a small library made here (three photos
// and a clip in two folders): each of the six menus opens with the mouse and with the keys, every
// shortcut of the table runs its entry (the selection the page shows, the rotation, the edit and
// the viewer's panel the program keeps), and the grid's context menu acts on the right-clicked
// item. Screenshots of each open menu and of the context menu.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { screenshot, shows } from '../page/harness.mjs';
import { catalogued, launch, openOn, startTorvel, until } from './backend.mjs';
import { ffmpeg, h264Encoder, query } from './generated.mjs';

const encoder = h264Encoder();
const files = { trip: ['a.jpg', 'b.jpg'], home: ['c.jpg', 'clip.mp4'] };

let browser;
let torvel;
let opened;
let ids;
const catalogue = (sql) => query(path.join(torvel.lib, 'library.db'), sql);
const rotation = (name) => catalogue(`SELECT rotate FROM media WHERE id = ${ids[name]}`)[0].rotate;
const storedEdit = (name) => catalogue(`SELECT edit FROM media WHERE id = ${ids[name]}`)[0].edit;

before(async () => {
  assert.ok(encoder, 'ffmpeg has an H.264 encoder');
  [browser, torvel] = await Promise.all([launch(), startTorvel()]);
  for (const [folder, names] of Object.entries(files)) {
    const dir = path.join(torvel.photos, folder);
    await mkdir(dir, { recursive: true });
    for (const name of names) {
      const out = path.join(dir, name);
      if (name.endsWith('.mp4')) ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=1:size=64x48:rate=10', '-c:v', encoder, '-pix_fmt', 'yuv420p', out]);
      // Sizes of their own, so that no two photos are copies of each other.
      else ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=${{ 'a.jpg': '64x96', 'b.jpg': '96x64', 'c.jpg': '80x80' }[name]}`, '-frames:v', '1', out]);
    }
  }
  const { options } = await torvel.ipc('get_app_options');
  await torvel.ipc('set_app_options', { options: { ...options, locale: 'en' } });
  await torvel.ipc('add_folder', { path: torvel.photos });
  ids = Object.fromEntries(await catalogued(torvel, 4));
});

after(async () => {
  await opened?.context.close();
  await browser?.close();
  await torvel?.stop();
});

async function fresh() {
  await opened?.context.close();
  opened = await openOn(browser, torvel);
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await until(opened.page, () => document.querySelectorAll('img.thumb').length === 4, null, 'the four tiles', { tick: 0 });
  return opened;
}

const tile = (page, name) => page.locator(`img.thumb[data-id="${ids[name]}"]`);
const selected = (page) =>
  page.$$eval('img.thumb.selected', (els) => els.map((e) => Number(e.dataset.id))).then((s) => Object.keys(ids).filter((n) => s.includes(ids[n])).sort());
const openMenuLabel = (page) => page.evaluate(() => document.querySelector('.menu-popover')?.getAttribute('aria-label') ?? null);
const focusedItem = (page) => page.evaluate(() => document.activeElement?.dataset?.id ?? null);
// The ids of the open menu's first and last enabled items.
const enabledEnds = (page) =>
  page.$$eval('.menu-popover .menu-item', (els) => {
    const on = els.filter((e) => e.getAttribute('aria-disabled') !== 'true').map((e) => e.dataset.id);
    return [on[0], on[on.length - 1]];
  });
// The rotation the grid draws the tile of `name` with, in degrees.
const shownTurn = (page, name) => tile(page, name).evaluate((e) => Number(/rotate\((\d+)deg\)/.exec(e.style.transform)?.[1] ?? 0));
// Until the grid draws every tile turned as the catalogue holds it: a tile clicked before then can
// move under the pointer.
const gridShowsRotations = (page) => {
  const names = Object.keys(ids).sort();
  return shows(() => Promise.all(names.map((n) => shownTurn(page, n))), names.map(rotation), 'the grid draws the stored rotations');
};
// Until every call the page sent has its answer, the program having acted on it.
const settled = () => opened.answered();

// Each step waits until the page shows the selection it makes.
async function select(page, names) {
  await page.keyboard.press('Control+d');
  await shows(() => selected(page), [], 'Ctrl+D before the selection');
  for (const [i, name] of names.entries()) {
    await tile(page, name).click(i === 0 ? {} : { modifiers: ['Control'] });
    await shows(() => selected(page), names.slice(0, i + 1).sort(), `the click on ${name}`);
  }
}

const menus = [
  { name: 'File', key: 'f', first: 'folder-add' },
  { name: 'Edit', key: 'e', first: 'select-all' },
  { name: 'View', key: 'v', first: 'slideshow' },
  { name: 'Folders', key: 'o', first: 'folder-slideshow' },
  { name: 'Photo', key: 'p', first: 'auto-tags' },
  { name: 'Help', key: 'h', first: 'shortcuts' },
];

test('each menu opens with the mouse, with its Alt key and with the keys on its trigger; screenshots', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  await select(page, ['a.jpg']);
  for (const [i, menu] of menus.entries()) {
    const trigger = page.locator('.menu-trigger').nth(i);
    await trigger.click();
    await shows(() => openMenuLabel(page), menu.name, `${menu.name} by the mouse`);
    assert.equal(await trigger.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('.menu-popover .menu-item').first().getAttribute('data-id'), menu.first);
    await screenshot(page, `real-menu-${menu.name.toLowerCase()}`);
    await trigger.click();
    await shows(() => openMenuLabel(page), null, `a second click closes ${menu.name}`);

    // From the grid, as a person presses it.
    await tile(page, 'a.jpg').click();
    await page.keyboard.press(`Alt+${menu.key}`);
    await shows(() => openMenuLabel(page), menu.name, `${menu.name} by Alt+${menu.key}`);
    const [first, last] = await enabledEnds(page);
    await shows(() => focusedItem(page), first, 'the first enabled item takes the focus');
    await page.keyboard.press('Escape');
    await shows(() => openMenuLabel(page), null, `Escape closes ${menu.name}`);
    await shows(() => trigger.evaluate((e) => document.activeElement === e), true, 'Escape gives the trigger the focus');
    for (const [key, focus] of [['Enter', first], [' ', first], ['ArrowDown', first], ['ArrowUp', last]]) {
      await page.keyboard.press(key);
      await shows(() => openMenuLabel(page), menu.name, `${menu.name} by ${key} on its trigger`);
      await shows(() => focusedItem(page), focus, `${key} on the trigger of ${menu.name}`);
      await page.keyboard.press('Escape');
      await shows(() => openMenuLabel(page), null, `Escape after ${key} on ${menu.name}`);
    }
  }
  // Across the menus with the arrows, from the last to the first.
  await page.keyboard.press('Alt+h');
  await shows(() => openMenuLabel(page), 'Help', 'Alt+h');
  await page.keyboard.press('ArrowRight');
  await shows(() => openMenuLabel(page), 'File', 'ArrowRight from Help');
  await page.keyboard.press('ArrowLeft');
  await shows(() => openMenuLabel(page), 'Help', 'ArrowLeft from File');
  await page.mouse.click(700, 500);
  await shows(() => openMenuLabel(page), null, 'a press outside the bar closes it');
  assert.deepEqual(await selected(page), ['a.jpg'], 'the menus changed nothing');
});

test('every shortcut of the table runs its entry: the selection, the rotation, the viewer, undo and redo', { timeout: 600000 }, async () => {
  let { page } = await fresh();
  const all = Object.keys(ids).sort();
  // In the library: the keys, the selection before them and what the page or the program shows.
  const library = [
    { keys: 'Control+a', from: ['a.jpg'], selection: all },
    // Ctrl+A only unshifted; Ctrl+I and Ctrl+D in either case.
    { keys: 'Control+Shift+A', from: ['a.jpg'], selection: ['a.jpg'] },
    { keys: 'Control+i', from: ['a.jpg', 'clip.mp4'], selection: ['b.jpg', 'c.jpg'] },
    { keys: 'Control+Shift+I', from: ['c.jpg'], selection: ['a.jpg', 'b.jpg', 'clip.mp4'] },
    { keys: 'Control+d', from: ['a.jpg', 'b.jpg'], selection: [] },
    { keys: 'Control+Shift+D', from: ['b.jpg'], selection: [] },
    { keys: 'Escape', from: ['c.jpg'], selection: [] },
    { keys: 'Control+r', from: ['a.jpg', 'clip.mp4'], rotations: { 'a.jpg': 90, 'clip.mp4': 90, 'b.jpg': 0 } },
    { keys: 'Control+Shift+R', from: ['a.jpg'], rotations: { 'a.jpg': 0, 'clip.mp4': 90 } },
    { keys: 'Control+Shift+R', from: ['clip.mp4'], rotations: { 'clip.mp4': 0 } },
  ];
  for (const row of library) {
    await select(page, row.from);
    await page.keyboard.press(row.keys);
    await settled();
    if (row.selection) await shows(() => selected(page), row.selection, `${row.keys} on ${row.from}`);
    for (const [name, degrees] of Object.entries(row.rotations ?? {})) await shows(() => rotation(name), degrees, `${row.keys}: ${name}`);
    if (row.rotations) await gridShowsRotations(page);
  }

  // A stored edit with one step to undo, then the viewer on b.jpg, opened by Enter on the cursor.
  assert.deepEqual(await torvel.ipc('set_edit', { id: ids['b.jpg'], edit: { fill: 0.5 }, history: { past: [{}], future: [] } }), []);
  ({ page } = await fresh());
  await select(page, ['b.jpg']);
  const view = page;
  await view.keyboard.press('Enter');
  await until(view, () => document.querySelector('.viewer img.full.shown'), null, 'the viewer', { tick: 0 });
  await settled();
  const current = await view.locator('.film-item.current img').getAttribute('src');
  assert.match(decodeURIComponent(current), new RegExp(`\\b${ids['b.jpg']}\\b`), 'the viewer shows the cursor item');
  const panel = () => view.locator('.viewer aside.panel').count();
  const viewer = [
    { keys: 'Control+r', check: () => shows(() => rotation('b.jpg'), 90, 'Ctrl+R in the viewer') },
    { keys: 'Control+Shift+R', check: () => shows(() => rotation('b.jpg'), 0, 'Ctrl+Shift+R in the viewer') },
    { keys: 'Control+z', check: () => shows(() => storedEdit('b.jpg'), null, 'Ctrl+Z undoes the edit') },
    { keys: 'Control+y', check: () => shows(() => JSON.parse(storedEdit('b.jpg')), { fill: 0.5 }, 'Ctrl+Y redoes it') },
    { keys: 'i', check: () => shows(panel, 1 - panelBefore, 'i opens the panel') },
    { keys: 'i', check: () => shows(panel, panelBefore, 'i again closes it') },
    { keys: 'Escape', check: () => shows(() => view.locator('.viewer').count(), 0, 'Escape closes the viewer') },
  ];
  const panelBefore = await panel();
  for (const row of viewer) {
    await view.keyboard.press(row.keys);
    await settled();
    await row.check();
  }
  assert.deepEqual(await opened.callsOf('rotate').then((c) => c.map((x) => x.args)), [
    { ids: [ids['b.jpg']], delta: 90 },
    { ids: [ids['b.jpg']], delta: -90 },
  ], 'the viewer rotates its own item');
});

test('the context menu acts on the right-clicked item, not the selection before it; screenshot', { timeout: 600000 }, async () => {
  const { page } = await fresh();
  const menu = page.locator('.media-context-menu');
  const choose = async (name, label) => {
    await tile(page, name).click({ button: 'right' });
    await menu.waitFor();
    await menu.locator('button', { hasText: label }).click();
    await menu.waitFor({ state: 'detached' });
    await settled();
  };

  // An unselected tile: it alone becomes the selection and every entry acts on it.
  await select(page, ['a.jpg']);
  await tile(page, 'c.jpg').click({ button: 'right' });
  await menu.waitFor();
  assert.equal(await menu.locator('.context-heading').textContent(), 'c.jpg');
  await shows(() => selected(page), ['c.jpg'], 'the right-clicked tile alone is selected');
  await screenshot(page, 'real-context-menu');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });

  const names = Object.keys(ids).sort();
  const turns = (before) => names.map((n, i) => (rotation(n) - before[i] + 360) % 360);
  let before = names.map(rotation);
  await select(page, ['a.jpg']);
  await choose('c.jpg', 'Rotate selected items right');
  await shows(() => turns(before), [0, 0, 90, 0], `${names}: only c.jpg turned`);
  await gridShowsRotations(page);

  await select(page, ['a.jpg']);
  await choose('b.jpg', 'Copy full path');
  // The message follows the clipboard's write.
  await until(page, () => document.querySelector('.status-message').textContent === 'Copied the full file path.', null, 'the copy', { tick: 0 });
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, path.join(torvel.photos, 'trip', 'b.jpg'));

  await select(page, ['a.jpg']);
  await choose('c.jpg', 'View or edit in Torvel');
  await until(page, () => document.querySelector('.viewer .film-item.current img'), null, 'the viewer', { tick: 0 });
  const current = await page.locator('.viewer .film-item.current img').getAttribute('src');
  assert.match(decodeURIComponent(current), new RegExp(`\\b${ids['c.jpg']}\\b`), 'the viewer opens on the right-clicked item');
  await page.keyboard.press('Escape');
  await page.locator('.viewer').waitFor({ state: 'detached' });

  // A selected tile of a multiple selection keeps it: the rotation takes its photos, not the clip.
  before = names.map(rotation);
  await select(page, ['a.jpg', 'b.jpg', 'clip.mp4']);
  await choose('b.jpg', 'Rotate selected items left');
  await shows(() => selected(page), ['a.jpg', 'b.jpg', 'clip.mp4'], 'the selection is kept');
  await shows(() => turns(before), [270, 270, 0, 0], `${names}: the selected photos turned`);
});
