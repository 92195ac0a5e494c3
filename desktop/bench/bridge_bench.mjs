// The bridge with a big store: `storage_get` of the whole store from the real program's page
// (through WebDriver), beside its floor, a bare web view in the same painting mode whose page
// gets the same text the same way (a script-message reply naming an id, then the text sent in
// a sealed memory file to the program's library in the web process, which hands the page's
// receiver one string made from it, parsed by JSON.parse); and the memory of the
// program's process tree (PSS) beside the same program with an empty store, read just after
// the calls and again after 35 s without calls, and of the program that read the store only at
// start-up, 35 s after its bar showed. For comparison,
// the earlier ways too: the text handed over in one call into the page (the way kept where the
// library is not loaded), fetched from a scheme handler, and as the script-message reply's own
// string.
//
//   CORVELLA_BUILD_DIR=build node desktop/bench/bridge_bench.mjs [--palettes 500] [--colours 200] [--runs 5] [--rounds 3]
import { readFileSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const harness = await import(resolve(here, '..', '..', 'web', 'test', 'e2e', 'harness', 'index.js'));
const { startDisplay, makeUserHome, startSession, waitFor, sleep, buildDir } = harness;
const { makeBigStore } = await import(resolve(here, 'big_store.mjs'));

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const PALETTES = option('palettes', 500);
const COLOURS = option('colours', 200);
const RUNS = option('runs', 5);
const ROUNDS = option('rounds', 3);
const KEYS = ['corvella_templates', 'corvella_active_template', 'corvella_settings'];

const bigStore = () => makeBigStore(PALETTES, COLOURS);

// Every process whose HOME is the given one (the program and its web view's processes).
function processesOfHome(home) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const comm = readFileSync(`/proc/${name}/comm`, 'utf8').trim();
      if (comm === 'WebKitWebDriver') continue;
      const rollup = readFileSync(`/proc/${name}/smaps_rollup`, 'utf8');
      const kb = (key) => Number((rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
      found.push({ comm, pss: kb('Pss') });
    } catch {}
  }
  return found;
}
const mb = (kb) => kb / 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function shownSession(display, home) {
  const session = await startSession({ display, home });
  await waitFor(
    async () => (await session.executeAsync(`async () => window.__corvellaShell.window.getCurrent().isVisible()`)).value,
    { timeoutMs: 120000, intervalMs: 250, what: 'the page to show the window' },
  );
  await sleep(2000);
  return session;
}

async function programRound(display, store) {
  const home = makeUserHome('corvella-bridge-bench-');
  home.writeStore(store);
  const session = await shownSession(display, home);
  try {
    const result = await session.executeAsync(`async (keys, runs) => {
      const times = [];
      let size = 0;
      for (let i = 0; i < runs; i += 1) {
        const start = performance.now();
        const answer = await window.__corvellaShell.invoke('storage_get', { keys });
        times.push(performance.now() - start);
        size = answer.corvella_templates.length;
      }
      return { times, size };
    }`, KEYS, RUNS);
    if (result.error) throw new Error(result.error);
    await sleep(500);
    const processes = processesOfHome(home.home);
    // The program gives freed memory back once the page has been quiet for 30 s.
    await sleep(35000);
    const quiet = processesOfHome(home.home);
    return { times: result.value.times, palettes: result.value.size, processes, quiet };
  } finally {
    await session.quit();
    home.cleanup();
  }
}

// The program with the big store read only at start-up, 35 s after the bar shows (no calls).
async function startUpOnlyMemory(display, store) {
  const home = makeUserHome('corvella-bridge-bench-');
  home.writeStore(store);
  const session = await shownSession(display, home);
  try {
    await sleep(35000);
    return processesOfHome(home.home);
  } finally {
    await session.quit();
    home.cleanup();
  }
}

async function emptyStoreMemory(display) {
  const home = makeUserHome('corvella-bridge-bench-');
  home.writeStore({ corvella_bar_visible: true });
  const session = await shownSession(display, home);
  try {
    return processesOfHome(home.home);
  } finally {
    await session.quit();
    home.cleanup();
  }
}

