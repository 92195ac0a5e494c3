// The screen eyedropper and files dragged in from another program, in the real program under
// Xvfb: another X client draws windows of known colours and offers files as a drag source (as a
// file manager does); xdotool moves and clicks the real pointer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, x11, waitFor, buildDir, sleep, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const colour = (id, name, hex) => ({ id, name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '' });
const ONE = '11111111-1111-4111-8111-000000000001';
const store = {
  corvella_templates: [{ id: ONE, name: 'One', isLocked: false, colors: [colour('c1', 'Ink', '#1B2A49'), colour('c2', 'Stone', '#8A8A8A')] }],
  corvella_active_template: ONE,
  corvella_seen_welcome: true,
  corvella_last_version: '6.3.0',
};

/** Another X client: a window of one colour, a drag source of `files` when given. */
async function testWindow({ color, at, size = '160x120', title, files = [] }) {
  const child = spawn(join(buildDir(), 'test_window'), ['--color', color, '--at', at, '--size', size, '--title', title, ...files], {
    env: display.env, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let said = '';
  child.stdout.on('data', (chunk) => { said += chunk; });
  await waitFor(() => said.includes('ready'), { what: `${title} shown`, timeoutMs: 15000 });
  return { said: () => said, stop: () => child.kill('SIGTERM') };
}

const storedPalettes = (home) => JSON.parse(readFileSync(join(home.dataFolder, 'storage.json'), 'utf8')).corvella_templates;
const pageSays = (session, text) => session.executeScript('return document.body.textContent.includes(arguments[0]);', text);

test('the eyedropper picks a pixel of another window or of the bar; Escape and a right-click cancel', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  home.writeStore(store);
  const blue = await testWindow({ color: '#1AB2FF', at: '60,660', size: '160x100', title: 'blue window' });
  const brown = await testWindow({ color: '#7F3C0A', at: '1060,660', size: '160x100', title: 'brown window' });
  const session = await startSession({ display, home });
  const x = x11(display);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  const pickerShown = () => x.findWindow('^Corvella eyedropper$', { timeoutMs: 10000 });
  const pickerGone = () => waitFor(async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvella eyedropper$'], { env: display.env }).catch(() => ({ stdout: '' }));
    return stdout.trim() === '';
  }, { what: 'the eyedropper gone' });
  try {
    // The eyedropper works here (X11), so the toolbar has its button.
    await waitFor(() => session.executeScript('return Boolean(document.querySelector("#qv-wrap .qv-eyedropper-btn"));'), { what: 'the toolbar eyedropper', timeoutMs: 20000 });
    const { By } = await import('selenium-webdriver');
    const { driver } = session;
    await x.findWindow('^Corvella$');

    // The colour editor's pipette: a click on the brown window puts its colour in the editor.
    // The bar's window, grown around the editor, reaches over that window without painting
    // there (drawn black without a compositor): the bar gets out of the way for the read.
    await driver.actions().contextClick(await driver.findElement(By.css('#qv-wrap .qv-swatch[data-color-id="c2"]'))).perform();
    await session.clickShown('#qv-eyedropper');
    const picker = await pickerShown();
    await xdo('mousemove', '1140', '700');
    await sleep(300);
    await x.screenshot('eyedropper-e2e-magnifier');
    const view = await x.windowInfo(picker);
    assert.ok(view.x > 1140 || view.x + view.width < 1140, 'the magnified view is beside the pointer, not under it');
    await xdo('click', '1');
    await waitFor(async () => (await session.executeScript('return document.getElementById("qv-hex").value;')) === '#7F3C0A', { what: 'the picked hex in the editor' });
    // A colour the bar paints itself is picked as it shows.
    const [sx, sy] = await session.executeScript(
      'const r = document.querySelector("#qv-wrap .qv-swatch").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
    );
    const barPlace = await x.windowInfo(await x.findWindow('^Corvella$'));
    await session.clickShown('#qv-eyedropper');
    await pickerShown();
    await xdo('mousemove', String(Math.round(barPlace.x + sx)), String(Math.round(barPlace.y + sy)));
    await sleep(200);
    await xdo('click', '1');
    await waitFor(async () => (await session.executeScript('return document.getElementById("qv-hex").value;')) === '#1B2A49', { what: 'the bar\'s own colour picked' });
    await pickerGone();
    await x.screenshot('eyedropper-e2e-picked');

    // Escape cancels: the editor keeps its colour and nothing is said.
    await session.clickShown('#qv-eyedropper');
    await pickerShown();
    await xdo('mousemove', '140', '700');
    await xdo('key', 'Escape');
    await pickerGone();
    await sleep(300);
    assert.equal(await session.executeScript('return document.getElementById("qv-hex").value;'), '#1B2A49');
    await session.clickShown('#qv-cancel-swatch');

    // The toolbar button adds the picked colour to the palette; a right-click cancels.
    await session.clickShown('#qv-wrap .qv-eyedropper-btn');
    await pickerShown();
    await xdo('mousemove', '140', '710');
    await sleep(200);
    await xdo('click', '1');
    await waitFor(() => storedPalettes(home)[0].colors.length === 3, { what: 'the picked colour stored', timeoutMs: 15000 });
    assert.deepEqual(storedPalettes(home)[0].colors.map((c) => c.hex), ['#1B2A49', '#8A8A8A', '#1AB2FF']);
    await pickerGone();
    await session.waitShown('.qv-pop');
    await session.clickShown('#qv-cancel-swatch');
    await session.clickShown('#qv-wrap .qv-eyedropper-btn');
    await pickerShown();
    await xdo('click', '3');
    await pickerGone();
    await sleep(500);
    assert.equal(storedPalettes(home)[0].colors.length, 3);
    assert.equal(await session.executeScript('return 1 + 1;'), 2);
  } finally {
    blue.stop();
    brown.stop();
    await session.quit().catch(() => {});
    home.cleanup();
  }
});

