// The title bar against the mock shell: the six menus with the mouse and the keys, the library
// shortcuts, the context menu, the Help and About dialog, and the export and reset-edits dialogs
// with the commands they send. Screenshots of every open menu and dialog for a person to look at.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { encodeGridReply, generatedLibrary, runMenuEntry, screenshot, scrollGridTo, shows, startupAnswers, until, useBrowser } from './harness.mjs';

const env = useBrowser();

const EDITED = 1 << 28;
const VIDEO = 1 << 24;
const STAR = (1 << 25) | (1 << 29);
const groups = [
  { id: 100, name: 'Trip', count: 4, taken_at: null },
  { id: 101, name: 'Home', count: 2, taken_at: null },
];
const items = [
  [1, 1.5, EDITED],
  [2, 1, 0],
  [3, 0.75, STAR],
  [4, 1.5, VIDEO],
  [5, 1, EDITED],
  [6, 1.5, 0],
];

function answers(extra = {}) {
  return startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply(groups, items)] },
    'window:is_maximized': { ok: false },
    media_info: { ok: { filename: 'beach.jpg' } },
    open_media: { ok: null },
    rotate: { ok: [] },
    set_star: { ok: [] },
    ...extra,
  });
}

const open = (extra) => env.fresh({ answers: answers(extra) });
const selectedIds = (page) => page.$$eval('img.thumb.selected', (els) => els.map((e) => Number(e.dataset.id)).sort((a, b) => a - b));
const tile = (page, id) => page.locator(`img.thumb[data-id="${id}"]`);
const status = (page) => page.locator('.status-message').textContent();
const openMenuLabel = (page) => page.evaluate(() => document.querySelector('.menu-popover')?.getAttribute('aria-label') ?? null);

async function ready(page) {
  await until(page, () => document.querySelectorAll('img.thumb').length === 6, null, 'the tiles');
}

test('each menu opens with the mouse and with the keys; screenshots of every menu', async () => {
  const { page } = await open();
  await ready(page);
  await tile(page, 1).click();
  const names = ['File', 'Edit', 'View', 'Folders', 'Photo', 'Help'];
  for (const [i, name] of names.entries()) {
    await page.locator('.menu-trigger').nth(i).click();
    await shows(() => openMenuLabel(page), name, 'the open menu');
    assert.equal(await page.locator('.menu-trigger').nth(i).getAttribute('aria-expanded'), 'true');
    await screenshot(page, `menu-${name.toLowerCase()}`);
    await page.locator('.menu-trigger').nth(i).click();
    await shows(() => openMenuLabel(page), null, 'a second click closes it');
  }
  // Alt and the access key, the arrows across menus and items, Escape back to the trigger.
  await page.keyboard.press('Alt+o');
  await shows(() => openMenuLabel(page), 'Folders', 'the open menu');
  await shows(() => page.evaluate(() => document.activeElement.dataset.id), 'folder-slideshow', 'the first enabled item takes the focus');
  await page.keyboard.press('ArrowDown');
  await shows(() => page.evaluate(() => document.activeElement.dataset.id), 'refresh-folder-thumbnails', 'the focus');
  await page.keyboard.press('ArrowRight');
  await shows(() => openMenuLabel(page), 'Photo', 'the open menu');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await shows(() => openMenuLabel(page), 'File', 'the open menu');
  await page.keyboard.press('ArrowLeft');
  await shows(() => openMenuLabel(page), 'Help', 'ArrowLeft in the first menu opens the last');
  await page.keyboard.press('Escape');
  await shows(() => openMenuLabel(page), null, 'the open menu');
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'Help(H)', 'the focus');
  await page.keyboard.press('ArrowRight');
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'File(F)', 'ArrowRight on the last trigger wraps');
  await page.keyboard.press('ArrowUp');
  await shows(() => page.evaluate(() => document.activeElement.dataset.id), 'exit-app', 'ArrowUp opens with the last enabled item');
  // A press outside the bar closes the menu; while a menu is open the page's shortcuts do not fire.
  await page.keyboard.press('Control+a');
  await shows(() => selectedIds(page), [1], 'the selection');
  await page.mouse.click(700, 500);
  await shows(() => openMenuLabel(page), null, 'the open menu');
});

