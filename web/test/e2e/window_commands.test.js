// The four native window commands in the real program under Xvfb with openbox, once
// without and once with a compositor, called through the shell's invoke: Shape regions
// read back, place rounding, the phrases, the picture window and the opacity cloak, and
// that a cover left standing is taken down by the shell itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  harnessAvailable, startDisplay, makeUserHome, startSession, x11, waitFor, waitForWindowLayerRest, sleep, buildDir,
} from './harness/index.js';

const run = promisify(execFile);
const tools = harnessAvailable() && existsSync(join(buildDir(), 'corvella'));
const skip = tools ? false : 'the harness tools or the built program are missing';

/** Bounding shape of a window as X11 reports it: [width, height, x, y], or null when unshaped. */
async function boundingShape(display, id) {
  const { stdout } = await run('xwininfo', ['-shape', '-id', id], { env: display.env });
  const m = stdout.match(/Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
  return m ? m.slice(1).map(Number) : null;
}

/**
 * The cover as X11 sees it, read in one go: the picture window ({ id, mapState, x, y,
 * width, height, overrideRedirect } or null before the first cover), the bar window's
 * opacity (null: fully opaque) and its map state.
 */
async function coverState(display, barId) {
  const script = `p=$(xwininfo -root -tree | sed -n 's/^ *\\(0x[0-9a-f]*\\) "CorvellaStandIn".*/\\1/p' | head -n 1)
    echo "picture=$p"; [ -n "$p" ] && xwininfo -id "$p"
    xprop -id ${barId} _NET_WM_WINDOW_OPACITY; xwininfo -id ${barId} | sed -n 's/^ *Map State: */bar=/p'`;
  const { stdout } = await run('sh', ['-c', script], { env: display.env });
  const num = (label) => Number((stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  const id = (stdout.match(/^picture=(\S*)/m) || [])[1];
  const opacity = (stdout.match(/_NET_WM_WINDOW_OPACITY\(CARDINAL\) = (\d+)/) || [])[1];
  return {
    picture: id ? {
      id,
      mapState: (stdout.match(/Map State:\s+(\S+)/) || [])[1],
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
      overrideRedirect: /Override Redirect State: yes/.test(stdout),
    } : null,
    opacity: opacity === undefined ? null : Number(opacity),
    bar: (stdout.match(/^bar=(\S+)/m) || [])[1],
  };
}

// The shell takes a cover down by itself after about a second: a look at a standing cover
// says something only when it was taken soon enough after the cover.
const STILL_STANDING_MS = 800;

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};
const parentOf = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1]);
  } catch {
    return 0;
  }
};
const processes = () => readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
const homeOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').find((e) => e.startsWith('HOME='))?.slice(5) ?? '';
  } catch {
    return '';
  }
};

/** The web view's process of a program: a descendant named after WebKit's web process. */
function webProcessOf(programPid) {
  return processes().find((pid) => {
    if (!comm(pid).startsWith('WebKitWebProces')) return false;
    for (let p = parentOf(pid); p > 1; p = parentOf(p)) if (p === programPid) return true;
    return false;
  });
}

/** Waits until the page has stopped fitting its window (the same geometry for 600 ms). */
async function settled(x, id) {
  let last = '';
  let since = Date.now();
  await waitFor(async () => {
    const i = await x.windowInfo(id);
    const now = `${i.x},${i.y},${i.width},${i.height},${i.mapState}`;
    if (now !== last) {
      last = now;
      since = Date.now();
    }
    return i.mapState === 'IsViewable' && Date.now() - since > 600;
  }, { what: 'the window at rest', timeoutMs: 15000 });
}