test('a palette file and a PNG dragged from another program onto the bar', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  home.writeStore(store);
  const palettePath = join(home.folders.documents, 'Ocean.corvella');
  writeFileSync(palettePath, JSON.stringify({
    name: 'Ocean', colors: [{ name: 'Deep', hex: '#0B3D91' }, { name: 'Foam', hex: '#E6F7FF' }], exportedAt: '2026-01-01T00:00:00.000Z', version: '2.0',
  }, null, 2));
  const imagePath = join(home.folders.downloads, 'Swatch.png');
  await run('convert', ['-size', '40x40', 'xc:#E0457B', imagePath]);
  const session = await startSession({ display, home });
  const x = x11(display);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  const sources = [];
  try {
    await waitFor(() => session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length === 2;'), { what: 'the bar', timeoutMs: 20000 });
    const barId = await x.findWindow('^Corvella$');
    // Where the bar shows on the screen: the middle of its swatches.
    const target = async () => {
      const [cx, cy, ratio] = await session.executeScript(
        'const r = document.querySelector("#qv-wrap .qv-swatch").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio];',
      );
      const place = await x.windowInfo(barId);
      return [Math.round(place.x + cx * ratio), Math.round(place.y + cy * ratio)];
    };
    // Presses on the source, moves in steps (a drag starts past a few pixels) onto the bar,
    // checks the highlight there, and lets go.
    const drag = async (file, at) => {
      const source = await testWindow({ color: '#888888', at, size: '120x120', title: 'drag source', files: [file] });
      sources.push(source);
      const [sx, sy] = at.split(',').map(Number);
      const [tx, ty] = await target();
      await xdo('mousemove', String(sx + 60), String(sy + 60));
      await xdo('mousedown', '1');
      for (let i = 1; i <= 12; i += 1) {
        await xdo('mousemove', String(Math.round(sx + 60 + ((tx - sx - 60) * i) / 12)), String(Math.round(sy + 60 + ((ty - sy - 60) * i) / 12)));
        await sleep(60);
      }
      await xdo('mousemove', String(tx + 2), String(ty));
      const highlighted = await waitFor(
        () => session.executeScript('return document.getElementById("qv-wrap").classList.contains("qv-drag-over");'),
        { what: 'the drop highlight', timeoutMs: 5000 },
      ).catch(() => false);
      if (highlighted) await x.screenshot(`drops-e2e-highlight-${file.endsWith('.png') ? 'image' : 'palette'}`);
      await xdo('mouseup', '1');
      await waitFor(() => source.said().includes('drag-end'), { what: 'the drag ended', timeoutMs: 10000 });
      return highlighted;
    };

    assert.ok(await drag(palettePath, '60,650'), 'the bar shows the drop highlight');
    await waitFor(() => storedPalettes(home).some((p) => p.name === 'Ocean'), { what: 'the palette imported', timeoutMs: 15000 });
    const ocean = storedPalettes(home).find((p) => p.name === 'Ocean');
    assert.deepEqual(ocean.colors.map((c) => [c.name, c.hex]), [['Deep', '#0B3D91'], ['Foam', '#E6F7FF']]);
    assert.ok(await waitFor(() => pageSays(session, 'Imported "Ocean"'), { what: 'the import toast' }));
    assert.equal(await session.executeScript('return document.getElementById("qv-wrap").classList.contains("qv-drag-over");'), false);

    assert.ok(await drag(imagePath, '60,650'), 'the bar shows the drop highlight for an image');
    await session.waitShown('.qv-extract-panel', { timeoutMs: 15000 });
    assert.deepEqual(await session.executeScript('return [...document.querySelectorAll(".qv-extract-panel .qv-extract-hex")].map((el) => el.textContent);'), ['#E0457B']);
    await x.screenshot('drops-e2e-extract-panel');

    // A file of another kind is refused with its text.
    const notes = join(home.folders.documents, 'notes.txt');
    writeFileSync(notes, 'not a palette');
    await session.clickShown('.qv-extract-cancel-btn');
    await drag(notes, '60,650');
    assert.ok(await waitFor(() => pageSays(session, 'Please drop an image or .corvella file'), { what: 'the refusal' }));
  } finally {
    for (const source of sources) source.stop();
    await session.quit().catch(() => {});
    home.cleanup();
  }
});

