// The colour editor and its text preview: saving only the edited fields, refusals in the
// refusal line, the lock stored at once, Delete through the confirmation, failed writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, started, palette, colour, id, pid, watchToasts, toastsSeen, paletteWrites, shellStore, failWrites,
} from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const base = () => [
  colour(id(1), 'Ink', '#1B2A49'),
  colour(id(2), 'Off White', '#F5F5F5', { isAutoNamed: true, dividerBefore: true, dividerLabel: 'Light' }),
  colour(id(3), 'Stone', '#8A8A8A'),
];

async function open({ colors = base(), settings, lockedPalette = false, prepare, viewport, eyedropper, position } = {}) {
  const store = { corvella_templates: [palette(pid(1), 'One', colors, { isLocked: lockedPalette })], corvella_active_template: pid(1) };
  if (settings) store.corvella_settings = settings;
  const opened = await suite.openPage({ setup: { store, eyedropper, ...(position ? { position } : {}) }, prepare, ...(viewport ? { viewport } : {}) });
  await started(opened.page);
  await watchToasts(opened.page);
  return opened;
}

async function editSwatch(page, n) {
  await page.click(`#qv-wrap .qv-swatch[data-color-id="${id(n)}"]`, { button: 'right' });
  await page.waitForSelector('.qv-pop.show');
  await page.waitForFunction(() => document.activeElement?.id === 'qv-name');
}
const refusal = (page) => page.$eval('.qv-action-refusal', (el) => (el.style.display === 'none' ? null : el.textContent.replace(/\u00a0/g, ' ')));
const storedColour = async (page, n) => (await shellStore(page)).corvella_templates[0].colors.find((c) => c.id === id(n));

test('typing a hex renames an auto-named colour; Save writes the edited fields once, upper case', async () => {
  const { page } = await open();
  await editSwatch(page, 2);
  assert.equal(await page.$eval(`#qv-wrap .qv-swatch[data-color-id="${id(2)}"]`, (el) => el.dataset.nocopy), '1');
  await page.fill('#qv-hex', 'f53');
  assert.equal(await page.$eval('#qv-prev', (el) => el.style.backgroundColor), 'rgb(255, 85, 51)');
  const autoName = await page.$eval('#qv-name', (el) => el.value);
  assert.notEqual(autoName, 'Off White');
  // Meanwhile another colour changes elsewhere: Save keeps that change.
  await page.evaluate((cid) => { window.__fakeShell.store.corvella_templates[0].colors.find((c) => c.id === cid).name = 'Changed elsewhere'; }, id(1));
  const writes = await paletteWrites(page);
  await page.click('#qv-apply');
  await page.waitForSelector('.qv-pop', { state: 'detached' });
  await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.command === 'storage_set' && 'corvella_templates' in c.args.data).length === n + 1, writes);
  assert.deepEqual(await storedColour(page, 2), {
    id: id(2), name: autoName, hex: '#FF5533', isAutoNamed: true, isLocked: false, dividerBefore: true, dividerLabel: 'Light',
  });
  assert.equal((await storedColour(page, 1)).name, 'Changed elsewhere');
  // Typing a name first stops the renaming.
  await editSwatch(page, 2);
  await page.fill('#qv-name', 'Mine');
  await page.fill('#qv-hex', '#00FF00');
  assert.equal(await page.$eval('#qv-name', (el) => el.value), 'Mine');
  // A pasted rgb() text turns into its hex.
  await page.$eval('#qv-hex', (el) => { el.value = ''; el.focus(); });
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text', 'rgb(255, 0, 0)');
    document.getElementById('qv-hex').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await page.$eval('#qv-hex', (el) => el.value), '#FF0000');
  // Escape closes without storing; the swatch copies on click again.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.qv-pop', { state: 'detached' });
  assert.equal(await page.$eval(`#qv-wrap .qv-swatch[data-color-id="${id(2)}"]`, (el) => el.dataset.nocopy ?? null), null);
  assert.equal((await storedColour(page, 2)).name, autoName);
});

