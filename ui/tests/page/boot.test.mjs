// Page boot against the mock shell: the start-up order and its failure road, reload coalescing,
// and the shutdown overlay.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { encodeGridReply, generatedLibrary, runMenuEntry, startupAnswers, text, until, useBrowser } from './harness.mjs';

const env = useBrowser();
const fresh = (options) => env.fresh(options);

const events = [
  'shutdown-progress', 'worker-pause-status', 'library-changed', 'video-thumbnail-progress', 'scan-progress',
  'scan-file-added', 'scan-failure', 'thumbs-ready', 'thumbnail-cache-cleared', 'thumbnail-folder-cache-cleared',
];

test('boots in order: subscriptions, options with config, the library, startup_ready last', async () => {
  const { page, calls, mock } = await fresh({ answers: startupAnswers({ locale: 'en' }) });
  // The title bar follows the window's resized notice on its own.
  // The people panel, mounted before the page's boot runs, subscribes to its three events first.
  const subscribed = await mock(() => window.__torvelMock.subscribed);
  const others = subscribed.filter((name) => name !== 'window-resized');
  assert.deepEqual(others.slice(0, 3), ['face-progress', 'people-changed', 'library-changed']);
  assert.deepEqual(others.slice(3), events);
  assert.ok(subscribed.includes('window-resized'));
  const log = await calls();
  const order = ['config', 'get_app_options', 'grid', 'timeline', 'startup_ready'];
  assert.deepEqual(log.filter((c) => order.includes(c)), order);
  assert.ok(log.indexOf('shutdown_status') >= 0 && log.indexOf('worker_pause_status') >= 0, 'both follow-ups ran');
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  assert.equal(await page.locator('.counts').textContent(), '2 items / 1 folder');
  assert.equal(await page.locator('.settings-warning').count(), 0);
  await page.clock.runFor(50);
  const layout = await page.evaluate(() =>
    ['--library-top', '--tray-height', '--status-height'].map((v) => document.documentElement.style.getPropertyValue(v)),
  );
  assert.deepEqual(layout, ['122px', '82px', '22px']);
});

test('English counts agree with their numbers, and a folder of videos counts items', async () => {
  const groups = [{ id: 1, name: 'trip', count: 1, taken_at: null }, { id: 2, name: 'home', count: 3, taken_at: null }];
  const video = 1 << 24; // the video flag of a grid item
  const items = [[5, 1.5, video], [6, 1, 0], [7, 1, 0], [8, 1, video]];
  const { page } = await fresh({ answers: startupAnswers({ locale: 'en', grid: { bytes: [...encodeGridReply(groups, items)] } }) });
  assert.equal(await page.locator('.counts').textContent(), '4 items / 2 folders');
  assert.equal(await page.locator('.brand-count').textContent(), 'Folders 2');
  assert.equal(await page.locator('.group').first().textContent(), 'Folders (2)');
  assert.deepEqual(await page.locator('.header-count').allTextContents(), ['1 item', '3 items']);
});

test('a failing get_app_options shows the warning, skips the library and still sends startup_ready', async () => {
  const { page, calls } = await fresh({ answers: startupAnswers({ get_app_options: { error: 'database locked' } }) });
  await assert.doesNotReject(page.locator('.settings-warning[role=alert]').waitFor());
  assert.equal(
    await page.locator('.settings-warning').textContent(),
    '初回設定を読み込めませんでした。設定は変更していません: database locked',
  );
  const log = await calls();
  assert.equal(log.includes('grid'), false);
  assert.equal(log.at(-1), 'startup_ready');
  assert.equal(await page.locator('.counts').textContent(), '読み込み中…');
});

test('benchmark mode measures both layouts at both speeds and reports them once; without it nothing is measured', async () => {
  const { groups, items } = generatedLibrary({ folders: 2, perFolder: 60 });
  const grid = { bytes: [...encodeGridReply(groups, items)] };
  const config = { bench: true, interactive_throttle: false, roots: [] };
  const { page, argsOf } = await fresh({ answers: startupAnswers({ locale: 'en', grid, config: { ok: config }, report: { ok: null } }) });
  // 1.5 s before the start, then four runs of 0.5 s to settle and 8 s of frames.
  await page.clock.runFor(1500 + 4 * 8500 + 1000);
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'report'), null, 'the report');
  const reports = await argsOf('report');
  assert.equal(reports.length, 1);
  const figures = JSON.parse(reports[0].text);
  assert.equal(figures.n, 120);
  assert.ok(figures.viewW > 0 && figures.viewH > 0);
  for (const mode of ['grid', 'justified']) {
    assert.match(figures[mode].layoutMs, /^\d+\.\d$/);
    assert.ok(figures[mode].blocks > 2 && figures[mode].totalHeight > figures.viewH, mode);
    for (const speed of [1500, 6000]) {
      const run = figures[`${mode}_speed${speed}`];
      assert.ok(run.frames > 100, `${mode} at ${speed}`);
      for (const key of ['p50', 'p95', 'max']) assert.match(run[key], /^\d+\.\d$/);
      for (const key of ['over20ms', 'holes']) assert.match(run[key], /^\d+\.\d%$/);
    }
  }
  assert.equal(await page.locator('.counts').textContent(), '120 items / 2 folders · measurement complete');

  const plain = await fresh({ answers: startupAnswers({ locale: 'en', grid }) });
  await plain.page.clock.runFor(1500 + 4 * 8500 + 1000);
  assert.equal((await plain.argsOf('report')).length, 0);
});

