// Palette links and files in Chromium: one confirmation at a time, refused links, a failed
// write, sharing, saving the exact file and opening it again, the file chooser, drops of huge
// files and an addition from a drop overlapping one from a link.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, shellStore, commands, waitToast, toastIconColour, oceanStore, DONE, NOTICE } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const names = async (page) => (await shellStore(page)).corvella_templates.map((p) => p.name);
const dialogTitle = (page) => page.evaluate(() => [...document.querySelectorAll('.qv-dialog')].map((d) => d.querySelector('.qv-dialog-title').textContent));

test('links arriving together: one confirmation at a time, declined and refused ones store nothing', async () => {
  const { page, errors } = await suite.openPage();
  await page.evaluate(() => {
    window.__fakeShell.emit('palette-link', 'corvella://import#1;Sea%20%26%20Sky;Navy:1E3A8A,|Warm|Coral:FF7F50,Sand:F4E8C1');
    window.__fakeShell.emit('palette-link', 'CORVELLA://IMPORT/#1;Second;A:112233');
  });
  await page.waitForSelector('.qv-dialog');
  assert.deepEqual(await dialogTitle(page), ['Sea & Sky']);
  const look = await page.$eval('.qv-dialog', (d) => ({
    name: d.getAttribute('aria-label'),
    eyebrow: d.querySelector('.qv-dialog-eyebrow').textContent,
    count: d.querySelector('.qv-link-preview-count').textContent,
    swatches: [...d.querySelectorAll('.qv-link-preview-swatch')].map((s) => s.getAttribute('aria-label')),
    gutters: [...d.querySelectorAll('.qv-link-preview-gutter')].map((g) => [g.classList.contains('qv-link-preview-divider'), g.title]),
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
  }));
  assert.deepEqual(look, {
    name: 'Open in Corvella', eyebrow: 'Someone shared a palette', count: '3 colors',
    swatches: ['Navy #1E3A8A', 'Coral #FF7F50', 'Sand #F4E8C1'], gutters: [[true, 'Warm'], [false, '']],
    buttons: ['Cancel', 'Add to Corvella'],
  });
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => document.querySelector('.qv-dialog-title')?.textContent === 'Second');
  const store = await shellStore(page);
  assert.deepEqual(store.corvella_templates.map((p) => p.name), ['Ocean', 'Sea & Sky']);
  assert.equal(store.corvella_active_template, store.corvella_templates[1].id);
  assert.deepEqual(store.corvella_templates[1].colors.map((c) => [c.name, c.hex, c.dividerBefore, c.dividerLabel]),
    [['Navy', '#1E3A8A', false, ''], ['Coral', '#FF7F50', true, 'Warm'], ['Sand', '#F4E8C1', false, '']]);
  await page.click('.qv-dialog .qv-dialog-btn-cancel');
  await page.waitForFunction(() => !document.querySelector('.qv-dialog'));
  assert.deepEqual(await names(page), ['Ocean', 'Sea & Sky']);
  // Refused: not a palette link, a blank name, an https share link.
  for (const link of ['corvella://import#1;%20;A:112233', 'https://corvella.app/p/#1;P;A:112233', 'corvella://import#1;P;A:12345']) {
    const paletteWrites = async () => (await commands(page, 'storage_set')).filter((a) => 'corvella_templates' in a.data || 'corvella_active_template' in a.data).length;
    const writes = await paletteWrites();
    await page.evaluate((l) => window.__fakeShell.emit('palette-link', l), link);
    await waitToast(page, "That link isn't a Corvella palette.");
    assert.equal(await toastIconColour(page), NOTICE);
    assert.equal(await paletteWrites(), writes, link);
    await page.evaluate(() => document.body.querySelectorAll('div[aria-hidden="true"]').forEach((t) => { if (!t.className) t.remove(); }));
  }
  // The same palette again selects it and adds nothing.
  await page.evaluate(() => window.__fakeShell.emit('palette-link', 'corvella://import#1;Second;A:112233'));
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates.length === 3);
  await page.evaluate(() => window.__fakeShell.emit('palette-link', 'corvella://import#1;Second;A:112233'));
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await waitToast(page, 'You already have this palette.');
  assert.deepEqual(await names(page), ['Ocean', 'Sea & Sky', 'Second']);
  assert.deepEqual(errors, []);
});

