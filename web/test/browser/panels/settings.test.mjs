// The Settings panel in Chromium: its controls save one object whole, it opens upward near the
// window's bottom; the sync section against a scripted desktop program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, shellStore, oceanStore } from './support.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

test('settings: defaults, three controls saving one object whole, version line, links, toggling', async () => {
  const { page, errors } = await suite.openPage({ setup: { store: oceanStore({ corvella_settings: { includeHash: false, expandPreview: true, extra: [1] } }) } });
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel.show');
  const look = await page.$eval('#qv-settings-panel', (panel) => ({
    active: [...panel.querySelectorAll('.qv-settings-option.active')].map((b) => b.dataset.value),
    checked: panel.querySelector('.qv-settings-toggle input').checked,
    format: panel.querySelector('.qv-settings-select').value,
    options: [...panel.querySelectorAll('.qv-settings-select option')].map((o) => o.textContent),
    version: panel.querySelector('.qv-settings-version').firstChild.textContent,
    links: [...panel.querySelectorAll('a')].map((a) => [a.textContent, a.target, a.rel, a.href]),
    labels: [...panel.querySelectorAll('.qv-settings-label')].map((l) => l.textContent),
    role: [panel.getAttribute('role'), panel.getAttribute('aria-label')],
    hint: panel.querySelectorAll('.qv-settings-hint')[0].textContent,
    kbd: panel.querySelector('kbd').textContent,
  }));
  assert.deepEqual(look.active, ['system']);
  assert.equal(look.checked, false);
  assert.equal(look.format, 'hex');
  assert.deepEqual(look.options, ['HEX', 'HEX (no #)', 'RGB', 'HSL', 'CSS Variable', 'Tailwind']);
  assert.equal(look.version, 'Corvella v6.3.0');
  assert.deepEqual(look.links, [['corvella.app', '_blank', 'noopener noreferrer', 'https://corvella.app/'], ['Help & Support →', '_blank', 'noopener', 'https://corvella.app/']]);
  assert.deepEqual(look.labels, ['Appearance', 'Keyboard shortcut', 'When Corvella appears', 'Copy format', 'Cloud Sync']);
  assert.deepEqual(look.role, ['dialog', 'Settings']);
  assert.equal(look.hint, 'Corvella starts hidden in your system tray. Bring it up with the tray icon or\u00a0Ctrl+Shift+Alt+B.');
  assert.equal(look.kbd, 'Ctrl+Shift+Alt+B');

  await page.click('.qv-settings-option[data-value="dark"]');
  await page.selectOption('.qv-settings-select', 'rgb');
  await page.click('.qv-settings-toggle-label');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_settings?.manualShowOnly === true);
  assert.deepEqual((await shellStore(page)).corvella_settings,
    { includeHash: false, expandPreview: true, extra: [1], theme: 'dark', defaultCopyFormat: 'rgb', manualShowOnly: true });
  assert.ok(await page.$eval('#qv-settings-panel', (p) => p.classList.contains('qv-theme-dark') && document.getElementById('qv-wrap').classList.contains('qv-theme-dark')));
  await page.click('.qv-settings-toggle-label');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_settings?.manualShowOnly === false);
  assert.equal((await shellStore(page)).corvella_bar_visible, true);

  // The button toggles; opening closes other popovers first.
  await page.click('#qv-wrap .qv-settings-btn');
  assert.equal(await page.$('#qv-settings-panel'), null);
  await page.click('#qv-wrap .qv-lens-btn');
  await page.waitForSelector('.qv-lens-menu');
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel');
  assert.equal(await page.$('.qv-lens-menu'), null);
  // "What's new" closes the panel and opens the card of the running version.
  await page.click('.qv-settings-footer-link >> text=What\'s new');
  await page.waitForSelector('.qv-whats-new-card');
  assert.equal(await page.$('#qv-settings-panel'), null);
  assert.equal(await page.textContent('.qv-whats-new-card .qv-intro-title'), "What's new in 6.3");
  assert.deepEqual(errors, []);
});

