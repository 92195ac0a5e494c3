// The real program with odd and damaged stores written by hand: a store restored from its backup
// is told once; palettes the bar cannot show keep every value through start-up and edits
// elsewhere; a store and backup damaged while the program runs are named in a notice that
// stays, and the user's next edit keeps every other key the program last read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  startDisplay, makeUserHome, startSession, waitFor, waitForQuietFiles, waitForWindowLayerRest, x11, realProgramSkip,
} from './harness/index.js';

const skip = realProgramSkip();

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const colour = (id, name, hex) => ({
  dividerBefore: false, dividerLabel: '', hex, id, isAutoNamed: false, isLocked: false, name,
});
const MINE = { colors: [colour('c1', 'Ink', '#111111')], id: 'mine', isLocked: false, name: 'Mine' };
// An "Example" whose colours are neither a list nor the older object form, and an entry that is no palette.
const ODD = { colors: { oops: 1 }, id: 'odd', isLocked: false, name: 'Example' };
const KEYS = {
  corvella_last_version: '0.0.1-test',
  corvella_position: { x: 24, y: 24 },
  corvella_recent_colors: ['#111111', '#ABC'],
  corvella_seen_welcome: true,
  corvella_settings: { defaultCopyFormat: 'hex', includeHash: true, manualShowOnly: false, theme: 'dark' },
  corvella_sync_config: { deviceId: 'DEV-TEST', deviceName: 'Test', folderPath: null, isEnabled: false },
};
const GOOD = { ...KEYS, corvella_active_template: 'mine', corvella_templates: [MINE, ODD, null] };

const kept = (folder, marker) => readdirSync(folder).filter((n) => n.startsWith(marker));
const notices = `return [...document.querySelectorAll('#qv-store-notice .qv-store-notice-text')].map((el) => el.textContent);`;

test('odd and damaged stores in the real program: nothing lost, every loss told', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  const store = join(home.dataFolder, 'storage.json');
  const truncated = JSON.stringify(GOOD, null, 2).slice(0, 120);
  writeFileSync(store, truncated);
  writeFileSync(`${store}.bak`, JSON.stringify(GOOD, null, 2));
  const session = await startSession({ display, home });
  const x = x11(display);
  try {
    // Restored from the backup, told once; the entries the bar cannot show, told too.
    const shown = await waitFor(async () => {
      const texts = await session.executeScript(notices);
      return texts.length >= 2 ? texts : null;
    }, { what: 'the notices at start', timeoutMs: 30000 });
    const [keptStore] = kept(home.dataFolder, 'storage.json.damaged-');
    assert.ok(keptStore, 'the truncated store was kept aside');
    assert.equal(readFileSync(join(home.dataFolder, keptStore), 'utf8'), truncated);
    assert.deepEqual(shown.sort(), [
      "2 of your palettes couldn't be shown; they were left in the store as they are.",
      `Your palettes were restored from the backup; the damaged file was kept as ${join(home.dataFolder, keptStore)}.`,
    ]);
    assert.equal(await session.executeScript('return document.querySelector("#qv-wrap .qv-select-name").textContent;'), 'Mine');
    await x.screenshot('damage-e2e-start-notices');
    // After start, the odd entries keep every value.
    // The page records the running version at start; every other key is as written.
    const { value: version } = await session.executeAsync('async () => window.__corvellaShell.app.getVersion()');
    const expected = { ...KEYS, corvella_last_version: version };
    await waitFor(() => JSON.parse(readFileSync(store, 'utf8')).corvella_last_version === version, { what: 'the version recorded' });
    const started = JSON.parse(readFileSync(store, 'utf8'));
    assert.deepEqual(started.corvella_templates.slice(1), [ODD, null]);

    // An edit elsewhere: a colour added to "Mine". The odd entries stay, unchanged, at their places.
    await session.executeScript('document.querySelector("#qv-wrap .qv-add-swatch").click();');
    await waitFor(() => JSON.parse(readFileSync(store, 'utf8')).corvella_templates[0].colors.length === 2,
      { what: 'the added colour saved', timeoutMs: 20000 });
    const edited = JSON.parse(readFileSync(store, 'utf8'));
    assert.deepEqual(edited.corvella_templates.slice(1), [ODD, null]);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(edited[key], value, key);
    await session.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');

    // Both files damaged while the program runs: one notice names both kept files and stays.
    await waitForQuietFiles([store, `${store}.bak`]);
    const damaged = '{"corvella_templates": [{"id": "mine", "name": "Mi';
    writeFileSync(`${store}.bak`, '{');
    writeFileSync(store, damaged);
    const named = await waitFor(async () => (await session.executeScript(notices))
      .find((t) => t.startsWith("Couldn't read your palettes.")) || null, { what: 'the notice naming the kept files', timeoutMs: 30000 });
    const [storeAgain] = kept(home.dataFolder, 'storage.json.damaged-').filter((n) => n !== keptStore);
    const [backupAgain] = kept(home.dataFolder, 'storage.json.bak.damaged-');
    assert.equal(named, `Couldn't read your palettes. The damaged file was kept beside the store as ${storeAgain}, and its backup as ${backupAgain}.`);
    assert.equal(readFileSync(join(home.dataFolder, storeAgain), 'utf8'), damaged);
    assert.equal(readFileSync(join(home.dataFolder, backupAgain), 'utf8'), '{');
    await x.screenshot('damage-e2e-kept-notice');

    // The user's next edit starts the new store from everything the program last read.
    await session.executeScript('document.querySelector("#qv-wrap .qv-add-swatch").click();');
    await waitFor(() => existsSync(store), { what: 'a new store saved by the edit', timeoutMs: 20000 });
    const after = JSON.parse(readFileSync(store, 'utf8'));
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(after[key], value, key);
    assert.equal(after.corvella_active_template, 'mine');
    assert.deepEqual(after.corvella_templates.map((p) => p && p.name), ['Mine', 'Example', null]);
    assert.equal(after.corvella_templates[0].colors.length, 3);
    assert.deepEqual(after.corvella_templates.slice(1), [ODD, null]);
    assert.ok(!after.corvella_templates.some((p) => p && / \(Conflict\)$/.test(p.name)), 'nothing invented');
    // The notice stays until dismissed.
    assert.ok((await session.executeScript(notices)).includes(named));
    await session.executeScript('document.querySelector("#qv-store-notice .qv-store-notice-dismiss").click();');
    assert.equal(await session.executeScript('return document.getElementById("qv-store-notice");'), null);
    await x.screenshot('damage-e2e-after-edit');
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});

