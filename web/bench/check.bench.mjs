// Speed of a palette check for palettes of 6, 40 and 200 colours: the Check button's verdict, the
// panel's first level and every fix the Details level shows.   node bench/check.bench.mjs [--json]
import { performance } from 'node:perf_hooks';
import { findPaletteIssues, findIssuesWithFixes, checkButtonState } from '../src/check/index.js';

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

/** Median and 95th percentile of `run(setup())`, timing only the run. */
function measure(setup, run, minMs = 400, minRuns = 5) {
  const warm = performance.now();
  for (let i = 0; i < 3 || performance.now() - warm < 200; i++) run(setup());
  const times = [];
  const start = performance.now();
  while (times.length < minRuns || performance.now() - start < minMs) {
    const input = setup();
    const t = performance.now();
    run(input);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return { runs: times.length, median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

// The check keeps its last answer for an unchanged palette. Copies of the colour records make every
// run a palette the issue lists have not seen, as after an edit or a fix; the Check button's count
// goes by the colours' ids and hexes, so for it they are the unchanged palette the bar reads afresh
// from the store on every redraw.
const fresh = (colors) => () => colors.map((c) => ({ ...c }));
const readFixes = (issues) => issues.reduce((n, i) => n + (i.canFix ? 1 : 0), 0);

const rows = [];
for (const size of [6, 40, 200]) {
  for (const seed of [1, 2, 3]) {
    const colors = palette(size, seed);
    const issues = findIssuesWithFixes(colors);
    const looks = issues.filter((i) => i.kind.type === 'lookAlike').length;
    const verdict = measure(fresh(colors), (p) => findPaletteIssues(p).length);
    const unchanged = measure(fresh(colors), (p) => checkButtonState(p));
    // The first level: the verdict, then the issues with the fixes of the first three rows.
    const first = measure(fresh(colors), (p) => {
      findPaletteIssues(p);
      readFixes(findIssuesWithFixes(p).slice(0, 3));
    });
    // Every fix, as the Details level lists them.
    const full = measure(fresh(colors), (p) => {
      findPaletteIssues(p);
      readFixes(findIssuesWithFixes(p));
    });
    rows.push({
      size, seed, issues: issues.length, lookAlikes: looks, verdictMs: verdict.median, unchangedMs: unchanged.median,
      firstLevelMs: first.median, fullMs: full.median, fullP95Ms: full.p95, runs: full.runs,
    });
  }
}

if (process.argv.includes('--json')) {
  console.log(JSON.stringify(rows, null, 2));
} else {
  console.log('| colours | palette | issues | look-alikes | verdict ms | button, unchanged palette ms | first level ms | full check ms (median) | full check ms (p95) |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  const f = (v) => v.toFixed(3);
  for (const r of rows) {
    console.log(`| ${r.size} | ${r.seed} | ${r.issues} | ${r.lookAlikes} | ${f(r.verdictMs)} | ${f(r.unchangedMs)} | ${f(r.firstLevelMs)} | ${f(r.fullMs)} | ${f(r.fullP95Ms)} |`);
  }
}
