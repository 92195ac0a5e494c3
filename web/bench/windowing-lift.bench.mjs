// Benchmark: a lift of the bar window behind a still picture in the real program under Xvfb,
// openbox and xcompmgr, from the cover to the uncover, as the page sees it (the controller's
// `regionOnScreen`, sampled every millisecond). The Check panel is opened near the bottom of the
// screen (the lift) and closed again (the drop). The floor, measured in the same page, is the six
// animation frames the picture move waits for after the page has its new height.
//   CORVELLA_BUILD_DIR=build node web/bench/windowing-lift.bench.mjs [--runs N]
import {
  startDisplay, makeUserHome, startSession, x11, waitFor, sleep,
} from '../test/e2e/harness/index.js';

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 10;

const display = await startDisplay({ compositor: true });
const home = makeUserHome('corvella-bench-');
const session = await startSession({ display, home });
const times = { lift: [], drop: [], floor: [] };
try {
  await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0, { timeoutMs: 30000 });
  await x11(display).findWindow('^Corvella$');
  await session.executeAsync('async () => window.__corvellaShell.window.getCurrent().setPosition({ x: 200, y: 700 })');
  await sleep(1500);
  // Times one picture move started by `action`: from the picture going up to it coming down.
  const timed = (action) => session.executeAsync(`async () => {
    const windowing = window.__corvella.windowing;
    let start = 0;
    let end = 0;
    const poll = setInterval(() => {
      const up = windowing.debugState().regionOnScreen;
      if (up && !start) start = performance.now();
      if (!up && start && !end) end = performance.now();
    }, 1);
    ${action}
    const limit = performance.now() + 3000;
    while (!end && performance.now() < limit) await new Promise((r) => setTimeout(r, 5));
    clearInterval(poll);
    await new Promise((r) => setTimeout(r, 700));
    return end ? end - start : -1;
  }`);
  for (let i = 0; i < runs; i += 1) {
    const lift = await timed('document.querySelector("#qv-wrap .qv-check-btn").click();');
    const drop = await timed('document.getElementById("qv-check-panel").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    const floor = await session.executeAsync(`async () => {
      const start = performance.now();
      for (let k = 0; k < 6; k += 1) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - start;
    }`);
    if (lift.value > 0) times.lift.push(lift.value);
    if (drop.value > 0) times.drop.push(drop.value);
    times.floor.push(floor.value);
  }
  const state = JSON.parse(await session.executeScript('return JSON.stringify(window.__corvella.windowing.debugState());'));
  const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const max = (list) => Math.max(...list);
  const f = (v) => (Number.isFinite(v) ? v.toFixed(1) : 'n/a');
  console.log(`picture moves: ${state.transitions} started, ${state.skippedTransitions} skipped; ${runs} lifts and drops (ms)`);
  console.log('| move | median | max | floor median (6 frames) | median ratio |');
  console.log('|---|---|---|---|---|');
  for (const kind of ['lift', 'drop']) {
    console.log(`| ${kind} (${times[kind].length} timed) | ${f(median(times[kind]))} | ${f(max(times[kind]))} | ${f(median(times.floor))} | ${f(median(times[kind]) / median(times.floor))} |`);
  }
} finally {
  await session.quit().catch(() => {});
  await display.stop();
  home.cleanup();
}
