// Benchmark: the bar's redraw with many palettes stored, in Debian's Chromium with the fake
// shell, beside its floor in the same page and run. Two figures for 1,000 and 10,000 palettes:
//   - a redraw after a store change (another palette renamed elsewhere): `refreshBar` until a
//     forced layout;
//   - a switch: the active id stored, then `refreshBar`, until a forced layout.
// The floor does what neither can avoid, in the same order: the same store read through the
// same bridge (and, for the switch, the same write first), then six squares and a chip drawn
// and laid out. Rounds alternate program and floor.
//   node bench/many-palettes.bench.mjs [--runs N] [--sizes 1000,10000]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/support/chromium.js';
import { servePage } from '../test/fake-shell/serve.js';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('--runs', 40));
const sizes = String(arg('--sizes', '1000,10000')).split(',').map(Number);

function storeOf(count) {
  const hex = (i) => `#${((i * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`;
  const templates = Array.from({ length: count }, (_, p) => ({
    id: `bench-${p}`, name: `Palette ${p + 1}`, isLocked: false,
    colors: Array.from({ length: 5 }, (__, i) => ({
      id: `bench-${p}-${i}`, name: `Colour ${i}`, hex: hex(p * 5 + i + 1), isAutoNamed: false, isLocked: false,
      dividerBefore: false, dividerLabel: '',
    })),
  }));
  return { corvella_templates: templates, corvella_active_template: templates[0].id, corvella_seen_welcome: true };
}

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p90: pick(0.9) };
};

const server = await servePage({ entry: join(here, '..', 'test', 'browser', 'bar', 'expose-entry.js') });
const browser = await launchChromium();
const results = [];
try {
  for (const count of sizes) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 600 } });
    await page.addInitScript((store) => { window.__fakeShellSetup = { store }; }, storeOf(count));
    await page.goto(server.url, { timeout: 300000 });
    await page.waitForFunction(() => document.querySelectorAll('#qv-wrap .qv-swatch').length > 0, null, { timeout: 300000 });
    const times = await page.evaluate(async (n) => {
      const { refreshBar, barStore } = window.__bar;
      const keys = ['corvella_templates', 'corvella_active_template'];
      const layout = () => document.body.getBoundingClientRect();
      const floorBox = document.createElement('div');
      floorBox.style.cssText = 'position:fixed;left:0;top:300px;display:flex;gap:4px';
      document.body.appendChild(floorBox);
      // Six squares and a chip with the palette's name: what the bar shows of a palette.
      const drawFloor = (stored) => {
        const list = stored.corvella_templates;
        const palette = list.find((p) => p.id === stored.corvella_active_template) || list[0];
        const parts = palette.colors.slice(0, 6).map((c) => {
          const square = document.createElement('div');
          square.style.cssText = `width:28px;height:28px;border-radius:6px;background:${c.hex}`;
          return square;
        });
        const chip = document.createElement('span');
        chip.textContent = palette.name;
        parts.push(chip);
        floorBox.replaceChildren(...parts);
        layout();
      };
      const renameOne = (i) => {
        const list = window.__fakeShell.store.corvella_templates;
        list[list.length - 1] = { ...list[list.length - 1], name: `Renamed ${i}` };
      };
      const ids = window.__fakeShell.store.corvella_templates.map((p) => p.id);
      const out = { change: [], changeFloor: [], change0: 0, switchTo: [], switchFloor: [] };
      for (let i = 0; i < n + 5; i += 1) {
        const warm = i < 5;
        renameOne(i);
        let start = performance.now();
        await refreshBar();
        layout();
        if (!warm) out.change.push(performance.now() - start);
        renameOne(i + 0.5);
        start = performance.now();
        drawFloor(await barStore.get(keys));
        if (!warm) out.changeFloor.push(performance.now() - start);

        const id = ids[(i * 7919) % ids.length];
        start = performance.now();
        await barStore.set({ corvella_active_template: id });
        await refreshBar();
        layout();
        if (!warm) out.switchTo.push(performance.now() - start);
        start = performance.now();
        await barStore.set({ corvella_active_template: id });
        drawFloor(await barStore.get(keys));
        if (!warm) out.switchFloor.push(performance.now() - start);
      }
      out.elements = document.querySelectorAll('#qv-wrap *').length;
      return out;
    }, runs);
    await page.close();
    results.push({ count, ...times });
  }
} finally {
  await browser.close();
  await server.close();
}

const f = (v) => v.toFixed(1);
console.log(`Redraws with many palettes, ${runs} rounds each (ms), beside their floors in the same rounds`);
console.log('| palettes | figure | median | p90 | floor median | floor p90 | ratio of medians | elements in the bar |');
console.log('|---|---|---|---|---|---|---|---|');
for (const r of results) {
  for (const [name, a, b] of [['redraw after a store change', r.change, r.changeFloor], ['switch', r.switchTo, r.switchFloor]]) {
    const x = stats(a);
    const y = stats(b);
    console.log(`| ${r.count} | ${name} | ${f(x.median)} | ${f(x.p90)} | ${f(y.median)} | ${f(y.p90)} | ${(x.median / Math.max(y.median, 0.01)).toFixed(2)} | ${r.elements} |`);
  }
}