test('links waiting in the inbox at start are asked about after the bar shows, in order', async () => {
  const { page } = await suite.openPage({ setup: { store: oceanStore(), inbox: ['corvella://import#1;One;A:112233', 'corvella://import#1;Two;B:445566'] } });
  await page.waitForSelector('.qv-dialog');
  assert.deepEqual(await dialogTitle(page), ['One']);
  assert.equal(await page.evaluate(() => window.__fakeShell.window.visible), true);
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => document.querySelector('.qv-dialog-title')?.textContent === 'Two');
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates.length === 3);
  assert.deepEqual(await names(page), ['Ocean', 'One', 'Two']);
});

test('a link dialog stands above the welcome card and an open editor; the editor saves into its own palette', async () => {
  // A first start that came from a link: the welcome card and the question both show; the question is on top.
  const first = await suite.openPage({ setup: { store: {}, inbox: ['corvella://import#1;Linked;A:112233'] } });
  await first.page.waitForSelector('.qv-welcome-card');
  await first.page.waitForSelector('.qv-dialog');
  const onTop = (page) => page.evaluate(() => {
    const card = document.querySelector('.qv-dialog').getBoundingClientRect();
    const hit = document.elementFromPoint(card.left + card.width / 2, card.top + card.height / 2);
    return Boolean(hit?.closest('.qv-dialog'));
  });
  await first.page.waitForFunction(() => document.querySelector('.qv-welcome-card.show'));
  assert.equal(await onTop(first.page), true);

  // An editor with an unsaved edit, then a link added: the question covers the editor, and Save
  // afterwards writes the edit into the palette the editor opened on.
  const { page } = await suite.openPage({ setup: { store: oceanStore() } });
  await page.waitForSelector('#qv-wrap .qv-swatch');
  const firstSwatch = await page.$eval('#qv-wrap .qv-swatch', (el) => el.dataset.colorId);
  await page.click('#qv-wrap .qv-swatch', { button: 'right' });
  await page.waitForSelector('.qv-pop.show');
  await page.fill('#qv-name', 'Edited');
  await page.evaluate(() => window.__fakeShell.emit('palette-link', 'corvella://import#1;Linked;A:112233'));
  await page.waitForSelector('.qv-dialog');
  await page.waitForFunction(() => document.querySelector('.qv-dialog-overlay')?.style.opacity === '1');
  assert.equal(await onTop(page), true);
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates.length === 2);
  assert.equal(await page.$eval('#qv-name', (el) => el.value), 'Edited');
  await page.$eval('#qv-apply', (button) => button.click());
  await page.waitForFunction((id) => window.__fakeShell.store.corvella_templates[0].colors.find((c) => c.id === id).name === 'Edited', firstSwatch);
  const store = await shellStore(page);
  assert.deepEqual(store.corvella_templates.map((p) => p.name), ['Ocean', 'Linked']);
  assert.equal(store.corvella_templates[1].colors.some((c) => c.name === 'Edited'), false);
});

test('a failed write is reported, not taken for success: link, file and creation panel', async () => {
  const { page } = await suite.openPage();
  await page.evaluate(() => { window.__fakeShell.failures.storage_set = 'Disk full'; });
  await page.evaluate(() => window.__fakeShell.emit('palette-link', 'corvella://import#1;New;A:112233'));
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await waitToast(page, "Couldn't add the palette: Disk full");
  assert.equal(await toastIconColour(page), NOTICE);
  const fileOutcome = await page.evaluate(() => window.__panels.importPaletteFile(new File(['{"name":"F","colors":[{"hex":"#123456"}]}'], 'f.corvella')));
  assert.equal(fileOutcome, 'failed');
  await waitToast(page, "Couldn't add the palette: Disk full");
  await page.evaluate(() => window.__panels.openDarkVersionPanel());
  await page.click('.qv-dark-create');
  await waitToast(page, "Couldn't add the palette: Disk full");
  assert.deepEqual(await names(page), ['Ocean']);
  // A good file while the palettes cannot be read is not called a bad file.
  await page.evaluate(() => { window.__fakeShell.failures.storage_get = 'Lock error: busy'; });
  const unreadable = await page.evaluate(() => window.__panels.importPaletteFile(new File(['{"name":"G","colors":[{"hex":"#654321"}]}'], 'g.corvella')));
  assert.equal(unreadable, 'failed');
  await waitToast(page, "Couldn't add the palette");
});