// With sync on, a store damaged right after an edit was synced: the program puts back the store it
// last wrote (the edit, and the shadow that records it as synced), tells the user at once without
// another edit, and no "(Conflict)" copy follows.
test('a store damaged while syncing keeps the last edit and is told at once', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  const store = join(home.dataFolder, 'storage.json');
  const syncFolder = join(home.home, 'Synced');
  mkdirSync(syncFolder);
  // Palettes travel under their UUIDs.
  const id = '5B0D3C1E-7A2F-4C88-9E61-0F3A2B4C5D6E';
  home.writeStore({ ...KEYS, corvella_active_template: id, corvella_templates: [{ ...MINE, id }] });
  const session = await startSession({ display, home });
  const x = x11(display);
  try {
    await waitFor(async () => (await session.executeScript('return document.querySelector("#qv-wrap .qv-select-name")?.textContent;')) === 'Mine',
      { what: 'the bar', timeoutMs: 30000 });
    const enabled = await session.executeAsync(`async (folderPath) => {
      try { return await window.__corvellaShell.invoke('sync_enable', { folderPath, existing: false }); }
      catch (e) { return { failed: String(e) }; }
    }`, syncFolder);
    assert.equal(enabled.value?.failed, undefined, JSON.stringify(enabled));
    const palettes = join(syncFolder, 'Corvella Sync', 'templates');
    // Only whole palette files: the engine writes each beside its place and renames it in.
    const synced = () => readdirSync(palettes).filter((n) => n.endsWith('.json'))
      .map((n) => JSON.parse(readFileSync(join(palettes, n), 'utf8')));

    // The edit: a colour added to "Mine", pushed to the folder, the shadow recording it as synced.
    await session.executeScript('document.querySelector("#qv-wrap .qv-add-swatch").click();');
    await waitFor(() => synced().some((p) => p.colors.length === 2), { what: 'the edit in the sync folder', timeoutMs: 20000 });
    await session.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await waitForQuietFiles([store, `${store}.bak`]);
    const lastWritten = readFileSync(store, 'utf8');

    const damaged = `{"corvella_templates": [{"id": "${id}", "name": "Mi`;
    writeFileSync(store, damaged);
    const told = await waitFor(async () => (await session.executeScript(notices))
      .find((t) => t.startsWith('Your palettes were restored')) || null, { what: 'the notice, without another edit', timeoutMs: 20000 });
    const [keptStore] = kept(home.dataFolder, 'storage.json.damaged-');
    assert.ok(keptStore, 'the damaged store was kept aside');
    assert.equal(readFileSync(join(home.dataFolder, keptStore), 'utf8'), damaged);
    assert.equal(told, `Your palettes were restored as Corvella last saw them; the damaged file was kept as ${join(home.dataFolder, keptStore)}.`);
    await waitForWindowLayerRest(session);
    await x.screenshot('damage-e2e-sync-restored');

    // The cycles that follow find nothing to change: the store is the one last written.
    await waitForQuietFiles([store, `${store}.bak`], { quietMs: 3000 });
    const after = JSON.parse(readFileSync(store, 'utf8'));
    assert.deepEqual(after.corvella_templates, JSON.parse(lastWritten).corvella_templates);
    assert.deepEqual(after.corvella_sync_shadow, JSON.parse(lastWritten).corvella_sync_shadow);
    assert.equal(after.corvella_templates.length, 1);
    assert.equal(after.corvella_templates[0].colors.length, 2);
    assert.deepEqual(synced().map((p) => p.name), ['Mine']);
    assert.equal(await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatches-container .qv-swatch").length;'),
      after.corvella_templates[0].colors.length);
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
