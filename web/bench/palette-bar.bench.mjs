// Benchmark: on a 200-colour palette in Debian's Chromium with the fake shell, (1) a swap and the
// redraw it makes (swapSwatches, from its call until a forced layout) beside its floor, the store
// write of the same list alone; (2) opening the overflow panel (openOverflowPanel until a forced
// layout) beside its floor, the same number of bare 28 px squares laid out in a fixed panel.
//   node bench/palette-bar.bench.mjs [--runs N]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/support/chromium.js';
import { servePage } from '../test/fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 200;
const COUNT = 200;

const hex = (i) => `#${((i * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`;
const palette = {
  id: 'bench-palette', name: 'Bench', isLocked: false,
  colors: Array.from({ length: COUNT }, (_, i) => ({
    id: `bench-${i}`, name: `Colour ${i}`, hex: hex(i + 1), isAutoNamed: false, isLocked: false,
    dividerBefore: i > 0 && i % 10 === 0, dividerLabel: i % 20 === 0 ? `Group ${i / 10}` : '',
  })),
};

const server = await servePage({ entry: join(here, '..', 'test', 'browser', 'bar', 'expose-entry.js') });
const browser = await launchChromium();
let result;
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.addInitScript((p) => {
    window.__fakeShellSetup = { store: { corvella_templates: [p], corvella_active_template: p.id } };
  }, palette);
  await page.goto(server.url);
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'palette_links_take'));
  result = await page.evaluate(async (n) => {
    const bar = window.__bar;
    const layout = () => document.body.getBoundingClientRect();
    const swap = [];
    const write = [];
    for (let i = 0; i < n + 10; i += 1) {
      // Alternate the first swatch with one deep in the overflow, so every run really swaps.
      let start = performance.now();
      await bar.swapSwatches('bench-1', 'bench-150');
      layout();
      if (i >= 10) swap.push(performance.now() - start);
      const list = (await bar.ensureState()).list;
      start = performance.now();
      await bar.barStore.set({ corvella_templates: list });
      layout();
      if (i >= 10) write.push(performance.now() - start);
    }
    const state = await bar.ensureState();
    const shown = bar.activePalette(state);
    const open = [];
    const floor = [];
    const hidden = shown.colors.length - 6;
    for (let i = 0; i < n + 10; i += 1) {
      let start = performance.now();
      bar.openOverflowPanel(shown);
      layout();
      if (i >= 10) open.push(performance.now() - start);
      document.getElementById('qv-overflow-panel').remove();
      start = performance.now();
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:0;top:100px;padding:12px;display:flex;flex-wrap:wrap;gap:6px;width:220px';
      for (let k = 0; k < hidden; k += 1) {
        const sq = document.createElement('div');
        sq.style.cssText = `width:28px;height:28px;border-radius:8px;background-color:${shown.colors[k + 6].hex}`;
        box.appendChild(sq);
      }
      document.body.appendChild(box);
      layout();
      if (i >= 10) floor.push(performance.now() - start);
      box.remove();
    }
    return { swap, write, open, floor };
  }, runs);
} finally {
  await browser.close();
  await server.close();
}
const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p95: pick(0.95), mean: sorted.reduce((a, b) => a + b, 0) / sorted.length };
};
const f = (v) => v.toFixed(2);
console.log(`${COUNT}-colour palette, ${runs} runs each after 10 warm-up runs (ms, each up to a forced layout)`);
console.log('| figure | median | p95 | mean | floor | floor median | ratio of medians |');
console.log('|---|---|---|---|---|---|---|');
for (const [name, list, floorName, floorList] of [
  ['swap and redraw (`swapSwatches`)', result.swap, 'the store write alone', result.write],
  ['opening the overflow panel (`openOverflowPanel`)', result.open, '194 bare squares laid out', result.floor],
]) {
  const a = stats(list);
  const b = stats(floorList);
  console.log(`| ${name} | ${f(a.median)} | ${f(a.p95)} | ${f(a.mean)} | ${floorName} | ${f(b.median)} | ${(a.median / Math.max(b.median, 0.01)).toFixed(1)} |`);
}
