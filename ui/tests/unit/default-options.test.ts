import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { defaultAppOptions } from '../../src/i18n/default-options';

// The build's test run sets TORVEL_INVOKE to the command-line tool.
const tool = process.env.TORVEL_INVOKE;

test('the page defaults equal get_app_options on a fresh library', { skip: tool ? false : 'TORVEL_INVOKE not set' }, () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'torvel-ui-'));
  try {
    const out = execFileSync(tool!, [], {
      input: JSON.stringify({ cmd: 'get_app_options', args: {} }) + '\n',
      env: { ...process.env, LUMORA_LIB_DIR: dir },
      encoding: 'utf8',
    });
    const answer = JSON.parse(out.trim().split('\n')[0]);
    assert.deepEqual(answer.ok.options, defaultAppOptions());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