test('refusals show in the refusal line, never as toasts', async () => {
  const { page } = await open();
  await editSwatch(page, 1);
  await page.fill('#qv-name', '   ');
  await page.fill('#qv-hex', 'nope');
  await page.click('#qv-apply');
  await page.waitForFunction(() => document.querySelector('.qv-action-refusal').style.display !== 'none');
  assert.equal(await refusal(page), 'A color needs a name');
  await page.fill('#qv-name', 'Ink');
  assert.equal(await refusal(page), null);
  await page.click('#qv-apply');
  await page.waitForFunction(() => document.querySelector('.qv-action-refusal').style.display !== 'none');
  assert.equal(await refusal(page), "That isn't a hex color. Use the form #RRGGBB, like #FFAA33.");
  assert.deepEqual(await toastsSeen(page), []);
  assert.ok(await page.$('.qv-pop'));
  assert.deepEqual(await page.$$eval('.qv-pop [aria-invalid="true"]', (els) => els.map((el) => el.id)), ['qv-hex']);

  // In a short window, with the text preview open, the refusal is brought into view.
  const short = await open({ settings: { textPreviewOpen: true }, viewport: { width: 900, height: 380 } });
  await editSwatch(short.page, 1);
  await short.page.fill('#qv-hex', 'nope');
  await short.page.keyboard.press('Enter');
  await short.page.waitForFunction(() => {
    const line = document.querySelector('.qv-action-refusal');
    if (line.style.display === 'none') return false;
    const box = line.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });
  await short.page.fill('#qv-hex', '#123456');
  await short.page.waitForFunction(() => !document.querySelector('.qv-pop [aria-invalid]'));
});

test('a locked colour: read-only fields, Delete refusing, the lock stored at once', async () => {
  const colors = base();
  colors[0].isLocked = true;
  const { page } = await open({ colors });
  await page.click(`#qv-wrap .qv-swatch[data-color-id="${id(1)}"]`, { button: 'right' });
  await page.waitForSelector('.qv-pop.show');
  const state = () => page.evaluate(() => ({
    name: document.getElementById('qv-name').disabled, save: document.getElementById('qv-apply').disabled,
    del: document.getElementById('qv-delete-swatch').disabled, readonly: document.querySelector('.qv-pop').classList.contains('qv-pop-readonly'),
  }));
  assert.deepEqual(await state(), { name: true, save: true, del: false, readonly: true });
  await page.click('#qv-delete-swatch');
  await page.waitForFunction(() => document.querySelector('.qv-action-refusal').style.display !== 'none');
  assert.equal(await refusal(page), 'Unlock this color to delete it');
  const writes = await paletteWrites(page);
  await page.click('.qv-lock-toggle');
  await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.command === 'storage_set' && 'corvella_templates' in c.args.data).length === n + 1, writes);
  assert.equal((await storedColour(page, 1)).isLocked, false);
  assert.deepEqual(await state(), { name: false, save: false, del: false, readonly: false });
  assert.equal(await refusal(page), null);
  assert.ok(await page.$('.qv-pop'), 'the editor stays open');
});

test('Delete asks first: declining brings the stored colour back, confirming removes it once', async () => {
  const { page } = await open();
  await editSwatch(page, 3);
  await page.fill('#qv-name', 'Edited but not saved');
  await page.click('#qv-delete-swatch');
  await page.waitForSelector('.qv-dialog');
  assert.equal(await page.$eval('.qv-dialog-message', (el) => el.textContent), 'Delete "Stone"? This can\'t be undone.');
  await page.click('.qv-dialog-btn-cancel');
  await page.waitForSelector('.qv-pop.show');
  assert.equal(await page.$eval('#qv-name', (el) => el.value), 'Stone');
  const writes = await paletteWrites(page);
  await page.click('#qv-delete-swatch');
  await page.click('.qv-dialog-btn-danger');
  await page.waitForFunction(() => window.__toasts.includes('Removed Stone'));
  assert.equal(await paletteWrites(page), writes + 1);
  assert.deepEqual((await shellStore(page)).corvella_templates[0].colors.map((c) => c.name), ['Ink', 'Off White']);
  // The last colour cannot go.
  const { page: one } = await open({ colors: [colour(id(1), 'Only', '#123456')] });
  await editSwatch(one, 1);
  await one.click('#qv-delete-swatch');
  await one.waitForFunction(() => document.querySelector('.qv-action-refusal').style.display !== 'none');
  assert.equal(await refusal(one), 'A palette needs at least one color');
});

test('failed writes: Save keeps the editor open, Delete reports no removal', async () => {
  const { page } = await open();
  await editSwatch(page, 1);
  await failWrites(page);
  await page.fill('#qv-name', 'Renamed');
  await page.click('#qv-apply');
  await page.waitForFunction(() => window.__toasts.includes('Failed to update swatch: Write error: disk full'));
  assert.ok(await page.$('.qv-pop.show'), 'not closed as saved');
  await page.click('#qv-delete-swatch');
  await page.click('.qv-dialog-btn-danger');
  await page.waitForFunction(() => window.__toasts.includes('Failed to delete swatch: Write error: disk full'));
  assert.ok(!(await toastsSeen(page)).some((t) => t.startsWith('Removed')));
  assert.equal((await shellStore(page)).corvella_templates[0].colors.length, 3);
});