for (const compositor of [false, true]) {
  const label = compositor ? 'with' : 'without';
  test(`the window commands in the real program (${label} a compositor)`, { skip, timeout: 180000 }, async (t) => {
    const display = await startDisplay({ compositor });
    const home = makeUserHome();
    // Not a first start: no welcome card comes in late and sends the window's shape again.
    home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
    const before = new Set(processes().filter((pid) => comm(pid) === 'corvella'));
    const session = await startSession({ display, home });
    const x = x11(display);
    const invoke = async (cmd, args) => {
      const answer = await session.executeAsync('async (c, a) => window.__corvellaShell.invoke(c, a)', cmd, args);
      return answer.error !== undefined ? { error: answer.error } : { value: answer.value };
    };
    try {
      const id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
      await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
        { what: 'the bar', timeoutMs: 60000 });
      await settled(x, id);
      // The page's own fitting done, so none of its passes sends the shape in between.
      await waitForWindowLayerRest(session);

      // Regions: grown outward to whole pixels, read back from the Shape extension.
      assert.deepEqual(await invoke('window_set_region', { rect: { x: 0.5, y: 2, width: 100, height: 40.2 } }), { value: null });
      // Without a compositor the outline is also cut to what the page paints: the bar from 24,24 on.
      if (!compositor) assert.deepEqual(await boundingShape(display, id), [77, 19, 24, 24]);
      // The region alone, once the page's painted parts are taken off.
      assert.deepEqual(await invoke('window_set_shape', { rects: null }), { value: null });
      assert.deepEqual(await boundingShape(display, id), [101, 41, 0, 2]);
      assert.deepEqual(await invoke('window_set_region', { rect: { x: 0, y: 0, width: -5, height: 1 } }),
        { error: 'the rectangle has to have a size' });
      assert.deepEqual(await boundingShape(display, id), [101, 41, 0, 2], 'a refused rectangle changes nothing');
      assert.deepEqual(await invoke('window_set_region', { rect: null }), { value: null });
      assert.equal(await boundingShape(display, id), null, 'cleared');

      // Shapes: a flood of rectangles is refused in words, nothing of it reaches the X server,
      // and the display and the program go on answering; a list at the limit is taken.
      const shapeOf = (count) => session.executeAsync(`async (count) => window.__corvellaShell.invoke('window_set_shape', {
        rects: Array.from({ length: count }, (_, i) => ({ x: (i % 64) * 2, y: Math.floor(i / 64) * 2, width: 1, height: 1 })) })`,
      count);
      assert.deepEqual(await shapeOf(40000), {
        error: 'invalid args `rects` for command `window_set_shape`: a window shape has at most 2048 rectangles, this one has 40000',
      });
      await run('xwininfo', ['-root'], { env: display.env, timeout: 10000 });
      assert.equal(await boundingShape(display, id), null, 'a refused shape changes nothing');
      assert.deepEqual(await shapeOf(2048), { value: null });
      if (!compositor) assert.deepEqual(await boundingShape(display, id), [127, 63, 0, 0]);
      assert.deepEqual(await invoke('window_set_shape', { rects: null }), { value: null });
      assert.equal(await boundingShape(display, id), null);

      // Place: one move and resize in physical pixels, halves away from zero, sizes rounded up.
      for (const [args, error] of [
        [{ x: 32000.5, y: 0, width: 10, height: 10 }, 'the position is further than any screen'],
        [{ x: 0, y: 0, width: 0.5, height: 10 }, 'the window size is outside anything sensible'],
        [{ x: 40000, y: 0, width: 0, height: 10 }, 'the position is further than any screen'],
      ]) assert.deepEqual(await invoke('window_place', args), { error }, JSON.stringify(args));
      // The page's own fitting is held off meanwhile (its size and position calls answer without
      // acting: a pass already on its way would otherwise put the window back where it was).
      const held = await session.executeScript(`
        // The handler's script object is held, or a garbage collection would drop it and the override with it.
        const h = window.webkit.messageHandlers.corvella;
        window.__heldHandler = h;
        const real = h.postMessage.bind(h);
        const fitting = new Set(['plugin:window|set_size', 'plugin:window|set_position']);
        h.postMessage = (m) => (fitting.has(JSON.parse(m).cmd) ? Promise.resolve('{"ok":null}') : real(m));
        return h.postMessage !== real;`);
      assert.ok(held, 'the page fitting held off');
      const rest = await x.windowInfo(id);
      assert.deepEqual(await invoke('window_place', { x: 100.5, y: -2.5, width: 600.2, height: 119.5 }), { value: null });
      await settled(x, id);
      const now = await x.windowInfo(id);
      assert.deepEqual([now.x, now.y, now.width, now.height], [101, -3, 601, 120]);
      assert.deepEqual(await invoke('window_place', { x: rest.x, y: rest.y, width: rest.width, height: rest.height }), { value: null });
      await session.executeScript('delete window.__heldHandler.postMessage; delete window.__heldHandler;');
      await settled(x, id);

      // Cover: a click-through picture over the covered spot, then the cloak.
      const spot = await x.windowInfo(id);
      const rect = { x: 0, y: 0, width: Math.min(spot.width, 300), height: Math.min(spot.height, 60) };
      const covered = await invoke('window_cover', { rect });
      let coveredAt = Date.now();
      let state = await coverState(display, id);
      const standing = (what) => {
        const fresh = Date.now() - coveredAt < STILL_STANDING_MS;
        if (!fresh) t.diagnostic(`${what}: looked too late to see the cover standing`);
        return fresh;
      };
      assert.deepEqual(covered, { value: null });
      // Without a compositor the window is cut to the picture's spot, where the picture stands over it.
      if (!compositor && standing('cut to the picture')) assert.deepEqual(await boundingShape(display, id), [rect.width, rect.height, 0, 0]);
      const picture = state.picture;
      assert.ok(picture.overrideRedirect, 'override-redirect');
      assert.deepEqual([picture.x, picture.y, picture.width, picture.height], [spot.x, spot.y, rect.width, rect.height]);
      assert.equal(state.bar, 'IsViewable', 'the bar window stays mapped');
      if (standing('first cover')) {
        assert.equal(picture.mapState, 'IsViewable');
        assert.equal(state.opacity, 0, 'cloaked');
      }

      // A second cover keeps the one picture window and the cloak.
      assert.deepEqual(await invoke('window_cover', { rect: { ...rect, width: rect.width - 10 } }), { value: null });
      coveredAt = Date.now();
      state = await coverState(display, id);
      assert.equal(state.picture.id, picture.id, 'one picture window per process');
      assert.equal(state.picture.width, rect.width - 10);
      if (standing('second cover')) assert.equal(state.opacity, 0);

      // Uncover: the window shows again and the picture goes.
      assert.deepEqual(await invoke('window_uncover'), { value: null });
      state = await coverState(display, id);
      assert.equal(state.picture.mapState, 'IsUnMapped');
      assert.equal(state.opacity, null);

      // A rectangle far bigger than the screen: only its part on the screen is pictured, at once.
      const deadline = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms).unref());
      assert.deepEqual(await Promise.race([invoke('window_cover', { rect: { x: 0, y: 0, width: 32000, height: 32000 } }),
        deadline(20000, 'a huge cover')]), { value: null });
      state = await coverState(display, id);
      assert.deepEqual([state.picture.x, state.picture.y, state.picture.width, state.picture.height],
        [spot.x, spot.y, 1280 - spot.x, 800 - spot.y]);
      assert.deepEqual(await invoke('window_uncover'), { value: null });

      // A region with a rectangle leaves a standing cover alone; without one it ends it.
      assert.deepEqual(await invoke('window_cover', { rect }), { value: null });
      coveredAt = Date.now();
      assert.deepEqual(await invoke('window_set_region', { rect: { x: 0, y: 0, width: 50, height: 50 } }), { value: null });
      state = await coverState(display, id);
      if (standing('region with a rectangle')) {
        assert.equal(state.picture.mapState, 'IsViewable');
        assert.equal(state.opacity, 0);
      }
      assert.deepEqual(await invoke('window_set_region', {}), { value: null });
      state = await coverState(display, id);
      assert.equal(state.picture.mapState, 'IsUnMapped');
      assert.equal(state.opacity, null);

      // A cover that no uncover follows is taken down by the shell within about a second.
      assert.deepEqual(await invoke('window_cover', { rect }), { value: null });
      coveredAt = Date.now();
      await sleep(300);
      state = await coverState(display, id);
      if (standing('a moment after a cover')) assert.equal(state.opacity, 0, 'still covered a moment later');
      await waitFor(async () => (await coverState(display, id)).opacity === null, { what: 'the cover taken down', timeoutMs: 5000 });
      assert.equal((await coverState(display, id)).picture.mapState, 'IsUnMapped');

      // A page whose web process ends under a cover: the shell takes the cover down.
      assert.deepEqual(await invoke('window_cover', { rect }), { value: null });
      // Only this test's program (its home), never that of a suite running beside it.
      const pids = processes().filter((pid) => comm(pid) === 'corvella' && !before.has(pid) && homeOf(pid) === home.home);
      const web = pids.map(webProcessOf).find(Boolean);
      assert.ok(web, 'the web process');
      process.kill(web, 'SIGKILL');
      await waitFor(async () => (await coverState(display, id)).opacity === null, { what: 'the cover taken down', timeoutMs: 5000 });
      assert.equal((await coverState(display, id)).picture.mapState, 'IsUnMapped');
    } finally {
      await session.quit().catch(() => {});
      await display.stop();
      await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
    }
  });
}
