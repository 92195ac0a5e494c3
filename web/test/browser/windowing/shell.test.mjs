// What a frame would give the window: the close request, a toast keeping the window up, the
// drag threshold, the pull-back after a drag, and the window stylesheet's computed styles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, advance, advanceUntil, clearCalls, calls, pageNow,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

async function atRest(setup = {}) {
  const opened = await suite.openPage({ setup });
  await opened.page.evaluate(() => window.__start());
  await advanceUntil(opened.page, (s) => s.lastApplied && !s.armed && !s.applying && s.lastApplied.height === 96);
  return opened;
}

const timeOf = (page, command) => page.evaluate((name) => window.__fakeShell.calls.filter((c) => c.command === name).length, command);

test('a close request hides the bar, and the window 200 ms later', async () => {
  const { page } = await atRest();
  await clearCalls(page);
  assert.equal(await page.evaluate(() => window.__fakeShell.requestClose()), false, 'nobody took over the close yet');
  await page.evaluate(() => window.__controller.prepareShell());
  await page.evaluate(() => { window.__panel({ style: 'visibility: visible' }); });
  await advance(page, 400);
  await clearCalls(page);
  assert.equal(await page.evaluate(() => window.__fakeShell.requestClose()), true);
  assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-hidden')), true);
  await advance(page, 32 + 160);
  assert.equal(await timeOf(page, 'window.hide'), 0);
  await advance(page, 48);
  assert.equal(await timeOf(page, 'window.hide'), 1);
  const state = await page.evaluate(() => window.__controller.debugState());
  assert.equal(state.windowVisible, false);
  assert.equal(state.barIsHidden, true);
  // Panels hide with the bar and come back with it, with their own inline value.
  const visibility = () => page.evaluate(() => {
    const style = document.querySelector('.qv-test-panel').style;
    return `${style.getPropertyValue('visibility')}/${style.getPropertyPriority('visibility')}`;
  });
  assert.equal(await visibility(), 'hidden/important');
  await page.evaluate(() => document.getElementById('qv-wrap').classList.remove('qv-hidden'));
  await advance(page, 48);
  assert.equal(await visibility(), 'visible/');
  assert.equal((await page.evaluate(() => window.__controller.debugState())).windowVisible, true);
});

test('a toast shown while the bar is hidden keeps the window up until 4000 ms after the hide', async () => {
  const { page } = await atRest();
  await page.evaluate(() => document.getElementById('qv-wrap').classList.add('qv-hidden'));
  const hiddenAt = await pageNow(page);
  await advance(page, 400);
  assert.deepEqual((await calls(page)).filter((c) => c.startsWith('window.h') || c.startsWith('window.sh')), ['window.hide']);
  await advance(page, 2600, 100);
  await page.evaluate(() => { window.__toast(40); });
  await advance(page, 48);
  assert.deepEqual((await calls(page)).filter((c) => c.startsWith('window.h') || c.startsWith('window.sh')), ['window.hide', 'window.show']);
  await advance(page, 900, 50);
  await advanceUntil(page, (s) => !s.windowVisible, 1000);
  const hiddenAgain = await pageNow(page);
  assert.ok(hiddenAgain - hiddenAt >= 4000 && hiddenAgain - hiddenAt <= 4300, `${hiddenAgain - hiddenAt} ms`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('body > div[aria-hidden="true"]').length), 1, 'the toast still shows');
});

test('a press on the grip that moves 5 px is no drag; 6 px starts one, and a drag below the edge is pulled back', async () => {
  const { page } = await atRest({ position: { x: 100, y: 900 } });
  const handle = await page.evaluate(() => { const r = document.querySelector('.qv-handle').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  const grabbing = () => page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-win-grabbing'));
  await clearCalls(page);
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  assert.equal(await grabbing(), true);
  await page.mouse.move(handle.x + 5, handle.y - 5);
  await page.mouse.up();
  assert.equal(await grabbing(), false);
  assert.equal((await calls(page)).includes('window.startDragging'), false);
  // A real drag: the shell moves the window below the bottom edge while the button is down.
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x + 6, handle.y);
  await advance(page, 16);
  assert.deepEqual((await calls(page)).filter((c) => c === 'window.startDragging'), ['window.startDragging']);
  await page.evaluate(() => window.__corvellaShell.window.getCurrent().setPosition({ x: 100, y: 1000 }));
  await clearCalls(page);
  await page.mouse.up();
  await advance(page, 48);
  assert.equal((await calls(page)).includes('window.setPosition'), false, 'not before 60 ms');
  await advance(page, 48);
  const state = await page.evaluate(() => window.__controller.debugState());
  // The bar's bottom (1000 + 72) is put on the work area's bottom edge (1040).
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.window.position), { x: 100, y: 968 });
  assert.deepEqual(state.lastClamp.area, { left: 0, top: 0, right: 1920, bottom: 1040 });
  await advance(page, 900);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.store.corvella_window_position), { x: 100, y: 968 });
});

