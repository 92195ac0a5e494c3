// The dark-version, scheme and extraction panels, the lens and the first-run cards in Chromium,
// with PNGs drawn in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, shellStore, waitToast, oceanStore, palette, colour } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const names = async (page) => (await shellStore(page)).corvella_templates.map((p) => p.name);

test('dark version: computed once at opening, 6 rows and the rest counted, groups kept, counted unique name', async () => {
  const colors = ['#FFFFFF', '#000000', '#3B82F6', '#1E3A8A', '#FFA69E', '#FAF3DD', '#B8F2E6', '#81B29A']
    .map((hex, i) => colour(`c${i}`, `C${i}`, hex, i === 2 ? { dividerBefore: true, dividerLabel: 'Blues' } : {}));
  const store = oceanStore({ corvella_templates: [palette('p1', 'Ocean', colors), palette('p2', 'Ocean (Dark)', [])] });
  const { page } = await suite.openPage({ setup: { store } });
  await page.evaluate(() => window.__panels.openDarkVersionPanel());
  await page.waitForSelector('.qv-dark-panel.show');
  const look = await page.$eval('.qv-dark-panel', (p) => ({
    dark: [...p.querySelectorAll('.qv-dark-rowhex')].map((e) => e.textContent),
    original: p.querySelectorAll('.qv-dark-rowname').length,
    more: p.querySelector('.qv-dark-more').textContent,
    name: p.querySelector('.qv-text-input').value,
    role: p.getAttribute('aria-label'),
  }));
  assert.deepEqual(look, {
    dark: ['#0A0A0A', '#F5F5F5', '#052A66', '#7591E1', look.dark[4], look.dark[5]], original: 6,
    more: '+2 more colors not shown', name: 'Ocean (Dark)', role: 'Make a dark version',
  });
  // A change to the stored palette after opening does not change what is created.
  await page.evaluate(() => { window.__fakeShell.store.corvella_templates[0].colors[0].hex = '#123456'; });
  await page.fill('.qv-dark-panel .qv-text-input', '   ');
  await page.click('.qv-dark-create');
  assert.ok(await page.$('.qv-dark-panel'));
  await page.fill('.qv-dark-panel .qv-text-input', 'Ocean (Dark)');
  await page.click('.qv-dark-create');
  await waitToast(page, 'Created "Ocean (Dark) 2"');
  const made = (await shellStore(page)).corvella_templates[2];
  assert.equal(made.name, 'Ocean (Dark) 2');
  assert.equal(made.colors[0].hex, '#0A0A0A');
  assert.deepEqual([made.colors[2].dividerBefore, made.colors[2].dividerLabel, 'isLocked' in made.colors[2]], [true, 'Blues', false]);
  assert.equal((await shellStore(page)).corvella_active_template, made.id);
  assert.equal(await page.$('.qv-dark-panel'), null);
});

