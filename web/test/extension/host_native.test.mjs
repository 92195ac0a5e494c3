// corvella-host in a real browser: Debian's Chromium loads the test extension, which reaches
// the host through native messaging, gets the pong and the stored palettes, and receives the
// push after another process changes the palettes while the desktop program runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, CHROMIUM_ARGS } from '../support/chromium.js';

const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, 'native-host-extension');
const buildDir = resolve(process.env.CORVELLA_BUILD_DIR || join(here, '../../../build'));
const hostBinary = join(buildDir, 'corvella-host');
const storeTool = join(buildDir, 'corvella-storetool');

const seededStore = {
  corvella_active_template: 'p1',
  corvella_last_modified: 1734567890123,
  corvella_templates: [
    { id: 'p1', name: 'Sea', isLocked: false, colors: [{ id: 'c1', name: 'Deep', hex: '#123456' }] },
    { id: 'p2', name: 'Gone', deleted: true, colors: [] },
  ],
};

async function waitFor(read, check, what) {
  // A guard against a hang only; the assertions are on what arrives, not on when.
  const limit = Date.now() + 20000;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > limit) assert.fail(`gave up waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A profile with the test extension loaded and corvella-host registered for it, a data folder
// holding `store` (text), and a stand-in for the desktop program (any process named corvella),
// all undone after the test.
async function openExtension(t, store) {
  assert.ok(existsSync(hostBinary), `build ${hostBinary} first`);
  const root = mkdtempSync(join(tmpdir(), 'corvella-native-'));
  // Undone last first, each whatever the others do: the browser must be gone before its
  // profile is removed, or it keeps writing there and keeps the test's process alive.
  const undo = [() => rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 })];
  t.after(async () => {
    for (const step of undo.reverse()) {
      try { await step(); } catch (error) { console.error('clean-up:', error); }
    }
  });
  const dataHome = join(root, 'data');
  const dataFolder = join(dataHome, 'io.corvella.desktop');
  mkdirSync(dataFolder, { recursive: true });
  writeFileSync(join(dataFolder, 'storage.json'), store);
  const env = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: dataHome };
  delete env.CORVELLA_HOST_PROC_ROOT;

  const standInDir = join(root, 'bin');
  mkdirSync(standInDir);
  copyFileSync('/bin/sleep', join(standInDir, 'corvella'));
  execFileSync('chmod', ['+x', join(standInDir, 'corvella')]);
  const standIn = spawn(join(standInDir, 'corvella'), ['600'], { stdio: 'ignore' });
  undo.push(() => standIn.kill('SIGKILL'));

  const profileDir = join(root, 'profile');
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    env,
    args: [...CHROMIUM_ARGS, `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
  });
  undo.push(() => context.close());

  let [worker] = context.serviceWorkers();
  if (!worker) worker = await context.waitForEvent('serviceworker');
  const extensionId = new URL(worker.url()).host;

  // Registration as the desktop program does it, in this profile's own folder.
  const hostsDir = join(profileDir, 'NativeMessagingHosts');
  mkdirSync(hostsDir, { recursive: true });
  writeFileSync(join(hostsDir, 'io.corvella.corvella.json'), JSON.stringify({
    name: 'io.corvella.corvella',
    description: 'Corvella',
    path: hostBinary,
    type: 'stdio',
    allowed_origins: [`chrome-extension://${extensionId}/`],
  }));
  return { worker, env, dataFolder };
}

