// The window's shape from the page: the painted parts in window pixels, sent only when they
// change; the whole window while something fills it; while the window is dragged, still the
// painted parts (the shell takes input everywhere meanwhile, but shows only those).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, advance, advanceUntil, clearCalls, calls, consoleTexts,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

async function atRest(setup = {}) {
  const opened = await suite.openPage({ setup });
  await opened.page.evaluate(() => window.__start());
  await advanceUntil(opened.page, (s) => s.lastApplied && !s.armed && !s.applying && s.lastApplied.height === 96);
  await advance(opened.page, 100);
  return opened;
}

const shape = (page) => page.evaluate(() => window.__fakeShell.window.shape);
/** The part of the shape the window shows where no compositor blends it. */
const drawn = (page) => page.evaluate(() => window.__fakeShell.window.drawn);
const shapeSends = async (page) => (await calls(page)).filter((c) => c === 'window_set_shape').length;
const boxOf = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, selector);
/** Whether the window pixel (x, y) lies in the shape. */
const covers = (rects, x, y) => rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
/** The smallest rectangle around the shape. */
const extent = (rects) => {
  const left = Math.min(...rects.map((r) => r.x));
  const top = Math.min(...rects.map((r) => r.y));
  return { left, top, right: Math.max(...rects.map((r) => r.x + r.width)), bottom: Math.max(...rects.map((r) => r.y + r.height)) };
};
/** The bar card (rounded 12 px) alone: its box, less its corners. */
function assertBarOnly(rects, bar, scale = 1) {
  const px = (v) => Math.round(v * scale);
  assert.deepEqual(extent(rects), { left: px(bar.left), top: px(bar.top), right: px(bar.right), bottom: px(bar.bottom) });
  assert.equal(covers(rects, px(bar.left), px(bar.top)), false, 'the rounded corner is left out');
  assert.equal(covers(rects, px(bar.left + 12), px(bar.top)), true);
  assert.equal(covers(rects, px(bar.left), px(bar.top + 12)), true);
}

test('the bar and an open rounded panel make the shape; closing the panel takes it out; nothing is sent at rest', async () => {
  const { page, log } = await atRest();
  const bar = await boxOf(page, '#qv-wrap');
  assertBarOnly(await shape(page), bar);

  await clearCalls(page);
  await page.evaluate(() => { window.__panel({ top: 100, left: 30, width: 200, height: 120, style: 'border-radius: 12px;' }); });
  // Held invisible until the window fits it, the panel is no part of the shape yet.
  await advance(page, 0);
  assert.equal(await page.evaluate(() => document.querySelector('.qv-test-panel')._qvWinHeld), true);
  assert.equal(covers(await shape(page), 130, 160), false, 'a held panel');
  await advance(page, 400);
  assert.equal(await page.evaluate(() => document.querySelector('.qv-test-panel')._qvWinHeld), false);
  const open = await shape(page);
  assert.ok(covers(open, bar.left + 10, bar.top + 10), 'the bar');
  for (const [x, y, inside] of [[130, 160, true], [30, 100, false], [229, 219, false], [42, 100, true], [30, 112, true], [31, 103, false]]) {
    assert.equal(covers(open, x, y), inside, `panel pixel ${x},${y}`);
  }
  assert.ok(!covers(open, 130, 230) && !covers(open, 240, 160), 'nothing around the panel');
  // The window grew for the panel: the shape was sent again after the last size change.
  const order = await calls(page);
  assert.ok(order.lastIndexOf('window_set_shape') > order.lastIndexOf('window.setSize'), order.join());

  await page.evaluate(() => document.querySelector('.qv-test-panel').remove());
  await advance(page, 100);
  assertBarOnly(await shape(page), bar);

  await advance(page, 2000);
  await clearCalls(page);
  await advance(page, 3000);
  assert.equal(await shapeSends(page), 0, 'no send at rest');
  assert.deepEqual(consoleTexts(log, 'error'), []);
});

test('a cover over the whole window takes the whole window; a drag of the window keeps the painted parts', async () => {
  const { page } = await atRest();
  const painted = await shape(page);
  await page.evaluate(() => { window.__panel({ className: 'qv-dialog-overlay', top: 0, left: 0, width: 5000, height: 5000, style: 'inset: 0; width: auto; height: auto; opacity: 1;' }); });
  await advance(page, 100);
  assert.equal(await shape(page), null, 'a backdrop over everything');
  await page.evaluate(() => document.querySelector('.qv-dialog-overlay').remove());
  await advance(page, 100);
  assert.deepEqual(await shape(page), painted);

  const handle = await page.evaluate(() => { const r = document.querySelector('.qv-handle').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x + 6, handle.y);
  await advance(page, 32);
  assert.equal(await page.evaluate(() => window.__controller.debugState().dragStarted), true, 'dragging');
  assert.deepEqual(await shape(page), painted, 'while dragged');
  await page.mouse.up();
  await advance(page, 200);
  assert.deepEqual(await shape(page), painted);
});

test('at a scale of 1.5 the shape is in physical pixels, edges kept where most of the pixel is painted', async () => {
  const { page } = await atRest({ scale: 1.5 });
  const bar = await boxOf(page, '#qv-wrap');
  assertBarOnly(await shape(page), bar, 1.5);
});

test('a shell that refuses shapes is told once and left alone', async () => {
  const { page, log } = await atRest({ failures: { window_set_shape: 'no shapes here' } });
  await page.evaluate(() => { window.__panel({ top: 100 }); });
  await advance(page, 200);
  await page.evaluate(() => document.querySelector('.qv-test-panel').remove());
  await advance(page, 200);
  assert.equal(await shapeSends(page), 1);
  assert.deepEqual(consoleTexts(log, 'error').filter((t) => t.includes('cut to the parts')).length, 1);
});

test('an element fading in by its stylesheet is in the shape from its first frame; fading out, it leaves the drawn part at once; faded out, it leaves', async () => {
  const { page } = await atRest();
  const bar = await boxOf(page, '#qv-wrap');
  await page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '.fade-test { opacity: 0; transition: opacity 20s linear; } .fade-test.show { opacity: 1; }';
    document.head.appendChild(style);
    window.__panel({ className: 'fade-test', top: 100, left: 30, width: 200, height: 120 });
  });
  await advance(page, 600);
  assert.equal(covers(await shape(page), 130, 160), false, 'not shown yet');
  await page.evaluate(() => document.querySelector('.fade-test').classList.add('show'));
  await advance(page, 32);
  assert.ok(Number(await page.evaluate(() => getComputedStyle(document.querySelector('.fade-test')).opacity)) < 0.5, 'still mostly see-through');
  assert.equal(covers(await shape(page), 130, 160), true, 'fading in');
  // Drawn while it fades in: the window takes clicks only where it shows.
  assert.equal(covers(await drawn(page), 130, 160), true, 'drawn while fading in');
  // Without a compositor a see-through part is drawn darkened: the window stops showing it as it fades out.
  await page.evaluate(() => { document.querySelector('.fade-test').classList.remove('show'); });
  await advance(page, 32);
  assert.equal(covers(await shape(page), 130, 160), true, 'fading out');
  assert.equal(covers(await drawn(page), 130, 160), false, 'not drawn while fading out');
  assert.equal(covers(await drawn(page), bar.left + 20, bar.top + 20), true, 'the bar drawn');
  await page.evaluate(() => {
    const panel = document.querySelector('.fade-test');
    panel.style.transition = 'none';
    panel.classList.add('show');
    panel.classList.remove('show');
  });
  await advance(page, 32);
  assert.equal(covers(await shape(page), 130, 160), false, 'gone');
});