// Hovering along the bar switches menus without moving the focus, so the first menu's item takes
// the focus with it when it goes: Escape must still close the menu reached, in the library and over
// the viewer, without reaching the page's own Escape (clearing the selection, closing the viewer).
test('Escape closes a menu reached by hovering along the bar, and goes no further', async () => {
  const { page } = await open({ edit_history: { ok: { past: [], future: [] } } });
  await ready(page);
  const triggers = page.locator('.menu-trigger');
  const places = [
    ['library', async () => {}, () => selectedIds(page), [2]],
    ['viewer', () => tile(page, 2).dblclick(), () => page.locator('.viewer').count(), 1],
  ];
  await tile(page, 2).click();
  for (const [place, enter, pageState, kept] of places) {
    await enter();
    await triggers.nth(0).click();
    await shows(() => openMenuLabel(page), 'File', `${place}: the open menu`);
    await triggers.nth(3).hover();
    await shows(() => openMenuLabel(page), 'Folders', `${place}: the menu switched by hovering`);
    await page.keyboard.press('Escape');
    await shows(() => openMenuLabel(page), null, `${place}: Escape closes it`);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Folders(O)', `${place}: the focus goes to its trigger`);
    assert.deepEqual(await pageState(), kept, `${place}: the page did not take the key`);
  }
});

test('menu entries run their actions and re-check their rules', async () => {
  const { page, argsOf } = await open({ refresh_folder_thumbnails: { ok: { count: 4, pause_requested: false } }, open_folder_in_explorer: { ok: null } });
  await ready(page);
  const run = async (menu, id) => {
    await page.locator('.menu-trigger').nth(menu).click();
    await page.locator(`.menu-item[data-id="${id}"]`).click();
  };
  await run(1, 'select-starred');
  await shows(() => selectedIds(page), [3], 'the selection');
  await run(1, 'select-current-folder');
  await shows(() => selectedIds(page), [1, 2, 3, 4], 'the selection');
  await run(4, 'rotate-left');
  assert.deepEqual(await argsOf('rotate'), [{ ids: [1, 2, 3, 4], delta: -90 }]);
  await run(3, 'refresh-folder-thumbnails');
  await until(page, () => document.querySelector('.status-message').textContent.includes('Regeneration'), null, 'the refresh message');
  assert.deepEqual(await argsOf('refresh_folder_thumbnails'), [{ folderId: 100 }]);
  await run(3, 'open-saved-folder');
  assert.deepEqual(await argsOf('open_folder_in_explorer'), [{ folderId: 100 }]);
  await run(2, 'layout-justified');
  assert.equal(await page.locator('.menu-trigger').nth(2).evaluate((e) => document.activeElement === e), true, 'focus returns to the trigger');
  await page.locator('.menu-trigger').nth(2).click();
  assert.equal(await page.locator('.menu-item[data-id="layout-justified"]').getAttribute('aria-checked'), 'true');
  assert.equal(await page.locator('.menu-item[data-id="size-smaller"]').getAttribute('aria-disabled'), 'true');
  await page.locator('.menu-item[data-id="size-smaller"]').click({ force: true });
  await shows(() => openMenuLabel(page), 'View', 'a disabled item does not react');
  await page.keyboard.press('Escape');
  await run(1, 'escape');
  await shows(() => selectedIds(page), [], 'the selection');
  assert.equal(await page.locator('.menu-item[data-id="options"]').count(), 0);
});

