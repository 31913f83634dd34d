// The print view against the mock shell, on paper: a print run printed to PDF by chromium, whose
// pages poppler reads back. Each sheet is one page of the paper's size, with its photo whole, at
// the photo size chosen, at the centre of the page.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { pdfInk, pdfPictures } from '../shared/pdf_pages.mjs';
import { encodeGridReply, outputDir, runMenuEntry, screenshot, solidPng, startupAnswers, text, until, useBrowser } from './harness.mjs';

const env = useBrowser();

// A tall photo (5) and a wide one (6), each in one dark colour, so that its ink on the page is
// the photo's box.
const pictures = { 5: [400, 1000], 6: [1200, 480] };

async function printRun(locale, sizes, [paper, orientation]) {
  const answers = startupAnswers({
    locale,
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 2, taken_at: null }], [[5, 0.4, 0], [6, 2.5, 0]])] },
  });
  answers.get_app_options.ok.options.printing.sizes_cm = sizes;
  const { page } = await env.fresh({ answers });
  await page.route('**/s/print/**', (r) => {
    const [w, h] = pictures[new URL(r.request().url()).pathname.split('/').pop()];
    return r.fulfill({ status: 200, contentType: 'image/png', body: solidPng(w, h, [40, 70, 120]) });
  });
  await page.locator('img.thumb[data-id="5"]').click();
  await page.locator('img.thumb[data-id="6"]').click({ modifiers: ['Control'] });
  await runMenuEntry(page, 'file', 'print');
  await page.locator('.print-view').waitFor();
  const selects = page.locator('.print-toolbar select');
  await selects.nth(0).selectOption(paper);
  await selects.nth(1).selectOption(orientation);
  await until(page, () => document.querySelector('.sheet.current img.print-photo')?.complete === true, null, 'the preview');
  // The web view's print is where the pages are printed: they are made while it is called.
  await page.evaluate(() => {
    window.print = () => {
      window.__printing = true;
    };
  });
  await page.locator('.print-toolbar .primary').click();
  await until(page, () => window.__printing === true, null, 'the print call');
  await page.emulateMedia({ media: 'print' });
  const pdf = await page.pdf({ preferCSSPageSize: true });
  await page.emulateMedia({ media: 'screen' });
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await mkdir(outputDir, { recursive: true });
  const file = path.join(outputDir, `print-${paper}-${orientation}-${locale}.pdf`);
  await writeFile(file, pdf);
  // Its pages as pictures, to look at.
  spawnSync('pdftoppm', ['-r', '30', '-png', file, file.replace(/\.pdf$/, '')]);
  await screenshot(page, `print-view-${locale}`);
  return file;
}

const near = (seen, want, what) => assert.ok(Math.abs(seen - want) < 0.15, `${what}: ${seen.toFixed(2)} cm, not ${want.toFixed(2)} cm`);

test('each printed page holds its photo whole, at its size, at the centre of the paper', async () => {
  // A 5 x 8 cm photo box: the tall photo fills its height, the wide one its width.
  const cases = [
    { locale: 'ja', sizes: [[5, 8]], sheet: ['A4', 'portrait'], paper: [21, 29.7], boxes: [[3.2, 8], [5, 2]] },
    { locale: 'en', sizes: [[10, 15]], sheet: ['Letter', 'landscape'], paper: [27.94, 21.59], boxes: [[6, 15], [10, 4]] },
  ];
  for (const { locale, sizes, sheet, paper, boxes } of cases) {
    const file = await printRun(locale, sizes, sheet);
    const what = `${sheet.join(' ')} in ${locale}`;
    const pages = await pdfInk(file);
    assert.equal(pages.length, 2, `${what}: one page per photo`);
    const placed = pdfPictures(file);
    assert.deepEqual(placed.map((p) => p.page), [1, 2], `${what}: one picture a page`);
    pages.forEach((p, i) => {
      const [w, h] = boxes[i];
      near(p.widthCm, paper[0], `${what}, page ${i + 1} width`);
      near(p.heightCm, paper[1], `${what}, page ${i + 1} height`);
      near(placed[i].widthCm, w, `${what}, photo ${i + 1} width`);
      near(placed[i].heightCm, h, `${what}, photo ${i + 1} height`);
      assert.ok(p.ink, `${what}: page ${i + 1} is blank`);
      near(p.ink.right - p.ink.left, w, `${what}, ink ${i + 1} width`);
      near(p.ink.bottom - p.ink.top, h, `${what}, ink ${i + 1} height`);
      near((p.ink.left + p.ink.right) / 2, paper[0] / 2, `${what}, photo ${i + 1} across`);
      near((p.ink.top + p.ink.bottom) / 2, paper[1] / 2, `${what}, photo ${i + 1} down`);
    });
  }
});

