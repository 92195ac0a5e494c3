// Dragging swatches to swap them (on the bar and into the overflow panel), the swap by id
// when the store changed under the drawn row, and the overflow panel's sections and hover rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, started, palette, colours, id, pid, watchToasts, toastsSeen, freezeClock, paletteWrites, shellStore, failWrites, waitPaletteWrites,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

async function open(colors, { locked = false, viewport } = {}) {
  const opened = await suite.openPage({
    setup: { store: { corvella_templates: [palette(pid(1), 'One', colors, { isLocked: locked })], corvella_active_template: pid(1) } },
    ...(viewport ? { viewport } : {}),
  });
  await started(opened.page);
  await watchToasts(opened.page);
  return opened;
}

const centre = (page, selector) => page.$eval(selector, (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
const sw = (n, where = '#qv-wrap') => `${where} .qv-swatch[data-color-id="${id(n)}"]`;
const order = async (page) => (await shellStore(page)).corvella_templates[0].colors.map((c) => c.name);

async function drag(page, from, to, steps = 8) {
  const a = await centre(page, from);
  const b = typeof to === 'string' ? await centre(page, to) : to;
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  // Let the press handler read the palette state and arm the drag.
  await page.waitForTimeout(30);
  await page.mouse.move(b.x, b.y, { steps });
  await page.mouse.up();
}

test('5 px does not drag, 6 px does; second onto fifth swaps once, copies nothing, keeps group marks', async () => {
  const colors = colours(6, (i) => (i === 1 ? { dividerBefore: true, dividerLabel: 'Warm' } : {}));
  const { page } = await open(colors);
  const a = await centre(page, sw(2));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.waitForTimeout(30);
  await page.mouse.move(a.x + 5, a.y);
  assert.equal(await page.$('.qv-drag-ghost'), null);
  await page.mouse.move(a.x + 6, a.y);
  assert.ok(await page.$('.qv-drag-ghost'));
  await page.mouse.move(a.x, a.y);
  await page.mouse.up();
  // Released over itself: nothing stored, nothing copied.
  await page.waitForTimeout(50);
  assert.equal(await paletteWrites(page), 0);
  assert.deepEqual(await toastsSeen(page), []);

  await drag(page, sw(2), sw(5));
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-swatch[data-index="1"]').dataset.colorId.endsWith('000000000005'));
  assert.equal(await paletteWrites(page), 1);
  assert.deepEqual(await order(page), ['C1', 'C5', 'C3', 'C4', 'C2', 'C6']);
  const stored = (await shellStore(page)).corvella_templates[0].colors;
  assert.deepEqual([stored[4].dividerBefore, stored[4].dividerLabel, stored[1].dividerBefore], [true, 'Warm', false]);
  assert.ok(!(await toastsSeen(page)).some((t) => t.startsWith('Copied')));
  assert.equal(await page.$eval('body', (el) => el.classList.contains('qv-dragging')), false);
});

test('a swap across the bar and the overflow panel rebuilds the panel', async () => {
  const { page } = await open(colours(9));
  await page.click('.qv-overflow-btn');
  await page.waitForSelector('#qv-overflow-panel.show');
  await drag(page, sw(1), sw(8, '#qv-overflow-panel'));
  await page.waitForFunction(() => document.querySelector('#qv-overflow-panel .qv-swatch[data-color-id$="000000000001"]'));
  assert.deepEqual(await order(page), ['C8', 'C2', 'C3', 'C4', 'C5', 'C6', 'C7', 'C1', 'C9']);
  assert.equal(await paletteWrites(page), 1);
});

test('the swap goes by colour id: a store changed under the drawn row swaps the dragged colours', async () => {
  const { page } = await open(colours(5));
  // Another program reorders the palette; the bar still shows the old order.
  await page.evaluate(() => {
    const p = window.__fakeShell.store.corvella_templates[0];
    p.colors = [p.colors[4], p.colors[0], p.colors[1], p.colors[2], p.colors[3]];
  });
  await drag(page, sw(1), sw(3));
  await waitPaletteWrites(page, 1);
  assert.deepEqual(await order(page), ['C5', 'C3', 'C2', 'C1', 'C4']);
  // A colour deleted meanwhile: nothing happens.
  await page.evaluate(() => { const p = window.__fakeShell.store.corvella_templates[0]; p.colors = p.colors.filter((c) => c.name !== 'C2'); });
  const writes = await paletteWrites(page);
  await drag(page, sw(3), sw(2));
  await page.waitForTimeout(100);
  assert.equal(await paletteWrites(page), writes);
});

test('locks refuse the drag with one toast; a failed write says so', async () => {
  const colors = colours(3, (i) => (i === 0 ? { isLocked: true } : {}));
  let { page } = await open(colors);
  await drag(page, sw(1), sw(3), 12);
  await page.waitForTimeout(50);
  assert.deepEqual(await toastsSeen(page), ['Unlock this color to move it']);
  assert.equal(await paletteWrites(page), 0);
  // A locked colour that a free one is dropped on moves.
  await drag(page, sw(2), sw(1));
  await waitPaletteWrites(page, 1);
  assert.deepEqual(await order(page), ['C2', 'C1', 'C3']);
  ({ page } = await open(colours(3), { locked: true }));
  await drag(page, sw(1), sw(3));
  await page.waitForTimeout(50);
  assert.deepEqual(await toastsSeen(page), ['Unlock this palette to move colors']);
  ({ page } = await open(colours(3)));
  await failWrites(page);
  await drag(page, sw(1), sw(3));
  await page.waitForFunction(() => window.__toasts.includes('Failed to reorder swatches: Write error: disk full'));
});

test('overflow panel: sections, columns, hover opening and closing, and a redraw that empties it', async () => {
  const grouped = colours(9, (i) => (i === 4 ? { dividerBefore: true, dividerLabel: 'Cool' } : {}));
  const { page } = await open(grouped);
  await freezeClock(page);
  // Resting on the Cool group line opens the panel after 320 ms, unpinned.
  const line = await centre(page, '#qv-wrap .qv-gutter-line');
  await page.mouse.move(line.x, line.y);
  await page.clock.runFor(300);
  assert.equal(await page.$('#qv-overflow-panel'), null);
  await page.clock.runFor(40);
  await page.waitForSelector('#qv-overflow-panel');
  assert.deepEqual(await page.$$eval('.qv-overflow-section-title', (els) => els.map((el) => el.textContent)), ['Cool \u2014 continued']);
  assert.deepEqual(await page.$$eval('.qv-overflow-row', (els) => els.map((el) => el.children.length)), [3]);
  assert.equal(await page.$eval('#qv-overflow-panel', (el) => [el.getAttribute('role'), el.getAttribute('aria-label')].join('|')), 'dialog|The rest of the colors');
  assert.equal(await page.$eval('.qv-overflow-btn', (el) => el.classList.contains('close-state')), true);
  // Leaving the line closes an unpinned panel 350 ms later.
  await page.mouse.move(line.x, line.y + 200);
  await page.clock.runFor(360);
  await page.clock.runFor(210);
  assert.equal(await page.$('#qv-overflow-panel'), null);
  assert.equal(await page.$eval('.qv-overflow-btn', (el) => el.textContent), '+3');
  // Pinned by "+N": twenty colours give rows of 6, 6, 2.
  const { page: many } = await open(colours(20));
  await many.click('.qv-overflow-btn');
  await many.waitForSelector('#qv-overflow-panel');
  assert.deepEqual(await many.$$eval('.qv-overflow-row', (els) => els.map((el) => el.children.length)), [6, 6, 2]);
  assert.equal(await many.$('.qv-overflow-section-title'), null);
  // A redraw that leaves no colour beyond the sixth closes it.
  await many.evaluate(() => { const p = window.__fakeShell.store.corvella_templates[0]; p.colors = p.colors.slice(0, 6); });
  await many.evaluate(() => window.__bar.refreshBar());
  await many.waitForSelector('#qv-overflow-panel', { state: 'detached' });
});

test('overflow panel: a long palette fits the window and scrolls to its last swatch; a redraw while it fades out leaves it closed', async () => {
  const { page } = await open(colours(200));
  await page.click('.qv-overflow-btn');
  await page.waitForSelector('#qv-overflow-panel.show');
  // Measured and wheeled once the panel has come to rest: Chromium can let a wheel over a scroller
  // that is still sliding in go to the page instead.
  await page.$eval('#qv-overflow-panel', (el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  const fit = await page.$eval('#qv-overflow-panel', (el) => {
    const box = el.getBoundingClientRect();
    return { inside: box.top >= 0 && box.bottom <= window.innerHeight, scrolls: el.scrollHeight > el.clientHeight, overflowY: getComputedStyle(el).overflowY };
  });
  assert.deepEqual(fit, { inside: true, scrolls: true, overflowY: 'auto' });
  // The wheel scrolls it, and the keyboard reaches the last swatch, shown in view.
  const box = await page.$eval('#qv-overflow-panel', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => document.getElementById('qv-overflow-panel').scrollTop > 0);
  await page.focus(sw(200, "#qv-overflow-panel"));
  assert.ok(await page.$eval(sw(200, "#qv-overflow-panel"), (el) => {
    const r = el.getBoundingClientRect();
    const p = document.getElementById('qv-overflow-panel').getBoundingClientRect();
    return r.top >= p.top - 1 && r.bottom <= p.bottom + 1;
  }));
  // Closed, then redrawn inside its 200 ms fade: it goes and stays gone.
  await page.click('.qv-overflow-btn');
  await page.evaluate(() => window.__bar.refreshBar());
  await page.waitForSelector('#qv-overflow-panel', { state: 'detached' });
  await page.waitForTimeout(400);
  assert.equal(await page.$('#qv-overflow-panel'), null);
  assert.equal(await page.$eval('.qv-overflow-btn', (el) => el.textContent), '+194');
  // Its text keeps clear of the button's edges.
  const inset = await page.$eval('.qv-overflow-btn', (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    return Math.min(text.left - box.left, box.right - text.right);
  });
  assert.ok(inset >= 4, `the text is ${inset} px from the edge`);
});

test('swatch face: the centre copies, the pencil is a small corner circle that shows its focus, stored hexes stay colours', async () => {
  const colors = colours(3);
  colors[2].hex = 'url(http://127.0.0.1:9/x.png)';
  const { page } = await open(colors);
  const box = await page.$eval(sw(1), (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  await page.mouse.move(cx, cy);
  await page.waitForTimeout(250);
  // Every point but the top-right corner belongs to the swatch itself.
  const hits = await page.evaluate(({ x, y }) => [[x, y], [x + 1, y], [x + 2, y - 2], [x - 6, y + 6]]
    .map(([px, py]) => document.elementFromPoint(px, py).className), { x: cx, y: cy });
  assert.deepEqual(hits.map((c) => c.split(' ')[0]), ['qv-swatch', 'qv-swatch', 'qv-swatch', 'qv-swatch']);
  const pencil = await page.$eval(`${sw(1)} .qv-swatch-pencil`, (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height, getComputedStyle(el).borderRadius]; });
  assert.ok(pencil[0] <= 13 && pencil[1] <= 13 && pencil[2] === '50%', JSON.stringify(pencil));
  await page.mouse.click(cx + 1, cy);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Copied')));
  // Tab to a pencil: it shows, with a focus ring.
  await page.mouse.move(5, 500);
  await page.focus(sw(2));
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => getComputedStyle(document.activeElement).opacity === '1', null, { timeout: 2000 }).catch(() => {});
  const focused = await page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return [el.className, style.opacity, style.outlineStyle];
  });
  assert.deepEqual(focused, ['qv-swatch-pencil', '1', 'solid']);
  // A stored "hex" that is really a url() paints nothing and fetches nothing.
  assert.deepEqual(await page.$eval(sw(3), (el) => [el.style.backgroundImage, getComputedStyle(el).backgroundImage]), ['', 'none']);
  // The check panel's vision labels keep their whole text.
  const cut = await page.evaluate(() => {
    const panel = document.createElement('div');
    panel.className = 'qv-check-panel show';
    panel.innerHTML = '<div class="qv-check-vision-row"><span class="qv-check-vision-label"></span><div class="qv-check-strip"></div></div>';
    document.documentElement.appendChild(panel);
    return ['Red-green, most common', 'Red-green, less common', 'Blue-yellow, rare'].map((text) => {
      const label = panel.querySelector('.qv-check-vision-label');
      label.textContent = text;
      return label.scrollWidth > label.clientWidth;
    });
  });
  assert.deepEqual(cut, [false, false, false]);
});

test('overflow panel swatches by keyboard and pointer: swatch and pencil Tab stops both ways, Enter copies or edits, a hovered pencil edits', async () => {
  const { page } = await open(colours(12));
  await page.click('.qv-overflow-btn');
  await page.waitForSelector('#qv-overflow-panel.show');
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return `${el.classList.contains('qv-swatch-pencil') ? 'pencil' : 'swatch'} C${Number(el.closest('.qv-swatch').dataset.colorId.slice(-12))}`;
  });
  await page.focus(sw(9, '#qv-overflow-panel'));
  const seen = [await focused()];
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    seen.push(await focused());
  }
  assert.deepEqual(seen, ['swatch C9', 'pencil C9', 'swatch C10', 'pencil C9', 'swatch C9', 'pencil C8']);
  // Enter on a pencil edits its colour and copies nothing.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.qv-pop.show');
  assert.equal(await page.inputValue('#qv-name'), 'C8');
  assert.deepEqual(await toastsSeen(page), []);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.qv-pop', { state: 'detached' });
  // Enter on a swatch copies it.
  await page.focus(sw(11, '#qv-overflow-panel'));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Copied #')));
  // The pointer on a panel swatch shows its pencil, whose click edits that colour.
  const box = await page.$eval(sw(12, '#qv-overflow-panel'), (el) => { const r = el.getBoundingClientRect(); return { x: r.right - 4, y: r.top + 4 }; });
  await page.mouse.move(box.x - 10, box.y + 10);
  await page.mouse.move(box.x, box.y);
  await page.waitForFunction((sel) => getComputedStyle(document.querySelector(`${sel} .qv-swatch-pencil`)).opacity === '1', sw(12, '#qv-overflow-panel'));
  await page.mouse.click(box.x, box.y);
  await page.waitForSelector('.qv-pop.show');
  assert.equal(await page.inputValue('#qv-name'), 'C12');
});

