// Benchmark: one redraw of the bar (refreshBar) in Debian's Chromium with a fake shell, for
// palettes of 6, 40 and 200 colours. Prints a table of median, 95th percentile and mean in ms.
//   node bench/bar.bench.mjs [--runs N]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/support/chromium.js';
import { servePage } from '../test/fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 200;

function paletteOf(count) {
  const hex = (i) => `#${((i * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`;
  return {
    id: 'bench-palette', name: `Bench ${count}`, isLocked: false,
    colors: Array.from({ length: count }, (_, i) => ({
      id: `bench-${i}`, name: `Colour ${i}`, hex: hex(i + 1), isAutoNamed: false, isLocked: i % 9 === 0,
      dividerBefore: i > 0 && i % 10 === 0, dividerLabel: i % 20 === 0 ? `Group ${i / 10}` : '',
    })),
  };
}

const server = await servePage({ entry: join(here, '..', 'test', 'browser', 'bar', 'expose-entry.js') });
const browser = await launchChromium();
const rows = [];
try {
  for (const count of [6, 40, 200]) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 600 } });
    const palette = paletteOf(count);
    await page.addInitScript((p) => {
      window.__fakeShellSetup = { store: { corvella_templates: [p], corvella_active_template: p.id } };
    }, palette);
    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelectorAll('#qv-wrap .qv-swatch').length > 0);
    const times = await page.evaluate(async (n) => {
      const out = [];
      for (let i = 0; i < 20; i += 1) await window.__bar.refreshBar();
      for (let i = 0; i < n; i += 1) {
        const start = performance.now();
        await window.__bar.refreshBar();
        document.body.getBoundingClientRect();
        out.push(performance.now() - start);
      }
      // The Check button's painting alone, which every redraw includes.
      const check = [];
      const button = document.querySelector('#qv-wrap .qv-check-btn');
      const state = await window.__bar.ensureState();
      const colors = window.__bar.activePalette(state).colors;
      for (let i = 0; i < Math.min(n, 50); i += 1) {
        const start = performance.now();
        window.__paintCheckButton(button, colors);
        check.push(performance.now() - start);
      }
      return { out, check };
    }, runs);
    await page.close();
    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      return { median: pick(0.5), p95: pick(0.95), mean: sorted.reduce((a, b) => a + b, 0) / sorted.length };
    };
    rows.push({ colours: count, refresh: stats(times.out), check: stats(times.check) });
  }
} finally {
  await browser.close();
  await server.close();
}
const f = (v) => v.toFixed(2);
console.log(`refreshBar, ${runs} runs each (ms, including the store read and a forced layout),`);
console.log('and paintCheckButton alone (ms), which every redraw includes');
console.log('| colours | refreshBar median | p95 | mean | paintCheckButton median | p95 |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.colours} | ${f(r.refresh.median)} | ${f(r.refresh.p95)} | ${f(r.refresh.mean)} | ${f(r.check.median)} | ${f(r.check.p95)} |`);
}
