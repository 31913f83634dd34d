// The page's look: the three skins (screenshots written for a person to look at), effects off,
// the two font faces by weight, the splash page without script, the grid in both layouts, labels
// that keep their words whole, and the tray in narrow windows.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boxesOverlap, encodeGridReply, generatedLibrary, openPage, runMenuEntry, screenshot, startupAnswers, text, until, useBrowser } from './harness.mjs';

const env = useBrowser();

const scan = { root: '/home/u/Pictures', done: 3, total: 10, finished: false, error: null };

function answersWith(ui) {
  const answers = startupAnswers();
  Object.assign(answers.get_app_options.ok.options.ui, ui);
  return answers;
}

test('each skin sets its palette and color-scheme; screenshots for review', async () => {
  const context = await env.browser.newContext({ viewport: { width: 1000, height: 640 } });
  const expected = { blue: ['light', 'rgb(255, 255, 255)'], green: ['light', 'rgb(241, 240, 233)'], dark: ['dark', 'rgb(38, 50, 55)'] };
  for (const [skin, [scheme, canvas]] of Object.entries(expected)) {
    const { page, emit } = await openPage(context, env.server.origin, { answers: answersWith({ skin }) });
    await emit('scan-failure', { root: '/home/u/Videos', kind: 'watch', message: 'Could not start monitoring: no space' });
    await emit('scan-progress', scan);
    await page.clock.runFor(50);
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return [document.documentElement.dataset.skin, style.colorScheme, getComputedStyle(document.body).backgroundColor];
    });
    assert.deepEqual(look, [skin, scheme, canvas]);
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, `skin-${skin}`);
    await page.close();
  }
  await context.close();
});

test('effects off adds effects-disabled and stops the spinner', async () => {
  const context = await env.browser.newContext();
  const { page, emit } = await openPage(context, env.server.origin, { answers: answersWith({ effects: false }) });
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('effects-disabled')), true);
  await emit('shutdown-progress', { phase: 'stopping', message: null });
  await page.clock.runFor(20);
  assert.equal(await page.locator('.spinner').evaluate((e) => getComputedStyle(e).animationName), 'none');
  await context.close();
});

test('weights up to 600 use the Noto face and 700 the LINE Seed face', async () => {
  const context = await env.browser.newContext();
  const { page } = await openPage(context, env.server.origin);
  await page.evaluate(() => {
    for (const weight of [400, 600, 700]) {
      const el = document.createElement('p');
      el.id = `w${weight}`;
      el.style.fontWeight = String(weight);
      el.textContent = '写真 Photos';
      document.body.append(el);
    }
    return document.fonts.ready;
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const faces = {};
  for (const weight of [400, 600, 700]) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `#w${weight}` });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    // isCustomFont tells the page's own faces from the same families installed on the system.
    faces[weight] = fonts.map((f) => `${f.familyName}${f.isCustomFont ? '' : ' (system)'}`);
  }
  assert.deepEqual(faces, { 400: ['Noto Sans CJK JP'], 600: ['Noto Sans CJK JP'], 700: ['LINE Seed JP'] });
  await context.close();
});

test('the splash page renders without script', async () => {
  const context = await env.browser.newContext({ javaScriptEnabled: false, viewport: { width: 620, height: 260 } });
  const page = await context.newPage();
  await page.goto(`${env.server.origin}/splash.html`);
  await page.evaluate(() => document.fonts.ready).catch(() => {});
  const name = page.locator('main.brand[aria-label=Torvel] strong');
  assert.equal(await name.textContent(), 'Torvel');
  const box = await page.locator('main.brand img').boundingBox();
  assert.deepEqual([box.width, box.height], [116, 116]);
  assert.equal(await page.locator('main.brand img').evaluate((img) => img.naturalWidth), 256);
  await screenshot(page, 'splash');
  await context.close();
});