test('the pipette says the eyedropper is missing; a locked palette shows the notice', async () => {
  // The desktop's web view has no screen eyedropper.
  let { page } = await open({ prepare: () => { delete window.EyeDropper; } });
  await editSwatch(page, 1);
  await page.click('#qv-eyedropper');
  await page.waitForFunction(() => window.__toasts.length > 0);
  assert.deepEqual(await toastsSeen(page), ["The eyedropper isn't available on this computer"]);
  ({ page } = await open({ lockedPalette: true }));
  await page.click(`#qv-wrap .qv-swatch[data-color-id="${id(1)}"]`, { button: 'right' });
  await page.waitForSelector('.qv-pop.show');
  assert.equal(await page.$eval('.qv-editor-locked-notice', (el) => el.textContent), 'Unlock this palette to edit colors');
  assert.deepEqual(await page.evaluate(() => ['qv-apply', 'qv-delete-swatch'].map((i) => document.getElementById(i).disabled)), [true, true]);
});

test('the pipette with the desktop program\'s eyedropper: the picked colour in the fields; a cancel is silent', async () => {
  const { page, errors } = await open({ eyedropper: { available: true, picks: ['cancel', '#0a7f3c'] }, prepare: () => { delete window.EyeDropper; } });
  await editSwatch(page, 2);
  await page.click('#qv-eyedropper');
  await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.command === 'eyedropper.pick').length === 1);
  assert.equal(await page.$eval('#qv-hex', (el) => el.value), '#F5F5F5');
  await page.click('#qv-eyedropper');
  await page.waitForFunction(() => document.getElementById('qv-hex').value === '#0A7F3C');
  assert.equal(await page.$eval('#qv-prev', (el) => el.style.backgroundColor), 'rgb(10, 127, 60)');
  assert.notEqual(await page.$eval('#qv-name', (el) => el.value), 'Off White', 'an auto-named colour follows');
  assert.deepEqual(await toastsSeen(page), []);
  assert.deepEqual(errors.filter((e) => e.includes('EyeDropper')), [], 'a cancel is not logged');
});

test('text preview: verdicts, Make readable, and the open state stored into fresh settings', async () => {
  const { page } = await open({ settings: { theme: 'light', includeHash: false, expandPreview: false } });
  await editSwatch(page, 3);
  // Settings change elsewhere after the editor opened: only textPreviewOpen is written over them.
  await page.evaluate(() => { window.__fakeShell.store.corvella_settings.defaultCopyFormat = 'rgb'; });
  await page.click('.qv-text-preview-header');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_settings.textPreviewOpen === true);
  assert.deepEqual((await shellStore(page)).corvella_settings, { theme: 'light', includeHash: false, defaultCopyFormat: 'rgb', textPreviewOpen: true });
  const verdict = () => page.$eval('.qv-contrast-status', (el) => [el.className.split(' ')[1], el.textContent]);
  assert.deepEqual(await verdict(), ['qv-contrast-warn', 'OK for headings']);
  assert.equal(await page.$eval('.qv-make-readable-btn', (el) => el.style.display), '');
  assert.deepEqual(await page.$$eval('.qv-bg-btn', (els) => els.map((el) => el.getAttribute('aria-label'))), ['White', 'Black', 'Ink', 'Off White', 'Pick custom color']);
  assert.equal(await page.$eval('.qv-bg-btn.selected svg', (el) => el.getAttribute('stroke')), 'rgba(0,0,0,0.7)');
  // Clicked in the page: the editor may still be moving while the window fits it, and a pointer
  // click aimed a moment earlier can land beside the button.
  await page.$eval('.qv-make-readable-btn', (button) => button.click());
  await page.waitForFunction(() => document.querySelector('.qv-contrast-status')?.classList.contains('qv-contrast-pass'));
  assert.deepEqual(await verdict(), ['qv-contrast-pass', 'Readable']);
  assert.notEqual(await page.$eval('#qv-hex', (el) => el.value), '#8A8A8A');
  assert.equal(await page.$eval('.qv-make-readable-btn', (el) => el.style.display), 'none');
  // Black background: the tick is white. A second custom background replaces the first.
  await page.click('.qv-bg-btn[aria-label="Black"]');
  assert.equal(await page.$eval('.qv-bg-btn.selected svg', (el) => el.getAttribute('stroke')), 'white');
  for (const hex of ['#336699', '#996633']) {
    await page.click('.qv-bg-custom-btn');
    await page.fill('.qv-custom-bg-hex', hex);
    await page.click('.qv-custom-bg-use');
  }
  assert.deepEqual(await page.$$eval('.qv-bg-btn', (els) => els.map((el) => el.getAttribute('aria-label'))).then((l) => l.slice(4)), ['#996633', 'Pick custom color']);
  // Escape in the custom field closes only the box.
  await page.click('.qv-bg-custom-btn');
  await page.focus('.qv-custom-bg-hex');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('.qv-custom-bg', (el) => el.style.display), 'none');
  assert.ok(await page.$('.qv-pop'));
  // Escape in the "What's this?" legend closes only the legend, and the edits stay.
  await page.fill('#qv-name', 'Unsaved name');
  await page.$eval('.qv-text-preview-header .qv-info-btn', (button) => { button.focus(); button.click(); });
  await page.waitForSelector('.qv-legend-tip.show');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.qv-legend-tip.show'), null);
  assert.equal(await page.$eval('.qv-pop', (el) => el.querySelector('#qv-name').value), 'Unsaved name');
  // Closing the preview while the settings cannot be read writes nothing.
  await page.evaluate(() => { window.__fakeShell.failures.storage_get = 'Lock error: busy'; });
  const settingsWrites = () => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.command === 'storage_set' && 'corvella_settings' in c.args.data).length);
  const before = await settingsWrites();
  await page.click('.qv-text-preview-header');
  await page.waitForTimeout(100);
  assert.equal(await settingsWrites(), before);
  assert.equal((await shellStore(page)).corvella_settings.textPreviewOpen, true);
});

