// The people panel against the real program with real ONNX Runtime sessions on the stand-in
// models the build writes: photos of bright squares on a dark ground, each square one face and
// each colour one person. Pausing the scan, the two candidates with their crops and counts, naming
// one into the catalogue and the sidecars, the grid filtered to that person, and moving,
// ignoring, restoring and accepting a suggestion as the back end's listings say.

import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, rm, symlink } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { screenshot } from '../page/harness.mjs';
import { eventually, ja, launch, openOn, until, withTorvel } from './backend.mjs';
import { ffmpeg, query, readSidecar } from './generated.mjs';

const models = process.env.TORVEL_TEST_FACE_MODELS;
const runtime = process.env.TORVEL_TEST_ORT_LIBRARY;

// [x, y, red] of each 96-pixel square (a face) in the 640 x 480 photos; [x, y, red, 32] is a
// square too small to be one. At most one face of each colour a photo.
const photos = [
  [[32, 32, true]],
  [[192, 192, false]],
  [[32, 32, true], [352, 192, false]],
  [[512, 352, true], [32, 352, true, 32]],
  [[192, 32, false], [352, 32, false, 32], [512, 32, true]],
  [[32, 192, true]],
  [[352, 352, false], [32, 32, true]],
  [[192, 192, true], [512, 192, false], [32, 352, false, 32]],
  [[352, 32, true]],
  [[32, 192, false], [512, 352, true]],
  [[192, 352, true, 32], [352, 192, true], [512, 32, false]],
  [[32, 32, false], [352, 352, true]],
];
const faceCount = (red) => photos.flat().filter(([, , r, side]) => r === red && side === undefined).length;
const photosWith = (red) => photos.map((p, k) => (p.some(([, , r, side]) => r === red && side === undefined) ? `p${10 + k}.jpg` : null)).filter(Boolean);

async function writePhotos(folder) {
  for (const [k, squares] of photos.entries()) {
    const boxes = squares
      .map(([x, y, red, side = 96]) => `drawbox=x=${x}:y=${y}:w=${side}:h=${side}:color=${red ? '0xF02828' : '0x2828F0'}:t=fill`)
      .join(',');
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=0x0C0C0C:size=640x480', '-vf', boxes, '-frames:v', '1', '-pix_fmt', 'yuvj444p', '-q:v', '2',
      path.join(folder, `p${10 + k}.jpg`)]);
  }
}

let browser;
let assets;
before(async () => {
  if (!models || !runtime) return;
  browser = await launch();
  assets = await mkdtemp(path.join(os.tmpdir(), 'torvel-face-assets-'));
  await mkdir(path.join(assets, 'models'));
  await mkdir(path.join(assets, 'ort'));
  await symlink(runtime, path.join(assets, 'ort', 'libonnxruntime.so.1'));
  for (const model of ['face_detection_yunet_2023mar.onnx', 'face_recognition_sface_2021dec.onnx']) {
    await copyFile(path.join(models, model), path.join(assets, 'models', model));
  }
});
after(async () => {
  await browser?.close();
  if (assets) await rm(assets, { recursive: true, force: true });
});

// The face ids of the browser's tiles, from their crops' addresses.
const tileIds = (page) => page.$$eval('.face-tile .face-crop img', (els) => els.map((e) => Number(e.getAttribute('src').split('/').at(-1))));
const byText = (template, values) => Object.entries(values).reduce((s, [k, v]) => s.replace(`{${k}}`, String(v)), ja(template));