test('share copies the link; limits show as notices', async () => {
  const { page } = await suite.openPage();
  await page.click('#qv-wrap .qv-link-btn');
  await waitToast(page, 'Link copied — anyone can open it in Corvella');
  assert.equal(await toastIconColour(page), DONE);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://corvella.app/p/#1;Ocean;Navy:1E3A8A,|Warm|Coral:FF7F50');
  await page.evaluate(async () => {
    const list = window.__fakeShell.store.corvella_templates;
    list[0].colors = Array.from({ length: 41 }, (_, i) => ({ ...list[0].colors[0], id: `x${i}`, name: `C${i}` }));
    await window.__fakeShell.emit('sync-templates-changed', null);
  });
  await page.waitForFunction(() => document.querySelector('#qv-wrap .qv-overflow-btn'));
  await page.click('#qv-wrap .qv-link-btn');
  await waitToast(page, 'Links hold up to 40 colors');
  assert.equal(await toastIconColour(page), NOTICE);
});

test('save as file writes the exact text; opening it again finds the palette; chooser, size and overlap', async () => {
  const { page } = await suite.openPage({ setup: { store: oceanStore(), saveAnswer: '/home/u/Documents/Ocean.corvella' } });
  await page.click('#qv-wrap .qv-export-btn');
  await waitToast(page, 'Palette saved');
  const [dialog] = await commands(page, 'dialog.save');
  assert.deepEqual(dialog, { title: 'Save palette', defaultPath: 'Ocean.corvella', filters: [{ name: 'Corvella palette', extensions: ['corvella'] }] });
  const [write] = await commands(page, 'fs.writeTextFile');
  assert.equal(write.path, '/home/u/Documents/Ocean.corvella');
  const expected = await page.evaluate((at) => window.__panels.serializePaletteFile(window.__fakeShell.store.corvella_templates[0], Date.parse(at)),
    JSON.parse(write.text).exportedAt);
  assert.equal(write.text, expected);
  assert.match(JSON.parse(write.text).exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  // Through the web view's file chooser: the saved file is the palette already stored.
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => window.__panels.pickPaletteFile());
  const picked = await chooser;
  assert.equal(picked.isMultiple(), false);
  assert.equal(await page.evaluate(() => document.querySelector('input[type=file]')?.accept), '.corvella,application/json');
  await picked.setFiles({ name: 'Ocean.corvella', mimeType: 'application/json', buffer: Buffer.from(write.text) });
  await waitToast(page, 'You already have this palette.');
  assert.deepEqual(await names(page), ['Ocean']);
  // A huge file is refused by its size, never read.
  const huge = await page.evaluate(async () => {
    const file = new File([new Uint8Array(1048577)], 'big.corvella');
    let read = false;
    file.text = async () => { read = true; return ''; };
    const outcome = await window.__panels.importPaletteFile(file, false);
    return { outcome, read };
  });
  assert.deepEqual(huge, { outcome: 'refused', read: false });
  await waitToast(page, 'File is too large. Maximum size is 1 MB.');
  const many = await page.evaluate(() => window.__panels.importPaletteFile(new File([JSON.stringify({ name: 'M', colors: Array.from({ length: 201 }, () => ({ hex: '#111111' })) })], 'm.corvella')));
  assert.equal(many, 'refused');
  await waitToast(page, 'Palette has too many colors. Maximum 200.');
  assert.equal(await toastIconColour(page), NOTICE);
  // A drop and a link overlapping: both palettes are kept.
  await page.evaluate(() => {
    window.__fakeShell.emit('palette-link', 'corvella://import#1;From%20link;A:223344');
    window.__panels.importPaletteFile(new File([JSON.stringify({ name: 'From file', colors: [{ name: 'B', hex: '#445566' }] })], 'x.corvella'), true);
  });
  await waitToast(page, 'Imported "From file". One file at a time.');
  await page.click('.qv-dialog .qv-dialog-btn-confirm');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_templates.length === 3);
  assert.deepEqual(await names(page), ['Ocean', 'From file', 'From link']);
});