test('an info tip shows whole inside an editor that scrolls, its arrow on its button', async () => {
  const { page } = await open({ viewport: { width: 900, height: 380 } });
  await editSwatch(page, 1);
  assert.notEqual(await page.$eval('.qv-pop', (el) => getComputedStyle(el).overflowY), 'visible', 'the editor scrolls in a short window');
  await page.click('.qv-shade-ladder .qv-info-btn');
  await page.waitForFunction(() => document.querySelector('.qv-shade-ladder .qv-info-tooltip').style.marginLeft !== '0px');
  const seen = await page.evaluate(() => {
    const tip = document.querySelector('.qv-shade-ladder .qv-info-tooltip');
    const t = tip.getBoundingClientRect();
    const p = document.querySelector('.qv-pop').getBoundingClientRect();
    const b = tip.parentElement.getBoundingClientRect();
    const text = document.createRange();
    text.selectNodeContents(tip);
    const arrow = t.left + t.width / 2 + parseFloat(tip.style.getPropertyValue('--qv-tip-arrow') || '0');
    return { inside: t.left >= p.left && t.right <= p.right, fits: text.getBoundingClientRect().bottom <= t.bottom, arrowOnButton: arrow >= b.left && arrow <= b.right };
  });
  assert.deepEqual(seen, { inside: true, fits: true, arrowOnButton: true });
});

test('the editor keeps its own look beside the creation panels\' rules', async () => {
  const { page } = await open();
  await editSwatch(page, 1);
  const look = await page.evaluate(() => {
    const pop = document.querySelector('.qv-pop.show');
    const style = (selector) => getComputedStyle(pop.querySelector(selector));
    const size = (selector) => { const r = pop.querySelector(selector).getBoundingClientRect(); return [r.width, r.height]; };
    return {
      title: style('.qv-pop-title').fontSize,
      close: size('.qv-pop-close'),
      info: [...size('.qv-info-btn'), [...pop.querySelectorAll('.qv-info-btn:not(.qv-info-btn-green)')].map((b) => getComputedStyle(b).color)],
      label: style('.qv-input-label').fontWeight,
      field: [style('.qv-text-input:not(:focus)').fontSize, style('.qv-text-input:not(:focus)').borderTopColor],
    };
  });
  assert.deepEqual(look, {
    title: '13px', close: [20, 20], info: [18, 18, ['rgb(156, 163, 175)']], label: '500',
    field: ['13px', 'rgb(229, 231, 235)'],
  });
});

