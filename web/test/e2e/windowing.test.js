// The bar window in the real program under Xvfb and openbox, once without and once with a
// compositor: growth and shrink for the Check panel, the grip drag stored and restored, a lost
// position re-centred, the pull-back after a drag below the edge, and the lift near the bottom;
// at the screen's edges: a toast inside the window in every frame, a bar that grows pulled back
// whole, the pull-back right after a release, and a drag and a right-click just after an upward
// panel closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, x11, waitFor, sleep, buildDir, realProgramSkip, makeTempFolder, removeTempFolder,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

const debugState = (session) => session.executeScript('return JSON.stringify(window.__corvella.windowing.debugState());').then(JSON.parse);
const box = (info) => ({ x: info.x, y: info.y, width: info.width, height: info.height });

async function startBar(display, home) {
  // A start that never answers fails here rather than at the test's time limit.
  let timer;
  const session = await Promise.race([
    startSession({ display, home }),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('the program did not start within 60 s')), 60000); }),
  ]).finally(() => clearTimeout(timer));
  await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0, { what: 'the bar', timeoutMs: 30000 });
  const x = x11(display);
  const id = await x.findWindow('^Corvella$');
  return { session, x, id };
}

/**
 * Waits until the window rests: not armed, nothing being applied or waiting for a frame, its size
 * what was asked, the same on two looks. `whereItIs: false` for a window partly above the screen,
 * whose room above the page counts from the screen's edge.
 */
async function atRest(session, x, id, { whereItIs = true } = {}) {
  let previous = null;
  let last = null;
  return waitFor(async () => {
    const s = await debugState(session);
    const info = await x.windowInfo(id);
    last = { s: { armed: s.armed, applying: s.applying, lastApplied: s.lastApplied, shrinkArmedAt: s.shrinkArmedAt, shrinkTimer: Boolean(s.shrinkTimer), sinceInteraction: s.sinceInteraction, open: s.open, roomAbove: s.roomAbove, scale: s.scale }, info };
    const resting = !s.armed && !s.applying && !s.framePending && s.lastApplied && !s.shrinkArmedAt && !s.shrinkTimer
      && s.sinceInteraction >= 1000 && s.open === 0
      && info.width === Math.ceil(s.lastApplied.width * s.scale) && info.height === Math.ceil(s.lastApplied.height * s.scale)
      // The page reads the window where the X server has it (the work area starts at the top
      // here): a lift worked out from an older place would move the bar.
      && (!whereItIs || Math.round(s.roomAbove * s.scale) === info.y);
    // The same place, size and count of passes on two looks 300 ms apart: no pass was on its way.
    const key = resting ? JSON.stringify([box(info), s.measures]) : null;
    const same = key !== null && key === previous;
    previous = key;
    return same ? { s, info } : null;
  }, { what: 'the window at rest', timeoutMs: 20000, intervalMs: 300 }).catch((error) => {
    throw new Error(`${error.message}; last seen ${JSON.stringify(last)}`);
  });
}

const grip = (session) => session.executeScript(
  'const r = document.querySelector("#qv-wrap .qv-handle").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
);

/**
 * Presses the grip, moves the pointer in small steps by (dx, dy) and lets go; with `moveAway`
 * false the pointer stays where it let go.
 */
async function dragGrip(display, session, x, id, dx, dy, { moveAway = true } = {}) {
  const info = await x.windowInfo(id);
  const [gx, gy] = await grip(session);
  const sx = Math.round(info.x + gx);
  const sy = Math.round(info.y + gy);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  await xdo('mousemove', String(sx), String(sy));
  await sleep(150);
  await xdo('mousedown', '1');
  await sleep(100);
  // A small first step starts the native drag; the window then follows the pointer.
  await xdo('mousemove', String(sx + Math.sign(dx) * 7), String(sy + Math.sign(dy) * 7));
  await sleep(150);
  const steps = 10;
  for (let i = 1; i <= steps; i += 1) {
    await xdo('mousemove', String(Math.round(sx + (dx * i) / steps)), String(Math.round(sy + (dy * i) / steps)));
    await sleep(40);
  }
  await sleep(150);
  await xdo('mouseup', '1');
  if (moveAway) await xdo('mousemove', '5', '5');
}

async function storedPosition(home) {
  const { stdout } = await run(join(buildDir(), 'corvella-storetool'), ['get', 'corvella_window_position'], { env: { ...process.env, ...home.env } });
  return JSON.parse(stdout || '{}').corvella_window_position || null;
}