test('the bar follows the page: Toggle stars checked once starred, disabled under the duplicate review', async () => {
  const idle = { state: 'idle', checked: 0, total: 0, groups: 0, skipped: 0, error: null };
  const { page } = await open({ duplicate_review_status: { ok: idle }, cancel_duplicate_review: { ok: null } });
  await ready(page);
  const triggers = page.locator('.menu-trigger');
  await tile(page, 1).click();
  await tile(page, 2).click({ modifiers: ['Control'] });
  await runMenuEntry(page, 'image', 'star');
  await until(page, () => document.querySelectorAll('.tile-stars').length === 3, null, 'the stars on the tiles');
  await triggers.nth(4).click();
  assert.equal(await page.locator('.menu-item[data-id="star"]').getAttribute('aria-checked'), 'true', 'every selected item is starred');
  await page.locator('.menu-item[data-id="star"]').click();
  await until(page, () => document.querySelectorAll('.tile-stars').length === 1, null, 'the stars to go');
  await triggers.nth(4).click();
  assert.equal(await page.locator('.menu-item[data-id="star"]').getAttribute('aria-checked'), 'false');

  await page.locator('.menu-item[data-id="duplicate-review"]').click();
  const review = page.locator('.duplicate-review');
  await review.waitFor();
  assert.deepEqual(await triggers.evaluateAll((els) => els.map((e) => e.disabled)), [true, true, true, true, true, true]);
  await page.clock.runFor(200);
  await page.keyboard.press('Escape');
  await review.waitFor({ state: 'detached' });
  assert.deepEqual(await triggers.evaluateAll((els) => els.map((e) => e.disabled)), [false, false, false, false, false, false]);
});

