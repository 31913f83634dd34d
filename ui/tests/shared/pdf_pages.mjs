// What a printed PDF holds, read with poppler's tools: each page's size, the pictures placed on
// it (pixels and their resolution, so their printed size), and where ink lies on the page,
// from a grey rendering. Sizes are in centimetres.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const cmPerInch = 2.54;

function run(tool, args, input) {
  const out = spawnSync(tool, args, { input, encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(out.status, 0, `${tool}: ${out.stderr}`);
  return out.stdout;
}

// The pictures of the document, one row per placing, as `pdfimages -list` tells them: the page,
// the pixel size and the printed size of each.
export function pdfPictures(file) {
  const lines = run('pdfimages', ['-list', file]).split('\n').slice(2).filter((l) => l.trim() !== '');
  return lines
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f[2] === 'image')
    .map((f) => {
      const [page, width, height, xppi, yppi] = [f[0], f[3], f[4], f[12], f[13]].map(Number);
      return { page, width, height, widthCm: (width / xppi) * cmPerInch, heightCm: (height / yppi) * cmPerInch };
    });
}

// Each page rendered in grey at `dpi`: its size and the box of the pixels darker than `ink`
// (null on a blank page), all in centimetres from the page's top left corner.
export async function pdfInk(file, { dpi = 40, ink = 200 } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'torvel-pdf-'));
  try {
    run('pdftoppm', ['-r', String(dpi), '-gray', file, path.join(dir, 'page')]);
    const names = (await readdir(dir)).filter((n) => n.endsWith('.pgm')).sort();
    const pages = [];
    for (const name of names) {
      const bytes = await readFile(path.join(dir, name));
      const header = bytes.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
      assert.ok(header, `${name} is a grey map`);
      const [width, height] = [Number(header[1]), Number(header[2])];
      const pixels = bytes.subarray(header[0].length);
      let [left, top, right, bottom] = [width, height, -1, -1];
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          if (pixels[y * width + x] >= ink) continue;
          left = Math.min(left, x);
          right = Math.max(right, x);
          top = Math.min(top, y);
          bottom = Math.max(bottom, y);
        }
      }
      const cm = (px) => (px / dpi) * cmPerInch;
      pages.push({
        widthCm: cm(width),
        heightCm: cm(height),
        ink: right < 0 ? null : { left: cm(left), top: cm(top), right: cm(right + 1), bottom: cm(bottom + 1) },
      });
    }
    return pages;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
