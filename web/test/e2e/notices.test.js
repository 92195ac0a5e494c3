// The real program with its bar parked at the bottom of the screen, without and with a
// compositor: a notice about a damaged store, at start and while the program runs, shows whole
// with its Dismiss button on the screen; the bar stays where the user left it, and after a click
// on Dismiss the window is back there and the saved window position is still the user's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, x11, waitFor, waitForQuietFiles, waitForWindowLayerRest, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

const colour = (id, name, hex) => ({
  dividerBefore: false, dividerLabel: '', hex, id, isAutoNamed: false, isLocked: false, name,
});
// The screen is 1280 x 800 with no panel: the card ends about 30 px above the bottom edge.
const userPlace = { x: 200, y: 700 };
const STORE = {
  corvella_active_template: 'mine',
  // The running version: no "What's new" card over the bar.
  corvella_last_version: '6.3.0',
  corvella_position: { x: 24, y: 24 },
  corvella_seen_welcome: true,
  corvella_templates: [{ colors: [colour('c1', 'Ink', '#111111')], id: 'mine', isLocked: false, name: 'Mine' }],
  corvella_window_position: userPlace,
};

const noticeTexts = `return [...document.querySelectorAll('#qv-store-notice .qv-store-notice-text')].map((el) => el.textContent);`;

/** The window's place and the screen boxes of the card, the notice and its button (null when absent). */
async function screenBoxes(session, x, id) {
  const info = await x.windowInfo(id);
  const boxes = await session.executeScript(`const box = (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, inWindow: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth };
    };
    return { card: box('#qv-wrap .qv-card'), notice: box('#qv-store-notice'), dismiss: box('#qv-store-notice .qv-store-notice-dismiss') };`);
  const onScreen = (b) => b && {
    left: info.x + b.left, top: info.y + b.top, right: info.x + b.right, bottom: info.y + b.bottom, inWindow: b.inWindow,
  };
  return { window: { x: info.x, y: info.y }, card: onScreen(boxes.card), notice: onScreen(boxes.notice), dismiss: onScreen(boxes.dismiss) };
}

const wholeOnScreen = (b) => Boolean(b) && b.inWindow && b.left >= 0 && b.top >= 0 && b.right <= 1280 && b.bottom <= 800;

/**
 * Waits for the notice that starts with `start`, checks it and its button lie whole on the screen
 * with the bar at the user's place, clicks Dismiss with the pointer and checks the window and the
 * saved position are the user's afterwards.
 */
async function noticeShownWholeThenDismissed({ session, x, id, display, store, start, name }) {
  await waitFor(async () => (await session.executeScript(noticeTexts)).some((t) => t.startsWith(start)),
    { what: `the notice "${start}…" (${name})`, timeoutMs: 30000 });
  let seen = null;
  await waitFor(async () => {
    await waitForWindowLayerRest(session);
    seen = await screenBoxes(session, x, id);
    return wholeOnScreen(seen.notice) && wholeOnScreen(seen.dismiss);
  }, { what: () => `the notice and its button whole on the screen (${name}): ${JSON.stringify(seen)}`, timeoutMs: 30000, intervalMs: 200 })
    .catch(async (error) => { await x.screenshot(`notices-e2e-${name}-failed`); throw error; });
  await x.screenshot(`notices-e2e-${name}`);
  assert.equal(seen.card.top, userPlace.y + 24, `the bar stays where the user left it (${name}): ${JSON.stringify(seen)}`);

  const xdo = (...args) => run('xdotool', args, { env: display.env });
  await xdo('mousemove', String(Math.round((seen.dismiss.left + seen.dismiss.right) / 2)), String(Math.round((seen.dismiss.top + seen.dismiss.bottom) / 2)));
  await xdo('click', '1');
  await waitFor(async () => !(await session.executeScript('return Boolean(document.getElementById("qv-store-notice"))')),
    { what: `the notice dismissed by the click (${name})`, timeoutMs: 10000 });
  await xdo('mousemove', '5', '5');
  let after = null;
  await waitFor(async () => {
    await waitForWindowLayerRest(session);
    const lift = await session.executeScript('return window.__corvella.windowing.debugState().lift;');
    after = await screenBoxes(session, x, id);
    return lift === 0 && after.window.y === userPlace.y;
  }, { what: () => `the window back at the user's place (${name}): ${JSON.stringify(after)}`, timeoutMs: 30000, intervalMs: 200 });
  assert.deepEqual(after.window, userPlace);
  assert.equal(after.card.top, userPlace.y + 24);
  // Past the position save's delay: the store keeps the user's place.
  await waitForQuietFiles([store], { quietMs: 1500 });
  assert.deepEqual(JSON.parse(readFileSync(store, 'utf8')).corvella_window_position, userPlace, `the saved place (${name})`);
}

// Damaged while the program was stopped (restored from the backup at start), and while it runs.
const cases = [
  {
    when: 'start',
    before(store) {
      writeFileSync(store, JSON.stringify(STORE, null, 2).slice(0, 80));
      writeFileSync(`${store}.bak`, JSON.stringify(STORE, null, 2));
    },
    async running() {},
    notice: 'Your palettes were restored from the backup',
  },
  {
    when: 'running',
    before(store) { writeFileSync(store, JSON.stringify(STORE, null, 2)); },
    async running(store, session) {
      await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
        { what: 'the bar', timeoutMs: 30000 });
      await waitForWindowLayerRest(session);
      await waitForQuietFiles([store, `${store}.bak`]);
      writeFileSync(store, '{"corvella_templates": [{"id": "mine", "name": "Mi');
    },
    notice: 'Your palettes were restored',
  },
];

for (const compositor of [false, true]) {
  test(`a notice under a bar at the bottom of the screen ${compositor ? 'with' : 'without'} a compositor`, { skip, timeout: 300000 }, async () => {
    const display = await startDisplay({ compositor });
    try {
      for (const { when, before, running, notice } of cases) {
        const home = makeUserHome();
        const store = join(home.dataFolder, 'storage.json');
        let session = null;
        try {
          before(store);
          await run('xdotool', ['mousemove', '5', '5'], { env: display.env });
          session = await startSession({ display, home });
          const x = x11(display);
          const id = await x.findWindow('^Corvella$', { timeoutMs: 30000 });
          await running(store, session);
          await noticeShownWholeThenDismissed({
            session, x, id, display, store, start: notice, name: `${when}-${compositor ? 'composited' : 'plain'}`,
          });
        } finally {
          await session?.quit().catch(() => {});
          await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
        }
      }
    } finally {
      await display.stop();
    }
  });
}