function floorRound(display, textFile, mode = '--extension-floor') {
  return new Promise((resolveRun, reject) => {
    const child = spawn(join(buildDir(), 'bare_web_view'), [mode, textFile, String(RUNS)], {
      env: { ...display.env, ...process.env, DISPLAY: display.env.DISPLAY }, stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.once('exit', () => {
      const m = out.match(/^bridge-floor-ms (.*)$/m);
      if (m) resolveRun(JSON.parse(m[1])); else reject(new Error(`bare_web_view printed: ${out}`));
    });
  });
}

const store = bigStore();
const display = await startDisplay();
const storeHome = makeUserHome('corvella-bridge-bench-text-');
try {
  const storeText = JSON.stringify(store, null, 2);
  const storeBytes = Buffer.byteLength(storeText);
  const answer = {};
  for (const key of KEYS) answer[key] = store[key];
  const textFile = join(storeHome.home, 'answer.json');
  writeFileSync(textFile, JSON.stringify({ ok: answer }));
  const answerBytes = statSync(textFile).size;

  const rows = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const program = await programRound(display, store);
    const floor = await floorRound(display, textFile);
    const callFloor = await floorRound(display, textFile, '--deliver-floor');
    const fetchFloor = await floorRound(display, textFile, '--fetch-floor');
    const replyFloor = await floorRound(display, textFile, '--bridge-floor');
    const empty = await emptyStoreMemory(display);
    const startUpOnly = await startUpOnlyMemory(display, store);
    rows.push({ program, floor, callFloor, fetchFloor, replyFloor, empty, startUpOnly, load: loadavg()[0] });
  }
  console.log(`bridge with ${PALETTES} palettes x ${COLOURS} colours (${buildDir()}): store ${(storeBytes / 1e6).toFixed(1)} MB, ` +
    `answer ${(answerBytes / 1e6).toFixed(1)} MB, ${RUNS} storage_get calls a round, ${ROUNDS} rounds`);
  console.log('| round | storage_get (median ms) | MB/s of store | floor: through the library (median ms) | ratio | MB/s of store, floor | one call into the page (median ms) | fetched way (median ms) | reply-string way (median ms) | PSS big store (MB) | PSS empty store (MB) | PSS added / store size | corvella process PSS big / empty (MB) | after 35 s quiet: PSS (MB), added / store size, corvella alone (MB) | read only at start-up, 35 s after: PSS (MB), added / store size |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  rows.forEach((r, i) => {
    const ms = median(r.program.times);
    const floorMs = median(r.floor);
    const big = r.program.processes.reduce((s, p) => s + p.pss, 0);
    const small = r.empty.reduce((s, p) => s + p.pss, 0);
    const quiet = r.program.quiet.reduce((s, p) => s + p.pss, 0);
    const startUp = r.startUpOnly.reduce((s, p) => s + p.pss, 0);
    const own = (list) => list.filter((p) => p.comm === 'corvella').reduce((s, p) => s + p.pss, 0);
    console.log(`| ${i + 1} | ${ms.toFixed(0)} | ${(storeBytes / 1e6 / (ms / 1000)).toFixed(0)} | ${floorMs.toFixed(0)} | ` +
      `${(ms / floorMs).toFixed(2)} | ${(storeBytes / 1e6 / (floorMs / 1000)).toFixed(0)} | ${median(r.callFloor).toFixed(0)} | ${median(r.fetchFloor).toFixed(0)} | ${median(r.replyFloor).toFixed(0)} | ${mb(big).toFixed(0)} | ${mb(small).toFixed(0)} | ` +
      `${((big - small) * 1024 / storeBytes).toFixed(2)} | ${mb(own(r.program.processes)).toFixed(0)} / ${mb(own(r.empty)).toFixed(0)} | ` +
      `${mb(quiet).toFixed(0)}, ${((quiet - small) * 1024 / storeBytes).toFixed(2)}, ${mb(own(r.program.quiet)).toFixed(0)} | ` +
      `${mb(startUp).toFixed(0)}, ${((startUp - small) * 1024 / storeBytes).toFixed(2)} |`);
  });
  console.log('all times (program | floor through the library | one call into the page | fetched way | reply-string way):',
    JSON.stringify(rows.map((r) => [r.program.times, r.floor, r.callFloor, r.fetchFloor, r.replyFloor].map((xs) => xs.map(Math.round)))));
  console.log('load average (1 min) after each round:', rows.map((r) => r.load.toFixed(1)).join(', '));
} finally {
  storeHome.cleanup();
  await display.stop();
}