test('settings: a stored array reads as the defaults; near the bottom the panel opens upward', async () => {
  const { page } = await suite.openPage({ setup: { store: oceanStore({ corvella_settings: ['dark'] }) } });
  // The button as it would sit near the window's bottom: more room above it than below.
  await page.evaluate(() => {
    const button = document.querySelector('#qv-wrap .qv-settings-btn');
    const real = button.getBoundingClientRect();
    button.getBoundingClientRect = () => new DOMRect(real.left, window.innerHeight - 60, real.width, real.height);
    // The bar around it, so that the window layer sees the panel above the bar.
    const bar = document.getElementById('qv-wrap');
    const barBox = bar.getBoundingClientRect();
    bar.getBoundingClientRect = () => new DOMRect(barBox.left, window.innerHeight - 56, barBox.width, barBox.height);
  });
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel.show');
  const place = await page.evaluate(() => {
    const panel = document.getElementById('qv-settings-panel');
    const button = document.querySelector('#qv-wrap .qv-settings-btn').getBoundingClientRect();
    const box = panel.getBoundingClientRect();
    const arrow = panel.querySelector('.qv-settings-arrow');
    return {
      above: panel.classList.contains('qv-settings-above'),
      gap: Math.round(window.innerHeight - 60 - (window.innerHeight - parseFloat(panel.style.bottom))),
      arrowBottom: arrow.style.bottom, arrowTurn: arrow.style.transform,
      arrowCentre: Math.round(parseFloat(arrow.style.left) + 6 + box.left - (button.left + button.width / 2)),
      active: [...panel.querySelectorAll('.qv-settings-option.active')].map((b) => b.dataset.value),
    };
  });
  assert.deepEqual(place, { above: true, gap: 8, arrowBottom: '-6px', arrowTurn: 'rotate(225deg)', arrowCentre: 0, active: ['system'] });
  // In a window too short for it, the panel scrolls and keeps the margin from the window's edge.
  await page.setViewportSize({ width: 1000, height: 420 });
  const settingsButton = () => page.evaluate(() => document.querySelector('#qv-wrap .qv-settings-btn').click());
  await settingsButton();
  await page.waitForSelector('#qv-settings-panel', { state: 'detached' });
  await settingsButton();
  await page.waitForSelector('#qv-settings-panel.show');
  const short = await page.$eval('#qv-settings-panel', (panel) => {
    const box = panel.getBoundingClientRect();
    return { clear: box.top >= 8, scrolls: panel.style.overflowY, fits: panel.scrollHeight > panel.clientHeight };
  });
  assert.deepEqual(short, { clear: true, scrolls: 'auto', fits: true });
  await page.click('.qv-settings-option[data-value="light"]');
  await page.waitForFunction(() => window.__fakeShell.store.corvella_settings?.theme === 'light');
  assert.deepEqual((await shellStore(page)).corvella_settings, { theme: 'light' });
});

