// The desktop program's services on the real program under Xvfb, each display with a
// session bus of its own: one instance per user, palette links from a second start and
// from `gio open`, and the native-messaging host manifests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  buildDir, harnessAvailable, makeTempFolder, makeUserHome, removeTempFolder, sleep, startDisplay, startProgram, startSession, waitFor,
} from './harness/index.js';

const run = promisify(execFile);
const skip = harnessAvailable() ? false : 'Xvfb, openbox, xdotool or WebKitWebDriver missing';
const PROGRAM = 'corvella-services-probe';

let display;
before(async () => {
  if (!skip) display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

/** Runs a program to its end; answers { code, ms }. */
function runToEnd(binary, args, env) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env, stdio: 'ignore' });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary} did not end`));
    }, 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, ms: Date.now() - started });
    });
  });
}

async function visibleWindows(env, name = '^Corvella$') {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', name], { env });
    return stdout.trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const events = (session) => session.executeScript('return window.__events.slice()');
const linksOf = (list) => list.filter((e) => e.event === 'palette-link').map((e) => e.payload);

test('a second start hands over and ends; links arrive once each, as the URL standard writes them', { skip, timeout: 90000 }, async () => {
  const home = makeUserHome();
  const env = { ...display.env, ...home.env };
  const session = await startSession({ display, home, program: PROGRAM, args: ['CORVELLA://IMPORT/p a#x y'] });
  try {
    await session.executeAsync('async () => { await window.__probeReady; }');
    // The launch link waited in the inbox and came with no event.
    const taken = await session.executeAsync("async () => window.__corvellaShell.invoke('palette_links_take')");
    assert.deepEqual(taken.value, ['corvella://IMPORT/p%20a#x%20y']);
    assert.deepEqual(linksOf(await events(session)), []);

    const binary = join(buildDir(), PROGRAM);
    const plain = await runToEnd(binary, [], env);
    assert.equal(plain.code, 0);
    await waitFor(async () => (await events(session)).some((e) => e.event === 'bar-visibility'), { timeoutMs: 30000, what: 'bar-visibility' });
    const shown = (await events(session)).filter((e) => e.event === 'bar-visibility');
    assert.deepEqual(shown, [{ event: 'bar-visibility', payload: { visible: true, refreshFirst: false } }]);
    assert.equal((await visibleWindows(env)).length, 1, 'one bar window');

    // Our own switches never count: a link after --automation is still the only argument.
    const second = await runToEnd(binary, ['--automation', 'corvella://import#second'], env);
    assert.equal(second.code, 0);
    // A link followed by another argument is no deep link.
    assert.equal((await runToEnd(binary, ['corvella://import#ignored', 'more'], env)).code, 0);
    await waitFor(async () => linksOf(await events(session)).length >= 1, { timeoutMs: 30000, what: 'the second start\'s link' });

    await run('gio', ['open', 'corvella://import#from-gio'], { env });
    await waitFor(async () => linksOf(await events(session)).length >= 2, { timeoutMs: 30000, what: 'the link from gio open' });
    await sleep(500);
    assert.deepEqual(linksOf(await events(session)), ['corvella://import#second', 'corvella://import#from-gio']);
    assert.equal((await visibleWindows(env)).length, 1, 'still one bar window');

    // The scheme's handler entry and the host manifests.
    const entry = readFileSync(join(home.home, '.local/share/applications/io.corvella.desktop.desktop'), 'utf8');
    assert.match(entry, new RegExp(`^Exec=${binary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} %u$`, 'm'));
    assert.match(entry, /^MimeType=x-scheme-handler\/corvella;$/m);
    assert.match(entry, /^NoDisplay=true$/m);
    assert.match(readFileSync(join(home.home, '.config/mimeapps.list'), 'utf8'),
      /^x-scheme-handler\/corvella=io\.corvella\.desktop\.desktop$/m);
    assert.match(entry, /^Icon=io\.corvella\.desktop$/m);
    assert.ok(existsSync(join(home.home, '.local/share/icons/hicolor/scalable/apps/io.corvella.desktop.svg')));
    // GIO lists the handler among the scheme's registered programs, not only as its default.
    const mime = (await run('gio', ['mime', 'x-scheme-handler/corvella'], { env })).stdout;
    assert.match(mime, /Registered applications:\s*\n\s*io\.corvella\.desktop\.desktop/, mime);
    const manifests = [
      join(home.dataFolder, 'io.corvella.corvella.json'),
      join(home.home, '.config/google-chrome/NativeMessagingHosts/io.corvella.corvella.json'),
      join(home.home, '.config/chromium/NativeMessagingHosts/io.corvella.corvella.json'),
    ];
    for (const file of manifests) {
      const text = readFileSync(file, 'utf8');
      assert.equal(JSON.parse(text).path, join(buildDir(), 'corvella-host'));
      assert.ok(!text.endsWith('\n'));
    }
  } finally {
    await session.quit();
    home.cleanup();
  }
});

test('no host beside the program: no manifest is written', { skip, timeout: 60000 }, async () => {
  const home = makeUserHome();
  const folder = makeTempFolder('corvella-alone-');
  const binary = join(folder, PROGRAM);
  copyFileSync(join(buildDir(), PROGRAM), binary);
  const child = spawn(binary, [], { env: { ...display.env, ...home.env }, stdio: 'ignore' });
  try {
    const entry = join(home.home, '.local/share/applications/io.corvella.desktop.desktop');
    await waitFor(() => existsSync(entry), { timeoutMs: 30000, what: 'the scheme entry' });
    await waitFor(async () => (await visibleWindows({ ...display.env })).length > 0 || child.exitCode !== null, { timeoutMs: 30000, what: 'the window' });
    assert.equal(child.exitCode, null);
    assert.ok(!existsSync(join(home.dataFolder, 'io.corvella.corvella.json')));
    assert.ok(!existsSync(join(home.home, '.config/google-chrome')));
    assert.ok(!existsSync(join(home.home, '.config/chromium')));
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    removeTempFolder(folder);
    home.cleanup();
  }
});

/** The tray's menu as the host reads it: [{ id, label, props }] of the root's children. */
async function menuLayout(env, service) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'], { env });
  const items = [];
  for (const m of stdout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)) {
    const props = m[2];
    const label = (props.match(/'label': <'([^']*)'>/) || [])[1] ?? null;
    const toggle = (props.match(/'toggle-state': <(\d+)>/) || [])[1];
    items.push({ id: Number(m[1]), label, props, checked: toggle === undefined ? null : toggle === '1' });
  }
  return items;
}

async function clickItem(env, service, id) {
  await run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<0>', '0'], { env });
}

async function startWithWatcher(home, display) {
  const env = { ...display.env, ...home.env };
  const watcher = spawn(join(buildDir(), 'fake_tray_watcher'), [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  watcher.stdout.on('data', (chunk) => { output += chunk; });
  await waitFor(() => output.includes('ready'), { timeoutMs: 30000, what: 'the fake watcher' });
  const program = startProgram({ display, home, program: PROGRAM });
  await program.waitForLine(/^services-probe: ready/, 60000);
  const service = await waitFor(() => (output.match(/registered (\S+) /) || [])[1], { timeoutMs: 30000, what: 'the item to register' });
  return { env, watcher, program, service, output: () => output };
}

test('the tray: a watcher learns of the item; Activate toggles; every menu item does its part; Quit ends with 0', { skip, timeout: 90000 }, async () => {
  const display = await startDisplay();
  const home = makeUserHome();
  const { env, watcher, program, service } = await startWithWatcher(home, display);
  try {
    const { stdout: props } = await run('gdbus', ['call', '--session', '--dest', service, '--object-path',
      '/StatusNotifierItem', '--method', 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem'], { env });
    assert.match(props, /'ItemIsMenu': <false>/);
    assert.match(props, /'ToolTip': <\('', @a\(iiay\) \[\], 'Corvella', ''\)>/);
    assert.match(props, /'IconPixmap': <\[\(16, 16, \[byte 0x/);
    assert.match(props, /'Menu': <objectpath '\/MenuBar'>/);

    const visibility = () => program.lines.filter((l) => l.startsWith('services-probe: bar-visibility'));
    const call = (method) => run('gdbus', ['call', '--session', '--dest', service, '--object-path',
      '/StatusNotifierItem', '--method', `org.kde.StatusNotifierItem.${method}`, '0', '0'], { env });
    await call('Activate');
    await waitFor(() => visibility().length === 1, { timeoutMs: 30000, what: 'the hide' });
    assert.deepEqual(JSON.parse(visibility()[0].replace('services-probe: bar-visibility ', '')),
      { visible: false, refreshFirst: false });
    let layout = await menuLayout(env, service);
    assert.deepEqual(layout.map((i) => i.label),
      ['Show Corvella', null, 'Always on Top', 'Start at Login', null, 'Check for Updates\u2026', 'Quit Corvella']);
    assert.deepEqual(layout.map((i) => i.checked), [null, null, true, false, null, null, null]);
    assert.match(layout[1].props, /'type': <'separator'>/);
    assert.match(layout[2].props, /'toggle-type': <'checkmark'>/);
    await call('SecondaryActivate');
    await call('Activate');
    await waitFor(() => visibility().length === 2, { timeoutMs: 30000, what: 'the show' });
    assert.equal((await menuLayout(env, service))[0].label, 'Hide Corvella');

    const [showHide, , onTop, login] = layout;
    await clickItem(env, service, showHide.id);
    await waitFor(() => visibility().length === 3, { timeoutMs: 30000, what: 'the menu\'s hide' });
    assert.match(visibility()[2], /"visible":false/);
    await clickItem(env, service, showHide.id);
    await waitFor(() => visibility().length === 4, { timeoutMs: 30000, what: 'the menu\'s show' });

    const windowId = (await visibleWindows(env))[0];
    const above = async () => (await run('xprop', ['-id', windowId, '_NET_WM_STATE'], { env })).stdout.includes('_NET_WM_STATE_ABOVE');
    assert.ok(await above());
    await clickItem(env, service, onTop.id);
    await waitFor(async () => !(await above()), { timeoutMs: 30000, what: 'keep-above off' });
    assert.equal((await menuLayout(env, service))[2].checked, false);
    await clickItem(env, service, onTop.id);
    await waitFor(above, { timeoutMs: 30000, what: 'keep-above on' });
    assert.equal((await menuLayout(env, service))[2].checked, true);

    const entry = join(home.home, '.config/autostart/io.corvella.desktop.desktop');
    await clickItem(env, service, login.id);
    await waitFor(() => existsSync(entry), { timeoutMs: 30000, what: 'the autostart entry' });
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${join(buildDir(), PROGRAM)}$`, 'm'));
    assert.equal((await menuLayout(env, service))[3].checked, true);
    await clickItem(env, service, login.id);
    await waitFor(() => !existsSync(entry), { timeoutMs: 30000, what: 'the autostart entry to go' });
    assert.equal((await menuLayout(env, service))[3].checked, false);

    // Quit: status 0, and the claim is gone with the program.
    const quitItem = layout[6];
    const ended = new Promise((r) => program.child.once('exit', (code) => r(code)));
    await clickItem(env, service, quitItem.id);
    assert.equal(await ended, 0);
    const next = startProgram({ display, home, program: PROGRAM });
    await next.waitForLine(/^services-probe: ready/, 60000);
    await next.stop();
  } finally {
    await program.stop();
    watcher.kill('SIGTERM');
    await display.stop();
    home.cleanup();
  }
});