test('scheme: starts from the first colour in Neutral, regenerates, keeps the last valid colour, creates', async () => {
  const store = oceanStore({ corvella_templates: [palette('p1', 'My color scheme', [colour('c1', 'Terra', '#E07A5F')])] });
  const { page } = await suite.openPage({ setup: { store } });
  await page.evaluate(() => window.__panels.openSchemePanel());
  await page.waitForSelector('.qv-scheme-panel.show');
  const rows = () => page.$$eval('.qv-scheme-color-row', (r) => r.map((row) => [row.querySelector('.qv-scheme-role').textContent, row.querySelector('.qv-scheme-hex').textContent]));
  const first = await rows();
  assert.deepEqual(first.map((r) => r[0]), ['Primary', 'Header', 'Accent', 'Background', 'Surface', 'Text']);
  assert.equal(first[0][1], '#E07A5F');
  assert.deepEqual(await page.$$eval('.qv-scheme-style-btn', (b) => b.map((x) => `${x.textContent}${x.classList.contains('selected') ? '*' : ''}`)), ['Neutral*', 'Warm', 'Cool']);
  // The eyedropper button shows exactly when the web view has an eyedropper.
  assert.equal(Boolean(await page.$('.qv-scheme-dropper-btn')), await page.evaluate(() => typeof window.EyeDropper === 'function'));
  await page.fill('.qv-scheme-hex-input', '#3B82F6');
  await page.click('.qv-scheme-style-btn >> text=Warm');
  const warm = await rows();
  assert.deepEqual(warm.map((r) => r[1]), ['#3B82F6', '#003080', '#523BF6', '#F6F7F8', '#EBECEF', '#0A2042']);
  assert.match(await page.textContent('.qv-scheme-badge'), /All text combinations readable/);
  await page.fill('.qv-scheme-hex-input', '#3B8');
  assert.equal((await rows())[0][1], '#33BB88');
  await page.fill('.qv-scheme-hex-input', '#3B8Z');
  assert.equal((await rows())[0][1], '#33BB88');
  await page.press('.qv-scheme-name-input', 'Enter');
  await waitToast(page, 'Created "My color scheme 2"');
  const made = (await shellStore(page)).corvella_templates[1];
  assert.deepEqual(made.colors.map((c) => [c.hex, c.isAutoNamed]).slice(0, 1), [['#33BB88', true]]);
  assert.equal(made.colors.length, 6);
  // Escape in the name field closes without creating.
  await page.evaluate(() => window.__panels.openSchemePanel());
  await page.waitForSelector('.qv-scheme-panel');
  await page.press('.qv-scheme-name-input', 'Escape');
  assert.equal(await page.$('.qv-scheme-panel'), null);
  assert.equal((await shellStore(page)).corvella_templates.length, 2);
});

// Draws a PNG in the page: `parts` are [hex, share of the rows] from the top.
const png = (page, parts, size = 50) => page.evaluateHandle(async ([p, s]) => {
  const canvas = document.createElement('canvas');
  canvas.width = s;
  canvas.height = s;
  const ctx = canvas.getContext('2d');
  let y = 0;
  for (const [hex, share] of p) {
    ctx.fillStyle = hex;
    ctx.fillRect(0, y, s, Math.round(s * share));
    y += Math.round(s * share);
  }
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  return new File([blob], 'image.png', { type: 'image/png' });
}, [parts, size]);

test('extraction: the colours of a PNG, names, Enter only from fields, a new drop replaces the panel, size limits', async () => {
  const { page } = await suite.openPage();
  const image = await png(page, [['#FF0000', 0.7], ['#0000FF', 0.3]]);
  await page.evaluate((file) => window.__panels.extractFromImage(file), image);
  await page.waitForSelector('.qv-extract-panel.show');
  assert.deepEqual(await page.$$eval('.qv-extract-hex', (h) => h.map((x) => x.textContent)), ['#FF0000', '#0000FF']);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('qv-info-btn')), true);
  // Enter on the focused info button opens its legend and creates nothing.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.qv-legend-tip.show');
  assert.equal((await shellStore(page)).corvella_templates.length, 1);
  // A second image while the panel is open replaces it with that image's colours.
  const green = await png(page, [['#00AA00', 1]]);
  await page.evaluate((file) => window.__panels.extractFromImage(file), green);
  await page.waitForFunction(() => document.querySelectorAll('.qv-extract-panel').length === 1 && document.querySelector('.qv-extract-hex')?.textContent === '#00AA00');
  // Enter on Cancel cancels.
  await page.focus('.qv-extract-cancel-btn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.qv-extract-panel'));
  assert.equal((await shellStore(page)).corvella_templates.length, 1);
  // Rename one colour, clear the other, Enter in a field creates.
  await page.evaluate((file) => window.__panels.extractFromImage(file), image);
  await page.waitForSelector('.qv-extract-panel');
  const suggested = await page.$$eval('.qv-extract-name-input', (f) => f.map((x) => x.value));
  await page.fill('.qv-extract-name-input >> nth=0', 'Fire');
  await page.fill('.qv-extract-name-input >> nth=1', '');
  await page.fill('.qv-extract-name', ' ');
  await page.press('.qv-extract-name-input >> nth=1', 'Enter');
  await waitToast(page, 'Created "Extracted palette"');
  const made = (await shellStore(page)).corvella_templates[1];
  assert.deepEqual(made.colors.map((c) => [c.name, c.hex, c.isAutoNamed]), [['Fire', '#FF0000', false], [suggested[1], '#0000FF', true]]);
  // Size limits: exactly 10 MiB is read (and here cannot be decoded); one byte more is refused.
  for (const [size, text] of [[10485760, 'Could not extract colors from image'], [10485761, 'Image too large (max 10MB)'], [0, 'Invalid image file']]) {
    await page.evaluate((s) => window.__panels.extractFromImage(new File([new Uint8Array(s)], 'x.png', { type: 'image/png' })), size);
    await waitToast(page, text);
  }
});

