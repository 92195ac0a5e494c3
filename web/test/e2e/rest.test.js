// The bar at rest in the real program under Xvfb: once started and left alone (no input, no
// store change), the page runs no measuring pass and asks for no animation frame, with an
// empty store and with a thousand palettes (whose menu rows are not on the page while it is
// closed). Counts, never times: any pass or frame over a few seconds of rest fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, waitFor, waitForWindowLayerRest, sleep, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();
const restMs = 4000;

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const pid = (n) => `11111111-1111-4111-8111-${String(n).padStart(12, '0')}`;
const cid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

function thousandPalettes() {
  const templates = Array.from({ length: 1000 }, (_, i) => ({
    id: pid(i + 1),
    name: `Palette ${i + 1}`,
    isLocked: false,
    colors: Array.from({ length: 5 }, (__, k) => ({
      id: cid(i * 5 + k + 1), name: `C${k + 1}`, hex: `#${((i * 5 + k) * 2654435 % 0xFFFFFF).toString(16).toUpperCase().padStart(6, '0')}`,
      isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '',
    })),
  }));
  return {
    corvella_seen_welcome: true, corvella_last_version: '6.3.0', corvella_templates: templates, corvella_active_template: pid(1),
  };
}

// Counts the page's animation-frame requests from now on, whoever asks (the page's code calls
// the window's own function, so a wrapper sees every call), and keeps where the last few came
// from, so a failure says what woke the page.
const countFrames = `
  if (!window.__restFrames) {
    window.__restFrames = { count: 0, callers: [] };
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      window.__restFrames.count += 1;
      window.__restFrames.callers = [...window.__restFrames.callers.slice(-3), new Error().stack];
      return ask(callback);
    };
  }
  return window.__restFrames.count;`;
const passes = (session) => session.executeScript('return window.__corvella.windowing.debugState().measures;');
const frames = (session) => session.executeScript('return window.__restFrames.count;');
const lastCallers = (session) => session.executeScript('return window.__restFrames.callers.join("\\n--\\n");');

/** Waits until start-up has settled (the window layer rests), then counts over a rest. */
async function countAtRest(session) {
  await session.executeScript(countFrames);
  await waitForWindowLayerRest(session, { intervalMs: 1500 });
  const start = { passes: await passes(session), frames: await frames(session) };
  await sleep(restMs);
  const rest = { passes: (await passes(session)) - start.passes, frames: (await frames(session)) - start.frames };
  if (rest.passes || rest.frames) {
    const state = await session.executeScript('return window.__corvella.windowing.debugState();');
    console.log(`woken at rest; frames last asked for by:\n${await lastCallers(session)}\nwindow layer: ${JSON.stringify(state)}`);
  }
  return rest;
}

for (const [what, seed] of [['an empty store', null], ['a thousand palettes', thousandPalettes]]) {
  test(`at rest with ${what}, no measuring pass and no animation frame runs`, { skip, timeout: 180000 }, async () => {
    const home = makeUserHome();
    if (seed) home.writeStore(seed());
    // The pointer rests away from where the bar shows.
    await run('xdotool', ['mousemove', '1270', '790'], { env: display.env });
    const session = await startSession({ display, home });
    try {
      await waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-select-display").length')) === 1, { what: 'the bar', timeoutMs: 40000 });
      const rest = await countAtRest(session);
      assert.deepEqual(rest, { passes: 0, frames: 0 }, `over ${restMs} ms of rest`);
      if (seed) {
        // The closed menu holds no rows, so the page stays small whatever the store holds.
        const elements = await session.executeScript('return document.querySelectorAll("#qv-wrap *").length;');
        assert.ok(elements < 300, `${elements} elements in the bar`);
        // Opened and closed again, the menu leaves nothing running either.
        await session.executeScript('document.querySelector("#qv-wrap .qv-select-display").click();');
        await waitFor(async () => (await session.executeScript('return document.querySelectorAll(".qv-select-option").length')) > 0, { what: 'the rows' });
        await session.executeScript('document.querySelector("#qv-wrap .qv-select-display").click();');
        assert.deepEqual(await countAtRest(session), { passes: 0, frames: 0 }, 'after the menu closed');
      }
    } finally {
      await session.quit();
      home.cleanup();
    }
  });
}
