// The bar window among other windows on a plain X11 desktop (openbox, no compositor): a bar
// that starts hidden shows nothing at all; outside the parts the page paints the window
// draws nothing and clicks reach the window below (also with a compositor, and as a panel
// opens and closes); the bar is on every workspace; keep-above
// switched off stays off across hides and shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  harnessAvailable, startDisplay, startProgram, makeUserHome, startSession, x11, waitFor, sleep, buildDir,
} from './harness/index.js';

const run = promisify(execFile);
const tools = harnessAvailable() && existsSync(join(buildDir(), 'corvella'));
const skip = tools ? false : 'the harness tools or the built program are missing';
const BACKGROUND = [0x33, 0x66, 0xaa];

/** Raw RGB bytes of a screen rectangle. */
async function grab(display, { x, y, width, height }) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { env: display.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  return stdout;
}

/** How many pixels of a screen rectangle are not the desktop's background. */
async function notBackground(display, rect) {
  const pixels = await grab(display, rect);
  let count = 0;
  for (let i = 0; i < pixels.length; i += 3) {
    if (pixels[i] !== BACKGROUND[0] || pixels[i + 1] !== BACKGROUND[1] || pixels[i + 2] !== BACKGROUND[2]) count += 1;
  }
  return count;
}

const xprop = async (display, id, name) => (await run('xprop', ['-id', id, name], { env: display.env })).stdout;

test('a bar that starts hidden shows nothing on a desktop without a compositor; the shortcut shows it on any workspace', { skip, timeout: 180000 }, async () => {
  const display = await plainDesktop();
  const home = makeUserHome();
  home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0', corvella_bar_visible: false });
  const session = await startSession({ display, home });
  const x = x11(display);
  const xdotool = (...args) => run('xdotool', args, { env: display.env });
  try {
    const id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
    await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
      { what: 'the page to start', timeoutMs: 60000 });
    await sleep(1500);
    const screen = { x: 0, y: 0, width: 1280, height: 800 };
    const shown = await notBackground(display, screen);
    if (shown) await x.screenshot('desktop-hidden-start');
    assert.equal(shown, 0, 'the hidden bar paints nothing (no black rectangle)');

    // On every workspace: from the second one the first press shows it there.
    assert.match(await xprop(display, id, '_NET_WM_DESKTOP'), /= 4294967295/);
    await xdotool('set_desktop', '1');
    await sleep(500);
    await xdotool('key', 'ctrl+shift+alt+b');
    await waitFor(async () => (await notBackground(display, screen)) > 0, { what: 'the bar shown on the second workspace', timeoutMs: 10000 });
  } finally {
    await session.quit();
    await display.stop();
    home.cleanup();
  }
});

async function plainDesktop(compositor = false) {
  const display = await startDisplay({ compositor });
  const hex = `#${BACKGROUND.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  await run('display', ['-window', 'root', '-size', '1280x800', `xc:${hex}`], { env: display.env }).catch(() => {});
  return display;
}

/** An element's box on the screen (the window's place plus the page's box, device pixels). */
async function screenBox(session, x, id, selector) {
  const info = await x.windowInfo(id);
  const r = await session.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.left * devicePixelRatio, y: r.top * devicePixelRatio, width: r.width * devicePixelRatio, height: r.height * devicePixelRatio };`, selector);
  return { x: Math.round(info.x + r.x), y: Math.round(info.y + r.y), width: Math.round(r.width), height: Math.round(r.height) };
}

/**
 * A window filling the screen below the bar that records the clicks it gets: `clickReaches`
 * clicks a screen point and answers whether the click came to it; `kill` closes it.
 */
async function windowBelow(display) {
  const below = spawn('stdbuf', ['-oL', 'xev', '-geometry', '1280x800+0+0', '-event', 'button', '-name', 'below'], { env: display.env });
  let clicks = '';
  below.stdout.on('data', (chunk) => { clicks += chunk; });
  await x11(display).findWindow('^below$', { timeoutMs: 20000 });
  return {
    async clickReaches(px, py) {
      clicks = '';
      await run('xdotool', ['mousemove', String(px), String(py), 'click', '1'], { env: display.env });
      await sleep(500);
      return /ButtonPress/.test(clicks);
    },
    kill: () => below.kill(),
  };
}

