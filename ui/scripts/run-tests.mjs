// Runs one of the page's suites with node's own test runner.
//   node scripts/run-tests.mjs unit [OUT] [FILE...]
//                                          type-checks the sources (esbuild does not), bundles
//                                          tests/unit/*.test.ts (or only the FILEs named, such as
//                                          tests/unit/captions.test.ts) into OUT (default
//                                          build-tests/) and runs them
//   node scripts/run-tests.mjs page [FILE] runs tests/page/ (or one file of it) in chromium
//                                          against the built page (TORVEL_UI_DIST, default dist/)

import { build } from 'esbuild';
import { spawnSync } from 'node:child_process';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const [suite, outArg, ...only] = process.argv.slice(2);

async function bundleUnitTests(out) {
  const dir = path.join(ui, 'tests/unit');
  const entries = only.length > 0
    ? only.map((f) => path.resolve(f))
    : (await readdir(dir)).filter((f) => f.endsWith('.test.ts')).map((f) => path.join(dir, f));
  await rm(out, { recursive: true, force: true });
  await build({
    entryPoints: entries,
    outdir: out,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node18',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    logLevel: 'warning',
  });
  return (await readdir(out)).map((f) => path.join(out, f));
}

let files;
if (suite === 'unit') {
  const tsc = spawnSync(process.execPath, [path.join(ui, 'node_modules/typescript/bin/tsc'), '--noEmit', '-p', ui], { stdio: 'inherit' });
  if (tsc.status !== 0) process.exit(tsc.status ?? 1);
  files = await bundleUnitTests(path.resolve(outArg ?? path.join(ui, 'build-tests')));
} else if (suite === 'page') {
  const dir = path.join(ui, 'tests/page');
  files = outArg ? [path.resolve(outArg)] : (await readdir(dir)).filter((f) => f.endsWith('.test.mjs')).map((f) => path.join(dir, f));
} else {
  console.error('usage: run-tests.mjs unit [OUT] [FILE...] | page [FILE]');
  process.exit(2);
}
const run = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
