// The palette switcher: search above eight palettes, switching, deleting, blank palettes and renaming.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, started, palette, colours, pid, watchToasts, toastsSeen, freezeClock, paletteWrites, shellStore, failWrites,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const palettes = (names) => names.map((name, i) => palette(pid(i + 1), name, colours(3)));

async function open(names, { active = pid(1), prepare } = {}) {
  const opened = await suite.openPage({ setup: { store: { corvella_templates: palettes(names), corvella_active_template: active } }, prepare });
  await started(opened.page);
  await watchToasts(opened.page);
  return opened;
}

const rows = (page) => page.$$eval('.qv-select-option', (els) => els.filter((el) => el.style.display !== 'none').map((el) => el.querySelector('.qv-option-name').textContent));
const chipName = (page) => page.$eval('#qv-wrap .qv-select-name', (el) => el.textContent);

test('search shows only above eight palettes and filters rows case-blind', async () => {
  const eight = Array.from({ length: 8 }, (_, i) => `Palette ${i + 1}`);
  let { page } = await open(eight);
  await page.click('.qv-select-display');
  assert.equal(await page.$('.qv-search-input'), null);
  ({ page } = await open([...eight, 'Ocean Blues']));
  await page.click('.qv-select-display');
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-search-input'));
  await page.keyboard.type('OCEAN');
  assert.deepEqual(await rows(page), ['Ocean Blues']);
  await page.fill('.qv-search-input', 'zzz');
  assert.deepEqual(await rows(page), []);
  assert.equal(await page.$eval('.qv-no-results', (el) => [el.textContent, el.style.display].join('|')), 'No palettes found|');
  // A click outside closes the menu and clears the search.
  await page.mouse.click(400, 400);
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), 'none');
  assert.equal(await page.$eval('.qv-search-input', (el) => el.value), '');
});

test('switching stores the active palette once, also for the one shown; a failed write says so', async () => {
  const { page } = await open(['One', 'Two']);
  await page.click('.qv-select-display');
  await page.click('.qv-select-option[data-template-id$="000000000002"]');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'Two');
  assert.equal((await shellStore(page)).corvella_active_template, pid(2));
  // Other keys (the window's place) may be saved meanwhile: count the active palette's writes only.
  const activeWrites = () => page.evaluate(() => window.__fakeShell.calls
    .filter((c) => c.command === 'storage_set' && c.args.data && 'corvella_active_template' in c.args.data).length);
  const before = await activeWrites();
  await page.click('.qv-select-display');
  await page.click('.qv-select-option.active');
  await page.waitForFunction((n) => window.__fakeShell.calls
    .filter((c) => c.command === 'storage_set' && c.args.data && 'corvella_active_template' in c.args.data).length >= n + 1, before);
  assert.equal(await activeWrites(), before + 1);
  await failWrites(page);
  await page.click('.qv-select-display');
  await page.click('.qv-select-option[data-template-id$="000000000001"]');
  await page.waitForFunction(() => window.__toasts.includes('Failed to switch palette: Write error: disk full'));
  assert.equal(await chipName(page), 'Two');
});

