// Shared set-up of the bar's browser suites: one Chromium per suite, a fresh page per test.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../support/chromium.js';
import { servePage } from '../../fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));

export async function startSuite() {
  const server = await servePage({ entry: join(here, 'expose-entry.js') });
  const browser = await launchChromium();
  const open = [];
  return {
    /** A page on a fresh store; `setup` goes to the fake shell, `prepare` runs before the page's script. */
    async openPage({ setup = {}, colorScheme = 'light', viewport = { width: 900, height: 600 }, prepare } = {}) {
      const context = await browser.newContext({ viewport, colorScheme });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
      open.push(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
      await page.addInitScript((s) => { window.__fakeShellSetup = s; }, setup);
      if (prepare) await page.addInitScript(prepare);
      await page.goto(server.url);
      return { page, context, errors };
    },
    async close() {
      for (const context of open) await context.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

/** Waits until the page has started: the bar exists and palette links are connected. */
export async function started(page) {
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'palette_links_take'));
}

export const shellCalls = (page) => page.evaluate(() => window.__fakeShell.calls.map((c) => c.command));
export const shellStore = (page) => page.evaluate(() => window.__fakeShell.store);

export function artefactPath(name) {
  const dir = process.env.CORVELLA_BUILD_DIR ? join(process.env.CORVELLA_BUILD_DIR, 'test-artifacts') : join(tmpdir(), 'corvella-artifacts');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

export const palette = (id, name, colors, extra = {}) => ({ id, name, isLocked: false, colors, ...extra });
export const colour = (id, name, hex, extra = {}) => ({
  id, name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra,
});