// A scripted desktop program: answers for sync_get_status in turn, and deferred actions.
async function syncPage() {
  const { page, errors } = await suite.openPage();
  await page.clock.install({ time: new Date('2026-10-01T12:00:00Z') });
  await page.evaluate(() => {
    const script = window.__script = { statuses: [], calls: [], pending: {}, folder: null, confirm: false, openedOn: [] };
    script.invoke = (command, args) => {
      script.calls.push(command);
      if (command === 'sync_get_status') {
        const next = script.statuses.length > 1 ? script.statuses.shift() : script.statuses[0];
        return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
      }
      return new Promise((resolve, reject) => { script.pending[command] = { resolve, reject, args }; });
    };
    script.build = () => {
      const section = window.__panels.buildSyncSection(document, {
        invoke: script.invoke,
        pickFolder: async (title, defaultPath) => { script.calls.push(`pick:${title}`); script.openedOn.push(defaultPath); return script.folder; },
        confirm: async (options) => { script.calls.push(`confirm:${options.title}:${options.confirmText}:${options.danger}`); return script.confirm; },
        now: () => Date.now(),
      });
      document.body.appendChild(section);
      return section;
    };
    script.view = () => {
      const body = document.querySelector('.qv-sync-body');
      return {
        title: body.querySelector('.qv-sync-title')?.textContent ?? null,
        status: body.querySelector('.qv-sync-status-text')?.textContent ?? null,
        dot: body.querySelector('.qv-sync-dot')?.className ?? null,
        details: [...body.querySelectorAll('.qv-sync-detail')].map((d) => d.textContent),
        buttons: [...body.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
        error: body.querySelector('.qv-sync-error[role="alert"]')?.textContent ?? null,
        hints: body.querySelectorAll('.qv-settings-hint:not(.qv-sync-detail)').length,
      };
    };
  });
  return { page, errors };
}

test('sync section: the status table', async () => {
  const { page } = await syncPage();
  const now = Date.parse('2026-10-01T12:00:00Z');
  const rows = [
    [{ isEnabled: false, status: 'disabled', folderPath: null, lastSyncTime: null, errorMessage: null },
      { title: 'Cloud Sync is Off', status: null, dot: null, details: [], buttons: ['Set Up New Sync', 'Connect to Existing'], error: null, hints: 3 }],
    [{ isEnabled: false, status: 'disabled', errorMessage: 'Sync folder is missing' },
      { title: 'Cloud Sync is Off', status: null, dot: null, details: [], buttons: ['Set Up New Sync', 'Connect to Existing'], error: 'Sync folder\u00a0is\u00a0missing', hints: 3 }],
    [{ isEnabled: true, status: 'synced', folderPath: '/home/a/Dropbox/work', lastSyncTime: now - 125 * 60000 },
      { title: 'Dropbox', status: 'Synced', dot: 'qv-sync-dot qv-sync-dot-synced', details: ['Last synced: 2 hours ago', 'Folder: /home/a/Dropbox/work'], buttons: ['Show in Files', 'Disable'], error: null, hints: 0 }],
    [{ isEnabled: true, status: 'error', folderPath: '/srv/sync', errorMessage: '' },
      { title: 'Cloud Sync', status: 'Error: Sync ran into a problem. Check that your sync folder is available and\u00a0try\u00a0again.', dot: 'qv-sync-dot qv-sync-dot-error', details: ['Folder: /srv/sync'], buttons: ['Try Again', 'Show in Files', 'Disable'], error: null, hints: 0 }],
    [{ isEnabled: true, status: 'syncing', lastSyncTime: now + 60000 },
      { title: 'Cloud Sync', status: 'Syncing...', dot: 'qv-sync-dot qv-sync-dot-syncing', details: ['Last synced: just now'], buttons: ['Disable'], error: null, hints: 0 }],
  ];
  for (const [status, view] of rows) {
    const seen = await page.evaluate(async (s) => {
      document.querySelector('.qv-sync-section')?.remove();
      window.__script.statuses = [s];
      window.__script.build();
      await new Promise((r) => queueMicrotask(r));
      await Promise.resolve();
      return window.__script.view();
    }, status);
    assert.deepEqual(seen, view, JSON.stringify(status));
  }
});

test('sync section: the folder chooser opens on the folder sync last used, else on none', async () => {
  const { page } = await syncPage();
  const rows = [
    [{ isEnabled: false, status: 'disabled', folderPath: null }, 'Set Up New Sync', null],
    [{ isEnabled: false, status: 'disabled', folderPath: '/home/a/Dropbox/old sync' }, 'Connect to Existing', '/home/a/Dropbox/old sync'],
  ];
  for (const [status, buttonText, openedOn] of rows) {
    await page.evaluate((s) => {
      document.querySelector('.qv-sync-section')?.remove();
      window.__script.openedOn = [];
      window.__script.statuses = [s];
      window.__script.build();
    }, status);
    await page.waitForFunction(() => window.__script.view().buttons.length === 2);
    await page.click(`.qv-sync-btn >> text=${buttonText}`);
    await page.waitForFunction(() => window.__script.openedOn.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__script.openedOn), [openedOn], JSON.stringify(status));
  }
});