test('deleting: refusals, the other palette, the shown palette, and a failed write', async () => {
  let { page } = await open(['Solo']);
  await page.click('.qv-select-display');
  assert.equal(await page.$eval('.qv-option-delete', (el) => [el.getAttribute('aria-label'), el.getAttribute('aria-disabled')].join('|')), "There's only one palette left|true");
  // A refusing button stays clickable (aria-disabled only), so its click can say why.
  await page.click('.qv-option-delete', { force: true });
  assert.deepEqual(await toastsSeen(page), ["There's only one palette left"]);
  assert.equal(await page.$('.qv-option-confirm'), null);

  ({ page } = await open(['One', 'Two']));
  await page.click('.qv-select-display');
  await page.click('.qv-select-option[data-template-id$="000000000002"] .qv-option-delete');
  assert.equal(await page.$eval('.qv-option-confirm-title', (el) => el.textContent), 'Delete \u201cTwo\u201d?');
  await page.click('.qv-option-keep');
  assert.deepEqual(await rows(page), ['One', 'Two']);
  const before = await paletteWrites(page);
  await page.click('.qv-select-option[data-template-id$="000000000002"] .qv-option-delete');
  await page.click('.qv-option-delete-go');
  await page.waitForFunction(() => document.querySelectorAll('.qv-select-option').length === 1);
  assert.equal(await paletteWrites(page), before + 1);
  // The menu stays open and the last row has no delete button.
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), '');
  assert.equal(await page.$('.qv-option-delete'), null);
  assert.ok((await toastsSeen(page)).includes('Palette deleted'));

  // Deleting the palette shown makes the first remaining one active in the same write.
  ({ page } = await open(['One', 'Two', 'Three'], { active: pid(2) }));
  await page.click('.qv-select-display');
  await page.click('.qv-select-option.active .qv-option-delete');
  await page.click('.qv-option-delete-go');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'One');
  // The window's place may be saved meanwhile (the menu closing moves the bar): take the palettes' write.
  const write = await page.evaluate(() => window.__fakeShell.calls
    .filter((c) => c.command === 'storage_set' && c.args.data && 'corvella_templates' in c.args.data).at(-1).args.data);
  assert.deepEqual(write.corvella_templates.map((p) => p.name), ['One', 'Three']);
  assert.equal(write.corvella_active_template, pid(1));
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), 'none');

  // A write that fails keeps the row and says so.
  await failWrites(page);
  await page.click('.qv-select-display');
  await page.click('.qv-select-option[data-template-id$="000000000003"] .qv-option-delete');
  await page.click('.qv-option-delete-go');
  await page.waitForFunction(() => window.__toasts.includes('Failed to delete the palette: Write error: disk full'));
  assert.deepEqual(await rows(page), ['One', 'Three']);
  assert.ok(!(await toastsSeen(page)).slice(-1).includes('Palette deleted'));
});

test('Blank makes "Palette 4 2", shows it and opens the rename; Enter, Escape and leaving the field', async () => {
  const { page } = await open(['Palette 1', 'Palette 3', 'Palette 4']);
  await page.click('.qv-select-display');
  await page.click('.qv-gallery-action >> text=New palette\u2026');
  await page.click('.qv-gallery-action >> text=Blank');
  await page.waitForSelector('#qv-wrap input.qv-rename-input');
  const store = await shellStore(page);
  const made = store.corvella_templates.at(-1);
  assert.equal(made.name, 'Palette 4 2');
  assert.deepEqual(made.colors.map((c) => c.hex), ['#F5F5F5', '#E5E5E5', '#D4D4D4']);
  assert.equal(store.corvella_active_template, made.id);
  assert.ok((await toastsSeen(page)).includes('Created "Palette 4 2"'));
  assert.equal(await page.$eval('#qv-wrap input.qv-rename-input', (el) => el.value), 'Palette 4 2');

  // Escape: nothing stored, the chip is back with the old name.
  let writes = await paletteWrites(page);
  await page.keyboard.type('Nope');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#qv-wrap input.qv-rename-input'), null);
  assert.equal(await chipName(page), 'Palette 4 2');
  assert.equal(await paletteWrites(page), writes);

  // Enter stores the trimmed name once and redraws.
  await page.evaluate(() => window.__bar.renameActivePalette());
  await page.waitForSelector('#qv-wrap input.qv-rename-input');
  await page.fill('#qv-wrap input.qv-rename-input', '  Brand  ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'Brand');
  assert.equal(await paletteWrites(page), writes + 1);

  // Leaving the field stores it 150 ms later (timers driven by the page clock).
  await freezeClock(page);
  await page.evaluate(() => window.__bar.renameActivePalette());
  await page.clock.runFor(20);
  await page.waitForSelector('#qv-wrap input.qv-rename-input');
  await page.evaluate(() => { document.querySelector('#qv-wrap input.qv-rename-input').value = 'Blurred'; });
  writes = await paletteWrites(page);
  await page.evaluate(() => document.querySelector('#qv-wrap input.qv-rename-input').blur());
  await page.clock.runFor(100);
  assert.equal(await paletteWrites(page), writes);
  await page.clock.runFor(100);
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'Blurred');
  assert.equal(await paletteWrites(page), writes + 1);
});