test('overflow panel by keyboard: Tab on "+N" enters the open panel, Shift+Tab from the next control enters at its end, Escape closes it and focus goes back to "+N"', async () => {
  const { page } = await open(colours(200), { viewport: { width: 900, height: 400 } });
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    const swatch = el.closest('.qv-swatch');
    const where = el.closest('#qv-overflow-panel') ? 'panel' : el.closest('#qv-wrap') ? 'bar' : 'elsewhere';
    const what = swatch ? `${el.classList.contains('qv-swatch-pencil') ? 'pencil' : 'swatch'} C${Number(swatch.dataset.colorId.slice(-12))}` : el.className;
    return `${where} ${what}${el.matches(':focus-visible') ? '' : ' (no ring)'}`;
  });
  await page.focus('.qv-overflow-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#qv-overflow-panel.show');
  assert.equal(await focused(), 'bar qv-overflow-btn close-state', 'opening leaves the focus on "+N"');
  const seen = [];
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    seen.push(await focused());
  }
  assert.deepEqual(seen, ['panel swatch C7', 'panel pencil C7', 'panel swatch C7', 'panel pencil C200']);
  assert.ok(await page.evaluate(() => {
    const panel = document.getElementById('qv-overflow-panel');
    const r = document.activeElement.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    return panel.scrollTop > 0 && r.top >= p.top && r.bottom <= p.bottom;
  }), 'the panel scrolled to its last control');
  // Shift+Tab from the control after "+N" enters the panel at its end.
  await page.focus('#qv-wrap .qv-add-swatch');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'panel pencil C200');
  // The desktop web view names Shift+Tab "Unidentified"; its key's place says Tab.
  await page.focus('#qv-wrap .qv-add-swatch');
  await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {
    key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true, bubbles: true, cancelable: true,
  })));
  assert.equal(await focused(), 'panel pencil C200');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#qv-overflow-panel', { state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.matches('.qv-overflow-btn'));
  // Closed, the panel is out of the Tab order again.
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'bar qv-add-swatch');
});