test('sync section: actions, busy clicks, cancelled chooser, declined disable, errors, polling', async () => {
  const { page } = await syncPage();
  const off = { isEnabled: false, status: 'disabled' };
  const on = { isEnabled: true, status: 'synced', folderPath: '/tmp/x', lastSyncTime: Date.parse('2026-10-01T12:00:00Z') };
  await page.evaluate((s) => { window.__script.statuses = [s]; window.__script.build(); }, off);
  await page.waitForFunction(() => window.__script.view().buttons.length === 2);
  // A cancelled chooser changes nothing and invokes nothing.
  await page.click('.qv-sync-btn >> text=Set Up New Sync');
  await page.waitForFunction(() => window.__script.calls.includes('pick:Choose a folder to sync Corvella data'));
  assert.deepEqual(await page.evaluate(() => window.__script.calls.filter((c) => c !== 'sync_get_status')), ['pick:Choose a folder to sync Corvella data']);
  // A chosen folder runs sync_enable; while it runs the buttons are disabled and further clicks do nothing.
  await page.evaluate(() => { window.__script.folder = ['/tmp/x']; });
  await page.click('.qv-sync-btn >> text=Connect to Existing');
  await page.waitForFunction(() => window.__script.pending.sync_enable);
  assert.deepEqual(await page.evaluate(() => window.__script.pending.sync_enable.args), { folderPath: '/tmp/x', existing: true });
  let view = await page.evaluate(() => window.__script.view());
  assert.deepEqual([view.status, view.buttons], ['Syncing...', ['Set Up New Sync (disabled)', 'Connect to Existing (disabled)']]);
  await page.evaluate(() => document.querySelectorAll('.qv-sync-btn').forEach((b) => { b.disabled = false; b.click(); }));
  await page.clock.runFor(15000);
  const during = await page.evaluate(() => window.__script.calls.filter((c) => c !== 'sync_get_status' && !c.startsWith('pick:')));
  assert.deepEqual(during, ['sync_enable']);
  // It fails: the error line shows the command's text and stays through polls until the next action.
  await page.evaluate((s) => { window.__script.statuses = [s]; window.__script.pending.sync_enable.reject('Folder is not writable'); }, on);
  await page.waitForFunction(() => window.__script.view().error === 'Folder is not\u00a0writable');
  await page.clock.runFor(5000);
  view = await page.evaluate(() => window.__script.view());
  assert.deepEqual([view.title, view.status, view.error, view.details[0]], ['Cloud Sync', 'Synced', 'Folder is not\u00a0writable', 'Last synced: just now']);
  // Equal polls keep the nodes; a poll that changes the relative time redraws.
  await page.evaluate(() => { window.__keep = document.querySelector('.qv-sync-body').firstChild; });
  await page.clock.runFor(10000);
  assert.equal(await page.evaluate(() => document.querySelector('.qv-sync-body').firstChild === window.__keep), true);
  await page.clock.runFor(30000);
  assert.equal(await page.evaluate(() => document.querySelector('.qv-sync-body').firstChild === window.__keep), false);
  assert.equal((await page.evaluate(() => window.__script.view())).details[0], 'Last synced: 1 minute ago');
  // Declined "Disable Sync?" invokes nothing; show folder failing shows its text.
  await page.click('.qv-sync-btn >> text=Disable');
  await page.waitForFunction(() => window.__script.calls.some((c) => c.startsWith('confirm:')));
  assert.ok(await page.evaluate(() => window.__script.calls.includes('confirm:Disable Sync?:Disable:true')));
  await page.click('.qv-sync-btn >> text=Show in Files');
  await page.waitForFunction(() => window.__script.pending.sync_show_folder);
  await page.evaluate(() => window.__script.pending.sync_show_folder.reject(new Error('No file manager')));
  await page.waitForFunction(() => window.__script.view().error === 'No file\u00a0manager');
  assert.equal(await page.evaluate(() => 'sync_disable' in window.__script.pending), false);
  // Detached, the section stops polling for good.
  const before = await page.evaluate(() => { document.querySelector('.qv-sync-section').remove(); return window.__script.calls.length; });
  await page.clock.runFor(20000);
  assert.equal(await page.evaluate(() => window.__script.calls.length), before);
});

test('sync section: a failed first status read shows the off view with the error; the section sits in the settings', async () => {
  const { page } = await syncPage();
  await page.evaluate(() => { window.__script.statuses = [new Error('Lock: poisoned lock: another task failed inside')]; window.__script.build(); });
  await page.waitForFunction(() => window.__script.view().error);
  const view = await page.evaluate(() => window.__script.view());
  assert.deepEqual([view.title, view.error], ['Cloud Sync is Off', 'Lock: poisoned lock: another task failed\u00a0inside']);
  // In the real panel the adapter's services reach the fake shell: "sync_get_status" is asked at once.
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel .qv-sync-section');
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'sync_get_status'));
});

