// The bar in the real desktop program under Xvfb: starter palettes in an empty store, a click
// that puts the colour on the X clipboard, palettes written by another process, a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, x11, waitFor, buildDir, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const swatches = (session) => session.executeScript(
  'return [...document.querySelectorAll("#qv-wrap .qv-swatch")].map((el) => el.getAttribute("aria-label").split(",")[0]);',
);

test('the bar in the real program', { skip, timeout: 120000 }, async () => {
  const home = makeUserHome();
  const session = await startSession({ display, home });
  try {
    // An empty store gets the two starter palettes, and the bar shows the first.
    await waitFor(async () => (await swatches(session)).length === 3, { what: 'the swatches', timeoutMs: 20000 });
    assert.deepEqual(await swatches(session), ['Primary', 'Secondary', 'Accent']);
    const stored = JSON.parse(readFileSync(join(home.dataFolder, 'storage.json'), 'utf8'));
    assert.deepEqual(stored.corvella_templates.map((p) => p.name), ['Starter', 'Example']);
    assert.equal(stored.corvella_active_template, stored.corvella_templates[0].id);

    // The window is shown and fitted around the bar; the first swatch paints its colour.
    const x = x11(display);
    const id = await x.findWindow('^Corvella$');
    const box = await session.executeScript(
      'const r = document.querySelector("#qv-wrap .qv-swatch").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio];',
    );
    await waitFor(async () => {
      const info = await x.windowInfo(id);
      return (await x.pixel(Math.round(info.x + box[0] * box[2]), Math.round(info.y + box[1] * box[2]))) === '#FFA69E';
    }, { what: 'the first swatch on screen', timeoutMs: 10000 });
    const info = await x.windowInfo(id);
    assert.ok(info.width >= 400 && info.height >= 80, JSON.stringify(info));
    await x.screenshot('bar-e2e', id);

    // A click on a swatch puts the colour on the X clipboard.
    const { By } = await import('selenium-webdriver');
    await session.driver.findElement(By.css('#qv-wrap .qv-swatch')).click();
    await waitFor(async () => {
      try {
        const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env: display.env, timeout: 3000 });
        return stdout === '#FFA69E';
      } catch {
        return false;
      }
    }, { what: 'the copied colour on the clipboard' });

    // Palettes written by another process appear without a restart.
    const colour = (n, name, hex) => ({
      id: `00000000-0000-4000-8000-00000000000${n}`, name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '',
    });
    const palette = {
      id: '11111111-1111-4111-8111-111111111111', name: 'Harbour', isLocked: false,
      colors: [colour(1, 'Navy', '#1B2A49'), colour(2, 'Rope', '#C9A66B'), colour(3, 'Foam', '#E8F1F2'), colour(4, 'Rust', '#A44A3F')],
    };
    await run(join(buildDir(), 'corvella-storetool'), ['set', JSON.stringify({
      corvella_templates: [palette], corvella_active_template: palette.id,
    })], { env: { ...process.env, ...home.env } });
    await waitFor(async () => (await swatches(session)).join() === 'Navy,Rope,Foam,Rust', { what: 'the palette written outside', timeoutMs: 15000 });
    assert.deepEqual(await session.executeScript(
      'return [document.querySelector("#qv-wrap .qv-select-name").textContent, document.getElementById("qv-wrap").className];',
    ), ['Harbour', 'qv-wrap qv-theme-light']);
    await waitFor(async () => {
      const now = await x.windowInfo(id);
      return (await x.pixel(Math.round(now.x + box[0] * box[2]), Math.round(now.y + box[1] * box[2]))) === '#1B2A49';
    }, { what: 'the new first swatch on screen', timeoutMs: 10000 });
    await x.screenshot('bar-e2e-after-outside-write', id);
  } finally {
    // The page keeps its window on a close request (the bar hides instead), so the driver
    // reports the window it tried to close as still there; the session ends all the same.
    await session.quit().catch(() => {});
    // The program may still be writing its caches for a moment after the session ends.
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
