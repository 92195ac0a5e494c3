// The lift near the bottom of the work area: the order of the native calls with and without
// the picture operations, a failed cover given up once, the bar staying put on the screen, and
// a click during the picture move.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, advance, advanceUntil, debugState, clearCalls, consoleTexts,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

// The moves and sizes of the window (its shape has its own suite).
const windowCalls = (page) => page.evaluate(() => window.__fakeShell.calls
  .filter((c) => c.command.startsWith('window') && c.command !== 'window_set_shape')
  .map((c) => `${c.command}${c.args && c.command !== 'window_cover' && c.command !== 'window_uncover' ? ` ${Object.values(c.args).join(',')}` : ''}`));

const cases = [
  {
    name: 'plain moves',
    region: false,
    up: ['window.setSize 748,858', 'window.setPosition 100,182'],
    down: ['window.setPosition 100,900', 'window.setSize 548,96', 'window.setPosition 100,900'],
    transitions: 0,
  },
  {
    name: 'the picture move',
    region: true,
    up: ['window_cover', 'window_place 100,182,748,858', 'window_uncover'],
    down: ['window_cover', 'window_place 100,900,548,96', 'window_uncover'],
    transitions: 2,
  },
  {
    name: 'a cover that fails',
    region: true,
    failures: { window_cover: 'the window could not be hidden (0x80004005)' },
    up: ['window_cover', 'window_uncover', 'window.setSize 748,858', 'window.setPosition 100,182'],
    down: ['window.setPosition 100,900', 'window.setSize 548,96', 'window.setPosition 100,900'],
    transitions: 1,
    skipped: 1,
    gaveUp: ['The window could not be moved behind a picture of itself (covering); the bar will be moved the old way, which can flash: the window could not be hidden (0x80004005)'],
  },
];

for (const c of cases) {
  test(`a panel near the bottom lifts the window: ${c.name}`, async () => {
    const { page, log } = await suite.openPage({ setup: { position: { x: 100, y: 900 }, failures: c.failures || {} } });
    await page.evaluate((region) => window.__start({ region }), c.region);
    await advanceUntil(page, (s) => s.lastApplied && !s.armed && s.lastApplied.height === 96 && !s.applying);
    await clearCalls(page);
    // A 300 px panel has 68 px below the bar and 924 above: the lift is that of a 720 px panel.
    await page.evaluate(() => { window.__panel({ top: 100, height: 300, refit: true }); });
    const lifted = await advanceUntil(page, (s) => s.lift > 0 && !s.applying);
    assert.equal(lifted.lift, 718);
    assert.deepEqual(await windowCalls(page), c.up);
    assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').style.top), '742px');
    assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-win-lifted')), true);
    // The bar stays where it was on the screen: 900 + 24 = 182 + 742.
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.window.position), { x: 100, y: 182 });
    assert.deepEqual(lifted.screenRoom, { above: 924, below: 68 });
    // The saved position has the lift taken out.
    // (400 ms after the last size applied: the working height gives way to the content's first.)
    await clearCalls(page);
    await advance(page, 1000);
    const saves = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_set').map((c) => c.args.data.corvella_window_position));
    assert.deepEqual(saves, [{ x: 100, y: 900 }]);
    // Closing the panel drops the lift to 0 with the smaller size.
    await clearCalls(page);
    await page.evaluate(() => document.querySelector('.qv-test-panel').remove());
    const down = await advanceUntil(page, (s) => s.lift === 0 && !s.applying);
    assert.deepEqual(await windowCalls(page), c.down);
    assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').style.top), '24px');
    assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-win-lifted')), false);
    assert.equal(down.transitions, c.transitions);
    assert.equal(down.skippedTransitions, c.skipped || 0);
    assert.equal(down.regionOnScreen, false);
    const errors = consoleTexts(log, 'error');
    assert.deepEqual(errors, c.gaveUp || []);
  });
}

test('a region clearing that fails at start gives the picture method up once', async () => {
  const { page, log } = await suite.openPage({ setup: { failures: { window_set_region: 'Window operations are not available' } } });
  await page.evaluate(() => window.__start());
  await advance(page, 64);
  assert.equal((await debugState(page)).regionUsable, false);
  assert.deepEqual(consoleTexts(log, 'error'), [
    'The window could not be moved behind a picture of itself (clearing at start-up); the bar will be moved the old way, which can flash: Window operations are not available',
  ]);
});

test('a window moved with no move reported is lifted from where it really is, never past the work area', async () => {
  const { page } = await suite.openPage({ setup: { position: { x: 100, y: 900 } } });
  await page.evaluate(() => window.__start({ region: true }));
  await advanceUntil(page, (s) => s.lastApplied && !s.armed && s.lastApplied.height === 96 && !s.applying);
  // The window manager puts the window 8 px lower and the page hears nothing of it.
  await page.evaluate(() => { window.__fakeShell.window.position = { x: 100, y: 908 }; });
  await page.evaluate(() => { window.__panel({ top: 100, height: 300, refit: true }); });
  const lifted = await advanceUntil(page, (s) => s.lift > 0 && !s.applying);
  await advance(page, 32);
  const at = await page.evaluate(() => ({ ...window.__fakeShell.window.position, height: innerHeight, barTop: document.getElementById('qv-wrap').getBoundingClientRect().top }));
  assert.equal(at.y + at.barTop, 908 + 24, `the bar stays put: ${JSON.stringify({ at, lift: lifted.lift })}`);
  assert.ok(at.y + at.height <= 1040, `the window ends on the work area: ${JSON.stringify(at)}`);
  assert.deepEqual(lifted.screenRoom, { above: 932, below: 60 });
});

// A press while the window moves behind its picture, whose screen point shows the window at
// neither place of the move (a screen point that cannot be trusted), reaches what is under it.
for (const held of ['window_place', 'window_uncover']) {
  test(`a click during the picture move, with a screen point that fits neither place, is left alone: held at ${held}`, async () => {
    const { page } = await suite.openPage({ setup: { position: { x: 100, y: 900 } } });
    await page.evaluate((command) => {
      const shell = window.__corvellaShell;
      const real = shell.invoke.bind(shell);
      shell.invoke = (cmd, args) => (cmd === command && window.__holding
        ? new Promise((resolve) => { window.__release = resolve; }).then(() => real(cmd, args))
        : real(cmd, args));
      window.__clicks = [];
      document.addEventListener('click', (e) => window.__clicks.push([e.isTrusted, e.target.className]), true);
      window.__start({ region: true });
    }, held);
    await advanceUntil(page, (s) => s.lastApplied && !s.armed && s.lastApplied.height === 96 && !s.applying);
    await page.evaluate(() => { window.__holding = true; window.__panel({ top: 100, height: 300, refit: true }); });
    for (let spent = 0; !(await page.evaluate(() => Boolean(window.__release))); spent += 16) {
      assert.ok(spent < 3000, `${held} never came`);
      await advance(page, 16);
    }
    const box = await page.evaluate(() => {
      const r = document.querySelector('#qv-wrap .qv-swatch').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(box.x, box.y);
    await page.evaluate(() => { window.__holding = false; window.__release(); });
    await advanceUntil(page, (s) => s.lift > 0 && !s.applying);
    assert.deepEqual(await page.evaluate(() => window.__clicks), [[true, 'qv-swatch']]);
  });
}
