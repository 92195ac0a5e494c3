// The window controller in Chromium with the fake shell: growth, the delayed shrink, re-asks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, advance, advanceUntil, debugState, clearCalls, sizes, sizeLog, pageNow, consoleTexts,
} from './support.mjs';

let suite;

/** The next shrink is applied between 260 and 292 ms after the smaller size was first wanted. */
async function expectShrink(page, size) {
  const { shrinkArmedAt } = await advanceUntil(page, (s) => s.shrinkArmedAt > 0);
  await advance(page, shrinkArmedAt + 259 - (await pageNow(page)));
  assert.deepEqual(await sizes(page), [], 'nothing before 260 ms');
  await advance(page, 48);
  const log = await sizeLog(page);
  assert.deepEqual(log.map((s) => `${s.width}x${s.height}`), [size]);
  assert.ok(log[0].at - shrinkArmedAt >= 260 && log[0].at - shrinkArmedAt <= 292, `${log[0].at - shrinkArmedAt} ms`);
}
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

test('grows in the measuring frame, shrinks 260 ms after a smaller size is wanted', async () => {
  const { page, log } = await suite.openPage();
  await page.evaluate(() => window.__start());
  await advance(page, 100);
  // At the start nothing needs room: the bar's size.
  const start = await debugState(page);
  assert.deepEqual(start.lastApplied, { width: 548, height: 96 });
  assert.equal(start.armed, false);
  // A key press arms: the bar's right edge + 224 wide, 720 high.
  await page.keyboard.press('Shift');
  await advance(page, 32);
  assert.deepEqual((await debugState(page)).lastApplied, { width: 748, height: 720 });
  assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [748, 720]);
  // After the linger, the wanted size drops to the content; it is taken 260 ms later, in one step.
  await clearCalls(page);
  await expectShrink(page, '548x96');
  // A panel outside the bar grows the window in the frame that measured it.
  await clearCalls(page);
  await page.evaluate(() => { window.__panel({ top: 300, height: 500 }); });
  await advance(page, 32);
  assert.deepEqual(await sizes(page), ['748x824']);
  assert.equal((await debugState(page)).open, 1);
  // Closing it: nothing for 260 ms, then the content size.
  await clearCalls(page);
  await page.evaluate(() => document.querySelector('.qv-test-panel').remove());
  await expectShrink(page, '548x96');
  assert.deepEqual(consoleTexts(log, 'error'), []);
});

test('narrower but taller: the height at once, the width at least 260 ms later', async () => {
  const { page } = await suite.openPage();
  await page.evaluate(() => window.__start());
  await advance(page, 1200);
  assert.deepEqual((await debugState(page)).lastApplied, { width: 548, height: 96 });
  await clearCalls(page);
  await page.evaluate(() => { const bar = document.getElementById('qv-wrap'); bar.style.width = '300px'; bar.style.height = '200px'; });
  await advance(page, 32);
  assert.deepEqual(await sizes(page), ['548x248']);
  await advance(page, 200);
  assert.deepEqual(await sizes(page), ['548x248']);
  await advance(page, 120);
  assert.deepEqual(await sizes(page), ['548x248', '400x248']);
});

test('a window that keeps another size is asked three times, then left until an interaction', async () => {
  const { page, log } = await suite.openPage({ setup: { stuck: true } });
  await page.evaluate(() => window.__start());
  await advance(page, 2000);
  const warnings = consoleTexts(log, 'warning');
  assert.equal(warnings.length, 3, warnings.join('\n'));
  assert.equal(warnings[0], 'The window is 900x600 but 548x96 was asked for; asking again.');
  await advance(page, 1000);
  assert.equal(consoleTexts(log, 'warning').length, 3);
  // A key press counts as an interaction and the asking starts again.
  await page.keyboard.press('Shift');
  await advance(page, 300);
  assert.ok(consoleTexts(log, 'warning').length > 3);
});