test('the grid in both layouts with captions, a selection and ratings; screenshots for review', async () => {
  const library = generatedLibrary({ folders: 3, perFolder: 14 });
  library.items[2][2] = (library.items[2][2] | (3 << 29) | (1 << 25)) >>> 0;
  const answers = startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply(library.groups, library.items)] },
    timeline: { ok: [{ year: 2023, month: 3, photos: 30, videos: 6 }, { year: 2023, month: 1, photos: 6, videos: 0 }] },
    thumbnail_labels: { ok: library.items.map(([id]) => ({ id, filename: `IMG_${String(id).padStart(4, '0')}.JPG`, width: 6000, height: 4000, tags: [] })) },
  });
  answers.get_app_options.ok.options.ui.thumbnail_label = 'filename';
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await openPage(context, env.server.origin, { answers });
  await page.locator('.timeline-toggle').click();
  await page.locator('img.thumb[data-id="2"]').click();
  await page.locator('img.thumb[data-id="4"]').click({ modifiers: ['Shift'] });
  await page.clock.runFor(200);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'grid-cells');
  await page.locator('.layout-controls button').click();
  await page.clock.runFor(200);
  await screenshot(page, 'grid-justified');
  // Justified rows end flush with the right margin, the last of a folder excepted.
  const right = await page.$$eval('img.thumb', (els) => Math.max(...els.map((e) => e.getBoundingClientRect().right)));
  const scroller = await page.locator('main.scroller').evaluate((e) => e.getBoundingClientRect().left + e.clientWidth);
  assert.ok(Math.abs(scroller - 12 - right) < 1.5, `${right} against ${scroller - 12}`);
  await context.close();
});

test('long texts wrap inside the side panel and the status bar; screenshots in both languages', async () => {
  const path = '/home/u/.local/share/torvel/models/face-detection/retinaface-mobilenet-v2-640x640-float32.onnx';
  for (const locale of ['en', 'ja']) {
    const answers = startupAnswers({
      locale,
      face_status: { ok: { available: false, running: false, processed: 0, total: 0, detected: 0, error: `The face model is missing: ${path}`, provider: null } },
      'dialog:pick_folder': { ok: '/home/u/New' },
      add_folder: { error: `The folder cannot be read: ${path}/and/a/much/longer/path/that/goes/on/beyond/the/width/of/the/window/${'x'.repeat(200)}` },
    });
    const context = await env.browser.newContext({ viewport: { width: 1000, height: 700 } });
    const { page } = await openPage(context, env.server.origin, { answers });
    await page.locator('.people-error').waitFor();
    await page.locator('.menu-trigger').first().click();
    await page.locator('.menu-item[data-id="folder-add"]').click();
    await page.locator('.status-message', { hasText: 'x'.repeat(200) }).waitFor();
    await page.clock.runFor(100);
    // Every line box of the texts lies inside its box, which itself scrolls nothing sideways.
    const outside = await page.evaluate(() =>
      [
        ['.side', '.people-error'],
        ['.statusbar', '.status-message'],
      ].flatMap(([boxSelector, textSelector]) => {
        const box = document.querySelector(boxSelector);
        const edge = box.getBoundingClientRect();
        const lines = [...document.querySelector(textSelector).getClientRects()];
        const out = lines.filter((r) => r.right > edge.left + box.clientWidth + 0.5 || r.bottom > edge.bottom + 0.5).length;
        return out > 0 || box.scrollWidth > box.clientWidth ? [`${textSelector}: ${out} of ${lines.length} lines outside ${boxSelector}`] : [];
      }),
    );
    assert.deepEqual(outside, [], locale);
    await screenshot(page, `wrapped-texts-${locale}`);
    await context.close();
  }
});

