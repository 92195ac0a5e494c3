// Benchmark of the panels: extracting the colours of a 4000 × 3000 photo in Debian's Chromium (beside
// the browser's bare decode of the same file), and decoding a 2000-character palette link under node
// (beside the bare percent-decoding and splitting of the same text). Prints medians, p95 and ratios.
//   node bench/panels.bench.mjs [--runs N]
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { launchChromium } from '../test/support/chromium.js';
import { servePage } from '../test/fake-shell/serve.js';
import { decodePaletteLink, encodePaletteLink } from '../src/panels/link-codec.js';

const here = dirname(fileURLToPath(import.meta.url));
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 30;

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p95: pick(0.95) };
};
const fmt = (ms) => (ms < 0.1 ? `${(ms * 1000).toFixed(1)} µs` : `${ms.toFixed(2)} ms`);

// A link of exactly 2000 characters: 40 colours in groups, names padded with escaped characters.
function longLink() {
  const colors = Array.from({ length: 40 }, (_, i) => ({
    name: `Colour ${i} é`, hex: `#${((i * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, '0')}`,
    dividerBefore: i % 8 === 0, dividerLabel: i % 16 === 0 ? `Group ${i}` : '',
  }));
  const palette = { name: 'Benchmark palette', colors };
  let spare = 2000 - encodePaletteLink(palette).length;
  for (const colour of colors) {
    while (spare > 0 && colour.name.length < 40) { colour.name += 'x'; spare -= 1; }
  }
  const link = encodePaletteLink(palette);
  if (link.length !== 2000) throw new Error(`link of ${link.length}`);
  return `corvella://import#${link.split('#')[1]}`;
}

function nodeTimes(fn, n) {
  for (let i = 0; i < 2000; i += 1) fn();
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const start = performance.now();
    for (let j = 0; j < 100; j += 1) fn();
    out.push((performance.now() - start) / 100);
  }
  return out;
}

const link = longLink();
const decode = stats(nodeTimes(() => decodePaletteLink(link), 200));
const floor = stats(nodeTimes(() => decodeURIComponent(link.slice(link.indexOf('#') + 1)).split(/[;,:]/), 200));

const server = await servePage({ entry: join(here, '..', 'test', 'browser', 'panels', 'entry.js') });
const browser = await launchChromium();
let photo;
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  await page.addInitScript(() => { window.__fakeShellSetup = { store: { corvella_seen_welcome: true, corvella_last_version: '6.3.0' } }; });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__panels && document.getElementById('qv-wrap'));
  photo = await page.evaluate(async (n) => {
    // A photo-like JPEG: soft gradients, a few shapes and noise, 4000 × 3000.
    const canvas = document.createElement('canvas');
    canvas.width = 4000;
    canvas.height = 3000;
    const ctx = canvas.getContext('2d');
    const sky = ctx.createLinearGradient(0, 0, 0, 3000);
    sky.addColorStop(0, '#6FA8DC'); sky.addColorStop(0.55, '#F6D7A7'); sky.addColorStop(1, '#3B5E2B');
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, 4000, 3000);
    for (let i = 0; i < 300; i += 1) {
      ctx.fillStyle = `hsla(${(i * 37) % 360}, 55%, ${30 + (i % 40)}%, 0.35)`;
      ctx.beginPath();
      ctx.arc((i * 7919) % 4000, (i * 104729) % 3000, 40 + (i % 200), 0, Math.PI * 2);
      ctx.fill();
    }
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.9));
    const file = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
    const extract = [];
    const bare = [];
    for (let i = 0; i < 3; i += 1) await window.__panels.extractImageColors(file, 6);
    for (let i = 0; i < n; i += 1) {
      let start = performance.now();
      await window.__panels.extractImageColors(file, 6);
      extract.push(performance.now() - start);
      start = performance.now();
      const bitmap = await createImageBitmap(file);
      bitmap.close();
      bare.push(performance.now() - start);
    }
    return { bytes: file.size, extract, bare };
  }, runs);
} finally {
  await browser.close();
  await server.close();
}

const extract = stats(photo.extract);
const bare = stats(photo.bare);
console.log('| figure | median | p95 | floor (median) | ratio to floor |');
console.log('|---|---|---|---|---|');
console.log(`| extraction, 4000 × 3000 JPEG (${(photo.bytes / 1048576).toFixed(1)} MiB), aim 250 ms | ${fmt(extract.median)} | ${fmt(extract.p95)} | ${fmt(bare.median)} (createImageBitmap alone) | ${(extract.median / bare.median).toFixed(2)} |`);
console.log(`| decoding a 2000-character link, aim 1 ms | ${fmt(decode.median)} | ${fmt(decode.p95)} | ${fmt(floor.median)} (decodeURIComponent + split) | ${(decode.median / floor.median).toFixed(2)} |`);
