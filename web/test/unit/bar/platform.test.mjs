// The platform adapter over a fake of the desktop program's script interface.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from '../../fake-shell/index.js';
import { createPlatformAdapter, isFailedRead } from '../../../src/platform/adapter.js';
import { settleStoredPosition } from '../../../src/windowing/index.js';

function pageStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
  };
}

function setup({ store = {}, failures = {}, inbox = [], local = {} } = {}) {
  const target = {};
  const shell = installFakeShell(target, { store, failures, inbox });
  const logged = [];
  const console = { error: (...args) => logged.push(args), warn: () => {} };
  const localStorage = pageStorage(local);
  const adapter = createPlatformAdapter({ getShell: () => target.__corvellaShell, localStorage, console, win: {} });
  const commands = () => shell.calls.map((c) => c.command);
  return { shell, adapter, logged, localStorage, commands };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

test('ready runs once: migration, position settling and version', async () => {
  const { adapter, shell, localStorage, commands } = setup({
    store: { corvella_templates: ['kept'] },
    local: { corvella_settings: '{"theme":"dark"}', corvella_position: '{not json' },
  });
  const [a, b] = [adapter.ready(), adapter.ready()];
  assert.equal(a, b);
  await a;
  assert.equal(adapter.app.version(), '6.3.0');
  assert.deepEqual(shell.store.corvella_settings, { theme: 'dark' });
  assert.deepEqual(shell.store.corvella_templates, ['kept']);
  assert.equal(localStorage.getItem('__corvella_migrated'), 'true');
  // The migration write goes straight to the command: no sync push follows it.
  assert.deepEqual(commands().filter((c) => c === 'sync_push'), []);
  assert.equal(commands().filter((c) => c === 'storage_set').length, 2);
});

test('migration: nothing found still sets the flag; a failed write leaves no flag and is retried', async () => {
  const empty = setup();
  await empty.adapter.ready();
  assert.equal(empty.localStorage.getItem('__corvella_migrated'), 'true');
  assert.deepEqual(empty.shell.store, { corvella_position: { x: 24, y: 24 } });

  const failing = setup({ failures: { storage_set: 'disk full' }, local: { corvella_settings: '{"theme":"light"}' } });
  await failing.adapter.ready();
  assert.equal(failing.localStorage.getItem('__corvella_migrated'), null);
  assert.ok(failing.logged.some((l) => l[0] === 'Migration write error:' && l[1] === 'disk full'));

  // The next start tries again with the same page-local data.
  failing.shell.failures = {};
  const target = { __corvellaShell: undefined };
  installFakeShell(target, {});
  const next = createPlatformAdapter({
    getShell: () => target.__corvellaShell, localStorage: failing.localStorage, console: { error() {} }, win: {},
  });
  await next.ready();
  assert.deepEqual(target.__fakeShell.store.corvella_settings, { theme: 'light' });
  assert.equal(failing.localStorage.getItem('__corvella_migrated'), 'true');
});

test('storage: keys become a list, failures never throw, templates writes push to sync', async () => {
  const { adapter, shell, logged, commands } = setup({ store: { corvella_settings: { theme: 'dark' } } });
  assert.deepEqual(await adapter.storage.get('corvella_settings'), { corvella_settings: { theme: 'dark' } });
  assert.deepEqual(shell.calls.at(-1).args, { keys: ['corvella_settings'] });

  assert.equal(await adapter.storage.set({ corvella_active_template: 'a' }), true);
  assert.deepEqual(commands().slice(-1), ['storage_set']);
  assert.equal(await adapter.storage.set({ corvella_active_template: 'b', corvella_templates: [] }), true);
  assert.deepEqual(commands().slice(-2), ['storage_set', 'sync_push']);

  shell.failures.storage_set = "Key 'x' is not writable via IPC";
  assert.equal(await adapter.storage.set({ corvella_templates: [] }), false);
  assert.deepEqual(commands().slice(-1), ['storage_set']);
  shell.failures.storage_get = 'Lock error: poisoned';
  const failed = await adapter.storage.get(['corvella_templates']);
  assert.deepEqual(Object.keys(failed), []);
  assert.equal(isFailedRead(failed), true);
  assert.equal(JSON.stringify(failed), '{}');
  assert.deepEqual(logged.map((l) => l[0]), ['Storage set error:', 'Storage get error:']);

  shell.failures = { sync_push: 'sync off' };
  assert.equal(await adapter.storage.set({ corvella_templates: [] }), true);
});

test('events become bar messages; visibility is remembered unless the bar only shows when opened', async () => {
  const { adapter, shell } = setup({ store: { corvella_settings: { manualShowOnly: false } } });
  const messages = [];
  const unsubscribe = adapter.onMessage((m) => messages.push(m));
  await tick();
  shell.emit('bar-visibility', { visible: true });
  shell.emit('bar-visibility', { visible: 'yes', refreshFirst: true });
  shell.emit('sync-templates-changed', { anything: 1 });
  await tick(); await tick();
  assert.deepEqual(messages, [
    { type: 'qv_visibility_change', visible: true, refreshFirst: false },
    { type: 'qv_visibility_change', visible: false, refreshFirst: true },
    { type: 'qv_refresh_from_storage' },
  ]);
  assert.equal(shell.store.corvella_bar_visible, false);

  shell.store.corvella_settings = { manualShowOnly: true };
  shell.emit('bar-visibility', { visible: true });
  await tick(); await tick();
  assert.equal(shell.store.corvella_bar_visible, false);
  unsubscribe();
  assert.equal(shell.listenerCount('bar-visibility'), 0);
  assert.equal(shell.listenerCount('sync-templates-changed'), 0);
});

test('an unsubscribe before the listeners are registered leaves none behind; a failed listen keeps the other event', async () => {
  const early = setup();
  early.adapter.onMessage(() => {})();
  await tick();
  assert.equal(early.shell.listenerCount('bar-visibility'), 0);
  assert.equal(early.shell.listenerCount('sync-templates-changed'), 0);

  const partial = setup({ failures: { 'listen:bar-visibility': 'no events' } });
  const messages = [];
  partial.adapter.onMessage((m) => messages.push(m));
  await tick();
  partial.shell.emit('sync-templates-changed');
  assert.deepEqual(messages, [{ type: 'qv_refresh_from_storage' }]);
  assert.ok(partial.logged.some((l) => l[0] === 'Could not listen for bar-visibility:'));
});

test('palette links: listen first, then take; queued links in order; a throwing handler does not stop the rest', async () => {
  const { adapter, shell, logged, commands } = setup({ inbox: ['corvella://import#a', 42, 'corvella://import#b'] });
  const seen = [];
  adapter.links.onPaletteLink((link) => {
    seen.push(link);
    if (link.endsWith('a')) throw new Error('bad link');
  });
  await tick(); await tick();
  assert.deepEqual(seen, ['corvella://import#a', 'corvella://import#b']);
  assert.ok(logged.some((l) => l[0] === 'A palette link could not be handled:'));
  shell.emit('palette-link', 'corvella://import#c');
  shell.emit('palette-link', { not: 'text' });
  assert.deepEqual(seen.at(-1), 'corvella://import#c');
  assert.equal(commands().filter((c) => c === 'palette_links_take').length, 1);

  const cancelled = setup({ inbox: ['corvella://import#x'] });
  cancelled.adapter.links.onPaletteLink(() => assert.fail('no link after cancel'))();
  await tick(); await tick();
  assert.deepEqual(cancelled.shell.inbox, ['corvella://import#x']);
  assert.equal(cancelled.shell.listenerCount('palette-link'), 0);
});

test('bringBarBack messages every subscriber and remembers the bar once', async () => {
  const alone = setup();
  alone.adapter.windowing.bringBarBack();
  await tick();
  assert.deepEqual(alone.shell.calls, []);

  const { adapter, shell, logged, commands } = setup();
  const seen = [];
  adapter.onMessage(() => { throw new Error('broken subscriber'); });
  adapter.onMessage((m) => seen.push(m));
  adapter.windowing.bringBarBack();
  await tick(); await tick();
  assert.deepEqual(seen, [{ type: 'qv_visibility_change', visible: true, refreshFirst: false }]);
  assert.ok(logged.some((l) => l[0] === 'Could not bring the bar back:'));
  assert.equal(commands().filter((c) => c === 'storage_set').length, 1);
  assert.equal(shell.store.corvella_bar_visible, true);
});

test('fixed desktop answers, palette files and confirmation', async () => {
  const { adapter, shell } = setup();
  await assert.rejects(adapter.capturePageColors(), { message: "Grabbing a page's colors is a browser-only feature" });
  assert.equal(await adapter.toolbarIconPinned(), false);
  assert.equal(await adapter.desktopAppConnected(), false);
  // The shortcut is the one the desktop program reports registering; none before it has answered.
  assert.equal(adapter.shortcutHint(), null);
  await adapter.ready();
  assert.equal(adapter.shortcutHint(), 'Ctrl+Shift+Alt+B');
  const target = {};
  installFakeShell(target, { shortcut: null });
  const trayOnly = createPlatformAdapter({ getShell: () => target.__corvellaShell, localStorage: pageStorage({}), console: { error() {} }, win: {} });
  await trayOnly.ready();
  assert.equal(trayOnly.shortcutHint(), null);
  assert.deepEqual(adapter.defaultBarPosition('any'), { top: 0, left: '0px', transform: 'none' });
  assert.equal(Object.isFrozen(adapter.caps), true);
  assert.equal(adapter.caps.reopenHandle, false);
  assert.equal(adapter.caps.minimizesTo, 'tray');
  assert.equal(await adapter.files.savePalette('Ocean.corvella', '{}'), false);
  assert.deepEqual(shell.calls.at(-1).args, {
    title: 'Save palette', defaultPath: 'Ocean.corvella', filters: [{ name: 'Corvella palette', extensions: ['corvella'] }],
  });
  assert.equal(await adapter.askConfirm({ title: 'x' }), false);
  adapter.setConfirmHandler(async () => 'yes');
  assert.equal(await adapter.askConfirm({ title: 'x' }), true);
  adapter.setConfirmHandler('not a function');
  assert.equal(await adapter.askConfirm({}), false);
});

test('an older in-window bar position becomes the window position once', async () => {
  const { adapter, shell, commands } = setup({ store: { corvella_position: { x: 300, y: 500 } } });
  await settleStoredPosition(adapter.storage);
  assert.deepEqual(shell.store.corvella_window_position, { x: 300, y: 500 });
  assert.deepEqual(shell.store.corvella_position, { x: 24, y: 24 });
  const writes = commands().filter((c) => c === 'storage_set').length;
  assert.equal(writes, 1);
  await settleStoredPosition(adapter.storage);
  assert.equal(commands().filter((c) => c === 'storage_set').length, writes);

  shell.failures.storage_get = 'unreadable';
  await settleStoredPosition(adapter.storage);
  assert.equal(commands().filter((c) => c === 'storage_set').length, writes);
});

test('eyedropper: the desktop program\'s where it works, else the web view\'s, else none', async () => {
  const make = (eyedropper, win = {}) => {
    const target = {};
    const shell = installFakeShell(target, { eyedropper });
    const logged = [];
    const adapter = createPlatformAdapter({
      getShell: () => target.__corvellaShell, localStorage: pageStorage(), console: { error: (...a) => logged.push(a), warn: () => {} }, win,
    });
    return { adapter, shell, logged };
  };
  // Known once ready has asked the desktop program.
  const desktop = make({ available: true, picks: ['#1ab2ff', 'cancel'] });
  assert.equal(desktop.adapter.eyedropper.available, false);
  await desktop.adapter.ready();
  assert.equal(desktop.adapter.eyedropper.available, true);
  assert.deepEqual(await desktop.adapter.eyedropper.pick(), { sRGBHex: '#1ab2ff' });
  await assert.rejects(desktop.adapter.eyedropper.pick(), (error) => error.name === 'AbortError');

  // Where it cannot work: the web view's own, when it has one; otherwise not available, and a
  // pick says so.
  class EyeDropper { async open() { return { sRGBHex: '#000000' }; } }
  const webView = make({ available: false }, { EyeDropper });
  await webView.adapter.ready();
  assert.equal(webView.adapter.eyedropper.available, true);
  assert.deepEqual(await webView.adapter.eyedropper.pick(), { sRGBHex: '#000000' });
  assert.ok(!webView.shell.calls.some((c) => c.command === 'eyedropper.pick'));
  const none = make(undefined);
  await none.adapter.ready();
  assert.equal(none.adapter.eyedropper.available, false);
  await assert.rejects(none.adapter.eyedropper.pick(), /The eyedropper isn't available on this computer/);
  assert.deepEqual(none.logged, []);
});