test('lens: swatches painted as seen, the button says so, a click still copies the real colour', async () => {
  const { page } = await suite.openPage();
  await page.click('#qv-wrap .qv-lens-btn');
  await page.waitForSelector('.qv-lens-menu.show');
  assert.deepEqual(await page.$$eval('.qv-lens-row', (r) => r.map((x) => `${x.textContent}${x.classList.contains('qv-lens-selected') ? '*' : ''}`)),
    ['Red-green (most common)', 'Red-green (less common)', 'Blue-yellow', 'Off*']);
  await page.click('.qv-lens-row >> nth=0');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-lens-btn').classList.contains('qv-lens-on'));
  const seen = await page.evaluate(() => ({
    label: document.querySelector('#qv-wrap .qv-lens-btn')._lensLabel,
    name: document.querySelector('#qv-wrap .qv-lens-btn').getAttribute('aria-label'),
    background: getComputedStyle(document.querySelector('#qv-wrap .qv-swatch')).backgroundColor,
  }));
  assert.equal(seen.label, 'Seeing as Red-green (most common) — click to change');
  assert.equal(seen.name, 'How others see it, showing Red-green (most common)');
  assert.notEqual(seen.background, 'rgb(30, 58, 138)');
  await page.click('#qv-wrap .qv-swatch >> nth=0');
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === '#1E3A8A');
  assert.equal((await shellStore(page)).corvella_templates[0].colors[0].hex, '#1E3A8A');
  // The lens button's own click closes the open menu.
  await page.click('#qv-wrap .qv-lens-btn');
  await page.waitForSelector('.qv-lens-menu');
  await page.click('#qv-wrap .qv-lens-btn');
  assert.equal(await page.$('.qv-lens-menu'), null);
});

test('first-run cards: a true first start gets the welcome card once; an update from 6.2.0 gets what is new', async () => {
  const { page } = await suite.openPage({ setup: { store: {} } });
  await page.waitForSelector('.qv-welcome-card.show');
  const card = await page.$eval('.qv-welcome-card', (c) => ({
    title: c.querySelector('.qv-intro-title').textContent,
    lines: [...c.querySelectorAll('.qv-intro-line')].map((l) => l.textContent),
    role: c.getAttribute('aria-label'),
  }));
  assert.deepEqual(card, {
    title: 'This is Corvella', role: 'This is Corvella',
    lines: ['Click a color to copy it. Right-click to\u00a0edit\u00a0it.',
      "The chip with a name is the palette you're on. Click it to switch palettes or make a\u00a0new\u00a0one.",
      'Corvella lives in your system tray. The Ctrl+Shift+Alt+B shortcut shows and hides it from\u00a0anywhere.'],
  });
  const store = await shellStore(page);
  assert.deepEqual([store.corvella_seen_welcome, store.corvella_last_version], [true, '6.3.0']);
  await page.click('.qv-intro-got-it');
  assert.equal(await page.$('.qv-intro-card'), null);

  const updated = await suite.openPage({ setup: { store: { ...oceanStore(), corvella_last_version: '6.2.0', corvella_position: { x: 24, y: 24 } } } });
  await updated.page.waitForSelector('.qv-whats-new-card');
  assert.equal(await updated.page.textContent('.qv-whats-new-card .qv-intro-title'), "What's new in 6.3");
  assert.equal(await updated.page.$$eval('.qv-whats-new-card .qv-intro-item-title', (t) => t.length), 6);
  assert.equal((await shellStore(updated.page)).corvella_last_version, '6.3.0');
});

