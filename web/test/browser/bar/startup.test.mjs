// Page start-up in Chromium with a fake shell: its order, a bar that starts hidden, the failure card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, started, shellCalls, shellStore } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

test('start-up runs in order and connects palette links last', async () => {
  const { page, errors } = await suite.openPage({
    setup: { store: { corvella_window_position: { x: 1900, y: 100 } }, inbox: ['corvella://import#queued'] },
  });
  await started(page);
  const calls = await shellCalls(page);
  const at = (name) => calls.indexOf(name);
  const order = ['app.getVersion', 'window.setShadow', 'window.setPosition', 'window_set_region', 'window.show', 'palette_links_take'];
  for (let i = 1; i < order.length; i += 1) {
    assert.ok(at(order[i - 1]) >= 0 && at(order[i - 1]) < at(order[i]), `${order[i - 1]} before ${order[i]}: ${calls.join(', ')}`);
  }
  // The stored position would leave the window almost off screen: it is moved and saved.
  const state = await page.evaluate(() => window.__fakeShell.window);
  assert.deepEqual(state.position, { x: 580, y: 48 });
  assert.equal(state.shadow, false);
  assert.equal(state.visible, true);
  await page.waitForFunction(() => window.__fakeShell.store.corvella_window_position?.x === 580);
  assert.equal(await page.evaluate(() => window.__corvella === window.__corvella && typeof window.__corvella.storage.get), 'function');
  // The close button hides the bar and then the window; it never closes it.
  assert.equal(await page.evaluate(() => window.__fakeShell.requestClose()), true);
  await page.waitForFunction(() => document.getElementById('qv-wrap').classList.contains('qv-hidden'));
  await page.waitForFunction(() => window.__fakeShell.window.visible === false);
  assert.deepEqual(errors.filter((e) => !e.includes('favicon') && !e.includes('404')), []);
});

test('the window is shown with the frame that first paints the bar, not a frame later', async () => {
  const { page } = await suite.openPage({
    // Counts the frames that begin after the bar was mounted (the start-up then watches the
    // layout) while the window is still hidden. A loaded browser may start a frame before the
    // zero-delay timers queued in the last frame have run, even between two of them: a veiled
    // frame counts as late only when every such timer has run, so the start-up had its turn.
    prepare: () => {
      window.__veiledFrames = 0;
      window.__lateFrames = 0;
      let mounted = false;
      let adapter;
      Object.defineProperty(window, '__corvella', {
        configurable: true,
        get: () => adapter,
        set(value) {
          adapter = value;
          const observeLayout = value.windowing.observeLayout;
          value.windowing.observeLayout = (...args) => { mounted = true; return observeLayout(...args); };
        },
      });
      let inFrame = false;
      let waitingTimers = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => request((time) => {
        inFrame = true;
        try { return callback(time); } finally { inFrame = false; }
      });
      const queue = window.setTimeout.bind(window);
      window.setTimeout = (callback, delay, ...args) => {
        if (!inFrame || delay || typeof callback !== 'function') return queue(callback, delay, ...args);
        waitingTimers += 1;
        return queue(() => { waitingTimers -= 1; callback(...args); }, 0);
      };
      const tick = () => {
        const shown = window.__fakeShell?.window?.visible === true;
        if (mounted && !shown) {
          window.__veiledFrames += 1;
          if (window.__veiledFrames > 1 && waitingTimers === 0) window.__lateFrames += 1;
        }
        if (!shown) request(tick);
      };
      request(tick);
    },
  });
  await started(page);
  const { frames, late } = await page.evaluate(() => ({ frames: window.__veiledFrames, late: window.__lateFrames }));
  // The window is shown by the first task after that frame, so no frame after it is veiled.
  assert.ok(frames >= 1, 'the bar was painted while the window was hidden');
  assert.equal(late, 0);
});

test('a bar that starts hidden is mounted but the window is not shown', async () => {
  for (const store of [{ corvella_bar_visible: false }, { corvella_settings: { manualShowOnly: true } }]) {
    const { page } = await suite.openPage({ setup: { store } });
    await started(page);
    assert.equal(await page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-hidden')), true);
    assert.equal((await shellCalls(page)).includes('window.show'), false);
    // The tray brings it back through the visibility event, which is remembered unless show-only is on.
    await page.evaluate(() => window.__fakeShell.emit('bar-visibility', { visible: true, refreshFirst: false }));
    await page.waitForFunction(() => !document.getElementById('qv-wrap').classList.contains('qv-hidden'));
    await page.waitForFunction(() => window.__fakeShell.window.visible === true);
    const stored = await shellStore(page);
    assert.equal(stored.corvella_bar_visible, store.corvella_settings ? undefined : true);
  }
});

test('a failed start shows the failure card, fitted so that its button is reachable', async () => {
  const { page } = await suite.openPage({
    viewport: { width: 760, height: 96 },
    // The bar's root can never be found: mounting "succeeds" but leaves nothing on the page.
    prepare: () => {
      const original = Document.prototype.getElementById;
      Document.prototype.getElementById = function getElementById(id) { return id === 'qv-wrap' ? null : original.call(this, id); };
    },
  });
  await page.waitForSelector('#qv-boot-failure');
  const card = await page.evaluate(() => ({
    title: document.querySelector('.qv-boot-failure-title').textContent,
    message: document.querySelector('.qv-boot-failure-message').textContent,
    detail: document.querySelector('.qv-boot-failure-detail').textContent,
    button: document.querySelector('.qv-boot-failure-button').textContent,
    count: document.querySelectorAll('#qv-boot-failure').length,
    bottom: document.getElementById('qv-boot-failure').getBoundingClientRect().bottom,
    width: document.getElementById('qv-boot-failure').getBoundingClientRect().width,
  }));
  assert.equal(card.title, 'Corvella could not start');
  assert.equal(card.message, 'Your palettes are safe — nothing has been changed. Minimize puts Corvella in the system tray, where you can quit it and start it again.');
  assert.equal(card.detail, 'The bar was mounted but is not on the page.');
  assert.equal(card.button, 'Minimize');
  assert.equal(card.width, 380);
  await page.waitForFunction((bottom) => window.__fakeShell.window.sizes.some((s) => s.height >= bottom + 24), card.bottom);
  assert.equal(await page.evaluate(() => window.__fakeShell.window.visible), true);
  assert.equal((await shellCalls(page)).includes('palette_links_take'), false);

  // The test's viewport does not follow the fake window's size, so the button is pressed from the page.
  await page.evaluate(() => document.querySelector('.qv-boot-failure-button').click());
  await page.waitForFunction(() => window.__fakeShell.window.visible === false);
  assert.equal(await page.evaluate(() => document.getElementById('qv-boot-failure').classList.contains('qv-hidden')), true);
  await page.evaluate(() => window.__fakeShell.emit('bar-visibility', { visible: true }));
  await page.waitForFunction(() => window.__fakeShell.window.visible === true);
  assert.equal(await page.evaluate(() => document.getElementById('qv-boot-failure').classList.contains('qv-hidden')), false);
});
