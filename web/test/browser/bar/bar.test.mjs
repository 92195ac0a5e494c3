// The bar in Chromium with a fake shell: starter palettes, copying in every format, locks,
// groups and the "+N" button, redraws from the store, and failed writes that claim nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, started, shellStore, artefactPath, palette, colour } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const swatchLabels = (page) => page.$$eval('#qv-wrap .qv-swatch', (els) => els.map((el) => el.getAttribute('aria-label')));
const lastToast = (page) => page.waitForFunction(() => {
  const toast = [...document.body.children].find((el) => !el.className && el.getAttribute('aria-hidden') === 'true' && el.firstElementChild?.tagName === 'svg');
  return toast ? { text: toast.textContent, icon: toast.firstElementChild.style.color } : null;
}).then((handle) => handle.jsonValue());

test('an empty store gets the starter palettes and the bar shows the first', async () => {
  const { page, errors } = await suite.openPage();
  await started(page);
  assert.deepEqual(await swatchLabels(page), [
    'Primary, #FFA69E. Copies the color code. Right-click to edit.',
    'Secondary, #FAF3DD. Copies the color code. Right-click to edit.',
    'Accent, #B8F2E6. Copies the color code. Right-click to edit.',
  ]);
  const store = await shellStore(page);
  assert.deepEqual(store.corvella_templates.map((p) => p.name), ['Starter', 'Example']);
  assert.equal(store.corvella_active_template, store.corvella_templates[0].id);
  assert.equal(await page.textContent('#qv-wrap .qv-select-name'), 'Starter');
  const toolbar = await page.$$eval('#qv-wrap .qv-template-controls > *', (els) => els.map((el) => el.className));
  assert.deepEqual(toolbar.filter((c) => c.startsWith('qv-ib')).map((c) => c.split(' ')[1]), [
    'qv-template-lock', 'qv-groups-btn', 'qv-check-btn', 'qv-lens-btn', 'qv-eyedropper-btn', 'qv-link-btn', 'qv-export-btn',
    'qv-settings-btn', 'qv-close-bar-btn',
  ]);
  // The bar sits pinned inside the window, which is fitted around it.
  const box = await page.$eval('#qv-wrap', (el) => el.getBoundingClientRect().toJSON());
  assert.deepEqual([box.left, box.top], [24, 24]);
  await page.mouse.move(600, 500);
  await page.waitForFunction((right) => {
    const last = window.__fakeShell.window.sizes.at(-1);
    return last && last.width === Math.ceil(right + 24) && last.height === 24 + 48 + 24;
  }, box.right, { timeout: 5000 }).catch(async () => {
    assert.fail(`window sizes ${JSON.stringify(await page.evaluate(() => window.__fakeShell.window.sizes))}, bar ${JSON.stringify(box)}`);
  });
  await page.screenshot({ path: artefactPath('bar-chromium-light.png'), clip: { x: 0, y: 0, width: box.right + 24, height: box.bottom + 24 } });
  // Every swatch of the row has its hover label; a press hides it until the pointer has left.
  const label = () => page.evaluate(() => document.querySelector('.qv-hover-label')?.textContent ?? null);
  await page.hover('#qv-wrap .qv-swatch >> nth=0');
  await page.waitForFunction(() => document.querySelector('.qv-hover-label')?.textContent === 'Primary \u00B7 #FFA69E \u2014 click to copy, right-click to edit');
  await page.hover('#qv-wrap .qv-swatch >> nth=1');
  await page.waitForFunction(() => document.querySelector('.qv-hover-label')?.textContent.startsWith('Secondary'));
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForFunction(() => !document.querySelector('.qv-hover-label'));
  const second = await page.evaluate(() => document.querySelectorAll('#qv-wrap .qv-swatch')[1].getBoundingClientRect().toJSON());
  await page.mouse.move(second.left + second.width / 2 + 3, second.top + second.height / 2 + 3);
  await page.waitForTimeout(600);
  assert.equal(await label(), null);
  assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
});