test('the extension reaches corvella-host and hears of palette changes', { timeout: 120000 }, async (t) => {
  const { worker, env } = await openExtension(t, JSON.stringify(seededStore));
  const state = () => worker.evaluate(() => globalThis.corvellaTest.state());
  await worker.evaluate(() => globalThis.corvellaTest.connect());
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'ping' }));
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'getStatus' }));
  const first = await waitFor(state, (s) => s.received.length >= 2 || s.disconnectError, 'pong and status');
  assert.equal(first.disconnectError, null);
  assert.deepEqual(first.received[0], { message: 'Hello from Windows!', type: 'pong' });
  assert.deepEqual(first.received[1], {
    type: 'status',
    isRunning: true,
    activeTemplateId: 'p1',
    lastModified: 1734567890123,
    templates: [{
      id: 'p1', name: 'Sea', isLocked: false,
      colors: [{ id: 'c1', name: 'Deep', hex: '#123456', isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '' }],
    }],
  });

  // Past the host's quiet second after its start, another process changes the palettes.
  await new Promise((r) => setTimeout(r, 1300));
  execFileSync(storeTool, ['set', JSON.stringify({
    corvella_templates: [{ id: 'p3', name: 'Pushed', isLocked: true, colors: [] }],
    corvella_active_template: 'p3',
  })], { env });
  const pushed = await waitFor(state, (s) => s.received.length >= 3 || s.disconnectError, 'the push');
  assert.equal(pushed.disconnectError, null);
  const push = pushed.received[2];
  assert.equal(push.type, 'colors');
  assert.equal(push.activeTemplateId, 'p3');
  assert.deepEqual(push.templates, [{ id: 'p3', name: 'Pushed', isLocked: true, colors: [] }]);
  assert.ok(push.lastModified > 1734567890123);

  // A save from the extension is stored and is not echoed back.
  await worker.evaluate(() => globalThis.corvellaTest.post({
    type: 'setColors', activeTemplateId: 'p4', lastModified: 1900000000000,
    templates: [{ id: 'p4', name: 'From the browser', isLocked: false, colors: [{ id: 'x', name: 'Red', hex: '#f00' }] }],
  }));
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'ping' }));
  const saved = await waitFor(state, (s) => s.received.length >= 5 || s.disconnectError, 'the save');
  assert.deepEqual(saved.received[3], { success: true, type: 'setColorsResult' });
  assert.deepEqual(saved.received[4], { message: 'Hello from Windows!', type: 'pong' });
  const stored = JSON.parse(execFileSync(storeTool, ['get', 'corvella_templates', 'corvella_active_template'], { env }).toString());
  assert.equal(stored.corvella_active_template, 'p4');
  assert.deepEqual(stored.corvella_templates.map((p) => p.id), ['p3', 'p4']);
});

// Chromium drops the connection at a host message above 1 MiB (1,048,576 bytes). The host
// sends a body of exactly that size as it is; one byte more, in a reply or a push, becomes an
// error the extension can show, and the connection goes on.
test('a store too large for one message is told, and the connection stays', { timeout: 120000 }, async (t) => {
  const limit = 1024 * 1024;
  const statusBody = (name) =>
    `{"activeTemplateId":"","isRunning":true,"lastModified":0.0,"templates":[{"colors":[],"id":"big","isLocked":false,"name":"${name}"}],"type":"status"}`;
  const nameSize = limit - statusBody('').length;
  const storeWith = (name) => JSON.stringify({ corvella_templates: [{ id: 'big', name }] });
  const exact = 'n'.repeat(nameSize);
  assert.equal(statusBody(exact).length, limit);
  const { worker, dataFolder } = await openExtension(t, storeWith(exact));
  const state = () => worker.evaluate(() => globalThis.corvellaTest.state());

  await worker.evaluate(() => globalThis.corvellaTest.connect());
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'getStatus' }));
  const first = await waitFor(state, (s) => s.received.length >= 1 || s.disconnectError, 'the status');
  assert.equal(first.disconnectError, null);
  assert.equal(first.received[0].type, 'status');
  assert.equal(first.received[0].templates[0].name.length, nameSize);

  // Past the host's quiet second, the store grows so that the push (which has no "isRunning",
  // 17 bytes shorter than the status) is one byte over: it is told as an error.
  await new Promise((r) => setTimeout(r, 1300));
  const over = storeWith(exact + 'n'.repeat(18));
  writeFileSync(join(dataFolder, 'storage.json.tmp'), over);
  renameSync(join(dataFolder, 'storage.json.tmp'), join(dataFolder, 'storage.json'));
  const pushed = await waitFor(state, (s) => s.received.length >= 2 || s.disconnectError, 'the push');
  assert.equal(pushed.disconnectError, null);
  const told = pushed.received[1];
  assert.equal(told.type, 'error');
  assert.match(told.message, /^Your palettes are too large to send to the browser: they take 1\.1 MB/);

  // Asked again: the same error, and the connection still answers.
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'getStatus' }));
  await worker.evaluate(() => globalThis.corvellaTest.post({ type: 'ping' }));
  const after = await waitFor(state, (s) => s.received.length >= 4 || s.disconnectError, 'the error and the pong');
  assert.equal(after.disconnectError, null);
  assert.equal(after.connected, true);
  assert.deepEqual(after.received[2], told);
  assert.deepEqual(after.received[3], { message: 'Hello from Windows!', type: 'pong' });
  assert.equal(readFileSync(join(dataFolder, 'storage.json'), 'utf8'), over);
});
