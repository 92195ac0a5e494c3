// Window sizes and places sent through the page bridge of the real program, under Xvfb with
// openbox and no compositor, as any script in the page could send them: a size beyond what the
// screens can show, or a place far off every screen, is refused in words at once, the display
// goes on answering throughout and the program keeps running; sizes and places the bar really
// takes, partly off the screen included, still go through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  harnessAvailable, startDisplay, makeUserHome, startSession, x11, waitFor, waitForWindowLayerRest, sleep, buildDir,
} from './harness/index.js';

const run = promisify(execFile);
const skip = harnessAvailable() && existsSync(join(buildDir(), 'corvella')) ? false : 'the harness tools or the built program are missing';

// The longest one round trip to the display may take while the calls run.
const DISPLAY_ANSWERS_MS = 1000;
// A refused call answers at once; one still running after this has held something up.
const CALL_ANSWERS_MS = 10000;

const TOO_BIG = 'the window size is outside anything sensible';
const TOO_FAR = 'the position is further than any screen';

/** Asks the display where the pointer is, again and again until stopped; keeps every round trip that took too long. */
function watchDisplay(display) {
  const slow = [];
  let stopped = false;
  const looking = (async () => {
    while (!stopped) {
      const started = Date.now();
      try {
        await run('xdotool', ['getmouselocation'], { env: display.env, timeout: DISPLAY_ANSWERS_MS });
      } catch (error) {
        slow.push(error.killed ? `no answer within ${DISPLAY_ANSWERS_MS} ms` : `failed: ${error.message}`);
      }
      const took = Date.now() - started;
      if (took > DISPLAY_ANSWERS_MS + 200) slow.push(`a round trip took ${took} ms`);
      await sleep(100);
    }
  })();
  return {
    async stop() {
      stopped = true;
      await looking;
      return slow;
    },
  };
}

const place = (x, y, width, height) => ['window_place', { x, y, width, height }];
const setSize = (width, height) => ['plugin:window|set_size', { label: 'main', value: { width, height } }];
const setPosition = (x, y) => ['plugin:window|set_position', { label: 'main', value: { x, y } }];

test('sizes beyond the screens and places far off them are refused while the display answers', { skip, timeout: 240000 }, async () => {
  const display = await startDisplay();
  const home = makeUserHome();
  // Not a first start: no welcome card comes in late and fits the window again.
  home.writeStore({ corvella_seen_welcome: true, corvella_last_version: '6.3.0' });
  let session;
  let watcher;
  try {
    session = await startSession({ display, home });
    const x = x11(display);
    const id = await x.findWindow('^Corvella$', { timeoutMs: 60000 });
    await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) > 0,
      { what: 'the bar', timeoutMs: 60000 });
    await waitForWindowLayerRest(session);

    // The page's own fitting is held off (its size and place calls answer without acting), so
    // only this test moves the window; the test's calls go straight to the bridge.
    await session.executeScript(`
      // The handler's script object is held, or a garbage collection would drop it and the override with it.
      const h = window.webkit.messageHandlers.corvella;
      window.__heldHandler = h;
      const real = h.postMessage.bind(h);
      window.__send = (cmd, args) => Promise.resolve(real(JSON.stringify({ cmd, args }))).then((text) => JSON.parse(text));
      const fitting = new Set(['plugin:window|set_size', 'plugin:window|set_position']);
      h.postMessage = (m) => (fitting.has(JSON.parse(m).cmd) ? Promise.resolve('{"ok":null}') : real(m));`);
    const send = async ([cmd, args]) => {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${cmd} ${JSON.stringify(args)}: no answer in ${CALL_ANSWERS_MS} ms`)), CALL_ANSWERS_MS);
      });
      try {
        const answer = await Promise.race([session.executeAsync('async (c, a) => window.__send(c, a)', cmd, args), late]);
        assert.equal(answer.error, undefined, answer.error);
        return answer.value;
      } finally {
        clearTimeout(timer);
      }
    };
    const geometry = async () => {
      const i = await x.windowInfo(id);
      return [i.x, i.y, i.width, i.height];
    };
    const rest = await geometry();

    watcher = watchDisplay(display);
    // The screen is 1280 x 800: a window may be at most twice that, its corner at most one
    // screen's width and height off it.
    for (const [call, err] of [
      [place(0, 0, 32000, 32000), TOO_BIG],
      [setSize(30000, 30000), TOO_BIG],
      [setSize(1e9, 1e9), TOO_BIG],
      [place(100, 100, 2561, 200), TOO_BIG],
      [place(30000, 100, 800, 100), TOO_FAR],
      [place(100, -20000, 800, 100), TOO_FAR],
      [setPosition(1e300, 0), TOO_FAR],
      [setPosition(0, -1e300), TOO_FAR],
      [setPosition(2561, 100), TOO_FAR],
    ]) assert.deepEqual(await send(call), { err }, JSON.stringify(call));
    assert.deepEqual(await geometry(), rest, 'nothing refused reached the window');
    // Outlines as big as the fixed limit allow are cut to the window and hold nothing up either.
    assert.deepEqual(await send(['window_set_region', { rect: { x: -32000, y: -32000, width: 32000, height: 32000 } }]), { ok: null });
    assert.deepEqual(await send(['window_set_shape', { rects: [{ x: 0, y: 0, width: 32000, height: 32000 }] }]), { ok: null });
    assert.deepEqual(await send(['window_set_shape', { rects: null }]), { ok: null });
    assert.deepEqual(await send(['window_set_region', { rect: null }]), { ok: null });

    // Places partly off the screen, as a drag may leave the bar, and sizes the screen can show.
    assert.deepEqual(await send(setPosition(-300, 740)), { ok: null });
    await waitFor(async () => { const [gx, gy] = await geometry(); return gx === -300 && gy === 740; },
      { what: 'the window partly off the screen', timeoutMs: 5000 });
    assert.deepEqual(await send(place(-400, 300, 1000, 200)), { ok: null });
    let seen = null;
    await waitFor(async () => (seen = (await geometry()).join()) === '-400,300,1000,200', { what: () => `the window placed (seen ${seen})`, timeoutMs: 5000 });
    assert.deepEqual(await send(place(-1280, -800, 2560, 1600)), { ok: null });
    assert.deepEqual(await send(setSize(rest[2], rest[3])), { ok: null });
    assert.deepEqual(await send(setPosition(rest[0], rest[1])), { ok: null });
    await waitFor(async () => (await geometry()).join() === rest.join(), { what: 'the window back where it was', timeoutMs: 5000 });

    const slow = await watcher.stop();
    watcher = null;
    assert.deepEqual(slow, [], 'the display answered throughout');
    // The program still runs and answers the page.
    await session.executeScript('delete window.__heldHandler.postMessage; delete window.__heldHandler;');
    const at = await session.executeAsync('async () => window.__corvellaShell.window.getCurrent().outerPosition()');
    assert.deepEqual(at, { value: { x: rest[0], y: rest[1] } });
  } finally {
    await watcher?.stop();
    await session?.quit().catch(() => {});
    await display.stop();
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