// The labels that keep their words whole where they stand, by their keys: the people panel's links
// at 720 px and the viewer's effect cards at 760 px, where the side panels are at their narrowest;
// the toolbar's filters, the viewer's top bar, the options' tabs and check boxes and the export
// dialog's buttons in narrow windows.
const wholeWordCases = [
  ['people', 'ja', 720, ['people.allFaces', 'people.unassigned']],
  ['people', 'en', 720, ['people.allFaces', 'people.unassigned']],
  ['effects', 'ja', 760, ['viewer.focus.grad', 'viewer.focus.soft', 'viewer.effect.filteredBw', 'viewer.effect.bw', 'viewer.focus.bw']],
  ['effects', 'en', 760, ['viewer.focus.grad', 'viewer.focus.soft', 'viewer.effect.filteredBw', 'viewer.focus.bw']],
  ['toolbar', 'ja', 360, ['page.filter.star', 'page.photo', 'page.video', 'page.position', 'page.date']],
  ['toolbar', 'ja', 420, ['page.filter.star', 'page.position']],
  ['viewer', 'ja', 360, ['viewer.back', 'viewer.edit', 'viewer.info']],
  ['viewer', 'ja', 560, ['viewer.back', 'viewer.edit', 'viewer.info']],
  ['options', 'ja', 360, ['options.general', 'options.formats', 'options.slideshow', 'options.print', 'options.people', 'options.detectDuplicates', 'options.browse']],
  ['options', 'ja', 420, ['options.formats', 'options.people', 'options.detectDuplicates']],
  ['export', 'ja', 360, ['page.export.chooseFolder', 'page.cancel']],
];

const pixelBytes = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64')];
const viewerAnswers = (locale) =>
  startupAnswers({
    locale,
    media_info: { ok: { filename: 'a.jpg', folder: 'trip', width: 1500, height: 1000, size: 1000, taken_at: null, camera: null, tags: [], auto_tags: [], edit: null, filter: null } },
    edit_history: { ok: { past: [], future: [] } },
    effect_previews: { ok: Array.from({ length: 8 }, () => pixelBytes) },
  });

const openViewer = async (page) => {
  await page.locator('img.thumb[data-id="5"]').dblclick();
  await page.clock.runFor(20);
};
// Per place: how to show it, and the elements its labels stand in.
const wholeWordPlaces = {
  people: { selector: '.people-link span' },
  effects: {
    selector: '.effect-name',
    async open(page, locale) {
      await openViewer(page);
      await page.getByRole('tab', { name: text(locale, 'viewer.effects') }).click();
      await page.clock.runFor(200);
      await until(page, () => document.querySelectorAll('.effect-card img.effect-image').length === 8, null, 'the previews');
    },
  },
  toolbar: { selector: '.filters button, .dates span' },
  viewer: { selector: '.viewer .top button', open: openViewer },
  options: {
    selector: '.option-tabs button, .option-check span, .option-row button',
    async open(page) {
      await runMenuEntry(page, 'edit', 'options');
      await page.locator('.option-tabs').waitFor();
    },
  },
  export: {
    selector: '.export-dialog .dialog-buttons button',
    async open(page) {
      await page.locator('img.thumb[data-id="5"]').click();
      await runMenuEntry(page, 'file', 'export');
      await page.locator('.export-dialog').waitFor();
    },
  },
};

