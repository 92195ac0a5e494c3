// A page holding only the shell's script interface (shell-entry.js), served with the fake
// shell and opened in Chromium: `served.server.url + 'shell.html'`, or through `useShellPage()`.
import { before, after } from 'node:test';
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../support/chromium.js';
import { servePage } from '../../fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));

/** Serves the page and starts the browser; `close()` stops both. */
export async function serveShellPage() {
  const bundled = await build({ entryPoints: [join(here, 'shell-entry.js')], bundle: true, format: 'iife', write: false, logLevel: 'silent' });
  const server = await servePage({
    extra: {
      '/shell.html': ['text/html', '<!doctype html><html><head><meta charset="utf-8"></head><body><script src="/shell.js"></script></body></html>'],
      '/shell.js': ['text/javascript', bundled.outputFiles[0].text],
    },
  });
  const browser = await launchChromium();
  return {
    server,
    browser,
    async close() {
      await browser?.close();
      await server?.close();
    },
  };
}

/**
 * Serves the page for the tests of this file (started before them, stopped after) and answers
 * a function that opens it in a new tab, once its shell interface is there.
 */
export function useShellPage() {
  let served;
  before(async () => { served = await serveShellPage(); });
  after(async () => { await served?.close(); });
  return async function openShellPage(options = {}) {
    const page = await served.browser.newPage(options);
    await page.goto(`${served.server.url}shell.html`);
    await page.waitForFunction(() => Boolean(window.__corvellaShell));
    return page;
  };
}
