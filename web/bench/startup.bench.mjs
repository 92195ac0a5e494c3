// Start-up benchmark of the desktop program: time from starting `corvella` to the bar first
// shown (the page shows the window with the frame that first paints the bar), and the memory of the program and its web processes at that
// moment, over several runs under Xvfb with openbox; each run beside its floor, a bare web
// view in the program's painting mode (`bare_web_view --report-first-frame`) started the same way.
//
//   CORVELLA_BUILD_DIR=build node web/bench/startup.bench.mjs [--runs 7]
//
// With --big-store [--palettes 500 --colours 200] [--first-start], each run instead times the program to the
// moment its page first shows the bar ("first-frame"), with an empty store and with the big store,
// beside the floor of the empty-store start-up plus the time to read the big store's bytes.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { processTree } from './process-tree.mjs';
import { performance } from 'node:perf_hooks';
import { startDisplay, makeUserHome, startProgram, sleep, buildDir } from '../test/e2e/harness/index.js';

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = option('runs', 7);
const BIG_STORE = process.argv.includes('--big-store');

function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number((rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    return { comm, rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return null;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1);

async function startUp(display, program, { store = null, line = /^first-frame$/ } = {}) {
  const home = makeUserHome('corvella-bench-');
  if (store) home.writeStore(store);
  const started = performance.now();
  const running = startProgram({ display, home, program, args: ['--report-first-frame'] });
  await running.waitForLine(line, 120000);
  const ms = performance.now() - started;
  await sleep(300); // let the processes settle before reading their memory
  const processes = processTree(running.child.pid).map(memoryOf).filter(Boolean);
  await running.stop();
  home.cleanup();
  return { ms, rss: processes.reduce((s, p) => s + p.rss, 0), pss: processes.reduce((s, p) => s + p.pss, 0), processes };
}

// The time to read a store's bytes, from a file just written (in the page cache, as the
// program finds a store it or the user just saved).
function readTime(store) {
  const home = makeUserHome('corvella-bench-read-');
  home.writeStore(store);
  const file = join(home.dataFolder, 'storage.json');
  const started = performance.now();
  const size = readFileSync(file).length;
  const ms = performance.now() - started;
  home.cleanup();
  return { ms, size };
}

if (BIG_STORE) {
  const { makeBigStore } = await import('../../desktop/bench/big_store.mjs');
  // An ordinary start: the bar's position was stored at an earlier start. With --first-start
  // neither store has one, and the page stores it before it reads the palettes (a save of the
  // whole store on the way to the bar).
  const FIRST_START = process.argv.includes('--first-start');
  const position = FIRST_START ? {} : { corvella_position: { x: 24, y: 24 } };
  const big = { ...makeBigStore(option('palettes', 500), option('colours', 200)), ...position };
  const empty = { corvella_bar_visible: true, ...position };
  const display = await startDisplay();
  const rows = [];
  try {
    for (let run = 0; run < RUNS; run += 1) {
      const emptyRun = await startUp(display, 'corvella', { store: empty, line: /^first-frame$/ });
      const bigRun = await startUp(display, 'corvella', { store: big, line: /^first-frame$/ });
      rows.push({ empty: emptyRun, big: bigRun, read: readTime(big) });
    }
  } finally {
    await display.stop();
  }
  console.log(`corvella start-up to the bar shown (${buildDir()}), big store ${(rows[0].read.size / 1e6).toFixed(1)} MB, ${RUNS} runs, ` +
    `${FIRST_START ? 'first start (no stored position)' : 'ordinary start (stored position)'}`);
  console.log('| run | empty store (ms) | read the big store (ms) | floor: empty + read (ms) | big store (ms) | ratio | PSS empty / big (MB) |');
  console.log('|---|---|---|---|---|---|---|');
  const ratios = rows.map((r) => r.big.ms / (r.empty.ms + r.read.ms));
  rows.forEach((r, i) => {
    console.log(`| ${i + 1} | ${r.empty.ms.toFixed(0)} | ${r.read.ms.toFixed(1)} | ${(r.empty.ms + r.read.ms).toFixed(0)} | ` +
      `${r.big.ms.toFixed(0)} | ${ratios[i].toFixed(2)} | ${mb(r.empty.pss)} / ${mb(r.big.pss)} |`);
  });
  console.log(`| median | ${median(rows.map((r) => r.empty.ms)).toFixed(0)} | ${median(rows.map((r) => r.read.ms)).toFixed(1)} | ` +
    `${median(rows.map((r) => r.empty.ms + r.read.ms)).toFixed(0)} | ${median(rows.map((r) => r.big.ms)).toFixed(0)} | ` +
    `${median(ratios).toFixed(2)} | |`);
  process.exit(0);
}

const display = await startDisplay();
const results = [];
const floors = [];
try {
  for (let run = 0; run < RUNS; run += 1) {
    results.push(await startUp(display, 'corvella'));
    floors.push(await startUp(display, 'bare_web_view'));
  }
} finally {
  await display.stop();
}

console.log(`corvella start-up (${buildDir()}), ${RUNS} runs, first run has cold caches`);
console.log('| run | first frame (ms) | RSS total (MB) | PSS total (MB) | processes |');
console.log('|---|---|---|---|---|');
results.forEach((r, i) => {
  const procs = r.processes.map((p) => `${p.comm} ${mb(p.pss)}`).join(', ');
  console.log(`| ${i + 1} | ${r.ms.toFixed(0)} | ${mb(r.rss)} | ${mb(r.pss)} | ${procs} |`);
});
console.log(
  `| median | ${median(results.map((r) => r.ms)).toFixed(0)} | ${mb(median(results.map((r) => r.rss)))} | ${mb(
    median(results.map((r) => r.pss)),
  )} | |`,
);
console.log('\nbeside the floor (a bare web view, same painting mode), run by run:');
console.log('| run | corvella (ms) | floor (ms) | ratio | corvella PSS (MB) | floor PSS (MB) | ratio |');
console.log('|---|---|---|---|---|---|---|');
results.forEach((r, i) => {
  const f = floors[i];
  console.log(`| ${i + 1} | ${r.ms.toFixed(0)} | ${f.ms.toFixed(0)} | ${(r.ms / f.ms).toFixed(2)} | ${mb(r.pss)} | ${mb(f.pss)} | ${(r.pss / f.pss).toFixed(2)} |`);
});
const ratios = results.map((r, i) => r.ms / floors[i].ms);
const memoryRatios = results.map((r, i) => r.pss / floors[i].pss);
console.log(`| median | ${median(results.map((r) => r.ms)).toFixed(0)} | ${median(floors.map((r) => r.ms)).toFixed(0)} | ` +
  `${median(ratios).toFixed(2)} | ${mb(median(results.map((r) => r.pss)))} | ${mb(median(floors.map((r) => r.pss)))} | ${median(memoryRatios).toFixed(2)} |`);
