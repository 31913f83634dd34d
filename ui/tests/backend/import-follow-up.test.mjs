// The import after the setup wizard against the real program, with automatic tags off: a crash
// of the program while the wizard's import of two folders runs, after which the follow-up notice
// offers to resume and the resumed scans complete the setup; and a folder that vanished before
// its scan, whose failure the notice offers to resume once it is back. HOME points into the test's
// folder, so the Folder Manager's tree starts from the test's own Pictures.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rename, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { screenshot } from '../page/harness.mjs';
import { eventually, launch, openOn, startTorvel } from './backend.mjs';
import { query, writeGeneratedLibrary } from './generated.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

async function scratch() {
  const base = await mkdtemp(path.join(os.tmpdir(), 'torvel-follow-'));
  const env = { HOME: path.join(base, 'home'), XDG_DATA_HOME: path.join(base, 'xdg') };
  await Promise.all([mkdir(env.XDG_DATA_HOME, { recursive: true }), mkdir(env.HOME, { recursive: true })]);
  return { base, env, pictures: path.join(env.HOME, 'Pictures') };
}

const mediaCount = (torvel) => query(path.join(torvel.lib, 'library.db'), 'SELECT count(*) AS n FROM media')[0].n;
const setupState = async (torvel) => {
  const { options } = await torvel.ipc('get_app_options');
  return { pending: options.setup_pending_roots, completed: options.setup_completed };
};
const paused = (torvel, on) => torvel.ipc('set_import_paused', { paused: on });

// The notice's title, body and button as the page shows them, once its title is `title`.
async function noticeWith(page, title) {
  const notice = page.locator('.setup-tag-notice');
  await notice.locator('strong', { hasText: title }).waitFor();
  const button = notice.locator('.card-buttons button');
  return {
    notice,
    button,
    body: await notice.locator('.card-line').textContent(),
    buttonText: (await button.count()) ? await button.textContent() : null,
  };
}

// The wizard in English with automatic tags left off, importing `choices` ([folder, policy]) of
// the folders under `pictures`.
async function importThroughWizard(page, pictures, choices) {
  const wizard = page.locator('.wizard');
  await wizard.waitFor();
  await page.locator('.wizard select').selectOption('en');
  const tags = wizard.locator('label.setup-option', { hasText: 'Suggest automatic tags' }).locator('input');
  await tags.uncheck();
  assert.equal(await tags.isChecked(), false);
  await wizard.getByRole('button', { name: 'Choose folders…' }).click();
  const manager = page.locator('.folder-manager');
  await manager.waitFor();
  await page.locator('.tree-row', { has: page.locator(`.tree-name[data-tip="${pictures}"]`) }).locator('.tree-toggle').click();
  for (const [folder, policy] of choices) {
    await page.locator(`.tree-name[data-tip="${folder}"]`).click();
    await page.locator(`.policy-choice.${policy}`).click();
    await page.locator(`.policy-choice.${policy}.chosen`).waitFor();
  }
  await manager.getByRole('button', { name: 'Confirm selection' }).click();
  await manager.waitFor({ state: 'detached' });
  await wizard.getByRole('button', { name: 'Import selected folders' }).click();
  await wizard.waitFor({ state: 'detached' });
}