test('a click copies the colour in each of the six formats and counts the format', async () => {
  const { page } = await suite.openPage();
  await started(page);
  const cases = [
    [{ defaultCopyFormat: 'hex' }, '#FFA69E'],
    [{ defaultCopyFormat: 'hex-no-hash' }, 'FFA69E'],
    [{ defaultCopyFormat: 'rgb' }, 'rgb(255, 166, 158)'],
    [{ defaultCopyFormat: 'hsl' }, 'hsl(5, 100%, 81%)'],
    [{ defaultCopyFormat: 'css-var' }, '--primary: #FFA69E'],
    [{ defaultCopyFormat: 'tailwind' }, 'bg-[#FFA69E]'],
    [{ includeHash: false }, 'FFA69E'],
    [{}, '#FFA69E'],
  ];
  for (const [settings, expected] of cases) {
    await page.evaluate((s) => { window.__fakeShell.store.corvella_settings = s; }, settings);
    await page.evaluate(() => navigator.clipboard.writeText('-'));
    await page.click('#qv-wrap .qv-swatch >> nth=0');
    await page.waitForFunction((text) => document.getElementById('qv-announcer')?.textContent === `Copied ${text}`, expected);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected, JSON.stringify(settings));
    const toast = await lastToast(page);
    assert.equal(toast.text, `Copied ${expected}`);
  }
  await page.waitForFunction(() => window.__fakeShell.store.corvella_copy_stats?.hex === 2);
  const store = await shellStore(page);
  assert.deepEqual(store.corvella_copy_stats, { hex: 2, 'hex-no-hash': 2, rgb: 1, hsl: 1, 'css-var': 1, tailwind: 1 });
  assert.deepEqual(store.corvella_recent_colors, ['#FFA69E']);
  // Enter on a focused swatch copies it too.
  await page.focus('#qv-wrap .qv-swatch >> nth=2');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('qv-announcer')?.textContent === 'Copied #B8F2E6');
});

test('a locked palette refuses to add colours and says why; the lock button toggles the lock', async () => {
  const locked = palette('p1', 'Locked', [colour('c1', 'Ink', '#111111'), colour('c2', 'Paper', '#EEEEEE', { isLocked: true })], { isLocked: true });
  const { page } = await suite.openPage({ setup: { store: { corvella_templates: [locked], corvella_active_template: 'p1' } } });
  await started(page);
  const add = await page.$eval('#qv-wrap .qv-add-swatch', (el) => ({
    label: el.getAttribute('aria-label'), disabled: el.getAttribute('aria-disabled'), refusing: el.classList.contains('qv-add-swatch-refusing'),
    opacity: getComputedStyle(el).opacity,
  }));
  assert.deepEqual(add, { label: 'Unlock this palette to add colors', disabled: 'true', refusing: true, opacity: '0.3' });
  assert.equal(await page.$$eval('#qv-wrap .qv-swatch.qv-locked .qv-lock-icon', (els) => els.length), 1);
  await page.hover('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => document.querySelector('.qv-hover-label')?.textContent === 'Unlock this palette to add colors');
  // aria-disabled keeps the button pressable on purpose; the press explains the lock.
  await page.click('#qv-wrap .qv-add-swatch', { force: true });
  const toast = await lastToast(page);
  assert.deepEqual(toast, { text: 'Unlock this palette to add colors', icon: 'rgb(212, 162, 76)' });
  assert.equal((await shellStore(page)).corvella_templates[0].colors.length, 2);

  assert.equal(await page.getAttribute('#qv-wrap .qv-template-lock', 'aria-label'), 'Unlock palette');
  await page.click('#qv-wrap .qv-template-lock');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates[0].isLocked === false);
  await page.waitForFunction(() => !document.querySelector('#qv-wrap .qv-add-swatch').classList.contains('qv-add-swatch-refusing'));
  assert.equal(await page.getAttribute('#qv-wrap .qv-template-lock', 'aria-label'), 'Lock palette');
  // Now unlocked, the add button adds an auto-named colour.
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates[0].colors.length === 3);
  const added = (await shellStore(page)).corvella_templates[0].colors[2];
  assert.equal(added.hex, '#F5F5F5');
  assert.equal(added.isAutoNamed, true);
});

