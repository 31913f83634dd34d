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

// The desktop window is told the paper before the print starts, and tells the page how its print
// dialog ended: a cancelled dialog ends the run as a finished print does, a failed print with its
// error on the error line; either way the controls come back with the focus, and Escape closes.
test('the shell is told the paper before the print, and its cancelled or failed print ends the run', async () => {
  const answers = startupAnswers({
    locale: 'en',
    grid: { bytes: [...encodeGridReply([{ id: 1, name: 'trip', count: 1, taken_at: null }], [[5, 0.4, 0]])] },
  });
  const { page, argsOf, emit, mock } = await env.fresh({ answers });
  await page.route('**/s/print/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: solidPng(400, 1000, [40, 70, 120]) }));
  await page.locator('img.thumb[data-id="5"]').click();
  await runMenuEntry(page, 'file', 'print');
  const view = page.locator('.print-view');
  await view.waitFor();
  const selects = page.locator('.print-toolbar select');
  await selects.nth(0).selectOption('Letter');
  await selects.nth(1).selectOption('landscape');
  await page.evaluate(() => {
    window.print = () => {
      window.__printCalls = (window.__printCalls ?? 0) + 1;
      window.__paperBeforePrint = window.__torvelMock.calls.filter((c) => c.cmd === 'shell:print_paper').length;
    };
  });
  const printButton = page.locator('.print-toolbar .primary');
  const runEnded = async (what) => {
    await until(page, () => !document.querySelector('.print-toolbar .primary').disabled, null, `the end of the run (${what})`);
    const enabled = await page.$$eval('.print-toolbar button, .print-toolbar select', (els) => els.filter((e) => e.disabled).map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(enabled, ['Previous', 'Next'], `${what}: only the page moves of a single sheet stay disabled`);
    await until(page, () => document.querySelector('.print-view').contains(document.activeElement), null, `the focus in the view (${what})`);
  };

  await printButton.click();
  await until(page, () => window.__printCalls === 1, null, 'the print call');
  assert.deepEqual(await argsOf('shell:print_paper'), [{ paper: 'Letter', orientation: 'landscape' }]);
  assert.equal(await mock(() => window.__paperBeforePrint), 1, 'the paper is told before the print starts');
  await emit('print-ended', { outcome: 'cancelled' });
  await runEnded('cancelled');
  assert.equal(await page.locator('.print-error').count(), 0);

  await printButton.click();
  await until(page, () => window.__printCalls === 2, null, 'the second print call');
  await emit('print-ended', { outcome: 'failed', error: 'the printer is out of paper' });
  await runEnded('failed');
  assert.equal(await page.locator('.print-error').textContent(), `${text('en', 'print.printError')}: the printer is out of paper`);

  await page.keyboard.press('Escape');
  await view.waitFor({ state: 'detached' });
});
