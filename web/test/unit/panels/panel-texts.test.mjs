// The small rules of the settings, sync section and first-run cards: texts, times, versions,
// the card decision and how a stored settings value is read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  keepLastWordsTogether, timeAgo, cloudProviderName, syncStatusText, syncErrorText, syncTexts,
} from '../../../src/panels/sync-texts.js';
import { sameVersion, notesForVersion, firstRunCardChoice, looksLikeExistingUser } from '../../../src/panels/first-run.js';
import { isTextPreviewOpen, withTextPreviewOpen } from '../../../src/bar/text-preview.js';
import { settingsFromRead } from '../../../src/bar/settings.js';

const nb = '\u00a0';

test('keepLastWordsTogether', () => {
  const cases = [
    ['Sync palettes across your devices', `Sync palettes across your${nb}devices`],
    ['Syncing...', 'Syncing...'],
    ['two words', 'two words'],
    ['a b c', `a b${nb}c`],
    ['one two is ok', `one two${nb}is${nb}ok`],
    ['', ''],
    [undefined, ''],
    [42, ''],
  ];
  for (const [input, expected] of cases) assert.equal(keepLastWordsTogether(input), expected, String(input));
});

test('timeAgo', () => {
  const cases = [[59e3, 'just now'], [60e3, '1 minute ago'], [119e3, '1 minute ago'], [120e3, '2 minutes ago'], [125 * 60e3, '2 hours ago'],
    [60 * 60e3, '1 hour ago'], [24 * 3600e3, '1 day ago'], [49 * 3600e3, '2 days ago'], [-5000, 'just now']];
  for (const [elapsed, expected] of cases) assert.equal(timeAgo(1_000_000, 1_000_000 + elapsed), expected, String(elapsed));
});

test('cloudProviderName and syncStatusText', () => {
  const providers = [['/home/a/Dropbox/x', 'Dropbox'], ['C:\\Users\\a\\DROPBOX', 'Dropbox'], ['/x/Dropbox/OneDrive', 'Dropbox'],
    ['/Mobile Documents/x', 'iCloud Drive'], ['/x/iCloudDrive', 'iCloud Drive'], ['/x/Google Drive', 'Google Drive'],
    ['/x/OneDrive - Work', 'OneDrive'], ['/tmp/sync', null], [null, null]];
  for (const [path, expected] of providers) assert.equal(cloudProviderName(path), expected, String(path));
  const statuses = [
    [null, 'Sync disabled'],
    [{ isEnabled: false, status: 'error', errorMessage: 'x' }, 'Sync disabled'],
    [{ isEnabled: true, status: 'error', errorMessage: 'Folder gone' }, 'Error: Folder gone'],
    [{ isEnabled: true, status: 'error', errorMessage: '' }, `Error: ${syncTexts.unknownError}`],
    [{ isEnabled: true, status: 'syncing' }, 'Syncing...'],
    [{ isEnabled: true, status: 'synced' }, 'Synced'],
    [{ isEnabled: true, status: 'offline' }, 'Offline'],
    [{ isEnabled: true, status: 'strange' }, 'Synced'],
  ];
  for (const [status, expected] of statuses) assert.equal(syncStatusText(status), expected, JSON.stringify(status));
  assert.deepEqual([syncErrorText(new Error(' no ')), syncErrorText('plain'), syncErrorText(''), syncErrorText({}), syncErrorText(null)],
    ['no', 'plain', syncTexts.unknownError, syncTexts.unknownError, syncTexts.unknownError]);
});

test('sameVersion and the release notes', () => {
  for (const [a, b, same] of [['6.3', '6.3.0', true], ['6.3.0.7', '6.3', true], ['6.3.1', '6.3', false], ['v6', '0.0', true], ['6.2beta', '6.2', true]]) {
    assert.equal(sameVersion(a, b), same, `${a} ${b}`);
  }
  assert.equal(notesForVersion('6.3.0').version, '6.3');
  assert.equal(notesForVersion('6.4.0'), null);
});

test('firstRunCardChoice and who counts as an existing user', () => {
  const rows = [
    // seen, last, version, existing, notes → choice
    [false, undefined, '6.3.0', false, true, 'welcomeCard'],
    [false, undefined, '6.3.0', true, true, 'whatsNew'],
    [false, undefined, '6.4.0', true, false, 'nothing'],
    [true, undefined, '6.3.0', false, true, 'nothing'],
    [true, '6.3.0', '6.3.0', true, true, 'nothing'],
    [true, '6.2.0', '6.3.0', true, true, 'whatsNew'],
    [true, '6.3', '6.3.0', true, true, 'whatsNew'],
    [true, '6.3.0', '6.4.0', true, false, 'nothing'],
    [false, '6.2.0', '6.3.0', false, true, 'whatsNew'],
  ];
  for (const [seen, last, version, existing, notes, expected] of rows) {
    assert.equal(firstRunCardChoice(seen, last, version, existing, notes), expected, JSON.stringify([seen, last, version, existing]));
  }
  assert.equal(looksLikeExistingUser(false, ['Starter', 'Example']), false);
  assert.equal(looksLikeExistingUser(false, undefined), false);
  assert.equal(looksLikeExistingUser(true, ['Starter', 'Example']), true);
  assert.equal(looksLikeExistingUser(false, ['Starter', 'Example', 'Mine']), true);
  assert.equal(looksLikeExistingUser(false, ['Example', 'Starter']), true);
});

test('settingsFromRead and the text-preview fields', () => {
  const stored = { theme: 'light', includeHash: false, extra: 1 };
  assert.deepEqual(settingsFromRead(true, stored), { settings: stored, canSave: true });
  for (const value of [undefined, null, 'text', 3, ['dark']]) {
    assert.deepEqual(settingsFromRead(true, value), { settings: { theme: 'system' }, canSave: true }, JSON.stringify(value));
  }
  assert.deepEqual(settingsFromRead(false, stored), { settings: { theme: 'system' }, canSave: false });
  assert.equal(isTextPreviewOpen({ expandPreview: true }), true);
  assert.equal(isTextPreviewOpen({ expandPreview: true, textPreviewOpen: false }), false);
  assert.equal(isTextPreviewOpen(undefined), false);
  assert.deepEqual(withTextPreviewOpen({ theme: 'dark', expandPreview: true }, 0), { theme: 'dark', textPreviewOpen: false });
});

test('the adapter remembers whether a bar position was stored before start-up pinned one', async () => {
  const { installFakeShell } = await import('../../fake-shell/index.js');
  const { createPlatformAdapter } = await import('../../../src/platform/adapter.js');
  const cases = [[{}, false], [{ corvella_position: { x: 300, y: 200 } }, true], [{ corvella_position: { x: 24, y: 24 } }, true]];
  for (const [store, expected] of cases) {
    const target = {};
    const shell = installFakeShell(target, { store });
    const adapter = createPlatformAdapter({ getShell: () => target.__corvellaShell, localStorage: null, console: { error() {} }, win: {} });
    await adapter.ready();
    assert.deepEqual(shell.store.corvella_position, { x: 24, y: 24 });
    assert.equal(adapter.app.hadStoredPosition(), expected, JSON.stringify(store));
  }
  // A store that cannot be read counts as a first start.
  const target = {};
  installFakeShell(target, { store: { corvella_position: { x: 1, y: 1 } }, failures: { storage_get: 'locked' } });
  const adapter = createPlatformAdapter({ getShell: () => target.__corvellaShell, localStorage: null, console: { error() {} }, win: {} });
  await adapter.ready();
  assert.equal(adapter.app.hadStoredPosition(), false);
});