/**
 * Ends the session and waits until the program has ended: a program still on its way out would
 * take the next start's command line as its single instance.
 */
async function closeBar(session, display, id) {
  let pid = 0;
  try {
    const { stdout } = await run('xprop', ['-id', id, '_NET_WM_PID'], { env: display.env });
    pid = Number((stdout.match(/= (\d+)/) || [])[1]) || 0;
  } catch { /* no pid: wait for the window alone */ }
  // Ending the session can hang when the program keeps its window; it is given 15 s.
  await Promise.race([session.quit().catch(() => {}), sleep(15000)]);
  const ended = () => !pid || !existsSync(`/proc/${pid}`);
  await waitFor(ended, { what: 'the program ended', timeoutMs: 15000, intervalMs: 100 }).catch(() => {
    // The program this test started is still there: end it by its id.
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  });
  await waitFor(async () => {
    if (!ended()) return false;
    try {
      const { stdout } = await run('xdotool', ['search', '--name', '^Corvella$'], { env: display.env });
      return stdout.trim() === '';
    } catch {
      return true;
    }
  }, { what: 'the program ended', timeoutMs: 30000, intervalMs: 100 });
}

for (const compositor of [false, true]) {
  test(`the bar window ${compositor ? 'with' : 'without'} a compositor`, { skip, timeout: 240000 }, async () => {
    // Without edge resistance a drag can leave the bar below the screen's edge.
    const config = join(makeTempFolder('corvella-openbox-'), 'rc.xml');
    writeFileSync(config, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
      + '<resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance></openbox_config>\n');
    const display = await startDisplay({ compositor, openboxConfig: config });
    const home = makeUserHome();
    // Not a first start: no welcome card over the bar.
    home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
    let open = null;
    try {
      await run('xdotool', ['mousemove', '5', '5'], { env: display.env });
      open = await startBar(display, home);
      const { x } = open;
      let { session, id } = open;

      // At rest the window is small; the Check panel grows it, and it shrinks after Escape.
      const rest = await atRest(session, x, id);
      assert.ok(rest.info.height < 200, JSON.stringify(box(rest.info)));
      await session.executeScript('document.querySelector("#qv-wrap .qv-check-btn").click();');
      await waitFor(async () => (await x.windowInfo(id)).height >= rest.info.height + 100, { what: 'the window grown for the panel' });
      const panel = await session.executeScript('const r = document.getElementById("qv-check-panel").getBoundingClientRect(); return [r.bottom, innerHeight];');
      assert.ok(panel[0] <= panel[1], `the panel (bottom ${panel[0]}) fits the window (${panel[1]})`);
      await x.screenshot(`windowing-check-open-${compositor ? 'composited' : 'plain'}`);
      await session.executeScript('document.getElementById("qv-check-panel").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
      await waitFor(async () => !(await session.executeScript('return Boolean(document.getElementById("qv-check-panel"))')), { what: 'the panel closed' });
      const shrunk = await atRest(session, x, id);
      assert.deepEqual([shrunk.info.width, shrunk.info.height], [rest.info.width, rest.info.height]);

      // The grip drags the window; where it was left is stored with the lift taken out.
      await dragGrip(display, session, x, id, -150, -120);
      const dragged = await waitFor(async () => {
        const info = await x.windowInfo(id);
        return info.y <= rest.info.y - 100 ? info : null;
      }, { what: 'the window moved by the drag' });
      // The native drag starts once the pointer has moved more than 5 px: that first step is not carried.
      assert.ok(Math.abs(dragged.x - (rest.info.x - 150)) <= 10 && Math.abs(dragged.y - (rest.info.y - 120)) <= 10, JSON.stringify(box(dragged)));
      await waitFor(async () => {
        const stored = await storedPosition(home);
        return stored && stored.x === dragged.x && stored.y === dragged.y;
      }, { what: 'the dragged position stored' });

      if (!compositor) {
        // The next start puts the window back where it was left.
        await closeBar(session, display, id);
        open = await startBar(display, home);
        const again = await x.windowInfo(open.id);
        assert.deepEqual([again.x, again.y], [dragged.x, dragged.y]);
        await atRest(open.session, x, open.id);
      }
      ({ session, id } = open);

      // Dragged half below the bottom edge, the bar is pulled back onto the work area.
      const [, gy] = await grip(session);
      const barBottom = await session.executeScript('return document.getElementById("qv-wrap").getBoundingClientRect().bottom;');
      const clampBefore = (await debugState(session)).lastClamp?.at || 0;
      await dragGrip(display, session, x, id, 0, 800 - dragged.y - gy + 10);
      const pulled = await waitFor(async () => {
        const s = await debugState(session);
        return s.lastClamp && s.lastClamp.at > clampBefore && !s.dragStarted ? s : null;
      }, { what: 'the keep-on-screen check' });
      assert.ok(pulled.lastClamp.box.bottom > 800, `the drag left the bar below the edge: ${JSON.stringify(pulled.lastClamp)}`);
      await waitFor(async () => {
        const info = await x.windowInfo(id);
        return info.y + barBottom <= 800 + 1 && info.y + barBottom >= 800 - 2;
      }, { what: `the bar's bottom on the screen's bottom edge (${JSON.stringify(pulled.lastClamp)})` });

      // Dragged past the top-right corner until little more than the grip shows, the bar is pulled
      // back whole into the corner, and that place is the one stored.
      const barBox = await session.executeScript('const r = document.getElementById("qv-wrap").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];');
      const from = await x.windowInfo(id);
      const cornerClampBefore = (await debugState(session)).lastClamp?.at || 0;
      await dragGrip(display, session, x, id, 1280 - from.x, -from.y - 100);
      const cornerCheck = await waitFor(async () => {
        const s = await debugState(session);
        return s.lastClamp && s.lastClamp.at > cornerClampBefore && !s.dragStarted ? s : null;
      }, { what: 'the keep-on-screen check after the corner drag' });
      const left = cornerCheck.lastClamp.box;
      assert.ok(left.right > 1280 || left.top < 0, `the drag left the bar past the corner: ${JSON.stringify(left)}`);
      const corner = await waitFor(async () => {
        const info = await x.windowInfo(id);
        const b = [info.x + barBox[0], info.y + barBox[1], info.x + barBox[2], info.y + barBox[3]];
        return b[0] >= 0 && b[1] >= 0 && b[2] <= 1281 && b[3] <= 800 && b[1] <= 1 && b[2] >= 1279 ? info : null;
      }, { what: `the bar pulled back into the top-right corner (${JSON.stringify(cornerCheck.lastClamp)})` });
      await waitFor(async () => {
        const stored = await storedPosition(home);
        return stored && stored.x === corner.x && stored.y === corner.y;
      }, { what: 'the pulled-back position stored' });
      await x.screenshot(`windowing-corner-${compositor ? 'composited' : 'plain'}`);

      // Near the bottom the Check panel lifts the window while the bar stays where it is. (The
      // window is put wholly on the screen first: openbox pushes a window that is moved and
      // resized in one request back onto the screen, which a pulled-back window is not quite.
      // The move waits for the passes the pull-back started: a resize puts the window back where
      // it was when the resize began.)
      await atRest(session, x, id, { whereItIs: false });
      await session.executeAsync('async () => window.__corvellaShell.window.getCurrent().setPosition({ x: 200, y: 700 })');
      await atRest(session, x, id);
      const before = await x.windowInfo(id);
      const barTopBefore = await session.executeScript('return document.getElementById("qv-wrap").getBoundingClientRect().top;');
      const startState = await debugState(session);
      await session.executeScript('document.querySelector("#qv-wrap .qv-check-btn").click();');
      const lifted = await waitFor(async () => {
        const s = await debugState(session);
        return s.lift > 0 && !s.applying ? s : null;
      }, { what: 'the lift' });
      const after = await x.windowInfo(id);
      const barTopAfter = await session.executeScript('return document.getElementById("qv-wrap").getBoundingClientRect().top;');
      assert.equal(after.y + barTopAfter, before.y + barTopBefore, `the bar stays put on the screen: ${JSON.stringify({
        before: box(before), after: box(after), barTopBefore, barTopAfter, lift: lifted.lift, room: lifted.screenRoom, startRoom: startState.screenRoom, roomAbove: startState.roomAbove,
      })}`);
      assert.equal(await session.executeScript('return document.getElementById("qv-wrap").classList.contains("qv-win-lifted")'), true);
      const panelBox = await session.executeScript('const r = document.getElementById("qv-check-panel").getBoundingClientRect(); return [r.top, r.bottom, innerHeight];');
      assert.ok(panelBox[0] >= 0 && panelBox[1] <= panelBox[2], `the panel inside the window: ${panelBox}`);
      // Where the bar was drawn before the lift, the page now draws nothing.
      const oldPlace = await session.executeScript(`return document.elementsFromPoint(200, ${barTopBefore + 20}).map((el) => el.tagName);`);
      assert.deepEqual(oldPlace.filter((tag) => tag !== 'BODY' && tag !== 'HTML'), [], oldPlace.join());
      await x.screenshot(`windowing-lifted-${compositor ? 'composited' : 'plain'}`);
      if (startState.regionUsable) {
        // With the window operations: a picture move each time, with or without a compositor.
        assert.equal(lifted.transitions, 1);
        assert.equal(lifted.skippedTransitions, 0);
        assert.equal(lifted.regionUsable, true);
      } else {
        assert.deepEqual([lifted.transitions, lifted.skippedTransitions], [0, 0]);
      }
      await session.executeScript('document.getElementById("qv-check-panel").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
      const down = await waitFor(async () => {
        const s = await debugState(session);
        return s.lift === 0 && !s.applying ? s : null;
      }, { what: 'the lift dropped' });
      const settled = await x.windowInfo(id);
      assert.equal(settled.y, before.y);
      assert.equal(down.regionOnScreen, false);

      if (!compositor) {
        // A position off every monitor is re-centred, 48 px below the top, and stored.
        await closeBar(session, display, id);
        open = null;
        await run(join(buildDir(), 'corvella-storetool'), ['set', JSON.stringify({ corvella_window_position: { x: 5000, y: 100 } })], { env: { ...process.env, ...home.env } });
        assert.deepEqual(await storedPosition(home), { x: 5000, y: 100 });
        open = await startBar(display, home);
        const centred = await x.windowInfo(open.id);
        assert.equal(centred.y, 48);
        assert.ok(Math.abs(centred.x - Math.round((1280 - centred.width) / 2)) <= Math.ceil(centred.width / 2), JSON.stringify(box(centred)));
        await waitFor(async () => (await storedPosition(home))?.y === 48, { what: 'the re-centred position stored' });
      }
    } finally {
      if (open) await Promise.race([open.session.quit().catch(() => {}), sleep(15000)]);
      await display.stop();
      await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
      removeTempFolder(dirname(config));
    }
  });
}

const cid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const pid = (n) => `11111111-1111-4111-8111-${String(n).padStart(12, '0')}`;
const colour = (n, hex) => ({ id: cid(n), name: `C${n}`, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '' });
const hexes = ['#1B2A49', '#C9A66B', '#E8F1F2', '#A44A3F', '#5E2750', '#EAE0D5', '#B2BEB5', '#2F4858', '#F6AE2D', '#86BBD8', '#33658A', '#F26419'];
const edgeStore = {
  corvella_seen_welcome: true,
  corvella_last_version: '6.3.0',
  corvella_templates: [
    { id: pid(1), name: 'Short', isLocked: false, colors: hexes.slice(0, 3).map((hex, i) => colour(i + 1, hex)) },
    { id: pid(2), name: 'Long', isLocked: false, colors: hexes.map((hex, i) => colour(i + 11, hex)) },
  ],
  corvella_active_template: pid(1),
};

/** A box of the page (a selector) on the screen: the window's place plus the box. */
async function onScreen(session, x, id, selector) {
  const info = await x.windowInfo(id);
  const r = await session.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`, selector);
  return { left: info.x + r.left, top: info.y + r.top, right: info.x + r.right, bottom: info.y + r.bottom };
}

/** Records each frame's toast box and window size in window.__toastFrames; sets window.__toastRecorded when done. */
const recordToastFrames = `
  // Every frame for arguments[0] ms from the toast's first frame, and on until it rests 8 px
  // above the bar (at most 8 s in all: a loaded machine paints few frames).
  window.__toastFrames = [];
  window.__toastRecorded = false;
  const last = performance.now() + 8000;
  let until = last;
  let rested = false;
  const look = () => {
    const toast = [...document.body.children].find((el) => !el.getAttribute('class') && el.getAttribute('aria-hidden') === 'true'
      && el.firstElementChild?.tagName.toLowerCase() === 'svg');
    if (toast) {
      if (window.__toastFrames.length === 0) until = Math.min(until, performance.now() + arguments[0]);
      const r = toast.getBoundingClientRect();
      // While a picture of the window stands over it, the picture is what shows.
      const covered = window.__corvella.windowing.debugState().regionOnScreen;
      window.__toastFrames.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight,
        opacity: getComputedStyle(toast).opacity, covered, barTop: document.getElementById('qv-wrap').getBoundingClientRect().top });
      const f = window.__toastFrames.at(-1);
      rested ||= !covered && Math.abs(f.bottom - (f.barTop - 8)) <= 1;
    }
    const now = performance.now();
    if (now < last && (now < until || !rested)) requestAnimationFrame(look);
    else window.__toastRecorded = true;
  };
  requestAnimationFrame(look);`;

for (const compositor of [false, true]) {
  test(`the bar window at the screen's edges ${compositor ? 'with' : 'without'} a compositor`, { skip, timeout: 300000 }, async () => {
    const config = join(makeTempFolder('corvella-openbox-'), 'rc.xml');
    writeFileSync(config, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
      + '<resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance></openbox_config>\n');
    const display = await startDisplay({ compositor, openboxConfig: config });
    const home = makeUserHome();
    home.writeStore(edgeStore);
    const name = compositor ? 'composited' : 'plain';
    const xdo = (...args) => run('xdotool', args, { env: display.env });
    const moveWindow = (position) => session.executeAsync(
      'async (p) => window.__corvellaShell.window.getCurrent().setPosition(p)', position,
    );
    let open = null;
    let session;
    try {
      await xdo('mousemove', '5', '5');
      open = await startBar(display, home);
      const { x, id } = open;
      ({ session } = open);
      await atRest(session, x, id);

      // A bar whose right end is near the screen's right edge switches to a wider palette: it
      // is pulled back whole onto the screen, the Minimize button with it.
      const short = await onScreen(session, x, id, '#qv-wrap');
      await moveWindow({ x: Math.round((await x.windowInfo(id)).x + 1280 - 10 - short.right), y: 300 });
      await atRest(session, x, id);
      assert.ok(Math.abs((await onScreen(session, x, id, '#qv-wrap')).right - 1270) <= 1, 'the bar ends 10 px from the edge');
      await session.clickShown('#qv-wrap .qv-select-display');
      await session.clickShown(`.qv-select-option[data-template-id="${pid(2)}"]`);
      await waitFor(() => session.executeScript('return document.querySelector("#qv-wrap .qv-select-name")?.textContent === "Long"'), { what: 'the wider palette' });
      await session.executeScript('document.activeElement?.blur?.()');
      const whole = await waitFor(async () => {
        const bar = await onScreen(session, x, id, '#qv-wrap');
        const minimize = await onScreen(session, x, id, '#qv-wrap .qv-close-bar-btn');
        return bar.right <= 1280.5 && bar.left >= 0 && minimize.right <= 1280.5 ? { bar, minimize } : null;
      }, { what: 'the wider bar whole on the screen', timeoutMs: 5000 }).catch(async (error) => {
        await x.screenshot(`windowing-edge-wider-${name}-failed`);
        throw new Error(`${error.message}: ${JSON.stringify(await onScreen(session, x, id, '#qv-wrap'))}`);
      });
      assert.ok(whole.bar.right >= 1279, `pulled back only as far as needed: ${JSON.stringify(whole.bar)}`);
      await x.screenshot(`windowing-edge-wider-${name}`);
      await atRest(session, x, id);

      // At the bottom of the screen, a toast goes above the bar; it lies wholly inside the
      // window in every frame of its fade-in, while the window is lifted for it.
      await moveWindow({ x: 200, y: 800 - 96 });
      await atRest(session, x, id, { whereItIs: false });
      const swatch = await onScreen(session, x, id, '#qv-wrap .qv-swatch');
      await session.executeScript(recordToastFrames, 1500);
      await xdo('mousemove', String(Math.round((swatch.left + swatch.right) / 2)), String(Math.round((swatch.top + swatch.bottom) / 2)));
      await xdo('click', '1');
      for (let shot = 1; shot <= 4; shot += 1) {
        await sleep(100);
        await x.screenshot(`windowing-edge-toast-${name}-${shot}`);
      }
      await waitFor(() => session.executeScript('return window.__toastRecorded'), { what: 'the toast recorded', timeoutMs: 15000 });
      const frames = await session.executeScript('return window.__toastFrames');
      assert.ok(frames.length >= 5, `the toast was seen in ${frames.length} frames`);
      const outside = frames.filter((f) => !f.covered && (f.left < 0 || f.top < 0 || f.right > f.width || f.bottom > f.height));
      assert.deepEqual(outside, [], `frames with the toast reaching outside the window (of ${frames.length})`);
      assert.ok(frames.some((f) => !f.covered && Math.abs(f.bottom - (f.barTop - 8)) <= 1), 'the toast comes to rest 8 px above the bar');
      await xdo('mousemove', '5', '5');
      await atRest(session, x, id, { whereItIs: false });

      // A drag started right after an upward panel closed, while the window drops its lift
      // (behind a picture of itself where a compositor runs), takes the window along.
      await session.executeScript(`window.__gripPresses = [];
        document.addEventListener('mousedown', (event) => {
          if (event.target.closest?.('.qv-handle')) window.__gripPresses.push(window.__corvella.windowing.debugState().regionOnScreen);
        }, true);`);
      let underPicture = false;
      for (let round = 1; round <= 5 && !underPicture; round += 1) {
        await moveWindow({ x: 200, y: 800 - 96 });
        await atRest(session, x, id, { whereItIs: false });
        await session.clickShown('#qv-wrap .qv-check-btn');
        await waitFor(async () => { const s = await debugState(session); return s.lift > 0 && !s.applying; }, { what: 'the lift for the Check panel' });
        await session.waitShown('#qv-check-panel');
        const from = await onScreen(session, x, id, '#qv-wrap');
        const [gx, gy] = await grip(session);
        const info = await x.windowInfo(id);
        const sx = Math.round(info.x + gx);
        const sy = Math.round(info.y + gy);
        await xdo('mousemove', String(sx), String(sy));
        await session.executeScript('document.getElementById("qv-check-panel").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
        // The press comes once the window has dropped its lift, while that change is still being applied.
        await waitFor(async () => { const s = await debugState(session); return s.applying && s.lift === 0 && (!compositor || s.regionOnScreen); },
          { what: 'the lift being dropped', timeoutMs: 5000, intervalMs: 5 });
        await xdo('mousedown', '1');
        // A small first step starts the native drag; the window then follows the pointer.
        await xdo('mousemove', String(sx - 7), String(sy - 7));
        await sleep(150);
        for (let i = 1; i <= 8; i += 1) {
          await xdo('mousemove', String(sx - 15 * i), String(sy - 25 * i));
          await sleep(40);
        }
        await sleep(150);
        await xdo('mouseup', '1');
        await waitFor(async () => {
          const bar = await onScreen(session, x, id, '#qv-wrap');
          return Math.abs(bar.top - (from.top - 200)) <= 12 && Math.abs(bar.left - (from.left - 120)) <= 12;
        }, { what: `the bar dragged right after the panel closed (round ${round})`, timeoutMs: 5000 }).catch(async (error) => {
          await x.screenshot(`windowing-edge-drag-after-close-${name}-failed`);
          throw new Error(`${error.message}: from ${JSON.stringify(from)} to ${JSON.stringify(await onScreen(session, x, id, '#qv-wrap'))}`);
        });
        underPicture = !compositor || (await session.executeScript('return window.__gripPresses.at(-1) === true'));
        await xdo('mousemove', '5', '5');
        await atRest(session, x, id, { whereItIs: false });
      }
      assert.ok(underPicture, 'a press on the grip came while a picture stood over the window');

      if (compositor) {
        // A right-click on a colour just after the colour editor closed, while the window drops
        // its lift behind a picture of itself. The move's answer is held back on purpose, so the
        // press comes after the window moved and before the page followed: it opens that colour.
        await moveWindow({ x: 200, y: 800 - 96 });
        await atRest(session, x, id, { whereItIs: false });
        const at = await x.windowInfo(id);
        const swatches = await session.executeScript(`return [...document.querySelectorAll('#qv-wrap .qv-swatch')].map((el) => {
          const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, el._color.name]; });`);
        const centres = swatches.map(([cx, cy]) => [String(Math.round(at.x + cx)), String(Math.round(at.y + cy))]);
        const editing = (colourName) => waitFor(
          () => session.executeScript('const el = document.getElementById("qv-name"); return Boolean(el) && el.value === arguments[0];', colourName),
          { what: `the editor of ${colourName}`, timeoutMs: 5000 },
        );
        await xdo('mousemove', ...centres[0]);
        await xdo('click', '3');
        await editing(swatches[0][2]);
        await session.waitShown('.qv-pop');
        await waitFor(async () => { const s = await debugState(session); return s.lift > 0 && !s.applying; }, { what: 'the lift for the editor' });
        // The handler's script object is held, or a garbage collection would drop it and the override with it.
        await session.executeScript(`const handler = window.webkit.messageHandlers.corvella;
          window.__heldHandler = handler;
          window.__placesHeld = 0;
          const post = handler.postMessage.bind(handler);
          handler.postMessage = (message) => {
            const answer = post(message);
            if (!String(message).includes('"cmd":"window_place"')) return answer;
            return Promise.resolve(answer).then(async (reply) => {
              window.__placesHeld += 1;
              await new Promise((resolve) => { setTimeout(resolve, 700); });
              return reply;
            });
          };`);
        await xdo('mousemove', ...centres[1]);
        await session.executeScript('document.getElementById("qv-cancel-swatch").click();');
        await waitFor(() => session.executeScript('return window.__placesHeld > 0 && !document.getElementById("qv-name")'),
          { what: 'the window moved for the lift drop', timeoutMs: 5000, intervalMs: 5 });
        await sleep(150);
        const between = await debugState(session);
        await xdo('click', '3');
        await editing(swatches[1][2]).catch(async (error) => {
          await x.screenshot(`windowing-edge-right-click-after-close-${name}-failed`);
          throw new Error(`${error.message}; pressed while ${JSON.stringify({ lift: between.lift, applying: between.applying, regionOnScreen: between.regionOnScreen })}`);
        });
        assert.ok(between.applying && between.regionOnScreen && between.lift > 0, `the press came between the move and the page's change: ${JSON.stringify(between)}`);
        await session.executeScript('delete window.__heldHandler.postMessage; delete window.__heldHandler;');
        await session.waitShown('.qv-pop');
        await x.screenshot(`windowing-edge-right-click-after-close-${name}`);
        await session.executeScript('document.getElementById("qv-cancel-swatch").click();');
        await xdo('mousemove', '5', '5');
        await atRest(session, x, id, { whereItIs: false });
      }

      // A drag that leaves the bar partly below the screen and ends with the pointer still: the
      // bar is pulled back on the release, with no pointer move after it.
      await moveWindow({ x: 200, y: 500 });
      await atRest(session, x, id);
      const clampBefore = (await debugState(session)).lastClamp?.at || 0;
      // Here the window manager's release of the pointer makes the web view send the page a
      // move; elsewhere none comes until the user moves the pointer. The page is kept from
      // seeing such a move: the release alone must end the drag.
      await session.executeScript(`const quiet = (event) => { if (event.buttons === 0) event.stopImmediatePropagation(); };
        for (const type of ['mousemove', 'pointermove', 'pointerover', 'mouseover']) window.addEventListener(type, quiet, true);
        window.__unquiet = () => { for (const type of ['mousemove', 'pointermove', 'pointerover', 'mouseover']) window.removeEventListener(type, quiet, true); };`);
      await dragGrip(display, session, x, id, 0, 280, { moveAway: false });
      const pulled = await waitFor(async () => {
        const bar = await onScreen(session, x, id, '#qv-wrap');
        return bar.bottom <= 800 && bar.bottom >= 798 ? bar : null;
      }, { what: 'the bar pulled back after the release', timeoutMs: 3000 }).catch(async (error) => {
        await x.screenshot(`windowing-edge-release-${name}-failed`);
        throw new Error(`${error.message}: ${JSON.stringify(await onScreen(session, x, id, '#qv-wrap'))}, ${JSON.stringify((await debugState(session)).lastClamp)}`);
      });
      await session.executeScript('window.__unquiet()');
      const check = (await debugState(session)).lastClamp;
      assert.ok(check.at > clampBefore && check.box.bottom > 800, `the drag left the bar below the edge: ${JSON.stringify(check)}`);
      assert.ok(pulled);
      await x.screenshot(`windowing-edge-release-${name}`);
    } finally {
      if (open) await Promise.race([open.session.quit().catch(() => {}), sleep(15000)]);
      await display.stop();
      await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
      removeTempFolder(dirname(config));
    }
  });
}
