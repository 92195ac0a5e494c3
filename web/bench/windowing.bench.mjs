// Benchmark: one measuring pass of the bar window's controller (measureNow) in Debian's Chromium
// with the whole page and a fake shell, with 1, 5 and 20 open panels. Before each pass one panel's
// colour changes, so the pass pays for a fresh style and layout. The floor is the same change
// followed by only reading the box of every element the pass looks at (one forced layout).
//   node bench/windowing.bench.mjs [--runs N]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/support/chromium.js';
import { servePage } from '../test/fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 400;

const server = await servePage({ entry: join(here, '..', 'test', 'browser', 'bar', 'expose-entry.js') });
const browser = await launchChromium();
const rows = [];
try {
  for (const panels of [1, 5, 20]) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 720 } });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'palette_links_take'));
    await page.waitForTimeout(1500);
    const result = await page.evaluate(async ({ count, n }) => {
      const list = [];
      for (let i = 0; i < count; i += 1) {
        const panel = document.createElement('div');
        panel.className = 'qv-bench-panel';
        panel.style.cssText = `position: fixed; left: ${24 + (i % 5) * 40}px; top: ${90 + i * 8}px; width: 280px; background: #fff;`;
        for (let j = 0; j < 12; j += 1) {
          const row = document.createElement('div');
          row.textContent = `Row ${j}`;
          row.style.padding = '4px';
          panel.appendChild(row);
        }
        panel._qvRefit = { disconnect() {} };
        document.documentElement.appendChild(panel);
        list.push(panel);
      }
      const windowing = window.__corvella.windowing;
      // Let the window grow for the panels and the holding release them first.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      if (windowing.debugState().applying) throw new Error('the window is still being resized');
      const barParts = [...document.querySelectorAll('#qv-wrap *')];
      const touch = (i) => { list[i % list.length].style.color = i % 2 ? '#111' : '#222'; };
      // The page's clock is coarse: each sample is a batch of 20 changes and passes.
      const batch = 20;
      const time = (fn) => {
        const out = [];
        for (let i = 0; i < 30; i += 1) { touch(i); fn(); }
        for (let i = 0; i < n / batch; i += 1) {
          const start = performance.now();
          for (let k = 0; k < batch; k += 1) { touch(i * batch + k); fn(); }
          out.push((performance.now() - start) / batch);
        }
        return out;
      };
      const pass = time(() => windowing.measureNow());
      const floor = time(() => {
        for (const el of document.body.children) el.getBoundingClientRect();
        for (const el of list) el.getBoundingClientRect();
        for (const el of barParts) el.getBoundingClientRect();
      });
      const { open, applying } = windowing.debugState();
      if (applying) throw new Error('a pass resized the window');
      return { pass, floor, open };
    }, { count: panels, n: runs });
    await page.close();
    const stats = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      return { median: pick(0.5), p95: pick(0.95) };
    };
    rows.push({ panels, open: result.open, pass: stats(result.pass), floor: stats(result.floor) });
  }
} finally {
  await browser.close();
  await server.close();
}
const f = (v) => v.toFixed(3);
console.log(`measureNow, ${runs} passes each in batches of 20 (ms per pass), beside the floor: the same change and one read of every box`);
console.log('| open panels | pass median | pass p95 | floor median | floor p95 | median ratio |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.panels} (${r.open} counted) | ${f(r.pass.median)} | ${f(r.pass.p95)} | ${f(r.floor.median)} | ${f(r.floor.p95)} | ${(r.pass.median / r.floor.median).toFixed(1)} |`);
}
