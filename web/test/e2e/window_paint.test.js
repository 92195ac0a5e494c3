// The transparent bar window shows exactly what the page paints: once a caption, a toast
// or the Check panel has gone from the page, nothing of it stays on screen, and the screen
// around the window is as it was before. The real program under Xvfb with openbox,
// without and with a compositor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  harnessAvailable, startDisplay, makeUserHome, startSession, x11, waitFor, sleep, buildDir,
} from './harness/index.js';

const run = promisify(execFile);
const tools = harnessAvailable() && existsSync(join(buildDir(), 'corvella'));
const skip = tools ? false : 'the harness tools or the built program are missing';

/** Raw RGB bytes of a screen rectangle. */
async function grab(display, { x, y, width, height }) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { env: display.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  return stdout;
}

for (const compositor of [false, true]) {
  test(`nothing the page removed stays on screen (${compositor ? 'with' : 'without'} a compositor)`, { skip, timeout: 480000 }, () => paintCheck(compositor));
}

async function paintCheck(compositor) {
  const display = await startDisplay({ compositor });
  const home = makeUserHome();
  // Not a first start: no welcome card over the bar.
  home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
  const session = await startSession({ display, home });
  const x = x11(display);
  const name = compositor ? 'composited' : 'plain';
  const xdotool = (...args) => run('xdotool', args, { env: display.env });
  const boxes = (selector) => session.executeScript(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((el) => {
       const r = el.getBoundingClientRect();
       return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, label: el.getAttribute('aria-label') || '' };
     });`,
  );
  const centre = (info, b) => [String(Math.round(info.x + (b.left + b.right) / 2)), String(Math.round(info.y + (b.top + b.bottom) / 2))];

  // What the bar paints at rest (its own pixels and its shadow) is its footprint; after
  // something has come and gone, no pixel of the screen outside that footprint may differ
  // from the screen's background.
  const screen = { x: 0, y: 0, width: 1280, height: 800 };
  let footprint = null;
  let background = null;
  const countStrays = async () => {
    const pixels = await grab(display, screen);
    let stray = 0;
    let first = null;
    for (let i = 0; i < pixels.length; i += 3) {
      const same = pixels[i] === background[0] && pixels[i + 1] === background[1] && pixels[i + 2] === background[2];
      if (same || footprint[i / 3]) continue;
      stray += 1;
      first ??= { x: (i / 3) % screen.width, y: Math.floor(i / 3 / screen.width) };
    }
    return { stray, first };
  };
  // What fades out may take a few frames on a loaded machine; what stays painted stays.
  const strays = async (what, withinMs) => {
    const end = Date.now() + withinMs;
    let { stray, first } = await countStrays();
    while (stray && Date.now() < end) {
      await sleep(100);
      ({ stray, first } = await countStrays());
    }
    if (stray) await x.screenshot(`paint-${name}-${what.replace(/\s+/g, '-')}`);
    assert.equal(stray, 0, `${what}: ${stray} pixels outside the bar are not the background; the first at ${JSON.stringify(first)}`);
  };

  // The window at rest (not armed, nothing being applied or waiting to shrink) and the screen
  // the same on two looks in a row: answers that screen.
  const settledScreen = async () => {
    await waitFor(async () => {
      const s = JSON.parse(await session.executeScript('return JSON.stringify(window.__corvella.windowing.debugState());'));
      return !s.armed && !s.applying && s.open === 0 && !s.shrinkArmedAt && !s.shrinkTimer && !s.lingerTimer && !s.hideTimer;
    }, { what: 'the window at rest', timeoutMs: 20000, intervalMs: 100 });
    let last = await grab(display, screen);
    return waitFor(async () => {
      await sleep(150);
      const now = await grab(display, screen);
      const same = now.equals(last);
      last = now;
      return same ? now : null;
    }, { what: 'the screen settled', timeoutMs: 20000, intervalMs: 0 });
  };

  let id;
  try {
    id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
    await waitFor(async () => (await boxes('#qv-wrap .qv-swatch')).length > 0, { what: 'the bar', timeoutMs: 60000 });
    await xdotool('mousemove', '2', '2');
    const before = await settledScreen();
    const rest = await x.windowInfo(id);
    background = [...before.subarray(0, 3)];  // the top-left corner, far from the window
    footprint = new Uint8Array(before.length / 3);
    for (let i = 0; i < before.length; i += 3) {
      footprint[i / 3] = before[i] !== background[0] || before[i + 1] !== background[1] || before[i + 2] !== background[2] ? 1 : 0;
    }

    // Captions: hover along the toolbar, then rest on the bar between two buttons.
    const buttons = await boxes('#qv-wrap button');
    assert.ok(buttons.length > 4, 'toolbar buttons');
    for (const b of buttons) {
      await xdotool('mousemove', ...centre(rest, b));
      await sleep(250);
    }
    // The gap after the add button: on the bar, with no caption of its own.
    const add = buttons.find((b) => b.label.startsWith('Add'));
    const restingPlace = [String(Math.round(rest.x + add.right + 6)), String(Math.round(rest.y + (add.top + add.bottom) / 2))];
    await xdotool('mousemove', ...restingPlace);
    await strays('captions', 8000);

    // A toast: a click on a swatch copies its colour and says so for a moment.
    const toastUp = () => session.executeScript(
      'return [...document.body.children].some((el) => el.style.getPropertyValue("z-index") === "2147483647" && el.querySelector("span"));',
    );
    const [swatch] = await boxes('#qv-wrap .qv-swatch');
    await xdotool('mousemove', ...centre(rest, swatch));
    await xdotool('click', '1');
    await waitFor(toastUp, { what: 'the toast', timeoutMs: 5000 });
    await xdotool('mousemove', ...restingPlace);
    await waitFor(async () => !(await toastUp()), { what: 'the toast gone', timeoutMs: 10000, intervalMs: 20 });
    await strays('toast', 8000);

    // The Check panel: opened by its button, closed with Escape.
    const check = buttons.find((b) => b.label.startsWith('Check'));
    assert.ok(check, 'the Check button');
    await xdotool('mousemove', ...centre(rest, check));
    await xdotool('click', '1');
    await waitFor(async () => (await boxes('.qv-check-panel.show')).length > 0, { what: 'the Check panel', timeoutMs: 10000 });
    await sleep(600);
    await x.screenshot(`paint-${name}-check-open`);
    await xdotool('key', 'Escape');
    await waitFor(async () => (await boxes('.qv-check-panel')).length === 0,
      { what: 'the Check panel gone', timeoutMs: 10000, intervalMs: 20 });
    await strays('check panel', 8000);

    // Once all has settled, the whole screen is as it was before.
    await xdotool('mousemove', '2', '2');
    const after = await settledScreen();
    let differ = 0;
    for (let i = 0; i < before.length; i += 1) if (before[i] !== after[i]) differ += 1;
    if (differ) await x.screenshot(`paint-${name}-after`);
    assert.equal(differ, 0, `${differ} bytes of the screen differ from before`);
  } finally {
    await session.quit().catch(() => {});
    await display.stop();
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
}
