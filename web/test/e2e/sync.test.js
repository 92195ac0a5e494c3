// Sync between the real program and another computer played by corvella-sync: a palette made on
// this computer's bar, renamed elsewhere and taken in here, stays the one the bar shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, waitFor, waitForWindowLayerRest, x11, buildDir, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const FIRST = '5b0d3c1e-7a2f-4c88-9e61-0f3a2b4c5d6e';
const colour = (id, name, hex) => ({ dividerBefore: false, dividerLabel: '', hex, id, isAutoNamed: false, isLocked: false, name });
const chipName = 'return document.querySelector("#qv-wrap .qv-select-name")?.textContent;';

test('a palette made here and edited on another computer stays on the bar', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  const store = join(home.dataFolder, 'storage.json');
  const syncFolder = join(home.home, 'Synced');
  mkdirSync(syncFolder);
  const palettes = join(syncFolder, 'Corvella Sync', 'templates');
  // Only whole palette files: the engine writes each beside its place and renames it in.
  const synced = () => readdirSync(palettes).filter((n) => n.endsWith('.json'))
    .map((n) => JSON.parse(readFileSync(join(palettes, n), 'utf8')));
  const stored = () => JSON.parse(readFileSync(store, 'utf8'));
  home.writeStore({
    corvella_seen_welcome: true,
    corvella_last_version: '6.3.0',
    corvella_sync_config: { deviceId: 'DEV-C', deviceName: 'C', folderPath: null, isEnabled: false },
    corvella_templates: [{ colors: [colour('c1', 'Ink', '#111111')], id: FIRST, isLocked: false, name: 'First' }],
    corvella_active_template: FIRST,
  });
  // The other computer: its own store, synced with the same folder by corvella-sync.
  const otherData = join(home.home, 'computer-a');
  const otherFolder = join(otherData, 'io.corvella.desktop');
  const otherEnv = { ...process.env, HOME: home.home, XDG_DATA_HOME: otherData };
  const other = async (...args) => (await run(join(buildDir(), 'corvella-sync'),
    ['--store', otherFolder, '--device', 'DEV-A', '--name', 'A', ...args], { env: otherEnv })).stdout;
  const otherStore = async (...args) => (await run(join(buildDir(), 'corvella-storetool'), args, { env: otherEnv })).stdout;

  const session = await startSession({ display, home });
  const x = x11(display);
  try {
    await waitFor(async () => (await session.executeScript(chipName)) === 'First', { what: 'the bar', timeoutMs: 30000 });
    const enabled = await session.executeAsync(`async (folderPath) => {
      try { return await window.__corvellaShell.invoke('sync_enable', { folderPath, existing: false }); }
      catch (e) { return { failed: String(e) }; }
    }`, syncFolder);
    assert.equal(enabled.value?.failed, undefined, JSON.stringify(enabled));

    // A palette made on the bar (its id in lower case, as the page makes ids), named "Mine".
    await session.executeScript(`document.querySelector('#qv-wrap .qv-select-display').click();
      const action = (label) => [...document.querySelectorAll('#qv-wrap .qv-gallery-action')].find((b) => b.textContent === label);
      action('New palette\u2026').click();
      action('Blank').click();`);
    await waitFor(() => session.executeScript('return Boolean(document.querySelector("#qv-wrap input.qv-rename-input"));'),
      { what: 'the name field of the new palette' });
    await session.executeScript(`const field = document.querySelector('#qv-wrap input.qv-rename-input');
      field.value = 'Mine';
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
    await waitFor(async () => (await session.executeScript(chipName)) === 'Mine', { what: 'Mine on the bar' });
    const mine = await waitFor(() => {
      const made = stored().corvella_templates.find((p) => p.name === 'Mine');
      return made && synced().some((p) => p.name === 'Mine') ? made : null;
    }, { what: 'Mine saved and in the sync folder', timeoutMs: 20000 });
    assert.match(mine.id, /^[0-9a-f-]{36}$/);
    assert.equal(stored().corvella_active_template, mine.id);

    // The other computer takes both palettes in, renames a colour of Mine and syncs.
    await other('--root', syncFolder, '--enable', '--existing');
    const theirs = JSON.parse(await otherStore('get', 'corvella_templates')).corvella_templates;
    const renamed = theirs.map((p) => (p.id.toLowerCase() === mine.id
      ? { ...p, colors: p.colors.map((c, i) => (i === 0 ? { ...c, name: 'Renamed elsewhere' } : c)) } : p));
    await otherStore('set', JSON.stringify({ corvella_templates: renamed }));
    await other();

    // Taken in here by the folder watcher, and the bar redrawn: it stays on Mine, under the id it
    // was made with.
    const redrawn = await waitFor(async () => {
      const [name, labels] = await session.executeScript(`return [document.querySelector('#qv-wrap .qv-select-name')?.textContent,
        [...document.querySelectorAll('#qv-wrap .qv-swatch')].map((s) => s.getAttribute('aria-label'))];`);
      return name !== 'Mine' || labels.some((l) => l.includes('Renamed elsewhere')) ? name : null;
    }, { what: 'the bar redrawn after the rename was taken in', timeoutMs: 30000 });
    assert.equal(redrawn, 'Mine');
    const after = stored();
    const taken = after.corvella_templates.find((p) => p.colors?.[0]?.name === 'Renamed elsewhere');
    assert.equal(taken?.id, mine.id);
    assert.equal(after.corvella_active_template, mine.id);
    assert.ok(!after.corvella_templates.some((p) => / \(Conflict\)$/.test(p.name)), 'no conflict copy');
    // The folder keeps its upper-case names.
    assert.ok(synced().some((p) => p.id === mine.id.toUpperCase() && p.colors[0].name === 'Renamed elsewhere'));
    await waitForWindowLayerRest(session);
    await x.screenshot('sync-e2e-edited-elsewhere');
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