test('every keyboard stop shows a ring: the bar comes round after Minimize, the colour square and the shade cells', async () => {
  const { page } = await open();
  // Past Minimize the focus comes round to the first swatch, not to the empty page; Shift+Tab goes back.
  await page.focus('#qv-wrap .qv-close-bar-btn');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('qv-swatch')), true);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('qv-close-bar-btn')), true);

  await editSwatch(page, 1);
  // The see-through colour input rings the square it covers; a shade cell's ring is not clipped by its strip.
  await page.focus('#qv-col');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.$eval('#qv-prev', (el) => getComputedStyle(el).outlineStyle), 'solid');
  await page.focus('.qv-shade-stop');
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const el = document.activeElement;
    return [el.classList.contains('qv-shade-stop'), getComputedStyle(el).outlineStyle, parseFloat(getComputedStyle(el).outlineOffset) < 0];
  });
  assert.deepEqual(ring, [true, 'solid', true]);
});

test('the editor opens beside the bar, never over it, on the same side whether the palette is locked or not', async () => {
  // Window positions (the bar at 24 px inside) from the top of the screen to near its bottom.
  for (const y of [100, 420, 560, 760]) {
    const sides = [];
    for (const lockedPalette of [false, true]) {
      const { page, context } = await open({ lockedPalette, position: { x: 200, y } });
      await page.click(`#qv-wrap .qv-swatch[data-color-id="${id(2)}"]`, { button: 'right' });
      await page.waitForSelector('.qv-pop.show');
      await page.waitForTimeout(1200);
      const boxes = await page.evaluate(() => {
        const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; };
        return { bar: box(document.querySelector('#qv-wrap .qv-card')), editor: box(document.querySelector('.qv-pop')) };
      });
      const label = `window at y ${y}, ${lockedPalette ? 'locked' : 'unlocked'}: ${JSON.stringify(boxes)}`;
      const below = boxes.editor.top >= boxes.bar.bottom;
      assert.ok(below || boxes.editor.bottom <= boxes.bar.top, `over the bar; ${label}`);
      sides.push(below ? 'below' : 'above');
      await context.close();
    }
    assert.equal(sides[0], sides[1], `window at y ${y}: ${sides}`);
  }
});

test('in an editor that scrolls, each refusal shows in full next to what it is about, never under the action row', async () => {
  const rows = [
    { name: 'hex', act: async (page) => { await page.fill('#qv-hex', 'nope'); await page.keyboard.press('Enter'); }, after: 'row', text: "That isn't a hex color. Use the form #RRGGBB, like #FFAA33." },
    { name: 'name', act: async (page) => { await page.fill('#qv-name', ' '); await page.keyboard.press('Enter'); }, after: 'qv-input-container', text: 'A color needs a name' },
    { name: 'delete', locked: true, act: (page) => page.click('#qv-delete-swatch'), before: 'qv-pop-actions', text: 'Unlock this color to delete it' },
  ];
  for (const row of rows) {
    const colors = base();
    colors[0].isLocked = Boolean(row.locked);
    const { page } = await open({ colors, settings: { textPreviewOpen: true }, viewport: { width: 900, height: 380 } });
    await page.click(`#qv-wrap .qv-swatch[data-color-id="${id(1)}"]`, { button: 'right' });
    await page.waitForSelector('.qv-pop.show');
    await page.waitForFunction(() => document.querySelector('.qv-pop').scrollHeight > document.querySelector('.qv-pop').clientHeight);
    await row.act(page);
    await page.waitForFunction(() => document.querySelector('.qv-action-refusal').style.display !== 'none');
    // Let the editor settle: refit and reveal happen in the next frames.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => {
      const editor = document.querySelector('.qv-pop');
      const line = document.querySelector('.qv-action-refusal');
      const r = line.getBoundingClientRect();
      const footer = document.querySelector('.qv-pop-actions').getBoundingClientRect();
      const e = editor.getBoundingClientRect();
      return {
        text: line.textContent.replace(/\u00a0/g, ' '),
        after: line.previousElementSibling?.className ?? null,
        before: line.nextElementSibling?.className ?? null,
        clearOfFooter: r.bottom <= footer.top + 0.5,
        inEditor: r.top >= e.top + editor.clientTop - 0.5 && r.bottom <= e.top + editor.clientTop + editor.clientHeight + 0.5,
        inWindow: r.top >= 0 && r.bottom <= window.innerHeight,
      };
    });
    assert.deepEqual(seen, {
      text: row.text,
      after: row.after ?? seen.after,
      before: row.before ?? seen.before,
      clearOfFooter: true,
      inEditor: true,
      inWindow: true,
    }, row.name);
  }
});
