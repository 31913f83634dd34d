// The dialogs against the mock shell: the command sequences of the setup save, the Options
// dialog's language and record, and the duplicate review's partial failures and its cancel on
// close.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultAppOptions, openPage, runMenuEntry, screenshot, startupAnswers, text, until, useBrowser } from './harness.mjs';

const env = useBrowser();

async function fresh(answers) {
  await env.context?.close();
  env.context = await env.browser.newContext({ viewport: { width: 1280, height: 860 } });
  return openPage(env.context, env.server.origin, { answers });
}

const saved = (over = {}) => ({ ...defaultAppOptions(), locale: 'en', ...over });

test('saving the wizard without scanning records the policies before setup is complete, every save deferring the rescan', async () => {
  const answers = startupAnswers({
    locale: 'en',
    get_app_options: { ok: { options: saved(), warning: null, setup_explicitly_completed: false } },
    folder_children: { ok: { entries: [{ path: '/home/u/Pictures', name: 'Pictures' }] } },
    folder_manager_settings: { ok: [] },
    set_app_options: { ok: saved({ setup_started: true }) },
    apply_folder_manager: { ok: null },
  });
  const { page, argsOf, calls } = await fresh(answers);
  await page.locator('.wizard').waitFor();
  await page.getByRole('button', { name: 'Choose folders…' }).click();
  // Dialogs load in their effects, which run after a frame of the paused clock.
  await page.clock.runFor(200);
  await page.locator('.tree-name[data-tip="/home/u/Pictures"]').click();
  await page.locator('.policy-choice.once').click();
  await page.getByRole('button', { name: 'Confirm selection' }).click();
  await page.getByRole('button', { name: 'Save settings without scanning' }).click();
  await until(page, () => !document.querySelector('.wizard'), null, 'the wizard to close', { tick: 16 });
  const order = (await calls()).filter((c) => c === 'set_app_options' || c === 'apply_folder_manager');
  assert.deepEqual(order, ['set_app_options', 'apply_folder_manager', 'set_app_options']);
  const [first, second] = await argsOf('set_app_options');
  assert.deepEqual([first.deferRescan, first.options.setup_started, first.options.setup_completed], [true, true, false]);
  assert.deepEqual([second.deferRescan, second.options.setup_completed], [true, true]);
  assert.deepEqual(await argsOf('apply_folder_manager'), [{ settings: [{ path: '/home/u/Pictures', policy: 'once' }], deferScan: true }]);
  assert.match(await page.locator('.status-message').textContent(), /File > Open setup wizard/);
});

test('the wizard and Options follow the language choice at once and restore it on cancel; OK sends the whole record', async () => {
  const answers = startupAnswers({ locale: 'en', set_app_options: { ok: saved({ ui: { ...saved().ui, skin: 'dark' } }) } });
  const { page, argsOf } = await fresh(answers);
  await runMenuEntry(page, 'file', 'setup-wizard');
  await page.locator('.wizard select').selectOption('ja');
  assert.notEqual(await page.locator('.wizard h2').textContent(), 'Choose where to find photos');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  await page.keyboard.press('Escape');
  await page.locator('.wizard').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

  await runMenuEntry(page, 'edit', 'options');
  const dialog = page.locator('.options-dialog');
  await dialog.getByLabel('Display language').selectOption('ja');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  await dialog.getByRole('button', { name: 'キャンセル' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

  await runMenuEntry(page, 'edit', 'options');
  await dialog.getByRole('tab', { name: 'File types' }).click();
  await dialog.getByLabel('Select RAW formats together').uncheck();
  await dialog.getByLabel('.nef').check();
  // Enter on a check box does not save.
  await dialog.getByLabel('.nef').press('Enter');
  assert.equal(await dialog.count(), 1);
  await screenshot(page, 'options-file-types');
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  const [{ options }] = await argsOf('set_app_options');
  assert.deepEqual(Object.keys(options).sort(), Object.keys(defaultAppOptions()).sort());
  assert.deepEqual([options.formats.raw, options.formats.cr2, options.formats.nef], [false, false, true]);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.skin), 'dark');
});

const item = (id, folder) => ({ id, filename: `p${id}.jpg`, folder, path: `/m/${folder}/p${id}.jpg`, kind: 0, size: 1234, has_annotations: id === 3 });

