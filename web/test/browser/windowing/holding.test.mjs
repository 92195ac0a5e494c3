// Panel holding and placement: panels held invisible until they settle, popovers held until
// the limit, ghosts, toasts above or below the bar, the overflow panel above the card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, advance, advanceUntil, debugState } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const look = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  return {
    opacity: `${el.style.getPropertyValue('opacity')}/${el.style.getPropertyPriority('opacity')}`,
    pointer: `${el.style.getPropertyValue('pointer-events')}/${el.style.getPropertyPriority('pointer-events')}`,
    held: el._qvWinHeld,
  };
}, selector);

async function atRest(setup = {}) {
  const opened = await suite.openPage({ setup });
  await opened.page.evaluate(() => window.__start());
  await advanceUntil(opened.page, (s) => s.lastApplied && !s.armed && !s.applying && s.lastApplied.height === 96);
  return opened;
}

test('a new panel is held invisible, then given back its opacity and priority', async () => {
  const { page } = await atRest();
  for (const [style, back] of [['opacity: 0.5', '0.5/'], ['opacity: 0.5 !important', '0.5/important'], ['', '/']]) {
    await page.evaluate((s) => { document.querySelector('.qv-test-panel')?.remove(); window.__panel({ style: s }); }, style);
    await advance(page, 0);
    assert.deepEqual(await look(page, '.qv-test-panel'), { opacity: '0/important', pointer: 'none/important', held: true }, style);
    // Held, it still counts toward the window: the window grows for it.
    assert.equal((await debugState(page)).open, 1);
    await advanceUntil(page, () => true);
    await advance(page, 400);
    assert.deepEqual(await look(page, '.qv-test-panel'), { opacity: back, pointer: '/', held: false }, style);
  }
  // Hidden and shown again, the same panel is not held again; a new one is.
  await page.evaluate(() => { const p = document.querySelector('.qv-test-panel'); p.style.display = 'none'; });
  await advance(page, 32);
  await page.evaluate(() => { const p = document.querySelector('.qv-test-panel'); p.style.display = 'block'; });
  await advance(page, 0);
  assert.equal((await look(page, '.qv-test-panel')).held, false);
});

test('a colour editor without a refit observer waits for the hold limit; with one, for settling', async () => {
  const { page } = await atRest();
  await page.evaluate(() => {
    window.__panel({ className: 'qv-pop show', top: 100, height: 100 }).id = 'plain-pop';
  });
  await advance(page, 900);
  assert.equal((await look(page, '#plain-pop')).held, true);
  await advance(page, 120);
  assert.equal((await look(page, '#plain-pop')).held, false);
  await page.evaluate(() => {
    document.getElementById('plain-pop').remove();
    window.__panel({ className: 'qv-pop show', top: 100, height: 100, refit: true }).id = 'refit-pop';
  });
  await advance(page, 400);
  assert.equal((await look(page, '#refit-pop')).held, false);
});

test('a second swatch editor shows a ghost of the old one for at most 300 ms', async () => {
  const { page } = await atRest();
  await page.evaluate(() => {
    const pop = window.__panel({ className: 'qv-pop show', top: 100, height: 100 });
    pop.id = 'old-pop';
    pop.innerHTML = '<input id="hex-field">';
  });
  await advance(page, 1100);
  await page.evaluate(() => {
    const swatch = document.querySelector('#qv-wrap .qv-swatch');
    swatch.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 2 }));
    document.getElementById('old-pop').remove();
    window.__panel({ className: 'qv-pop show', top: 120, height: 100 }).id = 'new-pop';
  });
  await advance(page, 0);
  const ghost = await page.evaluate(() => {
    const g = [...document.querySelectorAll('.qv-pop')].find((el) => el._qvWinGhost);
    return g && { ids: g.querySelectorAll('[id]').length + (g.id ? 1 : 0), hidden: g.getAttribute('aria-hidden'), pointer: g.style.getPropertyPriority('pointer-events') };
  });
  assert.deepEqual(ghost, { ids: 0, hidden: 'true', pointer: 'important' });
  await advance(page, 304);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.qv-pop')].filter((el) => el._qvWinGhost).length), 0);
});

const toastBox = (page) => page.evaluate(() => {
  const r = document.querySelector('body > div[aria-hidden="true"]').getBoundingClientRect();
  const bar = document.getElementById('qv-wrap').getBoundingClientRect();
  return {
    left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight, barTop: bar.top, barBottom: bar.bottom,
  };
});

test('a toast goes below the bar with 62 px of room and above it with 61, where the window is lifted for it', async () => {
  for (const [y, side] of [[907, 'above'], [906, 'below']]) {
    const { page } = await atRest({ position: { x: 100, y } });
    await page.evaluate(() => { window.__toast(40); });
    await advance(page, 48);
    const state = await debugState(page);
    assert.equal(state.screenRoom.below, 1040 - y - 72);
    // Once the window has made room (a lift for a toast above the bar), the toast sits 8 px from the bar.
    await advanceUntil(page, (s) => !s.applying && s.wantedLift === s.lift && !s.framePending);
    await advance(page, 48);
    const box = await toastBox(page);
    assert.equal(box.top, side === 'above' ? box.barTop - 8 - 40 : box.barBottom + 8, `${side}: ${JSON.stringify(box)}`);
  }
});

