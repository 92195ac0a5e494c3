// Panels in the real desktop program under Xvfb: the welcome card of a first start, settings
// reaching storage.json, folder sync set up through the GTK folder chooser, palette links
// confirmed and stored, and "Save as file" through the GTK save dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, existsSync, readdirSync, writeFileSync, mkdirSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  harnessAvailable, startDisplay, makeUserHome, startSession, x11, waitFor, buildDir, sleep, makeTempFolder, removeTempFolder,
} from './harness/index.js';

const run = promisify(execFile);
const tools = harnessAvailable() && existsSync(join(buildDir(), 'corvella'));
const skip = tools ? false : 'the harness tools or the built program are missing';

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const stored = (home) => JSON.parse(readFileSync(join(home.dataFolder, 'storage.json'), 'utf8'));

/** Real key presses (not sent events, which GTK ignores) to the window that has the focus. */
const keys = (display, ...args) => run('xdotool', ['key', '--clearmodifiers', ...args], { env: display.env });
const typeText = (display, text) => run('xdotool', ['type', '--delay', '10', text], { env: display.env });

/** Answers the GTK file chooser named `title` with `path` typed into its location field. */
async function answerChooser(x, title, path, { replaceName = false } = {}) {
  const id = await x.findWindow(`^${title}$`, { timeoutMs: 15000 });
  await x.activate(id);
  await sleep(400);
  if (replaceName) {
    await keys(display, 'ctrl+a');
  } else {
    // Out of "Recent" first (a folder chooser there accepts no typed folder), then the location field.
    await keys(display, 'alt+Home');
    await sleep(300);
    await keys(display, 'ctrl+l');
  }
  await sleep(200);
  await typeText(display, path);
  await sleep(400);
  // The field completes a folder name with a selected "/": drop it, so Return picks the folder itself.
  if (!replaceName) await keys(display, 'Delete');
  await keys(display, 'Return');
  await sleep(600);
  await x.screenshot('panels-e2e-chooser-after', 'root');
  return id;
}

/** Opens a palette link the way a browser does: a second start of the program with the link. */
function openLinkBySecondStart(display, home, link, patienceMs = 15000) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(buildDir(), 'corvella'), [link], { env: { ...display.env, ...home.env }, stdio: 'ignore' });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the second start did not end')); }, patienceMs);
    child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
}

