import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { defaultAppOptions } from '../../src/logic/default-options';

// The build's test run sets TORVEL_INVOKE to the command-line tool.
const tool = process.env.TORVEL_INVOKE;
const needsTool = { skip: tool ? false : 'TORVEL_INVOKE not set' };

// The options get_app_options answers on a fresh library.
function freshOptions() {
  const dir = mkdtempSync(path.join(tmpdir(), 'torvel-ui-'));
  try {
    const out = execFileSync(tool!, [], {
      input: JSON.stringify({ cmd: 'get_app_options', args: {} }) + '\n',
      env: { ...process.env, LUMORA_LIB_DIR: dir },
      encoding: 'utf8',
    });
    return JSON.parse(out.trim().split('\n')[0]).ok.options;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the page defaults equal get_app_options on a fresh library', needsTool, () => {
  assert.deepEqual(freshOptions(), defaultAppOptions());
});

// Both sides read the members from the table of media formats, each with its own reading of where
// a group switch stands.
test('the page names the formats group members in the order the back end writes them', needsTool, () => {
  assert.deepEqual(Object.keys(freshOptions().formats), Object.keys(defaultAppOptions().formats));
});