test('a drag that leaves the bar past any edge or corner is pulled back, and the pulled-back place is saved', async () => {
  const { page } = await atRest({ position: { x: 300, y: 300 } });
  const bar = await page.evaluate(() => { const r = document.getElementById('qv-wrap').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; });
  const handle = await page.evaluate(() => { const r = document.querySelector('.qv-handle').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  const area = { left: 0, top: 0, right: 1920, bottom: 1040 };
  // Where the drag leaves the window, and where its bar must end up (its top-left on the screen).
  const cases = [
    ['top edge', { x: 300, y: -39 }, { left: 300 + bar.left, top: area.top }],
    ['top-right corner, only the grip showing', { x: 1900 - bar.left, y: -60 }, { left: area.right - bar.width, top: area.top }],
    ['left edge', { x: -400, y: 300 }, { left: area.left, top: 300 + bar.top }],
    ['bottom-left corner', { x: -500, y: 1020 }, { left: area.left, top: area.bottom - bar.height }],
  ];
  for (const [name, dropped, expected] of cases) {
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 8, handle.y);
    await advance(page, 16);
    await page.evaluate((p) => window.__corvellaShell.window.getCurrent().setPosition(p), dropped);
    await advance(page, 16);
    await page.mouse.up();
    await advance(page, 1000);
    const placed = await page.evaluate(() => window.__fakeShell.window.position);
    assert.deepEqual({ left: placed.x + bar.left, top: placed.y + bar.top }, expected, name);
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.store.corvella_window_position), placed, `${name}: saved`);
  }
});

test('a drag whose release the page never sees is pulled back as soon as the shell says the drag is over', async () => {
  const { page } = await atRest({ position: { x: 300, y: 300 } });
  const handle = await page.evaluate(() => { const r = document.querySelector('.qv-handle').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  const position = () => page.evaluate(() => window.__fakeShell.window.position);
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x + 8, handle.y);
  await advance(page, 16);
  // The window manager moves the window below the bottom edge and keeps the pointer: the page
  // sees no release and no move after it.
  await page.evaluate(() => window.__corvellaShell.window.getCurrent().setPosition({ x: 300, y: 1020 }));
  await advance(page, 200);
  assert.deepEqual(await position(), { x: 300, y: 1020 }, 'left alone while the button is held');
  await page.evaluate(() => window.__fakeShell.releaseDrag());
  await advance(page, 100);
  // The bar's bottom (1020 + 72) is put on the work area's bottom edge (1040).
  assert.deepEqual(await position(), { x: 300, y: 968 });
  assert.equal((await page.evaluate(() => window.__controller.debugState())).dragStarted, false);
});

test('a bar that grows near an edge of the screen is pulled back whole onto it', async () => {
  // The stand-in bar is 500 x 48 at (24, 24) in the window; the work area is 1920 x 1040.
  const cases = [
    ['wider near the right edge', { x: 1920 - 24 - 500 - 10, y: 300 }, { width: '600px' }, { x: 1920 - 24 - 600, y: 300 }],
    ['taller near the bottom edge', { x: 300, y: 1040 - 96 }, { height: '88px' }, { x: 300, y: 1040 - 24 - 88 }],
  ];
  for (const [name, at, grown, expected] of cases) {
    const { page } = await atRest({ position: at });
    await page.evaluate((style) => Object.assign(document.getElementById('qv-wrap').style, style), grown);
    await advance(page, 400);
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.window.position), expected, name);
    await advance(page, 600);
    assert.deepEqual(await page.evaluate(() => window.__fakeShell.store.corvella_window_position), expected, `${name}: saved`);
  }
});

