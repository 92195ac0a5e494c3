// Hostile calls on the real program's page bridge: a storage_set nested far deeper than the
// store keeps, and one just past its limit, must be refused with a clear error while the
// program keeps running, the store stays as it was and nothing of the call is stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { harnessAvailable, startDisplay, makeUserHome, startSession, waitFor, waitForQuietFiles } from './harness/index.js';

const skip = harnessAvailable() ? false : 'Xvfb, openbox, xdotool or WebKitWebDriver missing';

let display;
before(async () => {
  if (!skip) display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

const palettes = [
  { id: 'pal-1', name: 'Sea', isLocked: false, colors: [{ id: 'c1', name: 'Deep', hex: '#123456' }] },
];

test('deeply nested storage_set calls are refused and store nothing', { skip, timeout: 120000 }, async () => {
  const home = makeUserHome();
  // Stands in for a file of the user that no call may touch.
  const sentinel = join(home.home, '.bashrc');
  writeFileSync(sentinel, 'export SENTINEL=1\n');
  home.writeStore({ corvella_templates: palettes, corvella_active_template: 'pal-1', corvella_bar_visible: true });
  const storePath = join(home.dataFolder, 'storage.json');
  const session = await startSession({ display, home });
  try {
    // Let the page finish its start-up writes before the store is compared: the window shown,
    // the version noted by the first-run check, and the file unchanged for a while since.
    await waitFor(
      async () => (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
      { timeoutMs: 20000, what: 'the page to show the window' },
    );
    await waitForQuietFiles([storePath], {
      ready: (text) => text.includes('"corvella_last_version"'), what: 'the start-up writes to end',
    });
    const before = readFileSync(storePath);

    const answers = await session.executeAsync(`async () => {
      const channel = window.webkit.messageHandlers.corvella;
      // Sent as raw text: the page's own JSON.stringify could not even build it.
      const levels = 300000;
      const huge = '{"cmd":"storage_set","args":{"data":{"corvella_bar_visible":false,"corvella_settings":' +
        '['.repeat(levels) + '1' + ']'.repeat(levels) + '}}}';
      const hugeReply = JSON.parse(await channel.postMessage(huge));
      // Through the page's own call: 130 levels beside a harmless value.
      let deep = 1;
      for (let i = 0; i < 130; i += 1) deep = [deep];
      const deepError = await window.__corvellaShell
        .invoke('storage_set', { data: { corvella_bar_visible: false, corvella_settings: deep } })
        .then(() => 'answered success', (e) => e);
      const after = await window.__corvellaShell.invoke('storage_get', { keys: ['corvella_bar_visible', 'corvella_settings'] });
      return { hugeReply, deepError, after };
    }`);
    assert.equal(answers.error, undefined, answers.error);
    const { hugeReply, deepError, after } = answers.value;
    assert.equal(hugeReply.ok, undefined, 'the huge call is not answered with success');
    assert.match(hugeReply.err, /^The page sent a call nested deeper than 127 levels \(recursion limit exceeded at line 1 column \d+\)/);
    assert.match(deepError, /^The page sent a call nested deeper than 127 levels/);
    // The program still runs and answers, the harmless value was not stored.
    assert.deepEqual(after, { corvella_bar_visible: true });
    assert.deepEqual(readFileSync(storePath), before, 'the store file is byte for byte unchanged');
    assert.equal(readFileSync(sentinel, 'utf8'), 'export SENTINEL=1\n');
    const store = JSON.parse(readFileSync(storePath, 'utf8'));
    assert.deepEqual(store.corvella_templates, palettes);
  } finally {
    await session.quit();
    home.cleanup();
  }
});
