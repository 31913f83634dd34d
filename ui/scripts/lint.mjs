// Checks the page's sources the way the tree is written: Biome's linter with the rules of
// biome.json; the state rooms' imports, which must form layers: no file of src/state/ may
// reach itself again through its imports of the others; and the components, which reach the
// program only through the rooms' operations: no file of src/components/ imports the bridge.
//   node scripts/lint.mjs

import { spawnSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// The import circles among the files of `dir` (each as the files on it, in import order).
async function importCircles(dir) {
  const files = (await readdir(dir)).filter((f) => /\.tsx?$/.test(f));
  const imports = new Map();
  for (const file of files) {
    const text = await readFile(path.join(dir, file), 'utf8');
    const named = [...text.matchAll(/^(?:import|export)\s[^;]*?\sfrom\s+'\.\/([\w.-]+)'/gms)].map((m) => m[1]);
    imports.set(file.replace(/\.tsx?$/, ''), new Set(named));
  }
  const circles = [];
  const state = new Map();
  const trail = [];
  const visit = (name) => {
    state.set(name, 'open');
    trail.push(name);
    for (const next of imports.get(name) ?? []) {
      if (state.get(next) === 'open') circles.push([...trail.slice(trail.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    trail.pop();
    state.set(name, 'done');
  };
  for (const name of imports.keys()) if (!state.has(name)) visit(name);
  return circles;
}

// The files under `dir` that import the bridge (src/bridge), each with the import's text.
async function bridgeImports(dir) {
  const bridge = path.join(ui, 'src/bridge');
  const found = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.tsx?$/.test(entry.name)) continue;
    const file = path.join(entry.parentPath, entry.name);
    const text = await readFile(file, 'utf8');
    const imports = text.matchAll(/^\s*(?:import|export)\s(?:[^;]*?\sfrom\s+)?'([^']+)'|\bimport\(\s*'([^']+)'\s*\)/gms);
    for (const [statement, fixed, dynamic] of imports) {
      const named = fixed ?? dynamic;
      if (!named.startsWith('.')) continue;
      const target = path.resolve(path.dirname(file), named);
      if (target === bridge || target.startsWith(bridge + path.sep)) found.push({ file: path.relative(ui, file), statement: statement.trim() });
    }
  }
  return found;
}

let failed = false;
const biome = spawnSync(process.execPath, [path.join(ui, 'node_modules/@biomejs/biome/bin/biome'), 'lint', '--error-on-warnings'], { cwd: ui, stdio: 'inherit' });
if (biome.status !== 0) failed = true;
const circles = await importCircles(path.join(ui, 'src/state'));
for (const circle of circles) console.error(`src/state: import circle ${circle.join(' -> ')}`);
if (circles.length > 0) failed = true;
const bridged = await bridgeImports(path.join(ui, 'src/components'));
for (const { file, statement } of bridged) console.error(`${file}: a component imports the bridge (call a state room's operation instead): ${statement}`);
if (bridged.length > 0) failed = true;
console.log(failed ? 'lint: failed' : 'lint: the sources follow biome.json, src/state has no import circle, and no component imports the bridge');
process.exit(failed ? 1 : 0);
