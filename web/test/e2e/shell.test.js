// The real desktop program under Xvfb: the probe page drives every shell call and
// command; the window's X11 properties; the policy; a WebDriver session on the bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  harnessAvailable,
  startDisplay,
  makeUserHome,
  startProgram,
  startSession,
  x11,
  sleep,
  waitFor,
} from './harness/index.js';

const skip = harnessAvailable() ? false : 'Xvfb, openbox, xdotool or WebKitWebDriver missing';

let display;
let sharedDisplay;
before(async () => {
  if (!skip) sharedDisplay = display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

for (const compositor of [false, true]) {
test(`the probe page passes every shell call and command (${compositor ? 'with' : 'without'} a compositor)`, { skip, timeout: 120000 }, async () => {
  const display = compositor ? await startDisplay({ compositor: true }) : sharedDisplay;
  const home = makeUserHome();
  const outside = join(home.home, 'outside');
  mkdirSync(outside);
  home.writeStore({ corvella_probe_folders: home.folders });
  const x = x11(display);
  const program = startProgram({ display, home, program: 'corvella-probe' });
  const failures = [];
  const requests = [];
  const veil = {};

  // The user's side of the probe: closing the window and answering its dialogs.
  program.onLine((line) => {
    if (line.startsWith('not ok')) failures.push(line);
    if (line.startsWith('probe: ')) requests.push(line);
  });
  const answer = async () => {
    for (;;) {
      const line = requests.shift();
      if (!line) {
        if (program.child.exitCode !== null || program.child.signalCode !== null) return;
        await sleep(50);
        continue;
      }
      if (line.includes('check the veil')) {
        const id = await x.findWindow('^Corvella$');
        veil.info = await x.windowInfo(id);
        veil.props = await x.properties(id);
        // Another process changes the palettes: written whole and renamed over the store.
        const storePath = join(home.dataFolder, 'storage.json');
        const store = JSON.parse(readFileSync(storePath, 'utf8'));
        store.corvella_templates = [{ id: 'from-elsewhere', name: 'Elsewhere', colors: [] }];
        writeFileSync(`${storePath}.other`, JSON.stringify(store, null, 2));
        renameSync(`${storePath}.other`, storePath);
      } else if (line.includes('close the window')) {
        const id = await x.findWindow('^Corvella$');
        await x.activate(id);
        await x.key(id, 'alt+F4').catch(() => {});
        await import('node:child_process').then(({ execFileSync }) =>
          execFileSync('xdotool', ['key', 'alt+F4'], { env: display.env }),
        );
      } else if (line.includes('cancel the folder dialog')) {
        const id = await x.findWindow('Probe folder');
        await x.activate(id);
        await import('node:child_process').then(({ execFileSync }) =>
          execFileSync('xdotool', ['key', 'Escape'], { env: display.env }),
        );
      } else if (line.includes('take the folder the dialog opened on')) {
        // Chosen as it opens: the folder it shows is the answer.
        const id = await x.findWindow('Probe start folder');
        await x.activate(id);
        await sleep(300);
        const { execFileSync } = await import('node:child_process');
        execFileSync('xdotool', ['key', 'Return'], { env: display.env });
      } else if (line.includes('answer the save dialog')) {
        const id = await x.findWindow('Probe save');
        await x.activate(id);
        await sleep(300);
        const { execFileSync } = await import('node:child_process');
        execFileSync('xdotool', ['key', 'ctrl+a'], { env: display.env });
        execFileSync('xdotool', ['type', '--delay', '5', join(outside, 'picked.corvella')], { env: display.env });
        execFileSync('xdotool', ['key', 'Return'], { env: display.env });
      }
    }
  };
  const answering = answer();
  try {
    const summary = await program.waitForLine(/^\d+ passed, \d+ failed$/, 90000);
    assert.deepEqual(failures, [], failures.join('\n'));
    assert.match(summary, /^\d+ passed, 0 failed$/);

    // Before the page first showed it, the window was mapped, fully transparent and took no focus.
    assert.equal(veil.info?.mapState, 'IsViewable');
    assert.match(veil.props, /_NET_WM_WINDOW_OPACITY\(CARDINAL\) = 0\b/);
    assert.match(veil.props, /Client accepts input or input focus: False/);

    // The window as X11 sees it, and what it painted.
    const id = await x.findWindow('^Corvella$');
    const info = await x.windowInfo(id);
    assert.equal(info.depth, 32, 'a transparent (ARGB) window');
    assert.deepEqual([info.width, info.height], [560, 84]);
    const props = await x.properties(id);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/, 'no decorations');
    assert.match(props, /program specified minimum size: 400 by 52/);
    assert.match(props, /WM_NAME\(STRING\) = "Corvella"/);
    const shot = await x.screenshot(`probe-window${compositor ? '-composited' : ''}`, id);
    assert.ok(existsSync(shot));
    await x.screenshot(`probe-screen${compositor ? '-composited' : ''}`);
    // The probe paints a coral swatch from (18, 18) to (54, 54) inside the window.
    assert.equal(await x.pixel(info.x + 30, info.y + 30), '#F27F6B');

    // The clipboard holds what the page copied.
    const { execFileSync } = await import('node:child_process');
    assert.equal(execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: display.env }).toString(), '#F27F6B');

    // What the probe wrote.
    assert.equal(readFileSync(join(home.folders.documents, 'probe.txt'), 'utf8'), 'Grüße');
    assert.equal(readFileSync(join(outside, 'picked.corvella'), 'utf8'), '{"name":"Probe"}');
    assert.ok(!existsSync(join(home.home, 'escape.txt')));
    assert.ok(!existsSync(join(home.home, 'Documents2', 'beside.txt')));
    const store = JSON.parse(readFileSync(join(home.dataFolder, 'storage.json'), 'utf8'));
    assert.deepEqual(store.corvella_settings, { theme: 'dark' });
  } finally {
    await program.stop();
    await answering;
    home.cleanup();
    if (compositor) await display.stop();
  }
});
}

