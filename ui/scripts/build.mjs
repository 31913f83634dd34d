// Builds the page into dist/: the bundle and stylesheet under content-hashed names, the fixed
// files of public/ as they are, index.html pointing at the hashed names, and bridge-reply.js,
// the script the desktop shell runs at the start of every page (src/bridge/reply-start.ts).
// Usage: node scripts/build.mjs [--out DIR]

import { build } from 'esbuild';
import { cp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const at = process.argv.indexOf('--out');
const out = at > 0 ? path.resolve(process.argv[at + 1]) : path.join(ui, 'dist');

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
const result = await build({
  entryPoints: { app: path.join(ui, 'src/main.tsx') },
  outdir: path.join(out, 'assets'),
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  bundle: true,
  minify: true,
  format: 'esm',
  target: ['chrome110', 'safari16'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  // Fonts and images are fixed files of public/, not bundled.
  external: ['/fonts/*', '/ui/*'],
  metafile: true,
  logLevel: 'warning',
});
// A classic script of its own: the shell injects its text, so it neither imports nor exports.
await build({
  entryPoints: [path.join(ui, 'src/bridge/reply-start.ts')],
  outfile: path.join(out, 'bridge-reply.js'),
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome110', 'safari16'],
  logLevel: 'warning',
});
const outputs = Object.keys(result.metafile.outputs).map((p) => '/' + path.relative(out, path.resolve(p)).split(path.sep).join('/'));
const script = outputs.find((p) => p.endsWith('.js'));
const style = outputs.find((p) => p.endsWith('.css'));
await cp(path.join(ui, 'public'), out, { recursive: true });
const template = await readFile(path.join(ui, 'src/index.html'), 'utf8');
await writeFile(path.join(out, 'index.html'), template.replace('%SCRIPT%', script).replace('%STYLE%', style));
