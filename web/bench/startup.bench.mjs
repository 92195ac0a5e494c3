// Start-up benchmark of the desktop program: time from starting `corvella` to the bar first
// shown (the page shows the window with the frame that first paints the bar), and the memory of the program and its web processes at that
// moment, over several runs under Xvfb with openbox; each run beside its floor, a bare web
// view in the program's painting mode (`bare_web_view --report-first-frame`) started the same way.
//
//   CORVELLA_BUILD_DIR=build node web/bench/startup.bench.mjs [--runs 7]
import { readFileSync } from 'node:fs';
import { processTree } from './process-tree.mjs';
import { performance } from 'node:perf_hooks';
import { startDisplay, makeUserHome, startProgram, sleep, buildDir } from '../test/e2e/harness/index.js';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7;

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

async function startUp(display, program) {
  const home = makeUserHome('corvella-bench-');
  const started = performance.now();
  const running = startProgram({ display, home, program, args: ['--report-first-frame'] });
  await running.waitForLine(/^first-frame$/, 30000);
  const ms = performance.now() - started;
  await sleep(300); // let the processes settle before reading their memory
  const processes = processTree(running.child.pid).map(memoryOf).filter(Boolean);
  await running.stop();
  home.cleanup();
  return { ms, rss: processes.reduce((s, p) => s + p.rss, 0), pss: processes.reduce((s, p) => s + p.pss, 0), processes };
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