test('a label never breaks inside a word: one word stays on one line, cut only with its whole text as the tip', async () => {
  const broken = [];
  const tips = [];
  for (const [place, locale, width, keys] of wholeWordCases) {
    const context = await env.browser.newContext({ viewport: { width, height: 800 } });
    const { page } = await openPage(context, env.server.origin, { answers: viewerAnswers(locale) });
    const { selector, open } = wholeWordPlaces[place];
    if (open) await open(page, locale);
    await page.evaluate(() => document.fonts.ready);
    const labels = keys.map((key) => text(locale, key));
    // Per label: the number of lines each of its words spans, whether its text lies inside its
    // control (its button, else the element around it) unless it is cut short, and whether it is.
    const seen = await page.evaluate(
      ([sel, wanted]) =>
        wanted.map((label) => {
          const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === label);
          if (!el) return { label, missing: true };
          const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          let node = texts.nextNode();
          while (node && node.textContent !== label) node = texts.nextNode();
          let at = 0;
          const lines = label.split(' ').map((word) => {
            const start = node.textContent.indexOf(word, at);
            at = start + word.length;
            const range = document.createRange();
            range.setStart(node, start);
            range.setEnd(node, at);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          });
          const whole = document.createRange();
          whole.selectNodeContents(node);
          const box = whole.getBoundingClientRect();
          const control = (el.closest('button') ?? el.parentElement).getBoundingClientRect();
          const cut = el.scrollWidth > el.clientWidth;
          const inside = cut || (box.left >= control.left - 0.5 && box.right <= control.right + 0.5);
          return { label, lines, inside, cut };
        }),
      [selector, labels],
    );
    const what = `${place}, ${locale} at ${width} px`;
    for (const s of seen) if (s.missing || s.lines.some((n) => n !== 1) || !s.inside) broken.push({ what, ...s });
    for (const { label } of seen.filter((s) => s.cut)) {
      // Brought into view first: a scroll ends a tip, and the hover's own would end this one.
      const cutOne = page.locator(selector, { hasText: label });
      await cutOne.scrollIntoViewIfNeeded();
      await page.clock.runFor(50);
      await cutOne.hover();
      await page.clock.runFor(600);
      const tip = await page.locator('.page-tip').allTextContents();
      if (tip.join() !== label) tips.push({ what, label, tip });
      await page.mouse.move(0, 0);
    }
    await screenshot(page, `whole-words-${place}-${locale}-${width}`);
    await context.close();
  }
  assert.deepEqual(broken, [], 'labels with a word over two lines or outside their control');
  assert.deepEqual(tips, [], 'cut labels without their whole text as the tip');
});

test('no control of the tray or the status bar stands over another at any width down to 360 px, in both languages', async () => {
  const over = [];
  const outside = [];
  for (const locale of ['en', 'ja']) {
    const context = await env.browser.newContext({ viewport: { width: 760, height: 700 } });
    const { page } = await openPage(context, env.server.origin, { answers: startupAnswers({ locale }) });
    await page.locator('img.thumb[data-id="5"]').click();
    for (const width of [760, 560, 420, 360]) {
      await page.setViewportSize({ width, height: 700 });
      // The status bar stands on the tray's measured height, written once a frame.
      await until(
        page,
        () => getComputedStyle(document.documentElement).getPropertyValue('--tray-height') === `${Math.ceil(document.querySelector('.tray').getBoundingClientRect().height)}px`,
        null,
        `the tray measured at ${width} px`,
      );
      await page.evaluate(() => document.fonts.ready);
      const seen = await page.evaluate(() => {
        const boxes = [...document.querySelectorAll('.tray :is(button, input, .tray-preview, .tray-count, .size > span), .statusbar :is(.status-state, .status-detail)')].map((e) => ({
          what: e.getAttribute('aria-label') || e.textContent.trim() || e.className,
          ...e.getBoundingClientRect().toJSON(),
        }));
        const bar = (s) => ({ what: s, ...document.querySelector(s).getBoundingClientRect().toJSON() });
        return { boxes, bars: [bar('.statusbar'), bar('.tray')], window: [window.innerWidth, window.innerHeight] };
      });
      const what = `${locale} at ${width} px`;
      for (const [i, a] of seen.boxes.entries()) for (const b of seen.boxes.slice(i + 1)) if (boxesOverlap(a, b)) over.push(`${what}: ${a.what} / ${b.what}`);
      if (boxesOverlap(...seen.bars)) over.push(`${what}: the status bar / the tray`);
      const [w, h] = seen.window;
      for (const c of seen.boxes) if (c.left < 0 || c.right > w || c.bottom > h) outside.push(`${what}: ${c.what}`);
      if (width <= 420) await screenshot(page, `tray-${width}-${locale}`);
    }
    await context.close();
  }
  assert.deepEqual(over, [], 'controls over each other');
  assert.deepEqual(outside, [], 'controls outside the window');
});