for (const compositor of [false, true]) {
  const how = compositor ? 'with a compositor' : 'without a compositor';
  test(`outside the painted bar and its panels, clicks reach the window below and nothing is drawn (${how})`, { skip, timeout: 180000 }, async () => {
    const display = await plainDesktop(compositor);
    const home = makeUserHome();
    home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
    const below = await windowBelow(display);
    const x = x11(display);
    const session = await startSession({ display, home });
    const xdotool = (...args) => run('xdotool', args, { env: display.env });
    const clickAt = below.clickReaches;
    // Whether the shape the page last sent holds a screen point (the window's own pixels).
    const shapeHolds = async (px, py, inside) => {
      const info = await x.windowInfo(id);
      const sent = await session.executeScript('return window.__corvella.windowing.debugState().shapeSent');
      if (!sent || sent === 'whole') return false;
      const holds = JSON.parse(sent).some((r) => px - info.x >= r.x && px - info.x < r.x + r.width && py - info.y >= r.y && py - info.y < r.y + r.height);
      return holds === inside;
    };
    let id;
    const copied = async () => {
      try {
        return (await run('xclip', ['-o', '-selection', 'clipboard'], { env: display.env, timeout: 3000 })).stdout;
      } catch {
        return '';
      }
    };
    try {
      id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
      await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
        { what: 'the bar', timeoutMs: 60000 });
      await sleep(1500);
      const bar = await screenBox(session, x, id, '#qv-wrap');
      const info = await x.windowInfo(id);
      assert.ok(info.y + info.height - (bar.y + bar.height) >= 12, 'the window has a margin below the bar');
      // The margin strip below the bar (clear of its rounded corners, and of xev's own small
      // inner window near its top-left corner).
      const strip = { x: bar.x + 100, y: bar.y + bar.height + 2, width: bar.width - 120, height: 8 };
      if (!compositor) {
        const pixels = await grab(display, strip);
        let black = 0;
        for (let i = 0; i < pixels.length; i += 3) if (pixels[i] + pixels[i + 1] + pixels[i + 2] === 0) black += 1;
        if (black) await x.screenshot('desktop-margin-black');
        assert.equal(black, 0, 'no black is drawn in the margin');
      }

      // A click in the margin reaches the window below; one on a swatch copies its colour.
      assert.ok(await clickAt(strip.x + 40, strip.y + 4), 'a click in the margin reaches the window below');
      const swatch = await screenBox(session, x, id, '#qv-wrap .qv-swatch');
      assert.equal(await clickAt(swatch.x + swatch.width / 2, swatch.y + swatch.height / 2), false, 'a click on a swatch stays with the bar');
      await waitFor(async () => (await copied()) === '#FFA69E', { what: 'the swatch copied', timeoutMs: 5000 });

      // The shape follows a panel opening and closing.
      const button = await screenBox(session, x, id, '#qv-wrap .qv-settings-btn');
      await clickAt(button.x + button.width / 2, button.y + button.height / 2);
      await waitFor(() => session.executeScript('return Boolean(document.querySelector("#qv-settings-panel.show"))'), { what: 'the settings panel' });
      await sleep(800);
      const panel = await screenBox(session, x, id, '#qv-settings-panel');
      assert.ok(panel.y >= bar.y + bar.height, 'the panel opens below the bar');
      const inPanel = { x: panel.x + Math.round(panel.width / 2), y: panel.y + panel.height - 6 };
      await waitFor(() => shapeHolds(inPanel.x, inPanel.y, true), { what: 'the shape sent with the panel', timeoutMs: 10000 });
      await sleep(300); // the shell takes it a moment after it was sent
      if (!compositor) await x.screenshot('desktop-panel-open');
      assert.equal(await clickAt(inPanel.x, inPanel.y), false, 'a click on the open panel stays with the bar');
      await session.executeScript('document.querySelector("#qv-settings-panel .qv-settings-close").click()');
      await waitFor(() => session.executeScript('return !document.querySelector("#qv-settings-panel.show")'), { what: 'the panel closed' });
      await waitFor(() => shapeHolds(inPanel.x, inPanel.y, false), { what: 'the shape sent without the panel', timeoutMs: 10000 });
      await sleep(300);
      assert.ok(await clickAt(inPanel.x, inPanel.y), 'where the panel was, a click reaches the window below');
      if (!compositor) {
        await x.screenshot('desktop-panel-closed');
        const pixels = await grab(display, { x: panel.x + 20, y: panel.y + 20, width: panel.width - 40, height: panel.height - 40 });
        let black = 0;
        for (let i = 0; i < pixels.length; i += 3) if (pixels[i] + pixels[i + 1] + pixels[i + 2] === 0) black += 1;
        assert.equal(black, 0, 'where the panel was, nothing black is drawn');
      }

      // A panel that fades in by its stylesheet (the Check panel) is in the shape once shown.
      const check = await screenBox(session, x, id, '#qv-wrap .qv-check-btn');
      await clickAt(check.x + check.width / 2, check.y + check.height / 2);
      await waitFor(() => session.executeScript('return Boolean(document.querySelector("#qv-check-panel.show"))'), { what: 'the Check panel' });
      await sleep(800);
      const checkPanel = await screenBox(session, x, id, '#qv-check-panel');
      await waitFor(() => shapeHolds(checkPanel.x + 12, checkPanel.y + checkPanel.height - 8, true), { what: 'the shape sent with the Check panel', timeoutMs: 10000 });
      await sleep(300); // the shell takes it a moment after it was sent
      if (!compositor) await x.screenshot('desktop-check-open');
      assert.equal(await clickAt(checkPanel.x + 12, checkPanel.y + checkPanel.height - 8), false, 'a click on the Check panel stays with the bar');
    } finally {
      below.kill();
      await session.quit();
      await display.stop();
      home.cleanup();
    }
  });
}

