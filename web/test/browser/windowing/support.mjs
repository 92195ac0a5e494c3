// Shared set-up of the window controller's browser suite: one Chromium, a fresh page per test
// on Playwright's clock, the viewport following the fake shell's window size.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../support/chromium.js';
import { servePage } from '../../fake-shell/serve.js';
import { followShellSize } from '../../fake-shell/viewport.js';

const here = dirname(fileURLToPath(import.meta.url));

export async function startSuite() {
  const entries = { standIn: join(here, 'entry.js'), bar: join(here, '..', 'bar', 'expose-entry.js') };
  const servers = {};
  const serverFor = async (kind) => {
    servers[kind] ||= await servePage({ entry: entries[kind] });
    return servers[kind];
  };
  const browser = await launchChromium();
  const open = [];
  return {
    /** A page on Playwright's clock; `kind` is 'standIn' (the controller alone) or 'bar' (the whole page). */
    async openPage({ setup = {}, kind = 'standIn', viewport = { width: 900, height: 600 }, clock = true } = {}) {
      const context = await browser.newContext({ viewport });
      open.push(context);
      const page = await context.newPage();
      const log = [];
      page.on('pageerror', (error) => log.push({ type: 'pageerror', text: error.message }));
      page.on('console', (message) => log.push({ type: message.type(), text: message.text() }));
      await followShellSize(page);
      await page.addInitScript((s) => { window.__fakeShellSetup = s; }, setup);
      const time = Date.parse('2026-01-05T10:00:00Z');
      if (clock) await page.clock.install({ time });
      await page.goto((await serverFor(kind)).url);
      // From here on, time moves only when a test runs it forward.
      if (clock) await page.clock.pauseAt(time + 60000);
      return { page, context, log };
    },
    async close() {
      for (const context of open) await context.close().catch(() => {});
      await browser.close();
      for (const server of Object.values(servers)) await server.close();
    },
  };
}

/** Runs the page's clock forward in frame-sized steps, letting the shell's answers arrive between them. */
export async function advance(page, ms, step = 16) {
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
  }
}

export const debugState = (page) => page.evaluate(() => window.__controller.debugState());
export const calls = (page) => page.evaluate(() => window.__fakeShell.calls.map((c) => c.command));
export const clearCalls = (page) => page.evaluate(() => { window.__fakeShell.calls.length = 0; window.__fakeShell.window.sizes.length = 0; });
export const sizes = (page) => page.evaluate(() => window.__fakeShell.window.sizes.map((s) => `${s.width}x${s.height}`));
export const consoleTexts = (log, type) => log
  .filter((m) => m.type === type && !m.text.startsWith('Failed to load resource')).map((m) => m.text);

/** Runs the clock in frames until `predicate(debugState)` holds; answers that state. */
export async function advanceUntil(page, predicate, maxMs = 3000) {
  for (let spent = 0; spent <= maxMs; spent += 16) {
    const state = await debugState(page);
    if (predicate(state)) return state;
    await advance(page, 16);
  }
  throw new Error(`the controller never reached the state (${predicate})`);
}

export const pageNow = (page) => page.evaluate(() => Date.now());
export const sizeLog = (page) => page.evaluate(() => window.__fakeShell.window.sizes);