test('a partial duplicate action keeps only the failed copies selected and marked; closing during a review cancels it', async () => {
  const groups = [{ keep_id: 1, items: [item(1, 'a'), item(2, 'a'), item(3, 'b')] }, { keep_id: 4, items: [item(4, 'a'), item(5, 'b')] }];
  const done = { state: 'done', checked: 5, total: 5, groups: 2, skipped: 0, error: null };
  const answers = startupAnswers({
    locale: 'en',
    duplicate_review_status: { ok: done },
    duplicate_review_groups: { ok: groups },
    duplicate_review_action: {
      ok: { completed: [2, 5], failed: [{ id: 3, message: 'The file changed.', alreadyTrashed: false }], groups: [{ keep_id: 1, items: [item(1, 'a'), item(3, 'b')] }] },
    },
    cancel_duplicate_review: { ok: null },
  });
  const { page, argsOf, answer, callsOf } = await fresh(answers);
  await runMenuEntry(page, 'image', 'duplicate-review');
  await page.clock.runFor(200);
  const review = page.locator('.duplicate-review');
  await review.locator('.review-row').nth(4).waitFor();
  assert.equal(await review.locator('.group-heading').count(), 2);
  // A right click on the keeper opens nothing.
  await review.locator('.review-row.keeper').first().click({ button: 'right' });
  assert.equal(await page.locator('.action-menu').count(), 0);
  await screenshot(page, 'duplicate-review-mock');
  await review.locator('.review-toolbar button.primary').click();
  await page.getByRole('menuitem', { name: 'Move to the desktop trash' }).click();
  assert.match(await review.locator('.warning-bar').textContent(), /1 selected item has ratings/);
  await review.getByRole('button', { name: 'Move to trash' }).click();
  await review.getByText('Some items could not be processed. Check the items marked with an error.').waitFor();
  assert.deepEqual(await argsOf('duplicate_review_action'), [{ action: 'trash', selectedIds: [2, 3, 5], keepers: [1, 4] }]);
  assert.deepEqual(await review.locator('.review-row input[type=checkbox]').evaluateAll((els) => els.map((e) => e.checked)), [true]);
  assert.match(await review.locator('.item-failed').textContent(), /Action failed: The file changed\./);
  await review.getByRole('button', { name: 'Close' }).last().click();
  await review.waitFor({ state: 'detached' });
  await page.clock.runFor(200);
  assert.equal(await callsOf('cancel_duplicate_review'), 0);

  await answer('duplicate_review_status', { ok: { ...done, state: 'running', checked: 1, groups: 0 } });
  await runMenuEntry(page, 'image', 'duplicate-review');
  await page.clock.runFor(200);
  await review.locator('progress').waitFor();
  await page.keyboard.press('Escape');
  await review.waitFor({ state: 'detached' });
  await page.clock.runFor(200);
  assert.equal(await callsOf('cancel_duplicate_review'), 1);
});

// Each dialog with a control that goes away while focused: how to open it, and the press that
// removes, replaces or disables the control (and lets its operation end, where Escape waits for
// that). The focus then stays in the dialog, so Escape still closes it.
const idle = { state: 'idle', checked: 0, total: 0, groups: 0, skipped: 0, error: null };
const tagStatus = { ready: false, preparing: false, running: false, queued: false, done: 0, total: 0, failed: 0, current_file: null, message: null, device: null };
const lostFocus = [
  {
    name: 'wizard',
    dialog: '.wizard',
    open: ({ page }) => runMenuEntry(page, 'file', 'setup-wizard'),
    // The draft Folder Manager over the wizard closes with its focused button.
    act: async ({ page }, say) => {
      await page.getByRole('button', { name: say('setup.chooseFolder') }).click();
      await page.clock.runFor(200);
      await page.getByRole('button', { name: say('folder.confirmSelection') }).click();
      await page.locator('.folder-manager').waitFor({ state: 'detached' });
    },
    focused: (say) => say('setup.chooseFolder'),
  },
  {
    name: 'duplicate-review',
    dialog: '.duplicate-review',
    open: ({ page }) => runMenuEntry(page, 'image', 'duplicate-review'),
    act: async ({ page }, say) => {
      await page.getByRole('button', { name: say('duplicateReview.start') }).click();
      await page.locator('.duplicate-review progress').waitFor();
    },
  },
  {
    name: 'auto-tags',
    dialog: '.auto-tags',
    open: async ({ page }) => {
      await page.locator('img.thumb[data-id="5"]').click();
      await runMenuEntry(page, 'image', 'auto-tags');
    },
    act: async ({ page, answer }, say) => {
      await answer('auto_tag_status', { ok: { ...tagStatus, preparing: true } });
      await page.getByRole('button', { name: say('autoTags.prepare') }).click();
      await page.getByRole('button', { name: say('autoTags.stopPreparing') }).waitFor();
    },
  },
  {
    name: 'visual-search',
    dialog: '.semantic-search',
    open: ({ page }) => page.locator('.semantic-open').click(),
    // While the model is prepared only Stop is offered; Escape waits for the end.
    act: async ({ page, answer }, say) => {
      await answer('auto_tag_status', { ok: { ...tagStatus, preparing: true } });
      await page.getByRole('button', { name: say('page.semantic.prepare') }).click();
      await page.getByRole('button', { name: say('page.stop') }).waitFor();
      await answer('auto_tag_status', { ok: { ...tagStatus, ready: true } });
      await page.clock.runFor(900);
      await page.getByText(say('page.semantic.ready')).waitFor();
    },
  },
  {
    name: 'options',
    dialog: '.options-dialog',
    open: ({ page }) => runMenuEntry(page, 'edit', 'options'),
    act: async ({ page, mock }, say) => {
      await mock(() => window.__torvelMock.hold('clear_thumbnail_cache'));
      await page.getByRole('button', { name: say('options.clearCache') }).click();
      await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'clear_thumbnail_cache'), null, 'the cache clear');
      await mock(() => window.__torvelMock.release('clear_thumbnail_cache'));
      await page.getByText(say('options.cacheQueued', { count: '12' })).waitFor();
    },
  },
];