test('a WebDriver session drives the real program', { skip, timeout: 120000 }, async () => {
  const home = makeUserHome();
  let hits = 0;
  const server = createServer((req, res) => {
    hits += 1;
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('reached');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const session = await startSession({ display, home });
  try {
    assert.equal(await session.driver.getTitle(), 'Corvella');
    assert.equal(await session.executeScript('return typeof window.__corvellaShell'), 'object');
    assert.equal(
      await session.executeScript('return document.querySelectorAll("link[rel=stylesheet]").length'),
      2,
    );

    // The page's start-up writes the store too: let it finish first.
    await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
      { what: 'the bar', timeoutMs: 60000 });
    const roundTrip = await session.executeAsync(`async () => {
      const shell = window.__corvellaShell;
      await shell.invoke('storage_set', { data: { corvella_active_template: 'abc' } });
      const got = await shell.invoke('storage_get', { keys: ['corvella_active_template'] });
      const refused = await shell.invoke('storage_set', { data: { corvella_last_modified: 1 } }).catch((e) => e);
      return { got, refused, version: await shell.app.getVersion() };
    }`);
    assert.deepEqual(roundTrip.value, {
      got: { corvella_active_template: 'abc' },
      refused: "Key 'corvella_last_modified' is not writable via IPC",
      version: '6.3.0',
    });
    const store = JSON.parse(readFileSync(join(home.dataFolder, 'storage.json'), 'utf8'));
    assert.equal(typeof store.corvella_last_modified, 'number', 'the palettes write is stamped');

    // The policy refuses requests to a web server on the loopback address.
    const fetched = await session.executeAsync(
      `async (port) => fetch('http://127.0.0.1:' + port + '/').then(() => 'reached', () => 'refused')`,
      port,
    );
    assert.equal(fetched.value, 'refused');
    const image = await session.executeAsync(
      `async (port) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve('loaded');
         img.onerror = () => resolve('refused');
         img.src = 'http://127.0.0.1:' + port + '/pixel.png';
       })`,
      port,
    );
    assert.equal(image.value, 'refused');
    assert.equal(hits, 0, 'nothing reached the loopback server');

    // The page starts, shows the bar and thereby lifts the veil.
    const x = x11(display);
    await waitFor(
      async () =>
        (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
      { timeoutMs: 20000, what: 'the page to show the window' },
    );
    const id = await x.findWindow('^Corvella$');
    assert.doesNotMatch(await x.properties(id), /_NET_WM_WINDOW_OPACITY/);
    // The page may still be placing its window: wait until what it reads matches X11.
    await waitFor(async () => {
      const info = await x.windowInfo(id);
      const position = await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().outerPosition()`);
      return position.value.x === info.x && position.value.y === info.y;
    }, { what: 'the page and X11 to agree on the window position' });
    assert.ok(await session.executeScript('return document.body.children.length') > 1, 'the page built its DOM');
    await x.screenshot('bar-window', id);
    await x.screenshot('bar-screen');
  } finally {
    await session.quit();
    server.close();
    home.cleanup();
  }
});

test('the page keeps its web data between runs', { skip, timeout: 120000 }, async () => {
  const home = makeUserHome();
  try {
    for (const run of [1, 2]) {
      const session = await startSession({ display, home });
      try {
        const seen = await session.executeScript(
          `const before = localStorage.getItem('corvella-e2e-run'); localStorage.setItem('corvella-e2e-run', String(arguments[0])); return before;`,
          run,
        );
        assert.equal(seen, run === 1 ? null : '1');
      } finally {
        await session.quit();
      }
    }
    assert.ok(existsSync(join(home.dataFolder, 'webview')), 'web data lives under the data folder');
  } finally {
    home.cleanup();
  }
});

test('a page whose process ended is loaded again, and not over and over', { skip, timeout: 180000 }, async () => {
  const { processTree } = await import('../../bench/process-tree.mjs');
  const home = makeUserHome();
  home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
  const program = startProgram({ display: sharedDisplay, home, args: ['--report-first-frame'] });
  const webProcess = () => processTree(program.child.pid).find((pid) => {
    try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess'); } catch { return false; }
  });
  try {
    await program.waitForLine(/^first-frame$/, 60000);
    const first = await waitFor(webProcess, { what: 'the web process', timeoutMs: 20000 });
    process.kill(first, 'SIGKILL');
    await waitFor(() => program.stderr.includes('loading the page again'), { what: 'the page loaded again', timeoutMs: 20000 });
    const second = await waitFor(() => { const pid = webProcess(); return pid && pid !== first ? pid : null; },
      { what: 'a new web process', timeoutMs: 30000 });
    // Ended again within ten seconds (once it is up: a process killed while it starts takes
    // the web view's launcher down with it): the page is left alone, and the program goes on.
    await sleep(3000);
    process.kill(second, 'SIGKILL');
    await waitFor(() => program.stderr.includes('the page is not loaded again'), { what: 'no second load', timeoutMs: 20000 });
    await sleep(500);
    assert.equal(program.child.exitCode, null, 'the program still runs');
  } finally {
    await program.stop();
    home.cleanup();
  }
});