test('group lines, the "+N" button and redraws when another process changed the palettes', async () => {
  const colors = Array.from({ length: 8 }, (_, i) => colour(`c${i}`, `C${i}`, `#0000${i}${i}`, i === 3 ? { dividerBefore: true, dividerLabel: 'Darks' } : i === 5 ? { dividerBefore: true } : {}));
  const { page } = await suite.openPage({ setup: { store: { corvella_templates: [palette('p1', 'Many', colors)], corvella_active_template: 'p1' } } });
  await started(page);
  const row = await page.$$eval('#qv-wrap .qv-swatches-container > *', (els) => els.map((el) => (
    el.classList.contains('qv-swatch') ? 's' : el.classList.contains('qv-gutter-line') ? `|${el._qvLabel}` : el.classList.contains('qv-gutter') ? 'g' : el.textContent || el.className)));
  assert.deepEqual(row, ['s', 'g', 's', 'g', 's', '|Darks', 's', 'g', 's', '|Group divider', 's', 'g', '+2', 'g', 'qv-add-swatch']);
  assert.equal(await page.getAttribute('#qv-wrap .qv-overflow-btn', 'aria-label'), '2 more colors');

  await page.evaluate(() => {
    const store = window.__fakeShell.store;
    store.corvella_templates[0].colors = store.corvella_templates[0].colors.slice(0, 2);
    window.__fakeShell.emit('sync-templates-changed');
  });
  await page.waitForFunction(() => document.querySelectorAll('#qv-wrap .qv-swatch').length === 2);
  assert.equal(await page.$('#qv-wrap .qv-overflow-btn'), null);
});

test('a colour added beyond the sixth shows in the overflow panel with its editor open', async () => {
  const colors = Array.from({ length: 7 }, (_, i) => colour(`c${i}`, `C${i}`, `#0000${i}${i}`));
  const { page } = await suite.openPage({ setup: { store: { corvella_templates: [palette('p1', 'Many', colors)], corvella_active_template: 'p1' } } });
  await started(page);
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates[0].colors.length === 8);
  const added = (await shellStore(page)).corvella_templates[0].colors[7].id;
  await page.waitForFunction((id) => document.querySelector(`#qv-overflow-panel .qv-swatch[data-color-id="${id}"]`), added);
  await page.waitForFunction(() => document.querySelector('.qv-pop.show #qv-hex')?.value === '#F5F5F5');
  await page.keyboard.press('Escape');
});