test('a failed create says so and opens no rename; renaming a locked palette is refused', async () => {
  const { page } = await open(['One']);
  await failWrites(page);
  await page.evaluate(() => window.__bar.createBlankPalette());
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Failed to create the palette: ')));
  await page.waitForTimeout(250);
  assert.equal(await page.$('#qv-wrap input.qv-rename-input'), null);
  assert.ok(!(await toastsSeen(page)).some((t) => t.startsWith('Created')));
  await page.evaluate(() => { delete window.__fakeShell.failures.storage_set; });
  await page.click('.qv-template-lock');
  await page.waitForFunction(() => document.querySelector('.qv-template-lock').classList.contains('active'));
  await page.evaluate(() => window.__bar.renameActivePalette());
  await page.waitForFunction(() => window.__toasts.includes('Unlock this palette to rename it'));
  assert.equal(await page.$('#qv-wrap input.qv-rename-input'), null);
});

test('the menu entry "Open a file…" opens the file chooser', async () => {
  const { page, errors } = await open(['One', 'Two']);
  await page.click('.qv-select-display');
  await page.click('.qv-gallery-action >> text=New palette\u2026');
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.click('.qv-gallery-action >> text=Open a file\u2026'),
  ]);
  assert.equal(chooser.isMultiple(), false);
  assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
});

const labelsShown = (page) => page.$$eval('.qv-hover-label', (els) => els.filter((el) => el.style.opacity !== '0').map((el) => el.textContent));
const arrive = (page, change) => page.evaluate((source) => {
  // eslint-disable-next-line no-new-func
  new Function('store', source)(window.__fakeShell.store);
  window.__fakeShell.emit('sync-templates-changed');
}, change);

test('an open menu follows the store; it opens with an empty search; Enter takes the only match', async () => {
  const names = [...Array.from({ length: 8 }, (_, i) => `Palette ${i + 1}`), 'Ocean Blues'];
  const { page } = await open(names);
  await page.click('.qv-select-display');
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-search-input'));
  await page.keyboard.type('zzz');
  assert.deepEqual(await rows(page), []);
  // Closed by Escape (which keeps the text) and opened again: the search starts empty.
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), 'none');
  await page.click('.qv-select-display');
  assert.equal(await page.$eval('.qv-search-input', (el) => el.value), '');
  assert.deepEqual(await rows(page), names);

  // Palettes arriving and a rename made elsewhere reach the open menu and the chip.
  await arrive(page, `store.corvella_templates.push({ id: '${pid(40)}', name: 'Arrived', isLocked: false, colors: [] });
    store.corvella_templates[0].name = 'Renamed';`);
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'Renamed');
  assert.deepEqual(await rows(page), ['Renamed', ...names.slice(1), 'Arrived']);
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), '');

  // Enter with one match switches to it; with two it does nothing.
  await page.click('.qv-search-input');
  await page.keyboard.type('palette');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('.qv-select-dropdown', (el) => el.style.display), '');
  await page.fill('.qv-search-input', 'ARRIV');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'Arrived');
  assert.equal((await shellStore(page)).corvella_active_template, pid(40));

  // A palette that arrived while the menu was closed is there on opening.
  await arrive(page, `store.corvella_templates.push({ id: '${pid(41)}', name: 'Later', isLocked: false, colors: [] });`);
  await page.waitForFunction(() => !document.querySelector('.qv-select-dropdown') || document.querySelector('.qv-select-dropdown').style.display === 'none');
  await page.waitForTimeout(100);
  await page.click('.qv-select-display');
  await page.fill('.qv-search-input', 'later');
  assert.deepEqual(await rows(page), ['Later']);
});