test(
  'people panel: pausing the scan, candidates, naming, the person filter, moving, ignoring, restoring and a suggestion',
  { timeout: 600000, skip: models && runtime ? false : 'no stand-in face models' },
  () =>
    withTorvel(
      async (torvel) => {
        const db = path.join(torvel.lib, 'library.db');
        // With the thumbnails paused, the face scan that follows the import waits for them, running.
        await torvel.ipc('set_thumbnail_paused', { paused: true });
        await writePhotos(torvel.photos);
        await torvel.ipc('add_folder', { path: torvel.photos });

        const { page, context, callsOf } = await openOn(browser, torvel);
        const panel = page.getByRole('region', { name: ja('people.title') });
        const scanButton = panel.locator('.people-scan');
        await until(page, (label) => document.querySelector('.people-scan')?.getAttribute('aria-label') === label, ja('common.pause'), 'a running scan', {
          within: 240000,
        });
        await scanButton.click();
        const paused = await eventually(async () => {
          const s = await torvel.ipc('face_status');
          return s.running ? undefined : s;
        }, 60000);
        assert.ok(paused.processed < 12, JSON.stringify(paused));
        assert.equal((await callsOf('stop_face_scan')).length, 1);
        await until(page, (label) => document.querySelector('.people-scan').getAttribute('aria-label') === label, ja('people.findFaces'), 'the paused scan');

        // Thumbnails on and the scan started again from the panel: it runs to the end.
        await torvel.ipc('set_thumbnail_paused', { paused: false });
        await scanButton.click();
        const done = await eventually(async () => {
          const s = await torvel.ipc('face_status');
          return !s.running && s.processed === 12 ? s : undefined;
        }, 180000);
        assert.equal(done.detected, faceCount(true) + faceCount(false));
        assert.equal((await callsOf('start_face_scan')).length, 1);

        // Two candidates, each with its crop and its face count.
        const people = await torvel.ipc('list_people');
        assert.equal(people.length, 2, JSON.stringify(people));
        const red = people.find((p) => p.face_count === faceCount(true));
        const blue = people.find((p) => p.face_count === faceCount(false));
        assert.ok(red && blue, JSON.stringify(people));
        const row = (p) => panel.locator('.person-row', { hasText: byText('people.candidateNumber', { id: p.id }) });
        await until(page, () => document.querySelectorAll('.people-panel .person-row').length === 2, null, 'two candidates');
        for (const p of [red, blue]) {
          assert.equal(await row(p).locator('.person-count').textContent(), String(p.face_count));
        }
        await until(
          page,
          () => [...document.querySelectorAll('.people-panel img.person-crop')].every((img) => img.complete && img.naturalWidth > 0),
          null,
          'the crops',
        );
        const total = await panel.locator('.people-accordion .people-count').textContent();
        assert.ok(total.includes(String(faceCount(true) + faceCount(false))), total);
        await screenshot(page, 'people-candidates');

        // Naming the red candidate: a named person in the catalogue and in the sidecar's faces.
        page.once('dialog', (d) => d.accept('  Rosa '));
        await row(red).locator('.person-add-name').click();
        await panel.locator('.people-subheading').waitFor();
        assert.deepEqual(query(db, `SELECT name FROM person WHERE id = ${red.id}`), [{ name: 'Rosa' }]);
        const sidecarNames = async () =>
          Object.values((await readSidecar(torvel.photos))?.files ?? {})
            .flatMap((file) => file.face_scan?.faces ?? [])
            .filter((f) => f.name === 'Rosa').length;
        assert.equal(await eventually(async () => ((await sidecarNames()) === faceCount(true) ? true : undefined)), true);
        assert.equal(await panel.locator('.people-message').textContent(), ja('people.nameSaved'));

        // Clicking the named person filters the grid to exactly their photos.
        const rosa = panel.locator('.person-main', { hasText: 'Rosa' });
        await rosa.click();
        const expected = query(db, `SELECT id FROM media WHERE filename IN (${photosWith(true).map((f) => `'${f}'`).join(',')}) ORDER BY id`).map((r) => r.id);
        await until(
          page,
          (ids) => {
            const shown = [...document.querySelectorAll('img.thumb')].map((e) => Number(e.dataset.id)).sort((a, b) => a - b);
            return JSON.stringify(shown) === JSON.stringify(ids);
          },
          expected,
          "the person's photos",
        );
        assert.equal(await rosa.getAttribute('aria-pressed'), 'true');
        assert.equal((await callsOf('grid')).at(-1).args.filter.person_id, red.id);

        // The face browser shows the person's faces as list_faces lists them.
        const listed = async (personId, includeIgnored = false) =>
          (await torvel.ipc('list_faces', { personId, includeIgnored, limit: 60, offset: 0 })).map((f) => f.id);
        const browserShows = (ids, what) =>
          until(page, (want) => JSON.stringify([...document.querySelectorAll('.face-tile .face-crop img')].map((e) => Number(e.getAttribute('src').split('/').at(-1)))) === JSON.stringify(want), ids, what);
        await browserShows(await listed(red.id), "Rosa's faces");
        await screenshot(page, 'people-named');

        // Moving a face to nobody takes it out of Rosa's faces and into the unassigned ones.
        const [moved, ignored] = await tileIds(page);
        await panel.locator('.face-tile').first().locator('select').selectOption('unassigned');
        await browserShows(await eventually(async () => {
          const ids = await listed(red.id);
          return ids.includes(moved) ? undefined : ids;
        }), 'the face moved away');
        assert.ok((await listed(0)).includes(moved));

        // Ignoring hides a face; with ignored faces shown it is marked, and Restore brings it back.
        await panel.locator('.face-tile').first().locator('.face-ignore').click();
        await browserShows(await eventually(async () => {
          const ids = await listed(red.id);
          return ids.includes(ignored) ? undefined : ids;
        }), 'the ignored face hidden');
        await panel.locator('.face-show-ignored input').check();
        await browserShows(await listed(red.id, true), 'the ignored face shown');
        const ignoredTile = panel.locator('.face-tile.ignored');
        assert.equal(await ignoredTile.count(), 1);
        assert.equal(await ignoredTile.locator('.face-badge').textContent(), ja('people.ignored'));
        await screenshot(page, 'people-face-browser');
        await ignoredTile.locator('.face-ignore', { hasText: ja('people.restore') }).click();
        await until(page, () => document.querySelectorAll('.face-tile.ignored').length === 0, null, 'the face restored');
        assert.equal((await torvel.ipc('list_faces', { personId: red.id, includeIgnored: true })).find((f) => f.id === ignored)?.ignored, false);

        // A blue face moved to nobody and named there founds a named person that the other blue
        // faces are suggested.
        await row(blue).locator('.person-main').click();
        await browserShows(await listed(blue.id, true), "the blue candidate's faces");
        const [named] = await tileIds(page);
        await panel.locator('.face-tile').first().locator('select').selectOption('unassigned');
        await until(page, (id) => !document.querySelector(`.face-tile img[src$="/${id}"]`), named, 'the blue face moved away');
        await panel.locator('.people-link', { hasText: ja('people.unassigned') }).click();
        await browserShows(await listed(0, true), 'the unassigned faces');
        page.once('dialog', (d) => d.accept('Bleu'));
        await panel.locator('.face-tile', { has: page.locator(`img[src$="/${named}"]`) }).locator('.face-name').click();
        const bleu = await eventually(async () => (await torvel.ipc('list_people')).find((p) => p.name === 'Bleu'));
        await row(blue).locator('.person-main').click();
        await browserShows(await listed(blue.id, true), "the blue candidate's other faces");
        const suggestion = panel.locator('.face-suggestion', { hasText: byText('people.addSuggestedPerson', { name: 'Bleu' }) });
        await until(page, (n) => document.querySelectorAll('.face-suggestion').length === n, faceCount(false) - 1, 'the suggestions');
        await screenshot(page, 'people-suggestion');
        const [accepted] = await tileIds(page);
        await suggestion.first().click();
        await browserShows(await eventually(async () => {
          const ids = await listed(blue.id, true);
          return ids.includes(accepted) ? undefined : ids;
        }), 'the suggestion accepted');
        assert.ok((await listed(bleu.id)).includes(accepted));
        await context.close();
      },
      { env: { LUMORA_FACE_ASSETS_DIR: assets ?? '' } },
    ),
);