const lostFocusAnswers = {
  folder_children: { ok: { entries: [] } },
  folder_manager_settings: { ok: [] },
  duplicate_review_status: { ok: idle },
  start_duplicate_review: { ok: { ...idle, state: 'running', total: 9 } },
  cancel_duplicate_review: { ok: null },
  prepare_auto_tag_model: { ok: null },
  media_info: { ok: { filename: 'p5.jpg' } },
  list_auto_tags: { ok: [] },
  clear_thumbnail_cache: { ok: 12 },
};

test('a dialog keeps the focus when its focused control goes away, and Escape still closes it; screenshots in both languages', async () => {
  for (const locale of ['en', 'ja']) {
    const say = (key, params) => text(locale, key, params);
    await env.context?.close();
    env.context = await env.browser.newContext({ viewport: { width: 1280, height: 860 } });
    const h = await openPage(env.context, env.server.origin, { answers: startupAnswers({ locale, ...lostFocusAnswers }) });
    const { page, answer } = h;
    for (const c of lostFocus) {
      await answer('auto_tag_status', { ok: tagStatus });
      await c.open(h);
      const dialog = page.locator(c.dialog);
      await dialog.waitFor();
      await page.clock.runFor(200);
      await c.act(h, say);
      await until(page, () => document.activeElement?.closest('[role=dialog]') != null, null, `${c.name}: the focus in the dialog`);
      if (c.focused) {
        const focused = await page.evaluate(() => document.activeElement.textContent.trim());
        assert.equal(focused, c.focused(say), `${c.name}: the control that opened the closed layer`);
      }
      await screenshot(page, `focus-kept-${c.name}-${locale}`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  }
});

test('Escape in the duplicate confirmation goes back as Back does, focus on the actions button; the next Escape closes; screenshots', async () => {
  const groups = [{ keep_id: 1, items: [item(1, 'a'), item(2, 'b')] }];
  const answers = { duplicate_review_status: { ok: { state: 'done', checked: 2, total: 2, groups: 1, skipped: 0, error: null } }, duplicate_review_groups: { ok: groups } };
  for (const locale of ['en', 'ja']) {
    const { page } = await fresh(startupAnswers({ locale, ...answers }));
    await runMenuEntry(page, 'image', 'duplicate-review');
    await page.clock.runFor(200);
    const review = page.locator('.duplicate-review');
    const actions = review.locator('.review-toolbar button.primary');
    await actions.click();
    await page.getByRole('menuitem', { name: text(locale, 'duplicateReview.moveToTrash') }).click();
    await review.locator('.review-confirm').waitFor();
    await until(page, () => document.activeElement?.matches('.review-confirm h3'), null, 'the focus on the heading');
    await page.keyboard.press('Escape');
    await review.locator('.review-confirm').waitFor({ state: 'detached' });
    assert.equal(await actions.evaluate((e) => document.activeElement === e), true, 'the actions button has the focus');
    await screenshot(page, `duplicate-confirm-escape-${locale}`);
    await page.keyboard.press('Escape');
    await review.waitFor({ state: 'detached' });
  }
});