test('failed store writes are never followed by a success', async () => {
  const { page } = await suite.openPage({
    setup: { store: { corvella_templates: [palette('p1', 'Mine', [colour('c1', 'Ink', '#111111')])], corvella_active_template: 'p1', corvella_copy_stats: { hex: 41 } } },
  });
  await started(page);
  await page.evaluate(() => { window.__fakeShell.failures.storage_set = 'Write error: disk full'; });
  await page.click('#qv-wrap .qv-template-lock');
  assert.equal((await lastToast(page)).text, 'Failed to update lock: Write error: disk full');
  assert.equal(await page.getAttribute('#qv-wrap .qv-template-lock', 'aria-label'), 'Lock palette');
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => document.getElementById('qv-announcer')?.textContent === 'Failed to add swatch: Write error: disk full');
  assert.equal(await page.$$eval('#qv-wrap .qv-swatch', (els) => els.length), 1);
  // A store that cannot be read: the bar keeps what it showed and nothing is written.
  await page.evaluate(() => {
    window.__fakeShell.failures = { storage_get: 'Lock error: poisoned' };
    window.__fakeShell.calls.length = 0;
    window.__fakeShell.emit('sync-templates-changed');
  });
  // A copy still copies, but neither the copy counts nor the recent colours are written from nothing.
  await page.click('#qv-wrap .qv-swatch');
  await page.waitForFunction(() => document.getElementById('qv-announcer')?.textContent === 'Copied #111111');
  await page.waitForTimeout(200);
  assert.deepEqual(await page.$$eval('#qv-wrap .qv-swatch', (els) => els.map((el) => el.dataset.colorId)), ['c1']);
  assert.equal(await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_set'
    && Object.keys(c.args.data || {}).some((key) => key !== 'corvella_window_position')).length), 0);
  assert.deepEqual((await shellStore(page)).corvella_copy_stats, { hex: 41 });
  // Settings that could not be read are not saved back over the stored ones.
  const saved = await page.evaluate(async () => { await window.__bar.loadSettings(); return window.__bar.saveSettings({ theme: 'dark' }); });
  assert.equal(saved, false);
  assert.equal((await lastToast(page)).text, "Couldn't save your settings");
  // The page keeps reading by itself while reads fail, with no further event: a store kept
  // aside meanwhile is named to the user, and the stored palettes show once they can be read.
  await page.evaluate(() => {
    window.__fakeShell.failures = {
      storage_get: 'storage.json could not be read. It was kept as /data/storage.json.damaged-20261216T101010Z; nothing was written over it.',
    };
  });
  const storeNotices = () => [...document.querySelectorAll('#qv-store-notice .qv-store-notice-text')].map((el) => el.textContent);
  await page.waitForFunction(`(${storeNotices})().includes(
    "Couldn't read your palettes. The damaged file was kept beside the store as storage.json.damaged-20261216T101010Z.")`, null, { timeout: 10000 });
  await page.evaluate(() => {
    window.__fakeShell.store.corvella_templates[0].colors.push({ id: 'c9', name: 'Back', hex: '#999999' });
    window.__fakeShell.failures = {};
  });
  await page.waitForFunction(() => document.querySelectorAll('#qv-wrap .qv-swatch').length === 2, null, { timeout: 10000 });
  // Kept aside again: the user's edit starts the new store from the palettes the bar showed, not
  // from the starter palettes.
  await page.evaluate(() => {
    window.__fakeShell.failures = {
      storage_get: 'storage.json could not be read. It was kept as /data/storage.json.damaged-20261216T111111Z; nothing was written over it.',
    };
    window.__fakeShell.emit('sync-templates-changed');
  });
  await page.waitForFunction(`(${storeNotices})().some((t) => t.endsWith('storage.json.damaged-20261216T111111Z.'))`);
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'storage_set' && 'corvella_templates' in c.args.data));
  const newStore = (await shellStore(page)).corvella_templates;
  assert.deepEqual(newStore.map((p) => [p.id, p.name, p.colors.length]), [['p1', 'Mine', 3]]);
  await page.keyboard.press('Escape');
});

test('a redraw asked for while one runs runs once more after it', async () => {
  const { page } = await suite.openPage({ setup: { store: { corvella_templates: [palette('p1', 'Mine', [colour('c1', 'Ink', '#111111')])], corvella_active_template: 'p1' } } });
  await started(page);
  // The first redraw reads the store before the change; the second, asked meanwhile, shows it.
  const shown = await page.evaluate(async () => {
    const shell = window.__fakeShell;
    const first = window.__bar.refreshBar();
    shell.store.corvella_templates[0].colors.push({ id: 'c2', name: 'Paper', hex: '#EEEEEE' });
    await Promise.all([first, window.__bar.refreshBar(), window.__bar.refreshBar()]);
    return document.querySelectorAll('#qv-wrap .qv-swatch').length;
  });
  assert.equal(shown, 2);
});

