// A big store answer is handed to the page after a reply that names its id: the page's invoke
// gives exactly the stored values (non-ASCII and astral characters included), small answers
// and errors still come in the reply, and the answer goes to our page's own document only.
// The answer goes through the program's library in the page's web process, found beside the
// program; a program without it hands the answer over in a call into the page instead.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { harnessAvailable, startDisplay, makeUserHome, startSession, waitFor, buildDir } from './harness/index.js';

const skip = harnessAvailable() ? false : 'Xvfb, openbox, xdotool or WebKitWebDriver missing';

let display;

const LIBRARY = 'libcorvella-answer-receiver.so';
// Whether the web process of the program running in `home` has the answer library loaded.
function webProcessLoadsLibrary(home) {
  const loads = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home.home}`)) continue;
      loads.push(readFileSync(`/proc/${pid}/maps`, 'utf8').includes(LIBRARY));
    } catch {}
  }
  assert.ok(loads.length > 0, 'the program\'s web process was found');
  return loads.some(Boolean);
}

const KEYS = ['corvella_templates', 'corvella_active_template', 'corvella_settings'];
const TWO_KEYS = KEYS.slice(0, 2);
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

test('a big storage_get is delivered to the page and equals the store; refusals stay', { skip, timeout: 150000 }, async () => {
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
    const keys = KEYS;
    const seen = await session.executeAsync(`async (keys) => {
      const channel = window.webkit.messageHandlers.corvella;
      const raw = (cmd, args) => channel.postMessage(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t));
      // The big answer: the reply only names its id.
      const bigReply = await raw('storage_get', { keys });
      // Through the page's own invoke, as the bar reads the store, twice in a row.
      const [invoked, again] = await Promise.all([
        window.__corvellaShell.invoke('storage_get', { keys }),
        window.__corvellaShell.invoke('storage_get', { keys: ['corvella_templates'] }),
      ]);
      // Small answers and refusals come in the reply as before.
      const smallReply = await raw('storage_get', { keys: ['corvella_active_template'] });
      const refusal = await window.__corvellaShell.invoke('storage_get', { keys: 'corvella_templates' }).then(() => 'answered', (e) => e);
      return { bigReply, invoked, againCount: again.corvella_templates.length, smallReply, refusal };
    }`, keys);
    assert.equal(seen.error, undefined, seen.error);
    const v = seen.value;
    assert.deepEqual(Object.keys(v.bigReply), ['deliver']);
    assert.match(v.bigReply.deliver, /^[0-9a-f]{32}$/);
    const expected = { corvella_templates: templates, corvella_active_template: 'pal-3', corvella_settings: settings };
    assert.deepEqual(v.invoked, expected);
    assert.equal(v.againCount, templates.length);
    assert.deepEqual(v.smallReply, { ok: { corvella_active_template: 'pal-3' } });
    assert.match(v.refusal, /^invalid args `keys` for command `storage_get`/);
    assert.equal(webProcessLoadsLibrary(home), true, 'the answer went through the library');
  } finally {
    await session.quit();
    home.cleanup();
  }
});

test('a frame of another origin gets no delivered answer, and the page still reads the store', { skip, timeout: 150000 }, async () => {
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
    const made = await session.executeAsync(`async () => {
      // A sandboxed frame: a document with an opaque origin of its own.
      const frame = document.createElement('iframe');
      frame.id = 'other-origin';
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = 'about:blank';
      await new Promise((resolve) => { frame.onload = resolve; document.body.append(frame); });
      return true;
    }`);
    assert.equal(made.error, undefined, made.error);

    await session.driver.switchTo().frame(await session.driver.findElement(By.id('other-origin')));
    const fromFrame = await session.executeAsync(`async () => {
      const received = [];
      window.__corvellaShellAnswer = (id, text) => received.push(String(text).length);
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella;
      let reply = null;
      if (channel) {
        reply = await channel.postMessage(JSON.stringify({ cmd: 'storage_get', args: { keys: ['corvella_templates'] } }))
          .then((t) => t, (e) => 'failed: ' + e);
      }
      await new Promise((resolve) => setTimeout(resolve, 3000));
      return { origin: self.origin, asked: Boolean(channel), reply, received };
    }`);
    await session.driver.switchTo().defaultContent();
    assert.equal(fromFrame.error, undefined, fromFrame.error);
    assert.equal(fromFrame.value.origin, 'null', 'the frame runs in an origin of its own');
    // The frame's call is answered with an id, but the answer goes to the page's own document.
    assert.match(String(fromFrame.value.reply), /"deliver"/);
    assert.deepEqual(fromFrame.value.received, [], `the frame was handed: ${JSON.stringify(fromFrame.value)}`);

    const fromPage = await session.executeAsync(`async () => {
      document.getElementById('other-origin').remove();
      return (await window.__corvellaShell.invoke('storage_get', { keys: ['corvella_templates'] })).corvella_templates.length;
    }`);
    assert.equal(fromPage.error, undefined, fromPage.error);
    assert.equal(fromPage.value, templates.length);
  } finally {
    await session.quit();
    home.cleanup();
  }
});

test('a program without the library beside it hands the big answer over in a call into the page', { skip, timeout: 150000 }, async () => {
  const home = makeUserHome();
  const templates = palettes(300);
  home.writeStore({ corvella_templates: templates, corvella_active_template: 'pal-2', corvella_bar_visible: true });
  // A copy of the program in a folder of its own: no web-extensions folder beside it.
  const folder = join(home.home, 'program');
  mkdirSync(folder);
  copyFileSync(join(buildDir(), 'corvella'), join(folder, 'corvella'));
  const session = await startSession({ display, home, binary: join(folder, 'corvella') });
  try {
    await waitFor(
      async () => (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
      { timeoutMs: 60000, what: 'the page to show the window' },
    );
    const seen = await session.executeAsync(`async (keys) => {
      const channel = window.webkit.messageHandlers.corvella;
      const bigReply = await channel.postMessage(JSON.stringify({ cmd: 'storage_get', args: { keys } })).then((t) => JSON.parse(t));
      const invoked = await window.__corvellaShell.invoke('storage_get', { keys });
      return { bigReply, invoked };
    }`, TWO_KEYS);
    assert.equal(seen.error, undefined, seen.error);
    assert.deepEqual(Object.keys(seen.value.bigReply), ['deliver']);
    assert.deepEqual(seen.value.invoked, { corvella_templates: templates, corvella_active_template: 'pal-2' });
    assert.equal(webProcessLoadsLibrary(home), false);
  } finally {
    await session.quit();
    home.cleanup();
  }
});
