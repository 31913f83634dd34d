// Automatic tagging for the page against the real program without a model: a hard link of the
// program beside a resources folder whose worker.py is the back end tests' fake worker, with its
// scripted behaviour (fake_worker.json) beside it, and their fake interpreter as the Python the
// tagging set-up uses, so that preparing the model makes an environment and model files of the
// test's own. What the worker was asked is read back from its logs.

import { chmod, copyFile, link, mkdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const scripts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../indexer/auto_tags/tests');

// The vocabulary's text vectors as the fake worker wrote them for an earlier run in this build
// tree (the back end tests keep them there); a library that starts with them is spared embedding
// the whole vocabulary again.
const sharedVectors = () => path.resolve(path.dirname(process.env.TORVEL_BIN), '../..', 'fake-text-embeddings.bin');

async function script(name, to) {
  await mkdir(path.dirname(to), { recursive: true });
  await copyFile(path.join(scripts, name), to);
  await chmod(to, 0o755);
}

// Sets the stand-ins up under `base` with the worker's `behaviour`. Returns the program's link, the
// environment and the preparation of the library folder for startTorvel, and the logs' readers.
export async function fakeTagging(base, behaviour) {
  const bin = path.join(base, 'bin');
  const resources = path.join(bin, 'resources', 'auto-tags');
  const python = path.join(base, 'python', 'python3');
  await mkdir(resources, { recursive: true });
  await link(process.env.TORVEL_BIN, path.join(bin, 'torvel'));
  await script('fake_worker.py', path.join(resources, 'worker.py'));
  await writeFile(path.join(resources, 'requirements.txt'), 'numpy==1.26.4\n');
  await writeFile(path.join(resources, 'fake_worker.json'), JSON.stringify({ labels_reply: 'cache', ...behaviour }));
  await script('fake_python.py', python);
  const lines = async (name) => {
    const file = path.join(resources, name);
    return existsSync(file) ? (await readFile(file, 'utf8')).split('\n').filter((l) => l !== '') : [];
  };
  return {
    bin: path.join(bin, 'torvel'),
    env: { LUMORA_AUTO_TAG_PYTHON: python },
    async prepare(lib) {
      if (!existsSync(sharedVectors())) return;
      await mkdir(path.join(lib, 'auto-tags'), { recursive: true });
      await copyFile(sharedVectors(), path.join(lib, 'auto-tags', 'text-embeddings.bin'));
    },
    // Every request line the worker read, parsed.
    requests: async () => (await lines('requests.log')).map((l) => JSON.parse(l)),
    // The preview size ("WxH") of every image the worker was asked to analyse.
    images: () => lines('images.log'),
  };
}