test('no tooltip over an open menu or dialog: their openers carry no title, and the page\'s own tip shows on a rest only, never after the press; screenshot', async () => {
  const { page } = await open({ 'dialog:pick_folder': { ok: null } });
  await ready(page);
  const triggers = page.locator('.menu-trigger');
  const exportButton = page.locator('.tray .export-button');
  const tip = () => page.evaluate(() => document.querySelector('.page-tip')?.textContent ?? null);
  const centre = async (locator) => {
    const box = await locator.boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  // The desktop window shows the `title` the pointer last moved over, whatever the page does with
  // it after the press: nothing a menu or a dialog opens from has one, nor anything around it.
  const titled = () =>
    page.$$eval('.menu-trigger, .tray .export-button, .manage-folders, .semantic-open', (els) => els.filter((e) => e.closest('[title]')).map((e) => e.className));
  assert.deepEqual(await titled(), []);
  assert.deepEqual(await triggers.evaluateAll((els) => els.map((e) => e.dataset.tip)), ['File', 'Edit', 'View', 'Folders', 'Photo', 'Help']);

  // A rest on a trigger shows its tip; the press takes it away, and none comes while the menu is open.
  await page.mouse.move(...(await centre(triggers.nth(0))));
  await page.clock.runFor(600);
  assert.equal(await tip(), 'File');
  await screenshot(page, 'menu-trigger-tip');
  await page.mouse.down();
  await page.mouse.up();
  await shows(() => openMenuLabel(page), 'File', 'the open menu');
  assert.equal(await tip(), null);
  await page.clock.runFor(2000);
  assert.equal(await tip(), null, 'no tip over the open menu');
  // The pointer moving on to the next trigger switches the menu, with no tip either.
  await page.mouse.move(...(await centre(triggers.nth(1))));
  await shows(() => openMenuLabel(page), 'Edit', 'the open menu');
  await page.clock.runFor(2000);
  assert.equal(await tip(), null);
  await triggers.nth(1).click();
  await shows(() => openMenuLabel(page), null, 'the open menu');
  // Reached and pressed at once: the menu opens and no tip follows.
  await page.mouse.move(...(await centre(triggers.nth(2))));
  await page.mouse.down();
  await page.mouse.up();
  await shows(() => openMenuLabel(page), 'View', 'the open menu');
  await page.clock.runFor(2000);
  assert.equal(await tip(), null);
  await page.keyboard.press('Escape');

  // The export dialog the same way: no tip over it, whether the pointer rested on Export or not.
  await tile(page, 1).click();
  for (const rest of [600, 0]) {
    await page.mouse.move(...(await centre(exportButton)));
    await page.clock.runFor(rest);
    assert.equal(await tip(), rest > 0 ? 'Export selected items' : null);
    await page.mouse.down();
    await page.mouse.up();
    const dialog = page.locator('.export-dialog');
    await dialog.waitFor();
    await page.clock.runFor(2000);
    assert.equal(await tip(), null, 'no tip over the export dialog');
    await dialog.locator('.dialog-buttons button:not(.primary)').click();
    await dialog.waitFor({ state: 'detached' });
    await page.mouse.move(0, 450);
  }

  // With help tags off the triggers have no tip at all; the window buttons keep theirs.
  const answersOff = answers({ 'dialog:pick_folder': { ok: null } });
  answersOff.get_app_options.ok.options.ui.help_tags = false;
  const { page: plain } = await env.fresh({ answers: answersOff });
  await ready(plain);
  assert.deepEqual(await plain.locator('.menu-trigger').evaluateAll((els) => els.filter((e) => e.dataset.tip !== undefined || e.closest('[title]')).length), 0);
  const first = await plain.locator('.menu-trigger').first().boundingBox();
  await plain.mouse.move(first.x + 4, first.y + 4);
  await plain.clock.runFor(2000);
  assert.equal(await plain.locator('.page-tip').count(), 0);
  assert.deepEqual(await plain.locator('.window-button').evaluateAll((els) => els.map((e) => e.dataset.tip)), ['Minimize', 'Maximize', 'Close']);
});

// A tip stands by its control, so a scroll that moves the control ends it; a list scrolling
// itself elsewhere (the folder list brings the current folder into view 150 ms after it changes,
// under an open dialog too) leaves it.
test('a scroll hides the tip of a control it moves and leaves the tip of one it does not', async () => {
  const library = generatedLibrary();
  const { page } = await open({ grid: { bytes: library.bytes } });
  await until(page, () => document.querySelector('.header strong') !== null, null, 'the first heading');
  const tip = () => page.evaluate(() => document.querySelector('.page-tip')?.textContent ?? null);
  const restOn = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(600);
  };
  await restOn(page.locator('.menu-trigger').first());
  assert.equal(await tip(), 'File');
  await scrollGridTo(page, 400);
  await page.clock.runFor(50);
  assert.equal(await tip(), 'File', 'the grid scrolled beside the menu bar');
  await scrollGridTo(page, 0);
  await restOn(page.locator('.header strong', { hasText: 'Folder 1' }));
  assert.equal(await tip(), 'Folder 1');
  await scrollGridTo(page, 400);
  await shows(tip, null, 'the tip of a heading the grid moved');
});

// The desktop window draws a native `title` over whatever lies under the pointer, open menus
// included: the page carries none, in the grid with captions, in the context menu or the viewer.
test('no element carries a native title; the captions and the context menu’s heading have the page’s tips', async () => {
  const answersWith = answers({
    thumbnail_labels: { ok: items.map(([id]) => ({ id, filename: `IMG_000${id}.JPG`, width: 6000, height: 4000, tags: [] })) },
    edit_history: { ok: { past: [], future: [] } },
  });
  answersWith.get_app_options.ok.options.ui.thumbnail_label = 'filename';
  const { page } = await env.fresh({ answers: answersWith });
  await ready(page);
  await page.clock.runFor(200);
  await until(page, () => document.querySelector('.thumb-caption')?.textContent === 'IMG_0001.JPG', null, 'the captions');
  const titled = () => page.$$eval('[title]', (els) => els.map((e) => `${e.tagName}.${e.className}`));
  const tip = () => page.evaluate(() => document.querySelector('.page-tip')?.textContent ?? null);
  const restOn = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(600);
  };
  assert.deepEqual(await titled(), [], 'the library');
  await restOn(page.locator('.thumb-caption').first());
  assert.equal(await tip(), 'IMG_0001.JPG');
  await tile(page, 1).click({ button: 'right' });
  await page.locator('.media-context-menu').waitFor();
  await page.clock.runFor(600);
  assert.equal(await tip(), null, 'no tip of the grid over the context menu');
  await restOn(page.locator('.context-heading'));
  assert.equal(await tip(), 'beach.jpg', 'the heading’s own tip inside the menu');
  assert.deepEqual(await titled(), [], 'the context menu');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.locator('.viewer').waitFor();
  await page.clock.runFor(50);
  assert.deepEqual(await titled(), [], 'the viewer');
});