test('a toast lies wholly inside the window in every frame while the window makes room for it', async () => {
  // Above a bar at the bottom of the screen (the window is lifted for it), and below a bar
  // whose window at rest is too low for it (the window grows for it).
  for (const [name, y] of [['above the bar', 920], ['below the bar', 300]]) {
    const { page } = await atRest({ position: { x: 100, y }, resizeDelayMs: 40 });
    await page.evaluate(() => { window.__toast(40); });
    for (let frame = 0; frame < 40; frame += 1) {
      await advance(page, 16);
      const box = await toastBox(page);
      assert.ok(box.top >= 0 && box.bottom <= box.height && box.left >= 0 && box.right <= box.width,
        `${name}, frame ${frame + 1}: the toast ${JSON.stringify(box)} reaches outside the window`);
    }
    const box = await toastBox(page);
    assert.equal(box.top, name === 'above the bar' ? box.barTop - 8 - 40 : box.barBottom + 8, `${name}: in its place at last`);
  }
});

test('without a compositor a new toast or caption shows without its fade; with one it keeps it', async () => {
  for (const composited of [false, true]) {
    const { page } = await atRest();
    const transitions = await page.evaluate(async (on) => {
      document.documentElement.classList.toggle('qv-no-compositor', !on);
      const toast = window.__toast(40);
      const caption = document.createElement('div');
      caption.className = 'qv-hover-label';
      document.documentElement.appendChild(caption);
      for (const el of [toast, caption]) el.style.setProperty('transition', 'opacity 0.2s ease', 'important');
      await Promise.resolve();
      return [toast, caption].map((el) => (el.style.getPropertyValue('transition') === 'none' ? 'none' : 'fade'));
    }, composited);
    const want = composited ? 'fade' : 'none';
    assert.deepEqual(transitions, [want, want], composited ? 'with a compositor' : 'without a compositor');
  }
});

test('an overflow panel that needs a lift opens above the bar card and marks the bar', async () => {
  const { page } = await atRest({ position: { x: 100, y: 900 } });
  await page.evaluate(() => { window.__panel({ top: 80, height: 300 }).id = 'qv-overflow-panel'; });
  const lifted = await advanceUntil(page, (s) => s.lift > 0 && !s.applying);
  await advance(page, 32);
  assert.equal(lifted.lift, 718);
  const placed = await page.evaluate(() => ({
    top: document.getElementById('qv-overflow-panel').style.top,
    card: document.querySelector('#qv-wrap .qv-card').getBoundingClientRect().top,
    above: document.getElementById('qv-wrap').classList.contains('qv-overflow-above'),
  }));
  assert.deepEqual(placed, { top: `${742 - 4 - 300}px`, card: 742, above: true });
  // A settings panel above the bar points its arrow down at the bar; below the bar, the stylesheet's arrow applies.
  const arrow = async (top) => page.evaluate((t) => {
    const panel = document.getElementById('settings-test') || window.__panel({ className: 'qv-settings-dropdown', top: t, height: 200 });
    panel.id = 'settings-test';
    panel.style.top = `${t}px`;
    if (!panel.querySelector('.qv-settings-arrow')) panel.innerHTML = '<div class="qv-settings-arrow"></div>';
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const a = panel.querySelector('.qv-settings-arrow').style;
      resolve([a.top, a.bottom, a.transform]);
    })));
  }, top);
  const pending = arrow(300);
  await advance(page, 48);
  assert.deepEqual(await pending, ['auto', '-6px', 'rotate(225deg)']);
  const below = arrow(800);
  await advance(page, 48);
  assert.deepEqual(await below, ['', '', '']);
  // A panel above the bar that scrolls shows no arrow: it would scroll along inside the content.
  const display = (scrolls) => page.evaluate((on) => {
    const panel = document.getElementById('settings-test');
    panel.style.top = '300px';
    panel.style.overflowY = on ? 'auto' : '';
    panel.querySelector('.qv-tall')?.remove();
    if (on) panel.insertAdjacentHTML('beforeend', '<div class="qv-tall" style="height: 600px"></div>');
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      resolve(panel.querySelector('.qv-settings-arrow').style.display);
    })));
  }, scrolls);
  const hidden = display(true);
  await advance(page, 48);
  assert.equal(await hidden, 'none');
  const shown = display(false);
  await advance(page, 48);
  assert.equal(await shown, '');
  await page.evaluate(() => document.getElementById('settings-test').remove());
  await page.evaluate(() => document.getElementById('qv-overflow-panel').remove());
  await advance(page, 32);
  assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-overflow-above')), false);
});