test('a store that cannot be read at start-up: stand-ins, a notice, and the stored palettes once readable', async () => {
  const mine = palette('p1', 'Mine', [colour('c1', 'Ink', '#111111'), colour('c2', 'Paper', '#EEEEEE')]);
  const { page } = await suite.openPage({ setup: { store: { corvella_templates: [mine], corvella_active_template: 'p1' }, failures: { storage_get: 'Lock error: poisoned' } } });
  await page.waitForFunction(() => document.getElementById('qv-announcer')?.textContent.startsWith("Couldn't read your palettes"));
  assert.equal(await page.$$eval('#qv-wrap .qv-swatch', (els) => els.length), 3);
  // Adding a colour to a stand-in palette is refused rather than written over the stored palettes.
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => document.getElementById('qv-announcer')?.textContent.startsWith('Failed to add swatch'));
  assert.equal(await page.evaluate(() => window.__fakeShell.calls.some((c) => c.command === 'storage_set' && 'corvella_templates' in c.args.data)), false);
  await page.evaluate(() => { window.__fakeShell.failures = {}; });
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name')?.textContent === 'Mine', null, { timeout: 10000 });
  assert.deepEqual((await shellStore(page)).corvella_templates, [mine]);
});

test('notices about the user\'s data stay under the bar until dismissed, each once', async () => {
  const mine = palette('p1', 'Mine', [colour('c1', 'Ink', '#111111')]);
  const odd = { id: 'odd', name: 'Example', isLocked: false, colors: { oops: 1 } };
  const restored = 'Your palettes were restored from the backup; the damaged file was kept as /d/storage.json.damaged-20261217T080000Z.';
  const { page } = await suite.openPage({
    setup: { store: { corvella_templates: [mine, null, odd], corvella_active_template: 'p1' }, notices: [restored] },
  });
  await started(page);
  const notices = () => page.$$eval('#qv-store-notice .qv-store-notice-text', (els) => els.map((el) => el.textContent));
  await page.waitForFunction(() => document.querySelectorAll('#qv-store-notice .qv-store-notice-text').length === 2);
  assert.deepEqual((await notices()).sort(), ["2 of your palettes couldn't be shown; they were left in the store as they are.", restored]);
  // The notice wraps inside the bar's width and the window is fitted around it.
  const [bar, box] = await page.evaluate(() => [document.querySelector('#qv-wrap .qv-card'), document.getElementById('qv-store-notice')]
    .map((el) => el.getBoundingClientRect().toJSON()));
  assert.ok(Math.abs(box.width - bar.width) < 1 && box.top >= bar.bottom, JSON.stringify({ bar, box }));
  await page.waitForFunction((bottom) => (window.__fakeShell.window.sizes.at(-1)?.height || 0) >= bottom, box.bottom, { timeout: 5000 });
  await page.screenshot({ path: artefactPath('bar-store-notices.png'), clip: { x: 0, y: 0, width: bar.right + 24, height: box.bottom + 24 } });
  // An edit keeps the entries the bar does not show where they were.
  await page.click('#qv-wrap .qv-add-swatch');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates[0].colors.length === 2);
  const store = await shellStore(page);
  assert.deepEqual(store.corvella_templates.slice(1), [null, odd]);
  await page.keyboard.press('Escape');
  // A store kept aside while the bar runs names both kept files; dismissed, nothing comes back.
  await page.evaluate(() => {
    window.__fakeShell.failures.storage_get = 'storage.json could not be read. It was kept as /d/storage.json.damaged-20261217T090000Z, '
      + 'and its backup as /d/storage.json.bak.damaged-20261217T090000Z; nothing was written over it.';
    window.__fakeShell.emit('sync-templates-changed', {});
  });
  await page.waitForFunction(() => document.querySelectorAll('#qv-store-notice .qv-store-notice-text').length === 3);
  assert.equal((await notices())[2], "Couldn't read your palettes. The damaged file was kept beside the store as "
    + 'storage.json.damaged-20261217T090000Z, and its backup as storage.json.bak.damaged-20261217T090000Z.');
  await page.click('#qv-store-notice .qv-store-notice-dismiss');
  assert.equal(await page.$('#qv-store-notice'), null);
  await page.evaluate(() => window.__fakeShell.emit('sync-templates-changed', {}));
  await page.waitForTimeout(300);
  assert.equal(await page.$('#qv-store-notice'), null);
});