test('every library shortcut of the table runs its entry', async () => {
  const { page, argsOf } = await open();
  await ready(page);
  await tile(page, 2).click();
  await page.keyboard.press('Control+a');
  await shows(() => selectedIds(page), [1, 2, 3, 4, 5, 6], 'the selection');
  await page.keyboard.press('Control+d');
  await shows(() => selectedIds(page), [], 'the selection');
  await tile(page, 2).click();
  await page.keyboard.press('Control+i');
  await shows(() => selectedIds(page), [1, 3, 4, 5, 6], 'the selection');
  await page.keyboard.press('Control+r');
  await page.keyboard.press('Control+Shift+R');
  await until(page, () => window.__torvelMock.calls.filter((c) => c.cmd === 'rotate').length === 2, null, 'two rotations');
  assert.deepEqual((await argsOf('rotate')).map((a) => a.delta), [90, -90]);
  await page.keyboard.press('Escape');
  await shows(() => selectedIds(page), [], 'the selection');
});

test('the context menu acts on the right-clicked item; screenshot', async () => {
  const { page, argsOf, calls } = await open();
  await ready(page);
  await tile(page, 5).click({ button: 'right' });
  await page.locator('.media-context-menu').waitFor();
  await shows(() => selectedIds(page), [5], 'an unselected tile becomes the selection');
  assert.equal(await page.locator('.context-heading').textContent(), 'beach.jpg');
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'View or edit in Torvel', 'the focus');
  await screenshot(page, 'context-menu');
  await page.keyboard.press('ArrowUp');
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'Search with Google', 'ArrowUp wraps to the last');
  await page.locator('.media-context-menu button', { hasText: 'Open with the default app' }).click();
  assert.deepEqual(await argsOf('open_media'), [{ id: 5 }]);
  assert.equal(await page.locator('.media-context-menu').count(), 0);
  // A multiple selection stays; the one-item entries are disabled.
  await tile(page, 6).click({ modifiers: ['Control'] });
  await tile(page, 6).click({ button: 'right' });
  await page.locator('.media-context-menu').waitFor();
  await shows(() => selectedIds(page), [5, 6], 'the selection');
  assert.equal(await page.locator('.media-context-menu button', { hasText: 'Copy full path' }).isDisabled(), true);
  await page.locator('.media-context-menu button', { hasText: 'Rotate selected items right' }).click();
  assert.deepEqual(await argsOf('rotate'), [{ ids: [5, 6], delta: 90 }]);
  // A scroll of the grid closes an open menu, and the next opening stays until the next scroll.
  const scrollGrid = () => page.locator('main.scroller').evaluate((e) => e.dispatchEvent(new Event('scroll')));
  for (let round = 0; round < 2; round++) {
    await tile(page, 6).click({ button: 'right' });
    await page.locator('.media-context-menu').waitFor();
    await page.clock.runFor(50);
    assert.equal(await page.locator('.media-context-menu').count(), 1, 'the menu stays while the grid does not scroll');
    await scrollGrid();
    await page.clock.runFor(50);
    assert.equal(await page.locator('.media-context-menu').count(), 0, 'a scroll closes the menu');
  }
  // A scroll while media_info is pending keeps the menu away.
  await page.evaluate(() => window.__torvelMock.hold('media_info'));
  await tile(page, 2).click({ button: 'right' });
  await page.locator('main.scroller').evaluate((e) => e.dispatchEvent(new Event('scroll')));
  await page.evaluate(() => window.__torvelMock.release('media_info'));
  await page.clock.runFor(50);
  assert.equal(await page.locator('.media-context-menu').count(), 0);
  assert.ok((await calls()).filter((c) => c === 'media_info').length >= 3);
});

