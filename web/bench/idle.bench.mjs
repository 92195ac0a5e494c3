// Idle benchmark of the desktop program: the CPU time the program and every process below it
// (the web view's web and network processes) use over a minute of rest once start-up has
// settled, beside its floor in the same run: a bare WebKitGTK window in the same painting
// mode (bench/bare_webview.py) under the same display, measured the same way. Three starts: an
// empty store (a first start), 1,000 palettes, and 1,000 palettes with sync on (a sync folder in
// the user's home, synced once at start). Program and floor alternate.
//
//   CORVELLA_BUILD_DIR=build node web/bench/idle.bench.mjs [--seconds 60] [--settle 40] [--rounds 1]
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { processTree } from './process-tree.mjs';
import { execFile } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startProgram, sleep,
} from '../test/e2e/harness/index.js';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const SECONDS = arg('--seconds', 60);
const SETTLE = arg('--settle', 40);
const ROUNDS = arg('--rounds', 1);
const TICKS = 100; // USER_HZ on Linux


/** CPU ticks (user + system) of each process in the tree, by pid. */
function cpuTicks(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, { comm, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {}
  }
  return out;
}

/** Per cent of one core used by the tree over `seconds`, summed and by process name. */
async function idleCpu(root, seconds) {
  const first = cpuTicks(root);
  await sleep(seconds * 1000);
  const last = cpuTicks(root);
  let total = 0;
  const byName = {};
  for (const [pid, { comm, ticks }] of last) {
    const used = ticks - (first.get(pid)?.ticks ?? 0);
    total += used;
    byName[comm] = (byName[comm] || 0) + used;
  }
  const percent = (ticks) => (100 * ticks) / (TICKS * seconds);
  return { percent: percent(total), byName: Object.fromEntries(Object.entries(byName).map(([k, v]) => [k, percent(v)])) };
}

function thousandPalettes() {
  const hex = (i) => `#${((i * 2654435761) >>> 8 & 0xffffff).toString(16).padStart(6, '0').toUpperCase()}`;
  const id = (a, b) => `${String(a).padStart(8, '0')}-0000-4000-8000-${String(b).padStart(12, '0')}`;
  const templates = Array.from({ length: 1000 }, (_, p) => ({
    id: id(1, p + 1), name: `Palette ${p + 1}`, isLocked: false,
    colors: Array.from({ length: 5 }, (__, i) => ({
      id: id(2, p * 5 + i + 1), name: `Colour ${i + 1}`, hex: hex(p * 5 + i + 1), isAutoNamed: false, isLocked: false,
      dividerBefore: false, dividerLabel: '',
    })),
  }));
  return { corvella_seen_welcome: true, corvella_last_version: '6.3.0', corvella_templates: templates, corvella_active_template: templates[0].id };
}

/** 1,000 palettes with sync switched on, its (empty) folder inside the user's home. */
function thousandPalettesSynced(home) {
  const folder = join(home.home, 'Cloud Drive');
  mkdirSync(join(folder, 'Corvella Sync', 'templates'), { recursive: true });
  return {
    ...thousandPalettes(),
    corvella_sync_config: { deviceId: 'IDLE-BENCH', deviceName: 'Bench', folderPath: folder, isEnabled: true },
  };
}

async function measureProgram(display, makeStore) {
  const home = makeUserHome('corvella-idle-');
  try {
    const store = makeStore?.(home);
    if (store) home.writeStore(store);
    const program = startProgram({ display, home, args: ['--report-first-frame'] });
    try {
      await program.waitForLine(/^first-frame$/, 120000);
      await sleep(SETTLE * 1000);
      const used = await idleCpu(program.child.pid, SECONDS);
      const folder = store?.corvella_sync_config?.folderPath;
      if (folder) {
        // Sync really ran: the start-up cycle wrote every palette to the folder.
        const files = readdirSync(join(folder, 'Corvella Sync', 'templates')).length;
        if (files < 1000) throw new Error(`sync wrote ${files} palette files, not 1,000`);
      }
      return used;
    } finally {
      await program.stop();
    }
  } finally {
    home.cleanup();
  }
}

async function measureFloor(display) {
  const home = makeUserHome('corvella-idle-floor-');
  try {
    const floor = startProgram({ display, home, binary: '/usr/bin/python3', program: 'bare web view', args: [join(here, 'bare_webview.py')] });
    try {
      // The floor has no first-frame line: it settles for the same time after its first second.
      await sleep(1000 + SETTLE * 1000);
      if (floor.child.exitCode !== null) throw new Error(`the bare web view ended: ${floor.stderr.slice(-2000)}`);
      const used = await idleCpu(floor.child.pid, SECONDS);
      if (floor.child.exitCode !== null) throw new Error(`the bare web view ended: ${floor.stderr.slice(-2000)}`);
      return used;
    } finally {
      await floor.stop();
    }
  } finally {
    home.cleanup();
  }
}

// The pointer rests away from the bar throughout.
const display = await startDisplay();
const rows = [];
try {
  await run('xdotool', ['mousemove', '1270', '790'], { env: display.env });
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, makeStore] of [['empty store', null], ['1,000 palettes', thousandPalettes], ['1,000 palettes, sync on', thousandPalettesSynced]]) {
      const program = await measureProgram(display, makeStore);
      const floor = await measureFloor(display);
      rows.push({ name, program, floor });
    }
  }
} finally {
  await display.stop();
}

const f = (v) => v.toFixed(2);
const parts = (byName) => Object.entries(byName).filter(([, v]) => v > 0).map(([k, v]) => `${k} ${f(v)}`).join(', ') || 'none';
console.log(`Idle CPU over ${SECONDS} s after ${SETTLE} s of settling (% of one core, summed over the process tree)`);
console.log('| store | program | floor (bare web view) | ratio | program by process | floor by process |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  const ratio = r.floor.percent > 0 ? (r.program.percent / r.floor.percent).toFixed(2) : 'n/a';
  console.log(`| ${r.name} | ${f(r.program.percent)} | ${f(r.floor.percent)} | ${ratio} | ${parts(r.program.byName)} | ${parts(r.floor.byName)} |`);
}
