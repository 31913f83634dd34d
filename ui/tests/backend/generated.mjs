// A generated library on disk for the page against the real program: folders of tiny JPEG
// slivers (4 x 200, so that justified rows hold over a hundred of them) and one short H.264 clip,
// plus read-only looks at what the program stored for them.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

// Runs ffmpeg; returns what it wrote to standard output.
export function ffmpeg(args) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { maxBuffer: 1 << 24 });
  assert.equal(run.status, 0, String(run.stderr));
  return run.stdout;
}

// An H.264 encoder of ffmpeg's, or null: a clip needs one.
export function h264Encoder() {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-encoders'], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  const names = [...run.stdout.matchAll(/^\s*V\S*\s+(\S+)\s.*\(codec h264\)/gm)].map((m) => m[1]);
  return names.includes('libx264') ? 'libx264' : (names[0] ?? null);
}

// Every photo is the same encoded sliver with its own comment segment after the start marker, so
// that one ffmpeg run makes them all and no two files have the same bytes.
function withComment(jpeg, text) {
  const body = Buffer.from(text, 'latin1');
  const segment = Buffer.alloc(4 + body.length);
  segment.writeUInt16BE(0xfffe, 0);
  segment.writeUInt16BE(2 + body.length, 2);
  body.copy(segment, 4);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

// Writes `folders` (name -> photo count) under `root`, the photos named `<folder>_<nnnn>.jpg`,
// and, with an encoder, `clips/clip.mp4` of `clipSeconds`. Returns the names of what it wrote.
export async function writeGeneratedLibrary(root, { folders, clipSeconds, encoder }) {
  const jpeg = ffmpeg(['-f', 'lavfi', '-i', 'color=c=0x3366aa:size=4x200', '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'mjpeg', '-']);
  const written = {};
  for (const [folder, count] of Object.entries(folders)) {
    const dir = path.join(root, folder);
    await mkdir(dir, { recursive: true });
    written[folder] = [];
    for (let n = 1; n <= count; n++) {
      const name = `${folder}_${String(n).padStart(4, '0')}.jpg`;
      written[folder].push(name);
      await writeFile(path.join(dir, name), withComment(jpeg, name));
    }
  }
  if (encoder) {
    const dir = path.join(root, 'clips');
    await mkdir(dir, { recursive: true });
    ffmpeg(['-f', 'lavfi', '-i', `testsrc=duration=${clipSeconds}:size=64x48:rate=10`, '-c:v', encoder, '-pix_fmt', 'yuv420p',
      path.join(dir, 'clip.mp4')]);
    written.clips = ['clip.mp4'];
  }
  return written;
}

// The rows of `sql` from one of the library's databases, opened read-only.
export function query(database, sql) {
  const run = spawnSync('sqlite3', ['-readonly', '-json', database, sql], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() === '' ? [] : JSON.parse(run.stdout);
}

// The parsed sidecar of `folder`, or null when it has none.
export async function readSidecar(folder) {
  try {
    return JSON.parse(await readFile(path.join(folder, '.lumora-desk.json'), 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
}