test('a crash during the import: the next start offers to resume, the resumed scans complete setup, and the start after opens no wizard', { timeout: 600000 }, async () => {
  const { base, env, pictures } = await scratch();
  const counts = { first: 40, second: 40 };
  await writeGeneratedLibrary(pictures, { folders: counts });
  const [first, second] = [path.join(pictures, 'first'), path.join(pictures, 'second')];
  let torvel = await startTorvel({ env, base, firstStart: true });
  try {
    let { page, context } = await openOn(browser, torvel);
    // The import is held at its gate, so that it is surely still running when the program is
    // killed, as a crash would kill it: nothing gets the chance to record an outcome.
    await paused(torvel, true);
    await importThroughWizard(page, pictures, [[first, 'always'], [second, 'once']]);
    await page.locator('.import-card .pause-import', { hasText: 'Resume import' }).waitFor();
    await screenshot(page, 'follow-up-import-held');
    await context.close();
    await torvel.stop();

    torvel = await startTorvel({ env, base, firstStart: true });
    // The start queues the unfinished scans at once; they are held until the page listens, so
    // that none finishes unseen.
    await paused(torvel, true);
    assert.deepEqual(await setupState(torvel), { pending: [first, second], completed: false });
    ({ page, context } = await openOn(browser, torvel));
    // Setup is still incomplete, so the wizard opens again; setting up later shows the notice.
    const wizard = page.locator('.wizard');
    await wizard.waitFor();
    await wizard.locator('.dialog-foot').getByRole('button', { name: 'Set up later' }).click();
    await wizard.waitFor({ state: 'detached' });
    const offer = await noticeWith(page, 'You can resume the previous import');
    assert.equal(offer.body, 'Could not confirm all previous import results. Choose the remaining folders to resume.');
    assert.equal(offer.buttonText, 'Resume import');
    await screenshot(page, 'follow-up-resume-after-restart');

    await offer.button.click();
    // The notice names the folders still awaited (a scan the start ran before the hold may have
    // settled the first one already).
    const resuming = await noticeWith(page, 'Resuming the previous import…');
    assert.ok([`${first}, ${second}`, second].includes(resuming.body), resuming.body);
    assert.equal(resuming.buttonText, null);
    await screenshot(page, 'follow-up-resuming');
    await paused(torvel, false);
    const done = await noticeWith(page, 'Folder import is complete');
    assert.deepEqual([done.body, done.buttonText], ['The selected folders have been imported.', null]);
    await screenshot(page, 'follow-up-done-after-restart');
    assert.deepEqual(await setupState(torvel), { pending: [], completed: true });
    assert.equal(mediaCount(torvel), counts.first + counts.second);
    await context.close();

    await torvel.stop();
    torvel = await startTorvel({ env, base, firstStart: true });
    ({ page, context } = await openOn(browser, torvel));
    await page.locator('.statusbar .counts', { hasText: '80 items' }).waitFor();
    assert.equal(await page.locator('.wizard').count(), 0, 'a completed setup opens no wizard');
    assert.equal(await page.locator('.setup-tag-notice').count(), 0, 'nothing is left to follow up');
    await context.close();
  } finally {
    await torvel.stop();
    await rm(base, { recursive: true, force: true });
  }
});

test('a folder gone when its scan starts: the notice offers to resume, and once the folder is back the resume completes setup', { timeout: 600000 }, async () => {
  const { base, env, pictures } = await scratch();
  await writeGeneratedLibrary(pictures, { folders: { kept: 3, gone: 2 } });
  const [kept, gone] = [path.join(pictures, 'kept'), path.join(pictures, 'gone')];
  const away = path.join(base, 'away');
  const torvel = await startTorvel({ env, base, firstStart: true });
  try {
    const { page, context } = await openOn(browser, torvel);
    // The import waits at its gate while the folder is taken away, so that its scan finds nothing.
    await paused(torvel, true);
    await importThroughWizard(page, pictures, [[kept, 'always'], [gone, 'once']]);
    await rename(gone, away);
    await paused(torvel, false);
    const failed = await noticeWith(page, 'You can resume the previous import');
    assert.match(failed.body, /^Photo scan failed\. Setup is still incomplete: .*gone/);
    assert.equal(failed.buttonText, 'Resume import');
    await screenshot(page, 'follow-up-scan-failed');
    // The other folder's scan settles it; only the failed one stays pending.
    await eventually(async () => ((await setupState(torvel)).pending.length === 1 ? true : undefined), 60000);
    assert.deepEqual(await setupState(torvel), { pending: [gone], completed: false });

    await rename(away, gone);
    await paused(torvel, true);
    await failed.button.click();
    const resumed = await noticeWith(page, 'Resuming the previous import…');
    assert.deepEqual([resumed.body, resumed.buttonText], [gone, null]);
    await screenshot(page, 'follow-up-resumed-scanning');
    await paused(torvel, false);
    const done = await noticeWith(page, 'Folder import is complete');
    assert.equal(done.body, 'The selected folders have been imported.');
    await screenshot(page, 'follow-up-done-after-failure');
    assert.deepEqual(await setupState(torvel), { pending: [], completed: true });
    assert.equal(mediaCount(torvel), 5);
    await context.close();
  } finally {
    await torvel.stop();
    await rm(base, { recursive: true, force: true });
  }
});
