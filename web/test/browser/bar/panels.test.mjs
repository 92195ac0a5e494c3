// Toasts and the live region, panel focus and Escape, the confirmation dialog and the themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, started, artefactPath } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const toasts = (page) => page.evaluate(() => [...document.body.children]
  .filter((el) => !el.className && el.getAttribute('aria-hidden') === 'true' && getComputedStyle(el).position === 'fixed' && el.firstElementChild?.tagName === 'svg')
  .map((el) => ({ text: el.textContent, icon: el.firstElementChild.style.color, background: el.style.background })));

test('toasts: only the newest shows, screen readers hear it, the wording picks the icon', async () => {
  const { page } = await suite.openPage();
  await started(page);
  await page.evaluate(() => { window.__bar.toast('Palette deleted'); window.__bar.toast('Copy failed'); });
  assert.deepEqual(await toasts(page), [{ text: 'Copy failed', icon: 'rgb(212, 162, 76)', background: 'rgb(255, 255, 255)' }]);
  await page.waitForFunction(() => document.getElementById('qv-announcer').textContent === 'Copy failed');
  const region = await page.$eval('#qv-announcer', (el) => [el.getAttribute('role'), el.getAttribute('aria-live'), el.getAttribute('aria-atomic'), el.parentElement === document.body]);
  assert.deepEqual(region, ['status', 'polite', 'true', true]);
  await page.evaluate(() => window.__bar.toast('Copy failed', 'done'));
  assert.equal((await toasts(page))[0].icon, 'rgb(92, 173, 107)');
  // Placed 8 px below the bar and gone after its 1.2 s plus the fade.
  const place = await page.evaluate(() => {
    const bar = document.getElementById('qv-wrap').getBoundingClientRect();
    const toast = [...document.body.children].find((el) => !el.className && el.getAttribute('aria-hidden') === 'true');
    return Math.round(parseFloat(toast.style.top) - bar.bottom);
  });
  assert.equal(place, 8);
  await page.waitForFunction(() => ![...document.body.children].some((el) => !el.className && el.getAttribute('aria-hidden') === 'true'), null, { timeout: 4000 });
});

test('a toast stands above an open panel and wholly inside the window', async () => {
  const { page } = await suite.openPage({ viewport: { width: 360, height: 300 } });
  await started(page);
  const seen = await page.evaluate(() => {
    const panel = document.createElement('div');
    panel.className = 'qv-lens-menu';
    panel.style.width = '320px';
    panel.style.height = '200px';
    window.__bar.finishFeaturePanel(panel, document.querySelector('#qv-wrap .qv-lens-btn'), { name: 'Lens' });
    window.__bar.toast('File is too large. Palette files must be smaller than 1 MB, images smaller than 10 MB.');
    const toast = [...document.body.children].find((el) => !el.className && el.getAttribute('aria-hidden') === 'true');
    const box = toast.getBoundingClientRect();
    toast.style.setProperty('pointer-events', 'auto', 'important');
    const atCentre = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      onTop: toast.contains(atCentre),
      inside: box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight,
    };
  });
  assert.deepEqual(seen, { onTop: true, inside: true });
});

test('a panel keeps Tab inside, closes with Escape and gives the focus back', async () => {
  const { page } = await suite.openPage();
  await started(page);
  await page.evaluate(() => {
    const panel = document.createElement('div');
    panel.className = 'qv-lens-menu';
    panel.style.width = '220px';
    for (const name of ['One', 'Two', 'Three']) {
      const button = document.createElement('button');
      button.textContent = name;
      panel.appendChild(button);
    }
    const opener = document.querySelector('#qv-wrap .qv-lens-btn');
    opener.focus();
    window.__bar.finishFeaturePanel(panel, opener, { name: 'Lens' });
  });
  await page.waitForFunction(() => document.activeElement?.textContent === 'One');
  const panel = await page.$eval('.qv-lens-menu', (el) => ({
    role: el.getAttribute('role'), label: el.getAttribute('aria-label'), parent: el.parentElement === document.documentElement,
    theme: el.classList.contains('qv-theme-light'), top: parseFloat(el.style.top),
    barBottom: document.getElementById('qv-wrap').getBoundingClientRect().bottom,
  }));
  assert.deepEqual([panel.role, panel.label, panel.parent, panel.theme], ['dialog', 'Lens', true, true]);
  assert.ok(Math.abs(panel.top - panel.barBottom - 8) <= 1, `${panel.top} against ${panel.barBottom}`);
  await page.waitForFunction(() => document.querySelector('.qv-lens-menu').classList.contains('show'));
  const sequence = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    sequence.push(await page.evaluate(() => document.activeElement.textContent));
  }
  assert.deepEqual(sequence, ['Two', 'Three', 'One', 'Three']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.qv-lens-menu'), null);
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-lens-btn'));

  // closePopovers removes every feature panel at once; Escape with the focus on the bar closes the newest.
  await page.evaluate(() => {
    for (const cls of ['qv-dark-panel', 'qv-scheme-panel']) {
      const p = document.createElement('div');
      p.className = cls;
      p.textContent = cls;
      window.__bar.finishFeaturePanel(p, null, { name: cls });
    }
    document.querySelector('#qv-wrap .qv-settings-btn').focus();
  });
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.$$eval('.qv-dark-panel, .qv-scheme-panel', (els) => els.map((el) => el.className.split(' ')[0])), ['qv-dark-panel']);
  await page.evaluate(() => window.__bar.closePopovers());
  assert.equal(await page.$('.qv-dark-panel'), null);
});

