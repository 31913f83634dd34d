// Bundles each tests/unit/*.test.ts into build-tests/ as a plain ES module for `node --test`.

import { build } from 'esbuild';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const dir = path.join(ui, 'tests/unit');
const entries = (await readdir(dir)).filter((f) => f.endsWith('.test.ts')).map((f) => path.join(dir, f));
await rm(path.join(ui, 'build-tests'), { recursive: true, force: true });
await build({
  entryPoints: entries,
  outdir: path.join(ui, 'build-tests'),
  outExtension: { '.js': '.mjs' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  logLevel: 'warning',
});