test('no registered shortcut: Settings and the welcome card name only the tray, never "null"', async () => {
  const { page } = await suite.openPage({ setup: { store: {}, shortcut: null } });
  await page.waitForSelector('.qv-welcome-card.show');
  const welcome = await page.$$eval('.qv-welcome-card .qv-intro-line', (lines) => lines.map((l) => l.textContent));
  assert.equal(welcome[2], 'Corvella lives in your system\u00a0tray.');
  await page.click('.qv-intro-got-it');
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel.show');
  const look = await page.$eval('#qv-settings-panel', (panel) => ({
    kbd: panel.querySelector('kbd'),
    shortcut: panel.querySelector('.qv-settings-shortcut-info').textContent,
    hint: panel.querySelectorAll('.qv-settings-hint')[0].textContent,
    text: panel.textContent,
  }));
  assert.equal(look.kbd, null);
  assert.equal(look.shortcut, 'No shortcut: another program holds it. Use the tray icon to show and hide Corvella.');
  assert.equal(look.hint, 'Corvella starts hidden in your system tray. Bring it up with the\u00a0tray\u00a0icon.');
  assert.doesNotMatch(look.text, /null/);
});

/** Opens Settings with the desktop program answering `status` for the sync section. */
async function settingsWithSync(status, viewport) {
  const { page } = await suite.openPage(viewport ? { viewport } : {});
  await page.evaluate((s) => {
    const shell = window.__corvellaShell;
    const real = shell.invoke.bind(shell);
    shell.invoke = (command, args) => (command === 'sync_get_status' ? Promise.resolve(s) : real(command, args));
  }, status);
  await page.click('#qv-wrap .qv-settings-btn');
  await page.waitForSelector('#qv-settings-panel.show .qv-sync-title');
  return page;
}

test('settings: Tab in a panel capped to a short window keeps every focused control in view inside the panel', async () => {
  const page = await settingsWithSync({ isEnabled: true, status: 'synced', folderPath: '/srv/sync' }, { width: 1000, height: 420 });
  assert.ok(await page.$eval('#qv-settings-panel', (p) => p.scrollHeight > p.clientHeight), 'the panel scrolls');
  await page.focus('.qv-settings-option[data-value="system"]');
  const count = await page.$$eval('#qv-settings-panel button, #qv-settings-panel a[href], #qv-settings-panel input, #qv-settings-panel select', (els) => els.length);
  const out = [];
  for (let n = 0; n < count + 2; n += 1) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const panel = document.getElementById('qv-settings-panel');
      const el = document.activeElement;
      const r = el.getBoundingClientRect();
      // Shown only where every scroller from the control up to the panel shows it.
      const hidden = [];
      for (let node = el.parentElement; node; node = node.parentElement) {
        const s = getComputedStyle(node);
        if (/auto|scroll/.test(s.overflowY) && node.scrollHeight > node.clientHeight) {
          const b = node.getBoundingClientRect();
          const top = b.top + node.clientTop;
          if (r.top < top - 0.5 || r.bottom > top + node.clientHeight + 0.5) hidden.push(node.className);
        }
        if (node === panel) break;
      }
      return { inPanel: panel.contains(el), hidden, page: [window.scrollY, document.scrollingElement.scrollTop], what: el.textContent.trim() || el.className };
    });
    if (!seen.inPanel || seen.hidden.length || seen.page.some(Boolean)) out.push({ press: n + 1, ...seen });
  }
  assert.deepEqual(out, []);
});

test('sync section: a long path in a message wraps inside the Settings panel, no sideways scrolling', async () => {
  const path = '/home/somebody/Dropbox/AnUnusuallyLongFolderNameWithoutAnySpacesInIt/CorvellaSync/templates';
  const rows = [
    ['the error status', { isEnabled: true, status: 'error', errorMessage: `Could not write ${path}`, folderPath: path }, '.qv-sync-status-text'],
    ['the recorded reason', { isEnabled: false, status: 'disabled', errorMessage: `The sync folder ${path} is missing` }, '.qv-sync-error'],
  ];
  for (const [name, status, selector] of rows) {
    const page = await settingsWithSync(status);
    const seen = await page.$eval(selector, (line) => {
      const content = document.querySelector('#qv-settings-panel .qv-settings-content');
      const box = content.getBoundingClientRect();
      const inner = box.right - parseFloat(getComputedStyle(content).paddingRight);
      return { sideways: content.scrollWidth > content.clientWidth, inside: line.getBoundingClientRect().right <= inner + 0.5, lines: line.getClientRects().length > 0 && line.getBoundingClientRect().height > 20 };
    });
    assert.deepEqual(seen, { sideways: false, inside: true, lines: true }, name);
  }
});