test('the confirmation dialog answers once, covers every panel and gives the focus back', async () => {
  const { page } = await suite.openPage();
  await started(page);
  const ask = (options) => page.evaluate((o) => { window.__answer = undefined; window.__bar.confirm(o).then((a) => { window.__answer = a; }); }, options);
  const answer = () => page.waitForFunction(() => (window.__answer === undefined ? null : { value: window.__answer }))
    .then((h) => h.jsonValue()).then((r) => r.value);

  await ask(undefined);
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-dialog-btn-confirm'));
  const texts = await page.$eval('.qv-dialog', (el) => [...el.querySelectorAll('.qv-dialog-title, .qv-dialog-message, button')].map((n) => n.textContent));
  assert.deepEqual(texts, ['Confirm', 'Are you sure?', 'Cancel', 'Confirm']);
  await page.click('.qv-dialog-message');
  await page.waitForTimeout(250);
  assert.equal(await page.evaluate(() => window.__answer), undefined);
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.$('.qv-dialog-overlay'), null);

  // A panel attached to the root element after the bar: the dialog still lies above it and takes the pointer.
  await page.evaluate(() => {
    const panel = document.createElement('div');
    panel.className = 'qv-scheme-panel show';
    Object.assign(panel.style, { position: 'fixed', left: '0', top: '0', width: '900px', height: '600px', background: 'red', zIndex: '2147483647' });
    document.documentElement.appendChild(panel);
    document.querySelector('#qv-wrap .qv-settings-btn').focus();
  });
  await ask({ title: 'Delete Ocean?', message: 'It cannot be undone.', confirmText: 'Delete', danger: true, eyebrow: 'Palette' });
  await page.waitForSelector('.qv-dialog-btn-danger');
  const top = await page.evaluate(() => {
    const card = document.querySelector('.qv-dialog').getBoundingClientRect();
    const hit = document.elementFromPoint(card.left + card.width / 2, card.top + 5);
    const outside = document.elementFromPoint(5, 5);
    return [Boolean(hit?.closest('.qv-dialog')), outside?.className];
  });
  assert.deepEqual(top, [true, 'qv-dialog-overlay qv-theme-light']);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.qv-dialog-overlay')).opacity === '1');
  await page.screenshot({ path: artefactPath('bar-chromium-confirm.png') });
  await page.evaluate(() => document.querySelector('.qv-dialog-btn-danger').click());
  await page.evaluate(() => document.querySelector('.qv-dialog-btn-danger')?.click());
  assert.equal(await answer(), true);
  await page.waitForFunction(() => document.activeElement?.classList.contains('qv-settings-btn'));

  await ask({ title: 'Sure?' });
  await page.mouse.click(5, 5);
  assert.equal(await answer(), false);
});

test('themes follow the system and the setting', async () => {
  const { page } = await suite.openPage({ colorScheme: 'dark' });
  await started(page);
  const look = () => page.evaluate(() => ({
    cls: document.getElementById('qv-wrap').className,
    card: getComputedStyle(document.querySelector('#qv-wrap .qv-card')).backgroundColor,
  }));
  assert.deepEqual(await look(), { cls: 'qv-wrap qv-theme-dark', card: 'rgb(31, 41, 55)' });
  const box = await page.$eval('#qv-wrap', (el) => el.getBoundingClientRect().toJSON());
  await page.screenshot({ path: artefactPath('bar-chromium-dark.png'), clip: { x: 0, y: 0, width: box.right + 24, height: box.bottom + 24 } });
  await page.evaluate(() => {
    const p = document.createElement('div');
    p.className = 'qv-check-panel';
    document.documentElement.appendChild(p);
    window.__bar.applyThemeToPanels(window.__bar.currentThemeClass());
  });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.getElementById('qv-wrap').classList.contains('qv-theme-light'));
  assert.deepEqual(await look(), { cls: 'qv-wrap qv-theme-light', card: 'rgb(255, 255, 255)' });
  assert.equal(await page.$eval('.qv-check-panel', (el) => el.className), 'qv-check-panel qv-theme-light');
  await page.evaluate(() => window.__bar.applyTheme('dark'));
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal((await look()).cls, 'qv-wrap qv-theme-dark');
  await page.evaluate(() => window.__bar.toast('Copied #FFA69E'));
  assert.equal((await toasts(page))[0].background, 'rgb(31, 41, 55)');
  for (const [setting, expected] of [['light', 'qv-theme-light'], ['weird', 'qv-theme-light'], ['system', 'qv-theme-light']]) {
    await page.evaluate((s) => window.__bar.applyTheme(s), setting);
    assert.equal((await look()).cls, `qv-wrap ${expected}`, setting);
  }
});