test('the context menu lives while it has the focus: Tab or a focus elsewhere closes it, Escape gives the focus back to the tile; screenshots after Tab in both languages', async () => {
  const menu = (page) => page.locator('.media-context-menu');
  const focused = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return el?.matches('img.thumb') ? `tile ${el.dataset.id}` : el?.closest('.media-context-menu') ? 'menu' : (el?.textContent ?? null);
  });
  const openOn = async (page, id) => {
    await tile(page, id).click({ button: 'right' });
    await menu(page).waitFor();
    await shows(() => focused(page), 'menu', 'the focus in the menu');
  };
  for (const locale of ['en', 'ja']) {
    const { page } = await open({ locale });
    await ready(page);
    await openOn(page, 5);
    await page.keyboard.press('Tab');
    await shows(() => menu(page).count(), 0, 'Tab leaves the menu, which closes');
    await screenshot(page, `context-menu-after-tab-${locale}`);
    // The library's keys work again.
    await page.keyboard.press('Control+a');
    await shows(() => selectedIds(page), [1, 2, 3, 4, 5, 6], 'the selection');
    await page.keyboard.press('Escape');
    await shows(() => selectedIds(page), [], 'the selection');
    await openOn(page, 5);
    await page.keyboard.press('Shift+Tab');
    await shows(() => menu(page).count(), 0, 'Shift+Tab closes it too');
    // Escape inside the menu: the focus goes back to the right-clicked tile, whence the arrows move on.
    await openOn(page, 2);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    await shows(() => menu(page).count(), 0, 'Escape closes the menu');
    await shows(() => focused(page), 'tile 2', 'the focus is back on the tile');
    await page.keyboard.press('ArrowRight');
    await shows(() => selectedIds(page), [3], 'the cursor moved on from the tile');
    // The focus going elsewhere by any road closes it; a press on its heading does not.
    await openOn(page, 4);
    await page.locator('.context-heading').click();
    assert.equal(await menu(page).count(), 1, 'a press on the heading keeps the menu');
    await page.locator('.menu-trigger').first().focus();
    await shows(() => menu(page).count(), 0, 'a focus on the menu bar closes it');
    await page.keyboard.press('Escape');
    await shows(() => selectedIds(page), [], 'Escape is the library\'s again');
  }
});

test('the Help and About dialogs; screenshots', async () => {
  const { page } = await open();
  await ready(page);
  await page.keyboard.press('Alt+h');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const dialog = page.locator('.help-dialog');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Torvel\u3000Version 1\.0\.0/);
  await screenshot(page, 'about-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 0);
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'Help(H)', 'the trigger gets the focus back');
  await page.keyboard.press('Alt+h');
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Ctrl\+Shift\+R/);
  await screenshot(page, 'help-dialog');
  const hit = await page.evaluate(() => document.elementFromPoint(5, 880)?.outerHTML.slice(0, 120));
  await page.mouse.click(5, 880);
  assert.equal(await dialog.count(), 0, `a click on the backdrop closes it ${hit}`);
});

test('the dialog entries open their dialogs; Add folder adds the picked folder', async () => {
  const { page, argsOf } = await open({
    'dialog:pick_folder': { ok: '/home/u/New' },
    add_folder: { ok: null },
    folder_children: { ok: { entries: [] } },
    folder_manager_settings: { ok: [] },
  });
  await ready(page);
  await runMenuEntry(page, 'file', 'folder-add');
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'add_folder'), null, 'the add');
  assert.deepEqual(await argsOf('add_folder'), [{ path: '/home/u/New' }]);
  // Each dialog takes the focus in an effect, after a frame of the paused clock; Escape closes it.
  const openAndClose = async (open, selector) => {
    await open();
    await page.locator(selector).waitFor();
    await page.clock.runFor(200);
    await page.keyboard.press('Escape');
    await page.locator(selector).waitFor({ state: 'detached' });
  };
  await openAndClose(() => runMenuEntry(page, 'folder', 'folder-manage'), '.folder-manager');
  await openAndClose(() => page.locator('.manage-folders').click(), '.folder-manager');
  await openAndClose(() => runMenuEntry(page, 'edit', 'options'), '.options-dialog');
  await openAndClose(() => runMenuEntry(page, 'file', 'setup-wizard'), '.wizard');
  await page.locator('.menu-trigger').nth(4).click();
  assert.equal(await page.locator('.menu-item[data-id="duplicate-review"]').getAttribute('aria-disabled'), 'false');
});

