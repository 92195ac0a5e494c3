// The groups editor (HTML5 drag between rows, naming, removing, locks), minimising, and
// files dropped on the bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, started, palette, colours, id, pid, watchToasts, toastsSeen, paletteWrites, shellStore, waitPaletteWrites,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

async function open(colors, { locked = false, shortcut, settings, eyedropper } = {}) {
  const store = { corvella_templates: [palette(pid(1), 'One', colors, { isLocked: locked })], corvella_active_template: pid(1) };
  if (settings) store.corvella_settings = settings;
  const opened = await suite.openPage({ setup: { store, shortcut, eyedropper } });
  await started(opened.page);
  await watchToasts(opened.page);
  return opened;
}

const rowsOf = (page) => page.$$eval('.qv-groups-row', (rows) => rows.map((row) => [
  (row.querySelector('.qv-groups-name-plain, .qv-groups-name-text, .qv-groups-name-input')?.textContent || row.querySelector('input')?.value || '').trim(),
  [...row.querySelectorAll('.qv-groups-swatch')].map((s) => s.dataset.colorId.slice(-1)),
]));
const gsw = (n) => `.qv-groups-swatch[data-color-id="${id(n)}"]`;
const flags = async (page) => (await shellStore(page)).corvella_templates[0].colors.map((c) => `${c.name}${c.dividerBefore ? `|${c.dividerLabel}` : ''}`);

test('groups editor: a new group made by dragging, named, emptied and removed; one write per commit', async () => {
  const { page } = await open(colours(4));
  await page.click('.qv-groups-btn');
  await page.waitForSelector('.qv-groups-panel.show');
  assert.deepEqual(await rowsOf(page), [['All colors', ['1', '2', '3', '4']]]);
  assert.equal(await page.$eval('.qv-groups-subtitle', (el) => el.textContent), 'No groups yet \u00b7 the bar draws a line where each one starts');
  await page.click('.qv-groups-new');
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-groups-name-input'));
  await page.keyboard.type(`${'x'.repeat(39)}\u{1F3A8}`);
  await page.dragAndDrop(gsw(3), '.qv-groups-pending .qv-groups-cell');
  await waitPaletteWrites(page, 1);
  assert.equal(await paletteWrites(page), 1);
  assert.deepEqual(await flags(page), ['C1', 'C2', 'C4', `C3|${'x'.repeat(39)}`]);
  // Dragging C1 before C3 in the new group, then renaming the group.
  await page.dragAndDrop(gsw(1), gsw(3));
  await waitPaletteWrites(page, 2);
  assert.deepEqual(await flags(page), ['C2', 'C4', `C1|${'x'.repeat(39)}`, 'C3']);
  await page.click('.qv-groups-name-button');
  await page.fill('.qv-groups-name-input', 'Warm');
  await page.keyboard.press('Enter');
  await waitPaletteWrites(page, 3);
  assert.deepEqual(await flags(page), ['C2', 'C4', 'C1|Warm', 'C3']);
  // The bar draws the line, labelled by the group.
  assert.equal(await page.$eval('#qv-wrap .qv-gutter-line', (el) => el._qvLabel), 'Warm');
  // Escape in the rename field keeps the name and writes nothing.
  await page.click('.qv-groups-name-button');
  await page.fill('.qv-groups-name-input', 'Nope');
  await page.keyboard.press('Escape');
  assert.equal(await paletteWrites(page), 3);
  // Removing the group: its colours join the first row, titled "All colors" again.
  await page.click('.qv-groups-x');
  await waitPaletteWrites(page, 4);
  assert.deepEqual(await flags(page), ['C2', 'C4', 'C1', 'C3']);
  assert.deepEqual(await rowsOf(page), [['All colors', ['2', '4', '1', '3']]]);
  // The panel kept its look: no fade on later redraws.
  assert.equal(await page.$eval('.qv-groups-panel', (el) => el.classList.contains('qv-groups-entering')), false);
  await page.click('.qv-groups-done');
  assert.equal(await page.$('.qv-groups-panel'), null);
});

test('groups editor on a locked palette or colour refuses and writes nothing', async () => {
  const grouped = colours(3, (i) => (i === 1 ? { dividerBefore: true, dividerLabel: 'G' } : {}));
  let { page } = await open(grouped, { locked: true });
  await page.click('.qv-groups-btn');
  await page.waitForSelector('.qv-groups-panel');
  await page.click('.qv-groups-x');
  await page.click('.qv-groups-name-button');
  assert.deepEqual(await toastsSeen(page), ['Unlock this palette to change groups', 'Unlock this palette to change groups']);
  assert.equal(await page.$eval('.qv-groups-new', (el) => el.disabled), true);
  await page.dragAndDrop(gsw(1), '.qv-groups-row:nth-child(3) .qv-groups-cell');
  assert.equal((await toastsSeen(page)).at(-1), 'Unlock this palette to move colors');
  assert.equal(await paletteWrites(page), 0);
  ({ page } = await open(colours(2, (i) => (i === 0 ? { isLocked: true } : {}))));
  await page.click('.qv-groups-btn');
  await page.click('.qv-groups-new');
  await page.dragAndDrop(gsw(1), '.qv-groups-pending .qv-groups-cell');
  assert.deepEqual(await toastsSeen(page), ['Unlock this color to move it']);
  assert.equal(await paletteWrites(page), 0);
});