test('after a drag the window takes the size of the bar again while the pointer stays on the grip', async () => {
  const { page } = await atRest({ position: { x: 300, y: 300 } });
  const handle = await page.evaluate(() => { const r = document.querySelector('.qv-handle').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x + 8, handle.y);
  await advance(page, 16);
  await page.evaluate(() => window.__corvellaShell.window.getCurrent().setPosition({ x: 500, y: 400 }));
  await page.mouse.up();
  await page.mouse.move(handle.x + 2, handle.y + 1);
  // The linger counted from the press (700 ms) and the shrink delay (260 ms): well within 1300 ms.
  await advance(page, 1300);
  const s = await page.evaluate(() => window.__controller.debugState());
  assert.deepEqual([s.lastApplied.height, s.applying, s.shrinkArmedAt], [96, false, 0]);
  assert.equal(s.pointerOnBar, true);
  assert.equal(s.armed, false);
  // Leaving the bar and coming back arms it again, as hovering does.
  await page.mouse.move(handle.x, handle.y + 200);
  await page.mouse.move(handle.x, handle.y);
  // Frames run until the pass the pointer's return asked for has been applied.
  const again = await advanceUntil(page, (s) => s.armed && !s.applying && s.lastApplied.height > 96, 400);
  // Armed again: enlarged to its working size (720 high, or less where the room below caps it).
  assert.equal(again.armed, true);
  assert.ok(again.lastApplied.height > 96 && again.lastApplied.height <= 720, `height ${again.lastApplied.height}`);
});

test('the window stylesheet: computed styles over the main stylesheet', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page } = await suite.openPage({ clock: false });
    await page.emulateMedia({ colorScheme: scheme });
    const styles = await page.evaluate(() => {
      document.body.innerHTML = `
        <div id="qv-wrap" class="qv-wrap qv-win-lifted"><div class="qv-card"><span class="qv-handle"></span><span class="qv-badge">C</span>
          <div style="position: relative; height: 30px; margin-top: 200px"><div class="qv-select-dropdown" style="position: absolute; height: 50px"></div></div></div></div>
        <input id="field"><div class="qv-dialog-overlay"><div class="qv-dialog"></div></div>
        <div id="qv-boot-failure"><div class="qv-boot-failure-detail"></div><button class="qv-boot-failure-button"></button></div>
        <div class="qv-sync-dot qv-sync-dot-error"></div><div class="qv-link-preview-swatch"></div>`;
      const cs = (sel, prop, pseudo) => getComputedStyle(document.querySelector(sel), pseudo).getPropertyValue(prop);
      const out = {
        html: [cs('html', 'background-color'), cs('html', 'overflow-x'), cs('body', 'margin-top')],
        select: [cs('body', 'user-select'), cs('body', 'cursor'), cs('#field', 'user-select'), cs('#field', 'cursor')],
        settingsMax: getComputedStyle(document.documentElement).getPropertyValue('--qv-settings-max').trim(),
        overlay: cs('.qv-dialog-overlay', 'background-color'),
        dialog: cs('.qv-dialog', 'box-shadow'),
        grab: [cs('.qv-handle', 'cursor'), cs('.qv-badge', 'cursor')],
        menu: [cs('.qv-select-dropdown', 'bottom'), cs('.qv-select-dropdown', 'margin-top'), cs('.qv-select-dropdown', 'margin-bottom')],
        card: [cs('#qv-boot-failure', 'position'), cs('#qv-boot-failure', 'width'), cs('#qv-boot-failure', 'top'), cs('#qv-boot-failure', 'background-color')],
        button: cs('.qv-boot-failure-button', 'background-color'),
        dot: cs('.qv-sync-dot-error', 'background-color'),
        swatch: [cs('.qv-link-preview-swatch', 'width'), cs('.qv-link-preview-swatch', 'border-radius')],
      };
      document.getElementById('qv-wrap').classList.add('qv-win-grabbing');
      out.grabbing = [cs('.qv-handle', 'cursor'), cs('.qv-badge', 'cursor')];
      return out;
    });
    const dark = scheme === 'dark';
    assert.deepEqual(styles, {
      html: ['rgba(0, 0, 0, 0)', 'hidden', '0px'],
      select: ['none', 'default', 'text', 'text'],
      settingsMax: 'none',
      overlay: 'rgba(0, 0, 0, 0)',
      dialog: 'rgba(0, 0, 0, 0.12) 0px 0px 0px 1px, rgba(0, 0, 0, 0.2) 0px 8px 32px 0px',
      grab: ['grab', 'grab'],
      menu: ['30px', '0px', '2px'],
      card: ['fixed', '380px', '24px', dark ? 'rgb(31, 36, 48)' : 'rgb(255, 255, 255)'],
      button: dark ? 'rgb(42, 49, 64)' : 'rgb(255, 255, 255)',
      dot: 'rgb(220, 38, 38)',
      swatch: ['28px', '7px'],
      grabbing: ['grabbing', 'grabbing'],
    }, scheme);
    // The palette menu of a lifted window sits 2 px above its chip.
    assert.equal(await page.evaluate(() => {
      const menu = document.querySelector('.qv-select-dropdown');
      return Math.round(menu.offsetParent.getBoundingClientRect().top - menu.getBoundingClientRect().bottom);
    }), 2);
  }
});