test('ten library-changed events give one reload; one more during it gives exactly one more, 500 ms after the first start', async () => {
  const { page, callsOf, emit, mock } = await fresh();
  const before = await callsOf('grid');
  await mock(() => window.__torvelMock.hold('grid'));
  for (let i = 0; i < 10; i++) await emit('library-changed', null);
  await page.clock.runFor(100);
  assert.equal(await callsOf('grid'), before + 1);
  await emit('library-changed', null);
  await page.clock.runFor(100);
  await mock(() => window.__torvelMock.release('grid'));
  await page.clock.runFor(250);
  assert.equal(await callsOf('grid'), before + 1, 'the next waits out 500 ms since the first start');
  await page.clock.runFor(100);
  assert.equal(await callsOf('grid'), before + 2);
  await page.clock.runFor(2000);
  assert.equal(await callsOf('grid'), before + 2);
});

test('an event during the shutdown_status request wins over its older answer', async () => {
  const { page, emit, mock } = await fresh({ hold: ['shutdown_status'] });
  await emit('shutdown-progress', { phase: 'saving', message: null });
  await mock(() => window.__torvelMock.release('shutdown_status', { ok: { phase: 'stopping', message: null } }));
  await page.clock.runFor(20);
  assert.equal(await page.locator('#shutdown-description').textContent(), '変更を保存しています…');
});

test('the shutdown overlay traps focus, follows the phase and retries through close', async () => {
  const { page, emit, calls, answer } = await fresh({ answers: startupAnswers({ locale: 'en' }) });
  await emit('shutdown-progress', { phase: 'stopping', message: null });
  await page.clock.runFor(20);
  const dialog = page.getByRole('dialog', { name: 'Preparing to close' });
  await dialog.waitFor();
  assert.equal(await page.locator('.app-shell').getAttribute('inert'), '');
  assert.equal(await dialog.evaluate((d) => d === document.activeElement), true);
  await page.keyboard.press('Tab');
  assert.equal(await dialog.evaluate((d) => d === document.activeElement), true);

  await emit('shutdown-progress', { phase: 'error', message: 'worker stuck' });
  await page.clock.runFor(20);
  const retry = page.getByRole('button', { name: 'Retry safe exit' });
  assert.equal(await page.locator('#shutdown-title').textContent(), 'Could not finish preparing to close');
  assert.equal(await page.locator('.shutdown-message').textContent(), 'worker stuck');
  for (const key of ['Tab', 'Shift+Tab', 'Escape']) {
    await page.keyboard.press(key);
    assert.equal(await retry.evaluate((b) => b === document.activeElement), true, key);
  }
  assert.equal(await dialog.isVisible(), true, 'Escape does not dismiss');

  await answer('window:close', { error: 'window busy' });
  await retry.click();
  await page.clock.runFor(20);
  assert.ok((await calls()).includes('window:close'));
  assert.equal(await page.locator('.shutdown-message').textContent(), 'window busy');
});

// The web view formats its own widgets in the languages the shell gives it, and a date input keeps
// the form it was made with: the page tells the shell the interface language from the start and
// at each change, and makes the date inputs anew once the shell has taken it.
test('the web view is told the interface language, and the date inputs are made anew once it has it', async () => {
  const { page, argsOf, mock } = await fresh({ answers: startupAnswers({ locale: 'en' }) });
  await until(page, () => window.__torvelMock.calls.filter((c) => c.cmd === 'shell:set_languages').at(-1)?.args.languages[0] === 'en', null, 'the start language');
  await until(page, () => document.querySelectorAll('input[type="date"]').length === 2, null, 'the date inputs');
  const marked = () => [...document.querySelectorAll('input[type="date"]')].map((e) => e.dataset.mark === 'old');
  await mock(() => {
    for (const input of document.querySelectorAll('input[type="date"]')) input.dataset.mark = 'old';
    window.__torvelMock.hold('shell:set_languages');
  });
  await runMenuEntry(page, 'edit', 'options');
  await page.getByLabel(text('en', 'options.selectLanguage')).selectOption('ja');
  await until(page, () => document.documentElement.lang === 'ja', null, 'the live language change');
  assert.deepEqual((await argsOf('shell:set_languages')).at(-1), { languages: ['ja'] });
  assert.deepEqual(await mock(marked), [true, true], 'the inputs stay until the web view has the language');
  await mock(() => window.__torvelMock.release('shell:set_languages'));
  await until(page, () => [...document.querySelectorAll('input[type="date"]')].every((e) => e.dataset.mark !== 'old'), null, 'the inputs made anew');
});