test('export: a cancelled picker keeps the dialog; the export shows its progress and outcome; screenshot', async () => {
  const { page, argsOf, answer, emit } = await open({ 'dialog:pick_folder': { ok: null } });
  await ready(page);
  await tile(page, 1).click();
  await tile(page, 4).click({ modifiers: ['Control'] });
  await page.locator('.tray button', { hasText: 'Export' }).click();
  const dialog = page.locator('.export-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'Export 2 items');
  await dialog.locator('select').first().selectOption('1600');
  await dialog.locator('select').nth(1).selectOption('95');
  await screenshot(page, 'export-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1, 'Escape does not close the export dialog');
  await dialog.locator('button.primary').click();
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'dialog:pick_folder'), null, 'the picker');
  assert.equal(await dialog.count(), 1, 'a cancelled picker leaves the dialog open');
  assert.equal(await dialog.locator('select').first().inputValue(), '1600');
  await answer('dialog:pick_folder', { ok: '/out' });
  await page.evaluate(() => window.__torvelMock.hold('export'));
  await dialog.locator('button.primary').click();
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'export'), null, 'the export');
  assert.deepEqual(await argsOf('export'), [{ ids: [1, 4], dir: '/out', max: 1600, quality: 95 }]);
  assert.equal(await dialog.count(), 0);
  await emit('export-progress', { done: 1, total: 2, failed: 0 });
  assert.equal(await status(page), 'Exporting 1 / 2 items (failed: 0)…');
  await page.evaluate(() => window.__torvelMock.release('export', { ok: [1, ['clip.mp4: no encoder']] }));
  await until(page, () => document.querySelector('.status-message').textContent.startsWith('Export complete'), null, 'the outcome');
  assert.match(await status(page), /^Export complete: 1 of 2 succeeded, 1 failed \(\d+\.\ds\): \/out \/ Could not export: clip\.mp4: no encoder$/);
});

