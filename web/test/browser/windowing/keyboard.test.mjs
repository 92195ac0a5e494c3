// The whole page: a panel opened from the keyboard while the window is small is held until
// the window fits it and then gets its full height.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

test('the Check panel opened with Enter at rest gets its full height once the window fits it', async () => {
  const { page } = await suite.openPage({ kind: 'bar', clock: false, setup: { resizeDelayMs: 120 } });
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'palette_links_take'));
  await page.waitForFunction(() => { const s = window.__corvella.windowing.debugState(); return !s.armed && s.lastApplied?.height < 200 && innerHeight < 200; });
  // Every frame from here on: how high the window is and whether the panel can be seen.
  await page.evaluate(() => {
    window.__frames = [];
    const sample = () => {
      const panel = document.getElementById('qv-check-panel');
      if (panel) window.__frames.push({ inner: innerHeight, opacity: Number(getComputedStyle(panel).opacity), height: panel.getBoundingClientRect().height });
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });
  // Focus and Enter in one go, before the window has grown for the focus.
  await page.evaluate(() => {
    const button = document.querySelector('#qv-wrap .qv-check-btn');
    button.focus();
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    button.click();
  });
  await page.waitForSelector('#qv-check-panel');
  await page.waitForFunction(() => {
    const panel = document.getElementById('qv-check-panel');
    return innerHeight >= 700 && panel && !panel._qvWinHeld && getComputedStyle(panel).opacity === '1';
  });
  await page.waitForTimeout(200);
  const settled = await page.evaluate(() => {
    const panel = document.getElementById('qv-check-panel');
    return { height: Math.round(panel.getBoundingClientRect().height), content: panel.scrollHeight, maxHeight: parseFloat(panel.style.maxHeight) };
  });
  assert.ok(settled.maxHeight > 400 && settled.height >= settled.content, JSON.stringify(settled));
  // Never seen cut short: while the window was still small the panel was invisible.
  const frames = await page.evaluate(() => window.__frames);
  const seenSmall = frames.filter((f) => f.opacity > 0 && f.inner < 700);
  assert.deepEqual(seenSmall, [], `${frames.length} frames`);
});
