// Shared set-up of the panels' browser suites: one Chromium per suite, a fresh page per test,
// the real page with its panels over the fake shell.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../support/chromium.js';
import { servePage } from '../../fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));

export const palette = (id, name, colors, extra = {}) => ({ id, name, isLocked: false, colors, ...extra });
export const colour = (id, name, hex, extra = {}) => ({
  id, name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra,
});

/** A store of one palette Ocean, already past the first-run cards. */
export function oceanStore(extra = {}) {
  return {
    corvella_templates: [palette('p1', 'Ocean', [colour('c1', 'Navy', '#1E3A8A'), colour('c2', 'Coral', '#FF7F50', { dividerBefore: true, dividerLabel: 'Warm' })])],
    corvella_active_template: 'p1',
    corvella_seen_welcome: true,
    corvella_last_version: '6.3.0',
    ...extra,
  };
}

export async function startSuite() {
  const server = await servePage({ entry: join(here, 'entry.js') });
  const browser = await launchChromium();
  const open = [];
  return {
    /**
     * A page on `setup`; with `clock` (a start time) the page runs on Playwright's paused clock from its
     * first script and the caller drives its start (nothing is awaited here); `prepare` runs before it.
     */
    async openPage({ setup = { store: oceanStore() }, viewport = { width: 900, height: 600 }, clock, prepare } = {}) {
      const context = await browser.newContext({ viewport, colorScheme: 'light' });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
      open.push(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.addInitScript((s) => { window.__fakeShellSetup = s; }, setup);
      if (prepare) await page.addInitScript(prepare);
      if (clock !== undefined) {
        // Paused: only the caller's runFor moves time, however slowly the machine runs.
        await page.clock.install({ time: clock });
        await page.clock.pauseAt(new Date(new Date(clock).getTime() + 1000));
      }
      await page.goto(server.url);
      if (clock === undefined) await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'palette_links_take'));
      return { page, context, errors };
    },
    async close() {
      for (const context of open) await context.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

export const shellStore = (page) => page.evaluate(() => window.__fakeShell.store);
export const commands = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter((c) => c.command === n).map((c) => c.args), name);
/** The text of the toast on screen (the newest one), or null. */
export const toastText = (page) => page.evaluate(() => {
  const toasts = [...document.body.children].filter((el) => !el.className && el.getAttribute('aria-hidden') === 'true' && el.firstElementChild?.tagName === 'svg');
  return toasts.length ? toasts.at(-1).textContent : null;
});
export const waitToast = (page, text) => page.waitForFunction((t) => [...document.body.children]
  .some((el) => !el.className && el.getAttribute('aria-hidden') === 'true' && el.textContent === t), text, { timeout: 5000 });
/** The colour of the icon of the newest toast: "rgb(92, 173, 107)" for done, "rgb(212, 162, 76)" for a notice. */
export const toastIconColour = (page) => page.evaluate(() => {
  const toasts = [...document.body.children].filter((el) => !el.className && el.getAttribute('aria-hidden') === 'true' && el.firstElementChild?.tagName === 'svg');
  return toasts.at(-1)?.firstElementChild.style.color ?? null;
});
export const DONE = 'rgb(92, 173, 107)';
export const NOTICE = 'rgb(212, 162, 76)';
