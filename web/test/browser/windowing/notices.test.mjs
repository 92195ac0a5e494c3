// The whole page: a notice about the user's data under a bar parked at the bottom of the screen
// shows whole, at start and while the program runs, and the bar stays where the user left it,
// on the screen and in the saved window position, before and after the notice is dismissed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const restored = 'Your palettes were restored from the backup; the damaged file was kept as '
  + '/home/someone/.local/share/io.corvella.desktop/storage.json.damaged-1767607200000.';
// The work area of the fake shell's monitor ends at y 1040; the card ends about 30 px above it.
const userPlace = { x: 300, y: 1040 - 100 };

/** Screen boxes (physical px, scale 1) of the card, the notice and its button, and whether each lies inside the window. */
const screenBoxes = (page) => page.evaluate(() => {
  const at = window.__fakeShell.window.position;
  const box = (selector) => {
    const el = document.querySelector(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { top: at.y + r.top, bottom: at.y + r.bottom, inWindow: r.top >= 0 && r.bottom <= innerHeight };
  };
  return { card: box('#qv-wrap .qv-card'), notice: box('#qv-store-notice'), dismiss: box('#qv-store-notice .qv-store-notice-dismiss') };
});

/** Waits until the window layer has nothing on its way: no size being applied, no frame or shrink pending. */
const settled = (page) => page.waitForFunction(() => {
  const s = window.__corvella.windowing.debugState();
  return s.lastApplied && !s.applying && !s.framePending && !s.shrinkTimer && !s.shrinkArmedAt;
}, null, { timeout: 10000 });

const wholeOnScreen = (b) => Boolean(b) && b.inWindow && b.top >= 0 && b.bottom <= 1040;

test('a notice under a bar at the bottom of the screen shows whole; the bar stays at the user\'s place', async () => {
  const cases = [
    ['at start', { notices: [restored] }, async () => {}],
    ['while running', {}, (page) => page.evaluate((text) => {
      window.__fakeShell.notices.push(text);
      window.__fakeShell.emit('sync-templates-changed', null);
    }, restored)],
  ];
  for (const [name, setup, bringNotice] of cases) {
    const { page } = await suite.openPage({
      kind: 'bar',
      clock: false,
      setup: {
        ...setup,
        position: userPlace,
        store: { corvella_seen_welcome: true, corvella_last_version: '6.3.0', corvella_window_position: userPlace },
      },
    });
    await page.waitForFunction(() => document.querySelectorAll('#qv-wrap .qv-swatch').length > 0);
    await settled(page);
    const cardTop = userPlace.y + 24;
    await bringNotice(page);
    await page.waitForSelector('#qv-store-notice');
    let seen = null;
    const shownWhole = async () => {
      await settled(page);
      seen = await screenBoxes(page);
      return wholeOnScreen(seen.notice) && wholeOnScreen(seen.dismiss);
    };
    for (let i = 0; i < 50 && !(await shownWhole()); i += 1) await page.waitForTimeout(100);
    assert.ok(wholeOnScreen(seen.notice) && wholeOnScreen(seen.dismiss), `${name}: the notice whole on the screen: ${JSON.stringify(seen)}`);
    assert.equal(seen.card.top, cardTop, `${name}: the bar stays where the user left it`);

    await page.click('#qv-store-notice .qv-store-notice-dismiss');
    await page.waitForFunction(() => !document.getElementById('qv-store-notice'));
    await page.waitForFunction(() => window.__corvella.windowing.debugState().lift === 0, null, { timeout: 10000 });
    await settled(page);
    // Past the position save's delay.
    await page.waitForTimeout(600);
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.window.position), userPlace, `${name}: the window back at the user's place`);
    assert.equal((await screenBoxes(page)).card.top, cardTop, `${name}: the bar where the user left it`);
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.store.corvella_window_position), userPlace, `${name}: the saved place is the user's`);
  }
});
