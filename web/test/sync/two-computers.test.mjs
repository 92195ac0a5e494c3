// Computers that sync with one folder and take palettes from the browser extension, whose
// colours carry no id: corvella-host stores the palette on each computer, each page completes
// its colours and saves while offline (or has not saved yet), then every computer syncs. No
// "(Conflict)" copy of the palette nobody changed arises, and each computer holds it once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { readStoredPalettes } from '../../src/bar/state.js';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.CORVELLA_BUILD_DIR || join(here, '../../../build'));
const tool = (name) => join(buildDir, name);

// The extension's palette as it sends it: its colours have no id.
const FROM_EXTENSION = {
  id: '0f6a1c2e-93b4-4d7a-8c15-2e7b9d4a6f30',
  name: 'From the browser',
  isLocked: false,
  colors: [{ name: 'Sky', hex: '#87CEEB' }, { name: 'Sea', hex: '#006994' }, { name: 'Sky', hex: '#87CEEB' }],
};

// One native-messaging frame: the length in 4 bytes (little-endian), then the JSON text.
function frame(message) {
  const body = Buffer.from(JSON.stringify(message));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  return Buffer.concat([length, body]);
}

// A computer: its own data folder, driven by corvella-host, corvella-storetool and corvella-sync.
function computer(root, name) {
  const dataHome = join(root, name, 'data');
  const dataFolder = join(dataHome, 'io.corvella.desktop');
  mkdirSync(dataFolder, { recursive: true });
  mkdirSync(join(root, 'proc'), { recursive: true });
  const env = { ...process.env, HOME: join(root, name), XDG_DATA_HOME: dataHome, CORVELLA_HOST_PROC_ROOT: join(root, 'proc') };
  const sync = async (...args) => (await run(tool('corvella-sync'), ['--store', dataFolder, '--device', `DEV-${name}`, '--name', name, ...args], { env, timeout: 30000 })).stdout;
  const storetool = async (...args) => (await run(tool('corvella-storetool'), args, { env, timeout: 30000 })).stdout;
  return {
    name,
    sync,
    palettes: async () => JSON.parse(await storetool('get', 'corvella_templates')).corvella_templates ?? [],
    /** The browser extension hands its palettes to corvella-host. */
    async fromExtension(templates) {
      const host = spawn(tool('corvella-host'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
      const replies = [];
      host.stdout.on('data', (chunk) => replies.push(chunk));
      const ended = new Promise((resolveEnd, reject) => {
        const timer = setTimeout(() => { host.kill('SIGKILL'); reject(new Error('corvella-host did not end')); }, 20000);
        host.on('exit', () => { clearTimeout(timer); resolveEnd(); });
      });
      host.stdin.end(frame({ type: 'setColors', templates, activeTemplateId: templates[0].id }));
      await ended;
      assert.match(Buffer.concat(replies).subarray(4).toString(), /"success":true/);
    },
    /** The page loads the palettes, completing their colours, and saves them with its next edit. */
    async pageSaves() {
      const { list } = readStoredPalettes(await this.palettes());
      await storetool('set', JSON.stringify({ corvella_templates: list }));
    },
  };
}

test('a palette from the extension, completed on computers that were offline, is never a conflict', { timeout: 150000 }, async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'corvella-two-computers-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const folder = join(root, 'cloud');
  mkdirSync(folder);
  // A and B have saved since the extension's palette came; C's page has not saved yet.
  const computers = ['A', 'B', 'C'].map((name) => computer(root, name));
  const [a, b, c] = computers;
  await a.sync('--root', folder, '--enable');
  await b.sync('--root', folder, '--enable', '--existing');
  await c.sync('--root', folder, '--enable', '--existing');

  // Offline: the extension's palette reaches each computer; the pages of A and B save.
  for (const one of computers) await one.fromExtension([FROM_EXTENSION]);
  await a.pageSaves();
  await b.pageSaves();
  const completed = (await a.palettes()).find((p) => p.name === FROM_EXTENSION.name);
  assert.ok(completed.colors.every((colour) => typeof colour.id === 'string' && colour.id !== ''), 'the page completed the colours');

  // Back online: each syncs, twice round.
  for (let round = 0; round < 2; round += 1) {
    for (const one of computers) await one.sync();
  }

  for (const one of computers) {
    const names = (await one.palettes()).map((p) => p.name);
    assert.deepEqual(names.filter((n) => n.startsWith(FROM_EXTENSION.name)), [FROM_EXTENSION.name], `${one.name}: ${names}`);
  }
  const files = readdirSync(join(folder, 'Corvella Sync', 'templates')).filter((n) => n.endsWith('.json'))
    .map((n) => JSON.parse(readFileSync(join(folder, 'Corvella Sync', 'templates', n), 'utf8')));
  assert.deepEqual(files.filter((p) => !p.deleted).map((p) => p.name), [FROM_EXTENSION.name]);
});