test('overflow panel: Tab through a 200-colour panel keeps every focused control in view inside the panel, the page unscrolled', async () => {
  const { page } = await open(colours(200), { viewport: { width: 900, height: 400 } });
  await page.click('.qv-overflow-btn');
  await page.waitForSelector('#qv-overflow-panel.show');
  await page.focus(sw(7, '#qv-overflow-panel'));
  // Swatch and pencil are both Tab stops: 130 presses reach the 72nd colour, well past the fold.
  const out = [];
  for (let n = 0; n < 130; n += 1) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const panel = document.getElementById('qv-overflow-panel');
      const el = document.activeElement;
      const r = el.getBoundingClientRect();
      const p = panel.getBoundingClientRect();
      const top = p.top + panel.clientTop;
      return {
        inPanel: panel.contains(el),
        inView: r.top >= top - 0.5 && r.bottom <= top + panel.clientHeight + 0.5,
        page: [window.scrollX, window.scrollY, document.scrollingElement.scrollTop],
        name: el.closest('.qv-swatch')?.dataset.colorId.slice(-3),
      };
    });
    if (!seen.inPanel || !seen.inView || seen.page.some(Boolean)) out.push({ press: n + 1, ...seen });
  }
  assert.deepEqual(out, []);
  assert.ok(await page.$eval('#qv-overflow-panel', (el) => el.scrollTop > 0), 'the panel scrolled along');
});