test('a compositor that comes or goes: the window is cut again, and margin clicks still reach the window below', { skip, timeout: 180000 }, async () => {
  const display = await plainDesktop(false);
  const home = makeUserHome();
  home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
  const below = await windowBelow(display);
  const x = x11(display);
  const session = await startSession({ display, home });
  let compositor = null;
  const outlined = async (id) => /Window shape extents/.test((await run('xwininfo', ['-shape', '-id', id], { env: display.env })).stdout);
  const marginClickPasses = (strip) => below.clickReaches(strip.x + 40, strip.y + 4);
  try {
    const id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
    await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
      { what: 'the bar', timeoutMs: 60000 });
    await waitFor(() => outlined(id), { what: 'the window outlined without a compositor', timeoutMs: 10000 });
    const bar = await screenBox(session, x, id, '#qv-wrap');
    const strip = { x: bar.x + 100, y: bar.y + bar.height + 2 };

    // With a compositor the outline goes (the compositor blends the margins); input stays cut.
    compositor = spawn('xcompmgr', [], { env: display.env, stdio: 'ignore' });
    await waitFor(async () => !(await outlined(id)), { what: 'the outline dropped with a compositor', timeoutMs: 10000 });
    assert.ok(await marginClickPasses(strip), 'with a compositor, a click in the margin reaches the window below');

    // Without one again, the outline is back.
    compositor.kill();
    await new Promise((r) => compositor.once('exit', r));
    compositor = null;
    await waitFor(() => outlined(id), { what: 'the outline back without a compositor', timeoutMs: 10000 });
    assert.ok(await marginClickPasses(strip), 'without a compositor, a click in the margin reaches the window below');
  } finally {
    compositor?.kill();
    below.kill();
    await session.quit();
    await display.stop();
    home.cleanup();
  }
});

/** The tray menu's items as its host reads them: [{ id, label, checked }]. */
async function trayMenu(env, service) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'], { env });
  return [...stdout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map((m) => ({
    id: m[1],
    label: (m[2].match(/'label': <'([^']*)'>/) || [])[1] ?? null,
    checked: (m[2].match(/'toggle-state': <(\d+)>/) || [])[1] === '1',
  }));
}

test('Always on Top switched off stays off across hides and shows (no compositor)', { skip, timeout: 120000 }, async () => {
  const display = await startDisplay({ compositor: false });
  const home = makeUserHome();
  const env = { ...display.env, ...home.env };
  const watcher = spawn(join(buildDir(), 'fake_tray_watcher'), [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  watcher.stdout.on('data', (chunk) => { output += chunk; });
  let program;
  try {
    await waitFor(() => output.includes('ready'), { timeoutMs: 30000, what: 'the fake tray watcher' });
    program = startProgram({ display, home, program: 'corvella-services-probe' });
    await program.waitForLine(/^services-probe: ready/, 60000);
    const service = await waitFor(() => (output.match(/registered (\S+) /) || [])[1], { timeoutMs: 30000, what: 'the tray item' });
    const id = await x11(display).findWindow('^Corvella$', { timeoutMs: 30000 });
    const above = async () => (await xprop(display, id, '_NET_WM_STATE')).includes('_NET_WM_STATE_ABOVE');
    const item = async (label) => (await trayMenu(env, service)).find((i) => i.label === label);
    const click = async (label) => run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
      '--method', 'com.canonical.dbusmenu.Event', (await item(label)).id, 'clicked', '<0>', '0'], { env });

    await waitFor(above, { timeoutMs: 30000, what: 'keep-above at start' });
    await click('Always on Top');
    await waitFor(async () => !(await above()), { timeoutMs: 30000, what: 'keep-above off' });
    for (let round = 0; round < 2; round += 1) {
      await click('Hide Corvella');
      await waitFor(async () => Boolean(await item('Show Corvella')), { timeoutMs: 30000, what: 'the hide' });
      await click('Show Corvella');
      await waitFor(async () => Boolean(await item('Hide Corvella')), { timeoutMs: 30000, what: 'the show' });
      await sleep(500);
      assert.equal(await above(), false, `keep-above stays off after show ${round + 1}`);
      assert.equal((await item('Always on Top')).checked, false);
    }
  } finally {
    await program?.stop();
    watcher.kill('SIGTERM');
    await display.stop();
    home.cleanup();
  }
});