test('reset edits: only edited photos, the dialog, the answer message; screenshot', async () => {
  const { page, argsOf } = await open({ reset_photo_edits: { ok: { reset: [], failed: [], recovered: [], needs_rescan: [] } } });
  await ready(page);
  await tile(page, 2).click();
  await page.keyboard.press('Alt+p');
  assert.equal(await page.locator('.menu-item[data-id="reset-edits"]').getAttribute('aria-disabled'), 'true', 'an unedited photo has nothing to reset');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Alt+p');
  await page.locator('.menu-item[data-id="reset-edits"]').click();
  const dialog = page.locator('.reset-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'Reset edits on 2 selected photos');
  await screenshot(page, 'reset-dialog');
  await dialog.locator('button.primary').click();
  await until(page, () => !document.querySelector('.reset-dialog'), null, 'the dialog to close');
  assert.deepEqual(await argsOf('reset_photo_edits'), [{ ids: [1, 5] }]);
  assert.equal(await status(page), 'There were no edits to reset.');
  await shows(() => page.evaluate(() => document.activeElement.textContent), 'Photo(P)', 'the trigger gets the focus back');
});

test('layout that stays: the toolbar\'s first row, the tray\'s buttons, and --library-top at the bar\'s border box', async () => {
  const { page } = await open();
  await ready(page);
  const searchTop = () => page.evaluate(() => document.querySelector('.bar .search').getBoundingClientRect().top);
  const exportLeft = () => page.evaluate(() => document.querySelector('.tray .export-button').getBoundingClientRect().left);
  // At every width the search box stays where it was when All folders appears, a row or not.
  const filter = page.locator('.filters .toggle').first();
  for (const width of [1000, 1200, 1400, 1600, 1800, 2000]) {
    await page.setViewportSize({ width, height: 800 });
    await page.clock.runFor(50);
    const before = await searchTop();
    await filter.click();
    await page.clock.runFor(50);
    assert.equal(await searchTop(), before, `the first toolbar row stays at ${width} px`);
    await filter.click();
  }
  const left = await exportLeft();
  await tile(page, 1).click();
  assert.equal(await exportLeft(), left, 'a selection leaves the tray buttons in place');
  // Growth from padding alone: the content box stays, the border box grows.
  await page.evaluate(() => {
    document.querySelector('.bar').style.paddingBottom = '40px';
  });
  await until(page, () => {
    const bottom = Math.ceil(document.querySelector('.bar').getBoundingClientRect().bottom);
    return document.documentElement.style.getPropertyValue('--library-top') === `${bottom}px`;
  }, null, '--library-top at the grown bar');
});

// The status line and the notices hold what they say, not rendered words: a change of language
// shows them in the new language. A text the back end translated (a failure's message, an error
// shown bare) cannot follow and goes.
test('a change of language re-renders the status line and the notices, and lets the back end’s texts go', async () => {
  const { page, emit, answer } = await open({
    'dialog:pick_folder': { ok: '/out' },
    export: { ok: [1, ['clip.mp4: no encoder']] },
  });
  await ready(page);
  await tile(page, 1).click();
  await tile(page, 4).click({ modifiers: ['Control'] });
  await page.locator('.tray button', { hasText: 'Export' }).click();
  await page.locator('.export-dialog button.primary').click();
  await until(page, () => document.querySelector('.status-message').textContent.startsWith('Export complete'), null, 'the outcome');
  const seconds = (await status(page)).match(/\((\d+\.\d)s\)/)[1];
  await emit('scan-file-added', { root: '/p/trip', folder_name: 'trip', filename: 'IMG_1.jpg', media_id: 5, added_count: 1, finished: true, failed: false, error: null });
  const notice = page.locator('.scan-notice');
  await shows(() => notice.locator('strong').textContent(), 'Added 1 item', 'the English notice');

  const language = async (lang) => {
    await runMenuEntry(page, 'edit', 'options');
    await page.locator('.options-dialog').getByLabel(lang === 'ja' ? 'Display language' : '表示言語').selectOption(lang);
    await page.clock.runFor(20);
  };
  await language('ja');
  assert.equal(await status(page), `書き出し完了: 成功 1 / 2 件、失敗 1 件（${seconds} 秒）: /out／できなかった物: clip.mp4: no encoder`);
  assert.equal(await notice.locator('strong').textContent(), '追加 1 件');
  await page.locator('.options-dialog').getByRole('button', { name: 'キャンセル' }).click();
  await page.clock.runFor(20);
  assert.match(await status(page), /^Export complete: 1 of 2 succeeded, 1 failed/);
  assert.equal(await notice.locator('strong').textContent(), 'Added 1 item');

  // Texts of the back end: a failure notice, and an error the status line shows bare.
  await emit('scan-failure', { root: '/p/trip', kind: 'scan', message: 'The folder could not be found: /p/trip' });
  await answer('add_folder', { error: 'The folder could not be found.' });
  await runMenuEntry(page, 'file', 'folder-add');
  await shows(() => status(page), 'The folder could not be found.', 'the bare error');
  await shows(() => page.locator('.scan-notice[data-kind=error] .notice-message').textContent(), 'The folder could not be found: /p/trip', 'the failure notice');
  await language('ja');
  assert.equal(await status(page), '');
  assert.equal(await page.locator('.scan-notice').count(), 0);
});