// The desktop window is told the paper before the print and shows its print dialog then: a
// cancelled dialog ends the run with no print, other paper chosen there lays the sheets out for
// it until the run ends, and a print that fails ends the run with its error on the error line.
// Each time the controls come back with the focus, and Escape then closes the view.
test('the shell is told the paper before the print, and its dialog and print end the run', async () => {
  const answers = startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 1, taken_at: null }], [[5, 0.4, 0]])] },
  });
  const { page, argsOf, emit, answer, mock } = await env.fresh({ answers });
  await page.route('**/s/print/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: solidPng(400, 1000, [40, 70, 120]) }));
  await page.locator('img.thumb[data-id="5"]').click();
  await runMenuEntry(page, 'file', 'print');
  const view = page.locator('.print-view');
  await view.waitFor();
  const selects = page.locator('.print-toolbar select');
  await selects.nth(0).selectOption('Letter');
  await selects.nth(1).selectOption('landscape');
  // The print records the sheet's size as it is printed.
  await page.evaluate(() => {
    window.__printed = [];
    window.print = () => window.__printed.push(document.querySelector('.sheet').style.getPropertyValue('--sheet-w'));
  });
  const sheetWidth = () => page.locator('.sheet').evaluate((el) => el.style.getPropertyValue('--sheet-w'));
  const runEnded = async (what) => {
    await until(page, () => !document.querySelector('.print-toolbar .primary').disabled, null, `the end of the run (${what})`);
    const disabled = await page.$$eval('.print-toolbar button, .print-toolbar select', (els) => els.filter((e) => e.disabled).map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(disabled, ['Previous', 'Next'], `${what}: only the page moves of a single sheet stay disabled`);
    await until(page, () => document.querySelector('.print-view').contains(document.activeElement), null, `the focus in the view (${what})`);
    assert.equal(await sheetWidth(), '27.94cm', `${what}: the view's own paper again`);
  };
  const printButton = page.locator('.print-toolbar .primary');

  await answer('shell:print_paper', { ok: { cancelled: true } });
  await printButton.click();
  await until(page, () => window.__torvelMock.calls.some((c) => c.cmd === 'shell:print_paper'), null, 'the paper told');
  assert.deepEqual(await argsOf('shell:print_paper'), [{ paper: 'Letter', orientation: 'landscape' }]);
  await runEnded('cancelled');
  assert.deepEqual(await mock(() => window.__printed), [], 'a cancelled dialog prints nothing');

  // A4 portrait chosen in the dialog.
  await answer('shell:print_paper', { ok: { cancelled: false, width_cm: 21, height_cm: 29.7 } });
  await printButton.click();
  await until(page, () => window.__printed.length === 1, null, 'the print');
  assert.deepEqual(await mock(() => window.__printed), ['21cm'], 'the sheets are laid out for the dialog\'s paper');
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await runEnded('printed');

  await answer('shell:print_paper', { ok: { cancelled: false, width_cm: 27.94, height_cm: 21.59 } });
  await printButton.click();
  await until(page, () => window.__printed.length === 2, null, 'the third print');
  await emit('print-ended', { outcome: 'failed', error: 'the printer is out of paper' });
  await runEnded('failed');
  assert.equal(await page.locator('.print-error').textContent(), `${text('en', 'print.printError')}: the printer is out of paper`);

  await page.keyboard.press('Escape');
  await view.waitFor({ state: 'detached' });
});
