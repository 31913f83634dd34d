// The item actions against the real program: the export dialog writes two photos and a clip into
// the chosen folder with its progress and outcome on the status line, the exported photo carrying
// the rebuilt EXIF block; the reset of edits clears the stored edit in the catalogue and the
// sidecar; opening a file and its folder reach the application the desktop names for them (a
// desktop of private XDG folders whose one application records its argument).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, ja, launch, openOn, until, withTorvel } from './backend.mjs';
import { ffmpeg, h264Encoder, query, readSidecar } from './generated.mjs';

let browser;
let desktop;
before(async () => {
  browser = await launch();
  desktop = await mkdtemp(path.join(os.tmpdir(), 'torvel-desktop-'));
  await Promise.all(['data/applications', 'config', 'config-dirs', 'data-dirs'].map((d) => mkdir(path.join(desktop, d), { recursive: true })));
  // The shared type database, with no application beside it but the recorder, named default for
  // JPEG photos and folders; it records each launch, one argument a line.
  await symlink('/usr/share/mime', path.join(desktop, 'data-dirs', 'mime'));
  await writeFile(path.join(desktop, 'recorder'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${desktop}/launched"\n`);
  await chmod(path.join(desktop, 'recorder'), 0o755);
  await writeFile(
    path.join(desktop, 'data/applications/torvel-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${path.join(desktop, 'recorder')} %f\nMimeType=image/jpeg;inode/directory;\n`,
  );
  await writeFile(
    path.join(desktop, 'config/mimeapps.list'),
    '[Default Applications]\nimage/jpeg=torvel-recorder.desktop\ninode/directory=torvel-recorder.desktop\n',
  );
});
after(async () => {
  await browser?.close();
  await rm(desktop, { recursive: true, force: true });
});

const exif = (file) => JSON.parse(spawnSync('exiftool', ['-j', '-n', file], { encoding: 'utf8' }).stdout)[0];
const encoder = h264Encoder();

test('export, reset of edits, and opening a file and its folder', { timeout: 600000, skip: encoder ? false : 'ffmpeg has no H.264 encoder' }, () =>
  withTorvel(
    async (torvel) => {
      const trip = path.join(torvel.photos, 'trip');
      await mkdir(trip);
      for (const name of ['a.jpg', 'b.jpg']) {
        ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=96x64', '-frames:v', '1', path.join(trip, name)]);
        const tagged = spawnSync('exiftool', ['-q', '-overwrite_original', '-Make=TestCam', '-Model=T1', '-Orientation#=6', path.join(trip, name)]);
        assert.equal(tagged.status, 0, String(tagged.stderr));
      }
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc=duration=1:size=64x48:rate=10', '-c:v', encoder, '-pix_fmt', 'yuv420p', path.join(trip, 'clip.mp4')]);
      await torvel.ipc('add_folder', { path: torvel.photos });
      const db = path.join(torvel.lib, 'library.db');
      const ids = await eventually(() => {
        const rows = query(db, 'SELECT id, filename FROM media ORDER BY filename');
        return rows.length === 3 ? Object.fromEntries(rows.map((r) => [r.filename, r.id])) : undefined;
      }, 180000);
      // A stored edit on a.jpg, for the reset.
      assert.deepEqual(await torvel.ipc('set_edit', { id: ids['a.jpg'], edit: { fill: 0.5 }, history: { past: [{}], future: [] } }), []);
      assert.ok((await readSidecar(trip))?.files?.['a.jpg']?.edit, 'the sidecar holds the edit');

      const { page, context } = await openOn(browser, torvel);
      await until(page, () => document.querySelectorAll('img.thumb').length === 3, null, 'three tiles (the clip once its thumbnail is made)', { within: 240000 });
      await page.evaluate(() => {
        window.__statusSeen = [];
        const line = document.querySelector('.status-message');
        new MutationObserver(() => window.__statusSeen.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
      });
      const out = path.join(torvel.photos, '..', 'exported');
      await page.route('**/shell/pick_folder', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(out) }));

      // Export of all three.
      await page.locator('img.thumb').first().click();
      await page.keyboard.press('Control+a');
      await page.locator('.tray .export-button').click();
      await page.locator('.export-dialog button.primary').click();
      const done = ja('page.export.progressDone').split('{')[0];
      await until(page, (prefix) => document.querySelector('.status-message').textContent.startsWith(prefix), done, 'the export outcome', { within: 240000 });
      const outcome = await page.locator('.status-message').textContent();
      assert.ok(outcome.includes('3') && outcome.endsWith(out), outcome);
      const progress = ja('page.export.progressStart').split('{')[0];
      assert.ok((await page.evaluate(() => window.__statusSeen)).some((t) => t.startsWith(progress)), 'progress was shown');
      const files = (await readdir(out)).sort();
      assert.deepEqual(files, ['a.jpg', 'b.jpg', 'clip.mp4']);
      const tags = exif(path.join(out, 'a.jpg'));
      assert.equal(tags.Make, 'TestCam');
      assert.equal(tags.Model, 'T1');
      assert.equal(tags.Orientation, undefined, 'the rotation is applied, its tag dropped');
      assert.deepEqual([tags.ExifImageWidth, tags.ExifImageHeight], [tags.ImageWidth, tags.ImageHeight], 'pixel dimensions of the encoded image');
      assert.deepEqual([tags.ImageWidth, tags.ImageHeight], [64, 96], 'turned by the orientation');

      // Reset of the stored edit.
      assert.notEqual(query(db, `SELECT edit FROM media WHERE id = ${ids['a.jpg']}`)[0].edit, null);
      await page.locator(`img.thumb[data-id="${ids['a.jpg']}"]`).click();
      await page.keyboard.press('Alt+p');
      await page.locator('.menu-item[data-id="reset-edits"]').click();
      await page.locator('.reset-dialog button.primary').click();
      const resetText = ja('page.msg.resetCount').split('{')[0];
      await until(page, (prefix) => document.querySelector('.status-message').textContent.startsWith(prefix), resetText, 'the reset outcome');
      assert.equal(query(db, `SELECT edit FROM media WHERE id = ${ids['a.jpg']}`)[0].edit, null);
      assert.equal((await readSidecar(trip))?.files?.['a.jpg']?.edit, undefined, 'the sidecar holds it no more');

      // Open with the default app, then the containing folder, from the context menu.
      const launched = async (n) =>
        eventually(async () => {
          const lines = (await readFile(path.join(desktop, 'launched'), 'utf8').catch(() => '')).trim().split('\n').filter(Boolean);
          return lines.length >= n ? lines : undefined;
        }, 120000);
      const contextAction = async (label) => {
        await page.locator(`img.thumb[data-id="${ids['b.jpg']}"]`).click({ button: 'right' });
        await page.locator('.media-context-menu').waitFor();
        await page.locator('.media-context-menu button', { hasText: label }).click();
      };
      await contextAction(ja('page.openDefaultApp'));
      assert.equal((await launched(1))[0], path.join(trip, 'b.jpg'));
      await contextAction(ja('page.contextOpenFolder'));
      assert.equal((await launched(2))[1].replace(/\/$/, ''), trip);
      await context.close();
    },
    {
      env: {
        XDG_DATA_HOME: path.join(desktop, 'data'),
        XDG_CONFIG_HOME: path.join(desktop, 'config'),
        XDG_DATA_DIRS: path.join(desktop, 'data-dirs'),
        XDG_CONFIG_DIRS: path.join(desktop, 'config-dirs'),
        XDG_CURRENT_DESKTOP: '',
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(desktop, 'no-bus')}`,
      },
    },
  ));