/** A stand-in system browser for https addresses: it writes the address it was given to `opened`. */
function installFakeBrowser(home) {
  const opened = join(home.home, 'opened-url.txt');
  const script = join(home.home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n');
  return opened;
}

test('panels in the real program', { skip, timeout: 170000 }, async () => {
  const home = makeUserHome();
  const opened = installFakeBrowser(home);
  const session = await startSession({ display, home });
  const x = x11(display);
  const click = (css) => session.clickShown(css);
  const exists = (css) => session.executeScript('return Boolean(document.querySelector(arguments[0]));', css);
  try {
    // A first start with an empty home shows the welcome card.
    await waitFor(() => exists('.qv-welcome-card.show'), { what: 'the welcome card', timeoutMs: 20000 });
    const id = await x.findWindow('^Corvella$');
    await x.screenshot('panels-e2e-welcome', 'root');
    assert.equal(await session.text('.qv-welcome-card .qv-intro-title'), 'This is Corvella');
    await waitFor(() => stored(home).corvella_seen_welcome === true, { what: 'the first-run keys' });
    assert.equal(stored(home).corvella_last_version, '6.3.0');
    await click('.qv-intro-got-it');

    // Settings reach storage.json as one object.
    await click('#qv-wrap .qv-settings-btn');
    await waitFor(() => exists('#qv-settings-panel.show'), { what: 'the settings panel' });
    await click('.qv-settings-option[data-value="dark"]');
    await session.executeScript('const s = document.querySelector(".qv-settings-select"); s.value = "rgb"; s.dispatchEvent(new Event("change"));');
    await waitFor(() => stored(home).corvella_settings?.defaultCopyFormat === 'rgb', { what: 'the settings in storage.json' });
    assert.deepEqual(stored(home).corvella_settings, { theme: 'dark', defaultCopyFormat: 'rgb' });
    await waitFor(() => exists('.qv-sync-btn'), { what: 'the sync section' });
    await x.screenshot('panels-e2e-settings', 'root');
    // The web links open in the system browser; the bar's view stays on its page.
    const pageUrl = await session.executeScript('return location.href;');
    await click('.qv-settings-footer-links a');
    await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8') === 'https://corvella.app/', { what: 'the address in the system browser' });
    assert.equal(await session.executeScript('return location.href;'), pageUrl);
    assert.ok(await exists('#qv-settings-panel'));

    // "Set Up New Sync" through the GTK folder chooser puts palette files under Corvella Sync/templates.
    const cloud = makeTempFolder('corvella-cloud-');
    await click('.qv-sync-btn.qv-dialog-btn-confirm');
    await answerChooser(x, 'Choose a folder to sync Corvella data', cloud);
    const templates = join(cloud, 'Corvella Sync', 'templates');
    await waitFor(() => existsSync(templates) && readdirSync(templates).filter((f) => f.endsWith('.json')).length === 2,
      { what: 'palette files in the sync folder', timeoutMs: 20000 });
    await waitFor(async () => (await session.executeScript('return document.querySelector(".qv-sync-status-text")?.textContent;')) === 'Synced',
      { what: 'the synced status' });
    await x.screenshot('panels-e2e-sync', 'root');
    await click('.qv-settings-close');

    // Palette links opened while the bar runs: each second start hands its link over and ends.
    for (const [link, name] of [['corvella://import#1;Sea%20%26%20Sky;Navy:1E3A8A,|Warm|Coral:FF7F50', 'Sea & Sky'], ['corvella://import/#1;Second;A:112233', 'Second']]) {
      assert.equal(await openLinkBySecondStart(display, home, link), 0);
      await waitFor(() => exists('.qv-dialog .qv-link-preview'), { what: 'the link confirmation' });
      if (name === 'Sea & Sky') await x.screenshot('panels-e2e-link', 'root');
      await click('.qv-dialog .qv-dialog-btn-confirm');
      await waitFor(() => stored(home).corvella_templates.some((p) => p.name === name), { what: `${name} in storage.json` });
    }
    assert.deepEqual(stored(home).corvella_templates.map((p) => p.name), ['Starter', 'Example', 'Sea & Sky', 'Second']);

    // "Save as file" through the GTK save dialog writes the exact file, here in a folder the page
    // may not write to otherwise: the path the dialog answered is writable once.
    await waitFor(async () => (await session.executeScript('return document.querySelector("#qv-wrap .qv-select-name")?.textContent;')) === 'Second',
      { what: 'the new palette on the bar' });
    const target = join(home.home, 'Documents2', 'Second.corvella');
    await click('#qv-wrap .qv-export-btn');
    await answerChooser(x, 'Save palette', target, { replaceName: true });
    const file = await waitFor(() => {
      try { return JSON.parse(readFileSync(target, 'utf8')); } catch { return null; }
    }, { what: 'the saved palette file', timeoutMs: 15000 });
    const text = readFileSync(target, 'utf8');
    assert.equal(text, JSON.stringify({ name: 'Second', colors: [{ name: 'A', hex: '#112233' }], exportedAt: file.exportedAt, version: '2.0' }, null, 2), text);
    assert.ok(!text.endsWith('\n'));
    assert.ok(await waitFor(() => session.executeScript('return document.body.textContent.includes("Palette saved");'), { what: 'the saved toast' }));

    // The file dropped back on the bar is the palette already stored.
    const dropped = await session.executeAsync(`async (content) => {
      const bar = document.getElementById('qv-wrap');
      const data = new DataTransfer();
      data.items.add(new File([content], 'Second.corvella', { type: 'application/json' }));
      for (const type of ['dragenter', 'dragover']) bar.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      const target = bar.classList.contains('qv-drag-over');
      bar.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      for (let i = 0; target && i < 100; i += 1) {
        if (document.body.textContent.includes('You already have this palette.')) return { target, known: true };
        await new Promise((r) => setTimeout(r, 50));
      }
      return { target, known: false };
    }`, text);
    assert.deepEqual(dropped.value, { target: true, known: true }, 'the dropped file is the stored palette');
    assert.equal(stored(home).corvella_templates.length, 4);
    removeTempFolder(cloud);
  } finally {
    await session.quit();
    home.cleanup();
  }
});

test('forty palette links handed over at once: one dialog at a time, eight waiting, the rest counted in one notice', { skip, timeout: 170000 }, async () => {
  const home = makeUserHome();
  const session = await startSession({ display, home });
  const exists = (css) => session.executeScript('return Boolean(document.querySelector(arguments[0]));', css);
  try {
    await waitFor(() => exists('.qv-welcome-card.show'), { what: 'the welcome card', timeoutMs: 20000 });
    await session.clickShown('.qv-intro-got-it');
    await waitFor(() => stored(home).corvella_templates?.length === 2, { what: 'the first palettes' });
    const palettesBefore = stored(home).corvella_templates;
    // Every element the page adds, so that short-lived toasts are seen too.
    await session.executeScript(`window.__added = [];
      new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes) window.__added.push(n.textContent || ''); })
        .observe(document.body, { childList: true });`);
    const codes = await Promise.all(Array.from({ length: 40 }, (_, i) => openLinkBySecondStart(display, home, `corvella://import#1;Link${i};A:112233`, 90000)));
    assert.deepEqual(codes, Array(40).fill(0));
    const titles = [];
    const dialogTitle = () => session.executeScript('return document.querySelector(".qv-dialog .qv-link-preview") ? document.querySelector(".qv-dialog-title")?.textContent ?? "?" : null;');
    for (;;) {
      const title = await waitFor(async () => (await dialogTitle()) ?? false, { what: 'a link dialog', timeoutMs: 5000 }).catch(() => null);
      if (!title) break;
      titles.push(title);
      await session.clickShown('.qv-dialog .qv-dialog-btn-cancel');
      await waitFor(async () => (await dialogTitle()) !== title, { what: 'the dialog to close' });
      assert.ok(titles.length <= 9, `at most nine dialogs (${titles.join(', ')})`);
    }
    assert.equal(titles.length, 9);
    assert.equal(new Set(titles).size, 9);
    const notices = await session.executeScript('return window.__added.filter((t) => t.includes("not opened"));');
    assert.deepEqual(notices, ['31 palette links were not opened: too many at once']);
    assert.deepEqual(stored(home).corvella_templates, palettesBefore, 'the palettes are as they were');
  } finally {
    await session.quit();
    home.cleanup();
  }
});
