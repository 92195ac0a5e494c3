// A big store answer reaches the page by the program's own scheme: the page's invoke gives
// exactly the stored values (non-ASCII and astral characters included), small answers and
// errors still come in the reply, and the kept answer is read once, under its own address,
// by the page's own origin only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { harnessAvailable, startDisplay, makeUserHome, startSession, waitFor } from './harness/index.js';

const skip = harnessAvailable() ? false : 'Xvfb, openbox, xdotool or WebKitWebDriver missing';

let display;
before(async () => {
  if (!skip) display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

// Names that the answer's ASCII escapes must bring back whole: accents, CJK, astral emoji,
// line and paragraph separators, quotes and backslashes.
const NAMES = ['Café crème', '青い海', 'Palette 🎨🌊', 'Sep\u2028ara\u2029tors', 'Quote " and \\ slash', 'Ünïcödé 𝄞'];
function palettes(count) {
  return Array.from({ length: count }, (_, p) => ({
    id: `pal-${p}`,
    name: NAMES[p % NAMES.length],
    isLocked: p % 2 === 0,
    createdAt: 1734567890123 + p,
    colors: Array.from({ length: 20 }, (__, c) => ({
      id: `c-${p}-${c}`,
      name: `${NAMES[(p + c) % NAMES.length]} ${c}`,
      hex: `#${((p * 20 + c) * 2654435761 >>> 8 & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`,
    })),
  }));
}

test('a big storage_get is fetched from the scheme and equals the store; refusals stay', { skip, timeout: 150000 }, async () => {
  const home = makeUserHome();
  const templates = palettes(400);
  const settings = { theme: 'dark', label: 'Ω ≈ 🎯' };
  home.writeStore({ corvella_templates: templates, corvella_active_template: 'pal-3', corvella_bar_visible: true,
    corvella_settings: settings });
  const session = await startSession({ display, home });
  try {
    await waitFor(
      async () => (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
      { timeoutMs: 60000, what: 'the page to show the window' },
    );
    const keys = ['corvella_templates', 'corvella_active_template', 'corvella_settings'];
    const seen = await session.executeAsync(`async (keys) => {
      const channel = window.webkit.messageHandlers.corvella;
      const raw = (cmd, args) => channel.postMessage(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t));
      const status = (address) => fetch(address, { cache: 'no-store' }).then((r) => r.status, (e) => 'failed: ' + e);
      // The big answer: the reply only says where it is kept.
      const bigReply = await raw('storage_get', { keys });
      const address = bigReply.fetch;
      const wrong = address.slice(0, -1) + (address.endsWith('0') ? '1' : '0');
      const wrongStatus = await status(wrong);
      const fetched = await fetch(address, { cache: 'no-store' }).then((r) => r.json());
      const againStatus = await status(address);
      // Through the page's own invoke, as the bar reads the store.
      const invoked = await window.__corvellaShell.invoke('storage_get', { keys });
      // Small answers and refusals come in the reply as before.
      const smallReply = await raw('storage_get', { keys: ['corvella_active_template'] });
      const refusal = await window.__corvellaShell.invoke('storage_get', { keys: 'corvella_templates' }).then(() => 'answered', (e) => e);
      return { bigReply, address, wrongStatus, fetched, againStatus, invoked, smallReply, refusal };
    }`, keys);
    assert.equal(seen.error, undefined, seen.error);
    const v = seen.value;
    assert.deepEqual(Object.keys(v.bigReply), ['fetch']);
    assert.match(v.address, /^corvella-app:\/\/localhost\/answer\/[0-9a-f]{32}$/);
    const expected = { corvella_templates: templates, corvella_active_template: 'pal-3', corvella_settings: settings };
    assert.deepEqual(v.fetched, { ok: expected });
    assert.deepEqual(v.invoked, expected);
    assert.equal(v.wrongStatus, 404, 'a wrong address is refused');
    assert.equal(v.againStatus, 404, 'an answer is read once');
    assert.deepEqual(v.smallReply, { ok: { corvella_active_template: 'pal-3' } });
    assert.match(v.refusal, /^invalid args `keys` for command `storage_get`/);
  } finally {
    await session.quit();
    home.cleanup();
  }
});

test('a frame of another origin cannot read a kept answer, and the page still can', { skip, timeout: 150000 }, async () => {
  const home = makeUserHome();
  const templates = palettes(300);
  home.writeStore({ corvella_templates: templates, corvella_active_template: 'pal-1', corvella_bar_visible: true });
  const session = await startSession({ display, home });
  const { By } = await import('selenium-webdriver');
  try {
    await waitFor(
      async () => (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
      { timeoutMs: 60000, what: 'the page to show the window' },
    );
    const kept = await session.executeAsync(`async () => {
      const reply = JSON.parse(await window.webkit.messageHandlers.corvella.postMessage(
        JSON.stringify({ cmd: 'storage_get', args: { keys: ['corvella_templates'] } })));
      // A sandboxed frame: a document with an opaque origin of its own.
      const frame = document.createElement('iframe');
      frame.id = 'other-origin';
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = 'about:blank';
      await new Promise((resolve) => { frame.onload = resolve; document.body.append(frame); });
      return reply.fetch;
    }`);
    assert.equal(kept.error, undefined, kept.error);
    const address = kept.value;
    assert.match(address, /^corvella-app:\/\/localhost\/answer\//);

    await session.driver.switchTo().frame(await session.driver.findElement(By.id('other-origin')));
    const fromFrame = await session.executeAsync(`async (address) => {
      const origin = self.origin;
      try {
        const response = await fetch(address, { cache: 'no-store' });
        return { origin, status: response.status, text: (await response.text()).slice(0, 80) };
      } catch (error) {
        return { origin, failed: String(error) };
      }
    }`, address);
    await session.driver.switchTo().defaultContent();
    assert.equal(fromFrame.error, undefined, fromFrame.error);
    assert.equal(fromFrame.value.origin, 'null', 'the frame runs in an origin of its own');
    assert.ok(fromFrame.value.failed || fromFrame.value.status === 404, `the frame read: ${JSON.stringify(fromFrame.value)}`);

    const fromPage = await session.executeAsync(`async (address) => {
      document.getElementById('other-origin').remove();
      return (await fetch(address, { cache: 'no-store' }).then((r) => r.json())).ok.corvella_templates.length;
    }`, address);
    assert.equal(fromPage.error, undefined, fromPage.error);
    assert.equal(fromPage.value, templates.length);
  } finally {
    await session.quit();
    home.cleanup();
  }
});
