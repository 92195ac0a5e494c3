// Speed of a full palette check (the Check button's verdict and the panel's issues with their fixes)
// for palettes of 6, 40 and 200 colours.   node bench/check.bench.mjs [--json]
import { performance } from 'node:perf_hooks';
import { findPaletteIssues, findIssuesWithFixes } from '../src/check/index.js';

function palette(size, seed) {
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  return Array.from({ length: size }, (_, k) => ({
    id: `colour-${k}`,
    name: `Colour ${k}`,
    hex: `#${[0, 0, 0].map(() => Math.floor(rnd() * 256).toString(16).padStart(2, '0')).join('').toUpperCase()}`,
    isLocked: false,
    isAutoNamed: true,
  }));
}

function measure(fn, minMs = 400, minRuns = 5) {
  const warm = performance.now();
  for (let i = 0; i < 3 || performance.now() - warm < 200; i++) fn();
  const times = [];
  const start = performance.now();
  while (times.length < minRuns || performance.now() - start < minMs) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return { runs: times.length, median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

const rows = [];
for (const size of [6, 40, 200]) {
  const seeds = [1, 2, 3];
  for (const seed of seeds) {
    const colors = palette(size, seed);
    const issues = findIssuesWithFixes(colors);
    const looks = issues.filter((i) => i.kind.type === 'lookAlike').length;
    const verdict = measure(() => findPaletteIssues(colors));
    const full = measure(() => { findPaletteIssues(colors); findIssuesWithFixes(colors); });
    rows.push({ size, seed, issues: issues.length, lookAlikes: looks, verdictMs: verdict.median, fullMs: full.median, fullP95Ms: full.p95, runs: full.runs });
  }
}

if (process.argv.includes('--json')) {
  console.log(JSON.stringify(rows, null, 2));
} else {
  console.log('| colours | palette | issues | look-alikes | verdict ms (median) | full check ms (median) | full check ms (p95) |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    console.log(`| ${r.size} | ${r.seed} | ${r.issues} | ${r.lookAlikes} | ${r.verdictMs.toFixed(3)} | ${r.fullMs.toFixed(3)} | ${r.fullP95Ms.toFixed(3)} |`);
  }
}