test('Minimize hides the bar, closes panels, remembers it, and names the registered shortcut', async () => {
  let { page } = await open(colours(8));
  await page.click('.qv-overflow-btn');
  await page.click('.qv-groups-btn');
  await page.waitForSelector('.qv-groups-panel');
  await page.click('.qv-close-bar-btn');
  await page.waitForFunction(() => document.getElementById('qv-wrap').classList.contains('qv-hidden'));
  assert.deepEqual(await toastsSeen(page), ['Corvella minimized \u2014 press Ctrl+Shift+Alt+B to bring it back']);
  assert.equal(await page.$('.qv-groups-panel'), null);
  await page.waitForFunction(() => window.__fakeShell.store.corvella_bar_visible === false);
  await page.waitForSelector('#qv-overflow-panel', { state: 'detached' });
  // No shortcut registered: the tray is named instead, in the label and the toast.
  ({ page } = await open(colours(2), { shortcut: null }));
  await page.hover('.qv-close-bar-btn');
  await page.waitForFunction(() => [...document.documentElement.children].some((el) => el.className === 'qv-hover-label' && el.textContent === 'Minimize to the tray'));
  await page.click('.qv-close-bar-btn');
  await page.waitForFunction(() => window.__toasts.length > 0);
  assert.deepEqual(await toastsSeen(page), ['Corvella minimized \u2014 open it again from the tray icon']);
});

async function dropFiles(page, files, offset = { x: 0, y: 0 }) {
  await page.evaluate(({ files: list, offset: o }) => {
    const bar = document.getElementById('qv-wrap').getBoundingClientRect();
    const data = new DataTransfer();
    for (const f of list) data.items.add(new File([f.body || 'x'], f.name, { type: f.type || '' }));
    const x = o.x < 0 ? bar.left + o.x : o.x > 0 ? bar.right + o.x : bar.left + 20;
    const y = bar.top + bar.height / 2;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.elementFromPoint(Math.max(0, x), y)?.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: x, clientY: y }))
        ?? document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: x, clientY: y }));
    }
  }, { files, offset });
}

test('drops: palette files go to the import, images to the extraction, other files are refused', async () => {
  const { page } = await open(colours(3));
  await page.evaluate(() => {
    window.__handed = [];
    window.__bar.setBarOpeners({
      importPaletteFile: (file, several) => window.__handed.push(['palette', file.name, several]),
      extractFromImage: (file) => window.__handed.push(['image', file.name]),
    });
  });
  await dropFiles(page, [{ name: 'Brand.JSON' }]);
  await dropFiles(page, [{ name: 'notes.txt', type: 'text/plain' }]);
  await dropFiles(page, [{ name: 'a.png', type: 'image/png' }, { name: 'b.png', type: 'image/png' }]);
  await dropFiles(page, [{ name: 'near.png', type: 'image/png' }], { x: 10, y: 0 });
  await dropFiles(page, [{ name: 'far.png', type: 'image/png' }], { x: 13, y: 0 });
  assert.deepEqual(await page.evaluate(() => window.__handed), [['palette', 'Brand.JSON', false], ['image', 'a.png'], ['image', 'near.png']]);
  assert.deepEqual(await toastsSeen(page), ['Please drop an image or .corvella file', 'One file at a time']);
  assert.equal(await page.$eval('#qv-wrap', (el) => el.classList.contains('qv-drag-over')), false);
});

test('the toolbar eyedropper of the desktop program adds the picked colour; a cancel or a lock adds nothing', async () => {
  // Without the desktop program's eyedropper (and none in the web view) there is no button.
  const without = await suite.openPage({
    setup: { store: { corvella_templates: [palette(pid(1), 'One', colours(2))], corvella_active_template: pid(1) } },
    prepare: () => { delete window.EyeDropper; },
  });
  await started(without.page);
  assert.equal(await without.page.$('.qv-eyedropper-btn'), null);

  const { page } = await open(colours(2), { eyedropper: { available: true, picks: ['#1ab2ff', 'cancel'] } });
  await page.click('.qv-eyedropper-btn');
  await page.waitForSelector('.qv-pop.show');
  const colors = (await shellStore(page)).corvella_templates[0].colors;
  assert.deepEqual(colors.map((c) => c.hex), ['#203040', '#2A3B4C', '#1AB2FF']);
  assert.equal(colors[2].isAutoNamed, true);
  assert.equal(await page.$eval('#qv-hex', (el) => el.value), '#1AB2FF');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.qv-pop', { state: 'detached' });
  const writes = await paletteWrites(page);
  await page.click('.qv-eyedropper-btn');
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.command === 'eyedropper.pick').length === 2);
  assert.equal(await paletteWrites(page), writes);
  assert.deepEqual(await toastsSeen(page), []);

  // Locked while the pick is open: the refusal, and nothing added.
  await page.evaluate(() => window.__fakeShell.picks.push('wait:#00ff00'));
  await page.click('.qv-eyedropper-btn');
  await page.waitForFunction(() => typeof window.__fakeShell.releasePick === 'function');
  await page.evaluate(() => { window.__fakeShell.store.corvella_templates[0].isLocked = true; window.__bar.dropState?.(); });
  await page.evaluate(() => window.__fakeShell.releasePick());
  await page.waitForFunction(() => window.__toasts.length > 0);
  assert.deepEqual(await toastsSeen(page), ['Unlock this palette to add colors']);
  assert.equal((await shellStore(page)).corvella_templates[0].colors.length, 3);
});