test('first-run cards read the palettes only when they decide the card', async () => {
  const palettesReads = (page) => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_get'
    && c.args.keys.includes('corvella_templates')).length);
  const settled = async (page) => {
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'storage_set'
      && 'corvella_last_version' in (c.args.data ?? {})));
    await page.waitForTimeout(300);
  };
  // A start that has seen the welcome: the bar's own read is the only one of the palettes.
  const seen = await suite.openPage({ setup: { store: { ...oceanStore(), corvella_seen_welcome: true, corvella_last_version: '6.2.0' } } });
  await seen.page.waitForSelector('.qv-whats-new-card');
  assert.equal(await palettesReads(seen.page), 1);
  // A first start without a saved position: the palettes say whether this is an existing user
  // (palettes other than the two starters: no welcome card).
  const { corvella_seen_welcome: _seen, corvella_last_version: _last, ...firstStart } = oceanStore();
  const existing = await suite.openPage({ setup: { store: firstStart } });
  await settled(existing.page);
  assert.equal(await existing.page.$('.qv-welcome-card'), null);
  assert.equal(await palettesReads(existing.page), 2);
});

test('a store kept aside as damaged: one notice under the bar that stays until dismissed; no card and no write through the retries; an edit starts a new store', async () => {
  const reason = 'storage.json could not be read. It was kept as /home/ada/.local/share/io.corvella.desktop/storage.json.damaged-20261216T193000Z; nothing was written over it.';
  const notice = "Couldn't read your palettes. The damaged file was kept beside the store as storage.json.damaged-20261216T193000Z.";
  const { page } = await suite.openPage({
    setup: { store: {}, failures: { storage_get: reason } },
    clock: new Date('2026-12-16T19:30:00Z'),
    prepare: () => {
      // Every toast as it appears, and whether the window had been shown by then.
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const el of records.flatMap((r) => [...r.addedNodes])) {
          if (el.nodeType !== 1 || el.className || el.getAttribute('aria-hidden') !== 'true' || el.firstElementChild?.tagName !== 'svg') continue;
          window.__toasts.push({ text: el.textContent, at: Date.now(), windowShown: window.__fakeShell.calls.some((c) => c.command === 'window.show') });
        }
      }).observe(document, { childList: true, subtree: true });
    },
  });
  const runUntil = async (fn, what) => {
    for (let ms = 0; ms < 10000; ms += 100) {
      if (await page.evaluate(fn)) return;
      await page.clock.runFor(100);
    }
    assert.fail(`never: ${what}`);
  };
  const onPage = () => page.$$eval('#qv-store-notice .qv-store-notice-text', (els) => els.map((el) => el.textContent));
  const ownWrites = () => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_set'
    && Object.keys(c.args.data || {}).some((key) => key !== 'corvella_window_position')).map((c) => c.args.data));
  const reads = () => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_get').length);

  await runUntil(() => document.querySelector('#qv-store-notice') !== null, 'the notice');
  assert.deepEqual(await onPage(), [notice]);
  assert.equal(await page.textContent('#qv-wrap .qv-select-name'), 'Starter');
  await page.clock.runFor(8500);
  assert.deepEqual(await onPage(), [notice], 'still there to be read');

  // Half a minute of retries: the stand-ins stay, nothing is told twice, stored or carded.
  const readsBefore = await reads();
  await page.clock.runFor(30000);
  assert.ok(await reads() >= readsBefore + 9, 'the store is read again every few seconds');
  assert.deepEqual(await onPage(), [notice]);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  assert.deepEqual(await ownWrites(), []);
  assert.equal(await page.$('.qv-intro-card'), null);
  assert.equal(await page.textContent('#qv-wrap .qv-select-name'), 'Starter');

  // The user's own edit is a save: it starts a new store (the desktop program keeps the damaged one aside).
  await page.click('#qv-wrap .qv-add-swatch');
  await runUntil(() => window.__fakeShell.calls.some((c) => c.command === 'storage_set' && 'corvella_templates' in c.args.data), 'the edit saved');
  const saved = (await shellStore(page)).corvella_templates;
  assert.deepEqual(saved.map((p) => [p.name, p.colors.length]), [['Starter', 4], ['Example', 3]]);
  await page.evaluate(() => { window.__fakeShell.failures = {}; });
  await runUntil(() => document.querySelectorAll('#qv-wrap .qv-swatch').length === 4, 'the new store on the bar');
});
