// Serves the check module with a stand-in host to Debian's Chromium.
import { build } from 'esbuild';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../support/chromium.js';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = join(here, '..', '..', '..');

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/check.css">
<style>
  body { margin: 0; font-family: system-ui, sans-serif; background: #e5e7eb; }
  body.dark-page { background: #111827; }
  #qv-wrap { position: absolute; left: 150px; top: 12px; display: flex; gap: 8px; }
  .qv-check-btn { width: 28px; height: 28px; display: inline-flex; align-items: center; justify-content: center; }
  .qv-check-btn.qv-check-clear { color: #5CAD6B; } .qv-check-btn.qv-check-needs { color: #D4A24C; }
  .qv-swatch { width: 28px; height: 28px; background: #888; }
</style></head><body><script src="/bundle.js"></script></body></html>`;

export async function startHarness() {
  const bundled = await build({
    entryPoints: [join(here, 'host-page.js')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    write: false,
    logLevel: 'warning',
  });
  const files = {
    '/': ['text/html', PAGE],
    '/bundle.js': ['text/javascript', bundled.outputFiles[0].text],
    '/check.css': ['text/css', readFileSync(join(webDir, 'src', 'content', 'check-panel.css'), 'utf8')],
  };
  const server = createServer((req, res) => {
    const file = files[req.url];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': file[0] }).end(file[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launchChromium();
  return {
    url,
    browser,
    async newPage(options = {}) {
      const { clock, ...contextOptions } = options;
      const context = await browser.newContext({ viewport: { width: 680, height: 760 }, ...contextOptions });
      const page = await context.newPage();
      if (clock) await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
      await page.goto(url);
      await page.waitForFunction(() => window.testApi);
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

export const colour = (id, name, hex, extra = {}) => ({
  id, name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra,
});