test('where a desktop portal offers its colour picker, the eyedropper goes through it', { skip, timeout: 180000 }, async () => {
  const home = makeUserHome();
  home.writeStore(store);
  const portal = spawn(join(buildDir(), 'fake_portal'), ['#2E8B57', 'cancel'], { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  portal.stdout.on('data', (chunk) => { said += chunk; });
  const session = await startSession({ display, home });
  try {
    await waitFor(() => said.includes('ready'), { what: 'the portal on the bus', timeoutMs: 15000 });
    await waitFor(() => session.executeScript('return Boolean(document.querySelector("#qv-wrap .qv-eyedropper-btn"));'), { what: 'the toolbar eyedropper', timeoutMs: 20000 });
    await x11(display).findWindow('^Corvella$');
    await session.clickShown('#qv-wrap .qv-eyedropper-btn');
    await waitFor(() => storedPalettes(home)[0].colors.length === 3, { what: 'the portal\'s colour stored', timeoutMs: 15000 });
    assert.equal(storedPalettes(home)[0].colors[2].hex, '#2E8B57');
    // The picker is told which window asked.
    assert.match(said, /parent x11:\d+/);
    // The portal's cancel changes nothing in the editor.
    await session.waitShown('.qv-pop');
    await session.clickShown('#qv-eyedropper');
    await waitFor(() => said.split('parent').length === 3, { what: 'the second pick' });
    await sleep(500);
    assert.equal(await session.executeScript('return document.getElementById("qv-hex").value;'), '#2E8B57');
    // A cancel in the portal is the user's answer: no pick of our own follows it.
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvella eyedropper$'], { env: display.env }).catch(() => ({ stdout: '' }));
    assert.equal(stdout.trim(), '');
  } finally {
    portal.kill('SIGTERM');
    await session.quit().catch(() => {});
    home.cleanup();
  }
});