test('a thousand palettes: no rows while closed, only those in view when open, every one reachable', async () => {
  const names = Array.from({ length: 1000 }, (_, i) => `P${String(i + 1).padStart(4, '0')}`);
  const { page } = await open(names);
  assert.equal(await page.$$eval('.qv-select-option', (els) => els.length), 0);
  assert.ok(await page.$$eval('#qv-wrap *', (els) => els.length) < 300);
  await page.click('.qv-select-display');
  const drawn = await page.$$eval('.qv-select-option', (els) => els.length);
  assert.ok(drawn > 5 && drawn <= 60, `${drawn} rows drawn`);
  assert.deepEqual((await rows(page)).slice(0, 2), ['P0001', 'P0002']);
  // Scrolled to the end, the last rows are drawn where they belong.
  await page.$eval('.qv-options-container', (el) => { el.scrollTop = el.scrollHeight; });
  await page.waitForFunction(() => [...document.querySelectorAll('.qv-option-name')].some((el) => el.textContent === 'P1000'));
  const placed = await page.$eval('.qv-options-container', (box) => {
    const last = [...box.querySelectorAll('.qv-select-option')].at(-1).getBoundingClientRect();
    const view = box.getBoundingClientRect();
    return last.bottom <= view.bottom + 1 && last.bottom > view.top;
  });
  assert.ok(placed, 'the last row shows at the bottom of the list');
  assert.ok(await page.$$eval('.qv-select-option', (els) => els.length) <= 60);
  await page.fill('.qv-search-input', 'p0500');
  assert.deepEqual(await rows(page), ['P0500']);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-select-name').textContent === 'P0500');
  assert.equal(await page.$$eval('.qv-select-option', (els) => els.length), 0);
});

test('a hover label stays while the bar redraws under a still pointer', async () => {
  const { page } = await open(['One', 'Two']);
  // The swatches are drawn afresh under the pointer; the palette chip is kept and repainted.
  for (const [css, drawnAfresh] of [['#qv-wrap .qv-swatch', true], ['#qv-wrap .qv-select-display', false]]) {
    const box = await page.$eval(css, (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(box.x, box.y);
    await page.waitForFunction(() => [...document.querySelectorAll('.qv-hover-label')].some((el) => el.style.opacity === '0.9'));
    const before = await labelsShown(page);
    // The very label stays: not hidden and shown again (a flicker), nor left hidden.
    await page.$$eval('.qv-hover-label', (els) => els.filter((el) => el.style.opacity === '0.9').forEach((el) => { el.dataset.kept = '1'; }));
    await page.$eval(css, (el) => { el.dataset.old = '1'; });
    await page.$eval('#qv-wrap .qv-swatch', (el) => { el.dataset.old = '1'; });
    await arrive(page, "store.corvella_templates[1].name = 'Two again';");
    await page.waitForFunction(() => !document.querySelector('#qv-wrap .qv-swatch').dataset.old);
    assert.equal(await page.$eval(css, (el) => !el.dataset.old), drawnAfresh, css);
    await page.waitForTimeout(400);
    assert.deepEqual(await labelsShown(page), before, css);
    assert.deepEqual(await page.$$eval('.qv-hover-label', (els) => els.filter((el) => el.style.opacity !== '0').map((el) => el.dataset.kept === '1')), [true], css);
    // Moving off the bar still hides it.
    await page.mouse.move(5, 300);
    await page.waitForFunction(() => [...document.querySelectorAll('.qv-hover-label')].every((el) => el.style.opacity === '0'));
  }
});

test('the delete question of a palette with a long unbroken name stays inside the menu', async () => {
  const { page } = await open(['One', 'PantoneInspiredAutumnCollectionForTheBrand2024']);
  await page.click('.qv-select-display');
  await page.hover('.qv-select-option[data-template-id$="000000000002"]');
  await page.click('.qv-select-option[data-template-id$="000000000002"] .qv-option-delete');
  await page.waitForSelector('.qv-option-confirm');
  const seen = await page.evaluate(() => {
    const menu = document.querySelector('.qv-select-dropdown').getBoundingClientRect();
    const question = document.querySelector('.qv-option-confirm');
    const list = document.querySelector('.qv-options-container');
    const widest = Math.max(...[...question.querySelectorAll('*')].map((el) => el.getBoundingClientRect().right));
    return { inside: widest <= menu.right + 0.5, clipped: question.scrollWidth > question.clientWidth, sideways: list.scrollWidth > list.clientWidth };
  });
  assert.deepEqual(seen, { inside: true, clipped: false, sideways: false });
});
