// Cover to uncover of a lift in the real program, with a compositor: the page covers its
// content with a picture, places its window 200 px higher and taller, waits for two of its
// own frames, and uncovers. Beside it, its floor: the same lift as plain moves (place,
// two frames), with no cover. Both are timed inside the page, alternating, over many rounds.
//
//   CORVELLA_BUILD_DIR=build node web/bench/window_cover.bench.mjs [--rounds 30]
import { startDisplay, makeUserHome, startSession, x11, sleep, buildDir } from '../test/e2e/harness/index.js';

const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 30;

const display = await startDisplay({ compositor: true });
const home = makeUserHome('corvella-bench-');
const session = await startSession({ display, home });
let result;
try {
  const x = x11(display);
  const id = await x.findWindow('^Corvella$', { timeoutMs: 30000 });
  await sleep(3000);
  const info = await x.windowInfo(id);
  result = await session.executeAsync(`async (rounds, at) => {
    const shell = window.__corvellaShell;
    const invoke = (c, a) => shell.invoke(c, a);
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const lift = 200;
    const rect = { x: 0, y: 0, width: at.width, height: at.height };
    const covered = [];
    const plain = [];
    const steps = { cover: [], place: [], frames: [], uncover: [] };
    const once = async (withCover) => {
      const t0 = performance.now();
      if (withCover) await invoke('window_cover', { rect });
      const ta = performance.now();
      await invoke('window_place', { x: at.x, y: at.y - lift, width: at.width, height: at.height + lift });
      const tb = performance.now();
      await frames();
      const tc = performance.now();
      if (withCover) await invoke('window_uncover');
      const t1 = performance.now();
      if (withCover) {
        steps.cover.push(ta - t0);
        steps.place.push(tb - ta);
        steps.frames.push(tc - tb);
        steps.uncover.push(t1 - tc);
      }
      await invoke('window_place', { x: at.x, y: at.y, width: at.width, height: at.height });
      await frames();
      return t1 - t0;
    };
    await once(true);
    await once(false);
    for (let i = 0; i < rounds; i += 1) {
      covered.push(await once(true));
      plain.push(await once(false));
    }
    return { covered, plain, steps };
  }`, ROUNDS, { x: info.x, y: info.y, width: info.width, height: info.height });
} finally {
  await session.quit().catch(() => {});
  await display.stop();
  home.cleanup();
}
if (result.error) throw new Error(result.error);
const { covered, plain, steps } = result.value;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pick = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
console.log(`window cover to uncover of a 200 px lift (${buildDir()}), ${covered.length} rounds, xcompmgr`);
console.log('| figure | median (ms) | 90th percentile (ms) | min (ms) |');
console.log('|---|---|---|---|');
console.log(`| cover, place, two frames, uncover | ${pick(covered, 0.5).toFixed(1)} | ${pick(covered, 0.9).toFixed(1)} | ${pick(covered, 0).toFixed(1)} |`);
console.log(`| floor: place, two frames | ${pick(plain, 0.5).toFixed(1)} | ${pick(plain, 0.9).toFixed(1)} | ${pick(plain, 0).toFixed(1)} |`);
console.log(`| ratio of the medians | ${(pick(covered, 0.5) / pick(plain, 0.5)).toFixed(2)} | | |`);
console.log('');
console.log('Steps of the covered lift (medians):');
console.log('| cover (ms) | place (ms) | two page frames (ms) | uncover (ms) |');
console.log('|---|---|---|---|');
console.log(`| ${['cover', 'place', 'frames', 'uncover'].map((k) => pick(steps[k], 0.5).toFixed(1)).join(' | ')} |`);