test('a file where the autostart folder belongs leaves Start at Login unchecked', { skip, timeout: 60000 }, async () => {
  const display = await startDisplay();
  const home = makeUserHome();
  writeFileSync(join(home.home, '.config/autostart'), 'not a folder');
  const { env, watcher, program, service } = await startWithWatcher(home, display);
  try {
    const login = (await menuLayout(env, service))[3];
    assert.equal(login.checked, false);
    await clickItem(env, service, login.id);
    await sleep(300);
    assert.equal((await menuLayout(env, service))[3].checked, false);
  } finally {
    await program.stop();
    watcher.kill('SIGTERM');
    await display.stop();
    home.cleanup();
  }
});

test('the toggle shortcut: presses toggle once each, a long hold once; taken combinations fall back', { skip, timeout: 120000 }, async () => {
  const display = await startDisplay();
  const home = makeUserHome();
  const env = { ...display.env, ...home.env };
  const watcher = spawn(join(buildDir(), 'fake_tray_watcher'), [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  watcher.stdout.on('data', (chunk) => { output += chunk; });
  const grabbers = [];
  const start = async () => {
    const before = (output.match(/registered /g) || []).length;
    const program = startProgram({ display, home, program: PROGRAM });
    await program.waitForLine(/^services-probe: ready/, 60000);
    await waitFor(() => (output.match(/registered /g) || []).length > before, { timeoutMs: 30000, what: 'the item to register' });
    const service = [...output.matchAll(/registered (\S+) /g)].pop()[1];
    return { program, service, shortcut: (await menuLayout(env, service))[0].props.match(/'shortcut': <(\[\[[^\]]*\]\])>/)?.[1] ?? null };
  };
  const grab = async (...combos) => {
    const grabber = spawn(join(buildDir(), 'key_grabber'), combos, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    grabbers.push(grabber);
    await new Promise((r) => grabber.stdout.once('data', r));
  };
  try {
    await waitFor(() => output.includes('ready'), { timeoutMs: 30000, what: 'the fake watcher' });
    const first = await start();
    assert.equal(first.shortcut, "[['Control', 'Shift', 'Alt', 'B']]");
    const visibility = () => first.program.lines.filter((l) => l.startsWith('services-probe: bar-visibility'));
    await run('xdotool', ['key', 'ctrl+shift+alt+b'], { env });
    await waitFor(() => visibility().length === 1, { timeoutMs: 30000, what: 'the first toggle' });
    await run('xdotool', ['key', 'ctrl+shift+alt+b'], { env });
    await waitFor(() => visibility().length === 2, { timeoutMs: 30000, what: 'the second toggle' });
    assert.match(visibility()[0], /"visible":false/);
    assert.match(visibility()[1], /"visible":true/);
    await run('xdotool', ['keydown', 'ctrl+shift+alt+b'], { env });
    await sleep(2500);
    await run('xdotool', ['keyup', 'ctrl+shift+alt+b'], { env });
    await waitFor(() => visibility().length >= 3, { timeoutMs: 30000, what: 'the hold\'s toggle' });
    await sleep(1000);
    assert.equal(visibility().length, 3, 'a long hold toggles once');
    await first.program.stop();

    await grab('ctrl+shift+alt+b');
    const second = await start();
    assert.equal(second.shortcut, "[['Control', 'Alt', 'B']]");
    await run('xdotool', ['key', 'ctrl+alt+b'], { env });
    await second.program.waitForLine(/^services-probe: bar-visibility/, 30000);
    await second.program.stop();

    await grab('ctrl+alt+b');
    const third = await start();
    assert.equal(third.shortcut, null);
    await third.program.stop();
  } finally {
    for (const g of grabbers) g.kill('SIGTERM');
    watcher.kill('SIGTERM');
    await display.stop();
    home.cleanup();
  }
});

test('the instance socket: a slow client holds nothing up; a removed socket or lock file never lets a second program run', { skip, timeout: 120000 }, async () => {
  const display = await startDisplay();
  const home = makeUserHome();
  const env = { ...display.env, ...home.env };
  const binary = join(buildDir(), PROGRAM);
  const folder = join(home.home, 'io.corvella.desktop');
  const socketPath = join(folder, 'instance.socket');
  const program = startProgram({ display, home, program: PROGRAM });
  const slow = [];
  try {
    await program.waitForLine(/^services-probe: ready/, 60000);
    const shows = () => program.lines.filter((l) => l.startsWith('services-probe: bar-visibility')).length;

    // A client that sends one byte every 1.5 s: meanwhile second starts are answered.
    const message = JSON.stringify({ commandLine: [binary], cwd: '/' });
    const client = createConnection(socketPath);
    slow.push(client);
    let closed = false;
    client.on('close', () => { closed = true; });
    client.on('error', () => {});
    let sent = 0;
    const drip = setInterval(() => { if (!closed && sent < message.length) client.write(message[sent++]); }, 1500);
    slow.push({ destroy: () => clearInterval(drip) });
    for (let i = 1; i <= 2; i += 1) {
      assert.equal((await runToEnd(binary, [], env)).code, 0);
      await waitFor(() => shows() === i, { timeoutMs: 30000, what: `second start ${i} to be answered` });
    }
    // The slow message never becomes whole within its deadline; its connection is closed.
    await waitFor(() => closed, { timeoutMs: 30000, what: 'the slow connection to be closed' });
    assert.ok(sent < message.length);
    assert.equal(shows(), 2, 'the slow client counted for nothing');

    // The socket file removed: the next start still reaches the first instance, which puts it back.
    rmSync(socketPath);
    assert.equal((await runToEnd(binary, [], env)).code, 0);
    await waitFor(() => shows() === 3, { timeoutMs: 30000, what: 'the start after the removal to be answered' });
    await waitFor(() => existsSync(socketPath), { timeoutMs: 10000, what: 'the socket file to come back' });
    assert.equal((await runToEnd(binary, [], env)).code, 0);
    await waitFor(() => shows() === 4, { timeoutMs: 30000, what: 'the next start to be answered' });

    // The whole instance folder removed: still no second program.
    rmSync(folder, { recursive: true, force: true });
    assert.equal((await runToEnd(binary, [], env)).code, 0);
    await waitFor(() => shows() === 5, { timeoutMs: 30000, what: 'the start after the folder went' });
    assert.equal((await visibleWindows(env)).length, 1, 'one bar window');
    assert.equal(program.child.exitCode, null);
  } finally {
    for (const s of slow) s.destroy();
    await program.stop();
    await display.stop();
    home.cleanup();
  }
});
