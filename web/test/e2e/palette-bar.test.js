// The palette bar's panels in the real program under Xvfb: a seeded store, palettes switched,
// made, renamed and deleted, a colour edited and locked, a drag swap with the real pointer, a
// group made in the editor, a palette file dropped, one hover label at a time, Minimize
// withdrawing the X window, and no hover label from a pointer the bar comes up under.
// Every change is read back from the store by corvella-storetool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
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

const cid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const pid = (n) => `11111111-1111-4111-8111-${String(n).padStart(12, '0')}`;
const colour = (n, name, hex, extra = {}) => ({
  id: cid(n), name, hex, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra,
});
const seeded = {
  // A returning user: no welcome card over the bar.
  corvella_seen_welcome: true,
  corvella_last_version: '6.3.0',
  corvella_templates: [
    {
      id: pid(1), name: 'Harbour', isLocked: false,
      colors: [colour(1, 'Navy', '#1B2A49'), colour(2, 'Rope', '#C9A66B'), colour(3, 'Foam', '#E8F1F2'), colour(4, 'Rust', '#A44A3F'),
        colour(5, 'Sea', '#2E86AB'), colour(6, 'Sand', '#F4E8C1'), colour(7, 'Moss', '#6A994E')],
    },
    { id: pid(2), name: 'Second', isLocked: false, colors: [colour(11, 'Plum', '#5E2750'), colour(12, 'Pearl', '#EAE0D5')] },
    { id: pid(3), name: 'Spare', isLocked: false, colors: [colour(21, 'Ash', '#B2BEB5')] },
  ],
  corvella_active_template: pid(1),
};

// Waits until the seeded bar of six swatches is built and its window shown.
const waitForSeededBar = (session) => waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) === 6
  && (await session.executeAsync('async () => window.__corvellaShell.window.getCurrent().isVisible()')).value === true, { what: 'the seeded bar', timeoutMs: 20000 });

// Where a page element lies on the screen: its centre, or ('corner') 4 px inside its top left.
const screenPointer = (session, x, id) => async (css, at = 'centre') => {
  const [cx, cy, ratio] = await session.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return arguments[1] === 'corner' ? [r.left + 4, r.top + 4, window.devicePixelRatio] : [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio];`, css, at);
  const info = await x.windowInfo(id);
  return [Math.round(info.x + cx * ratio), Math.round(info.y + cy * ratio)];
};

test('the palette bar in the real program', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  const storetool = async (...args) => (await run(join(buildDir(), 'corvella-storetool'), args, { env: { ...process.env, ...home.env } })).stdout;
  const stored = async (key) => JSON.parse(await storetool('get', key))[key];
  await storetool('set', JSON.stringify(seeded));
  const session = await startSession({ display, home });
  const { By, Key } = await import('selenium-webdriver');
  const driver = session.driver;
  const find = (css) => driver.findElement(By.css(css));
  const click = (css) => session.clickShown(css);
  // A right-click on what `css` finds; found again when the bar redrew it in between (after a save).
  const rightClick = async (css) => {
    for (let tries = 3; ; tries -= 1) {
      try {
        await driver.actions().contextClick(await find(css)).perform();
        return;
      } catch (error) {
        if (error.name !== 'StaleElementReferenceError' || tries <= 1) throw error;
      }
    }
  };
  const x = x11(display);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  try {
    // Shown by the program, not only built: a pointer moved onto a window still veiled would rest there.
    await waitForSeededBar(session);
    const id = await x.findWindow('^Corvella$');
    const screenPoint = screenPointer(session, x, id);

    // One hover label at a time, moving straight from a swatch to the Check button and back.
    const labels = () => session.executeScript(
      'return [...document.documentElement.children].filter((el) => el.className === "qv-hover-label" && getComputedStyle(el).opacity !== "0").map((el) => el.textContent);');
    const swatchOne = `#qv-wrap .qv-swatch[data-color-id="${cid(1)}"]`;
    for (const [css, expected] of [[swatchOne, /^Navy · #1B2A49/], ['#qv-wrap .qv-check-btn', /./], [swatchOne, /^Navy/]]) {
      const [sx, sy] = await screenPoint(css);
      await xdo('mousemove', String(sx), String(sy));
      await waitFor(async () => { const shown = await labels(); return shown.length === 1 && expected.test(shown[0]); }, { what: `one label over ${css}`, timeoutMs: 4000 });
      await sleep(300);
      assert.equal((await labels()).length, 1, `${css}: ${JSON.stringify(await labels())}`);
    }
    await x.screenshot('palette-bar-e2e-label', id);

    // A drag swap with the real pointer: Navy onto Foam.
    const [ax, ay] = await screenPoint(swatchOne);
    const [bx, by] = await screenPoint(`#qv-wrap .qv-swatch[data-color-id="${cid(3)}"]`);
    await xdo('mousemove', String(ax), String(ay));
    await xdo('mousedown', '1');
    await sleep(150);
    for (let step = 1; step <= 8; step += 1) {
      await xdo('mousemove', String(Math.round(ax + ((bx - ax) * step) / 8)), String(ay));
      await sleep(30);
    }
    await xdo('mouseup', '1');
    await waitFor(async () => (await stored('corvella_templates'))[0].colors[0].name === 'Foam', { what: 'the swap stored' });
    assert.deepEqual((await stored('corvella_templates'))[0].colors.slice(0, 3).map((c) => c.name), ['Foam', 'Rope', 'Navy']);
    await xdo('mousemove', '5', '700');

    // Edit and lock a colour: rename Rope, save, then lock it from the editor.
    const rope = `#qv-wrap .qv-swatch[data-color-id="${cid(2)}"]`;
    await rightClick(rope);
    await session.waitShown('.qv-pop.show', { what: 'the editor' });
    const name = await find('#qv-name');
    await name.clear();
    // Lower case: the driver's typed capitals do not survive the virtual keyboard reliably.
    await name.sendKeys('hemp');
    const hex = await find('#qv-hex');
    await hex.clear();
    await hex.sendKeys('c9a66c');
    await click('#qv-apply');
    await waitFor(async () => (await stored('corvella_templates'))[0].colors[1].name === 'hemp', { what: 'the edit stored' }).catch(async (error) => {
      await x.screenshot('palette-bar-e2e-failed-edit', id);
      console.log(await session.executeScript('return [document.getElementById("qv-name")?.value, document.getElementById("qv-hex")?.value, document.querySelector(".qv-action-refusal")?.textContent, document.querySelectorAll(".qv-pop").length]'));
      console.log(await storetool('get', 'corvella_templates'));
      throw error;
    });
    assert.equal((await stored('corvella_templates'))[0].colors[1].hex, '#C9A66C');
    await rightClick(rope);
    await session.waitShown('.qv-pop.show', { what: 'the editor again' });
    await click('.qv-lock-toggle');
    await waitFor(async () => (await stored('corvella_templates'))[0].colors[1].isLocked === true, { what: 'the lock stored' });
    await x.screenshot('palette-bar-e2e-editor', id);
    await click('#qv-cancel-swatch');

    // A group made in the groups editor: a new group named "Warm" takes Rust.
    await click('#qv-wrap .qv-groups-btn');
    await session.waitShown('.qv-groups-panel.show', { what: 'the groups editor' });
    await click('.qv-groups-new');
    await (await find('.qv-groups-pending .qv-groups-name-input')).sendKeys('warm');
    await session.executeScript(`
      const data = new DataTransfer();
      const from = document.querySelector('.qv-groups-swatch[data-color-id="${cid(4)}"]');
      const cell = document.querySelector('.qv-groups-pending .qv-groups-cell');
      from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: data }));
      cell.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      cell.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));`);
    await waitFor(async () => (await stored('corvella_templates'))[0].colors.some((c) => c.dividerLabel === 'warm'), { what: 'the group stored' });
    const grouped = (await stored('corvella_templates'))[0].colors;
    assert.deepEqual([grouped.at(-1).name, grouped.at(-1).dividerBefore], ['Rust', true]);
    await x.screenshot('palette-bar-e2e-groups', id);
    await click('.qv-groups-done');

    // Switch to "Second", make a blank palette and name it, delete "Spare".
    await click('#qv-wrap .qv-select-display');
    await click(`.qv-select-option[data-template-id="${pid(2)}"]`);
    await waitFor(async () => (await stored('corvella_active_template')) === pid(2), { what: 'the switch stored' });
    await waitFor(() => session.executeScript('return document.querySelector("#qv-wrap .qv-select-name").textContent === "Second"'), { what: 'the chip naming Second' });
    await click('#qv-wrap .qv-select-display');
    await session.executeScript('[...document.querySelectorAll(".qv-gallery-action")].find((b) => b.textContent === "New palette\u2026").click();');
    await session.executeScript('[...document.querySelectorAll(".qv-gallery-action")].find((b) => b.textContent === "Blank").click();');
    await waitFor(() => session.executeScript('return document.activeElement?.classList.contains("qv-rename-input")'), { what: 'the rename field' });
    const field = await find('#qv-wrap input.qv-rename-input');
    await session.executeScript('document.querySelector("#qv-wrap input.qv-rename-input").value = "";');
    await field.sendKeys('studio', Key.ENTER);
    await waitFor(async () => (await stored('corvella_templates')).some((p) => p.name === 'studio'), { what: 'the new palette named' }).catch(async (error) => {
      console.log((await stored('corvella_templates')).map((p) => p.name));
      throw error;
    });
    const made = (await stored('corvella_templates')).find((p) => p.name === 'studio');
    assert.equal(await stored('corvella_active_template'), made.id);
    assert.deepEqual(made.colors.map((c) => c.hex), ['#F5F5F5', '#E5E5E5', '#D4D4D4']);
    await click('#qv-wrap .qv-select-display');
    await click(`.qv-select-option[data-template-id="${pid(3)}"] .qv-option-delete`);
    await click('.qv-option-delete-go');
    await waitFor(async () => !(await stored('corvella_templates')).some((p) => p.id === pid(3)), { what: 'the palette deleted' });
    await x.screenshot('palette-bar-e2e-menu', id);
    await session.executeScript('document.body.click();');

    // A palette file dropped on the bar goes to the palette-file import.
    const before = (await stored('corvella_templates')).length;
    await session.executeScript(`
      window.__seenToasts = [];
      new MutationObserver((rs) => { for (const r of rs) for (const n of r.addedNodes) if (n.nodeType === 1 && n.lastElementChild?.tagName === 'SPAN') window.__seenToasts.push(n.lastElementChild.textContent); })
        .observe(document.body, { childList: true });
      const file = new File([JSON.stringify({ name: 'Dropped', colors: [{ name: 'Teal', hex: '#2A9D8F' }] })], 'Dropped.corvella', { type: '' });
      const data = new DataTransfer();
      data.items.add(file);
      const bar = document.querySelector('#qv-wrap .qv-card');
      const r = bar.getBoundingClientRect();
      for (const type of ['dragenter', 'dragover', 'drop']) {
        bar.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.left + 10, clientY: r.top + 10 }));
      }`);
    await waitFor(async () => (await stored('corvella_templates')).length > before
      || (await session.executeScript("return window.__seenToasts.includes(\"Can't import palette files yet\")")), { what: 'the dropped file handled' });

    // Tab inside a panel, pressed on the real keyboard, moves focus with its ring showing.
    await click('#qv-wrap .qv-groups-btn');
    await session.waitShown('.qv-groups-panel.show', { what: 'the groups editor for the keyboard' });
    const [hx, hy] = await screenPoint('.qv-groups-panel .qv-groups-head');
    await xdo('mousemove', String(hx), String(hy), 'click', '1');
    for (let press = 0; press < 2; press += 1) {
      await xdo('key', 'Tab');
      await waitFor(() => session.executeScript(
        'const a = document.activeElement; return Boolean(a?.closest(".qv-groups-panel")) && a.matches(":focus-visible");'), { what: 'a ring on the focused control' });
    }
    await xdo('key', 'Escape');
    await xdo('mousemove', '5', '700');

    // Minimize takes the bar off the screen (the window is veiled, and X shows what lies below);
    // the store remembers the bar hidden.
    const [gx, gy] = await screenPoint('#qv-wrap .qv-handle');
    const grip = await x.pixel(gx, gy);
    await click('#qv-wrap .qv-close-bar-btn');
    await waitFor(async () => (await x.windowInfo(id)).mapState !== 'IsViewable'
      || /_NET_WM_WINDOW_OPACITY\(CARDINAL\) = 0\b/.test(await x.properties(id))
      || (await x.pixel(gx, gy)) !== grip, { what: 'the bar taken off the screen', timeoutMs: 10000 });
    await waitFor(async () => (await stored('corvella_bar_visible')) === false, { what: 'the bar remembered hidden', timeoutMs: 5000 });

  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});

test('a bar that comes up under a pointer at rest shows no hover label until the pointer moves', { skip, timeout: 180000 }, async () => {
  const home = makeUserHome();
  await run(join(buildDir(), 'corvella-storetool'), ['set', JSON.stringify(seeded)], { env: { ...process.env, ...home.env } });
  const x = x11(display);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  const labels = (session) => session.executeScript(
    'return [...document.documentElement.children].filter((el) => el.className === "qv-hover-label" && getComputedStyle(el).opacity !== "0").map((el) => el.textContent);');
  const barShown = (session) => waitFor(async () => (await session.executeScript('return document.querySelectorAll("#qv-wrap .qv-swatch").length')) === 6
    && (await x.windowInfo(await x.findWindow('^Corvella$'))).mapState === 'IsViewable', { what: 'the seeded bar', timeoutMs: 30000 });
  // Where the Check button lies on the screen; the next start puts the window back in its place.
  let session = await startSession({ display, home });
  let point;
  try {
    await barShown(session);
    const info = await x.windowInfo(await x.findWindow('^Corvella$'));
    const [cx, cy] = await session.executeScript('const r = document.querySelector("#qv-wrap .qv-check-btn").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];');
    point = [Math.round(info.x + cx), Math.round(info.y + cy)];
  } finally {
    await session.quit().catch(() => {});
  }
  await xdo('mousemove', String(point[0]), String(point[1]));
  session = await startSession({ display, home });
  try {
    await barShown(session);
    const info = await x.windowInfo(await x.findWindow('^Corvella$'));
    const under = await session.executeScript('return Boolean(document.elementFromPoint(arguments[0], arguments[1])?.closest(".qv-check-btn"));',
      point[0] - info.x, point[1] - info.y);
    assert.equal(under, true, 'the Check button came up under the pointer');
    await sleep(1500);  // well past the label's delay
    assert.deepEqual(await labels(session), []);
    await xdo('mousemove_relative', '--', '1', '1');
    await waitFor(async () => (await labels(session)).length === 1, { what: 'the label once the pointer moved', timeoutMs: 5000 });
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});

// A 200-colour palette with the text preview open: the overflow panel and the editor both scroll.
const long = {
  corvella_seen_welcome: true,
  corvella_last_version: '6.3.0',
  corvella_settings: { textPreviewOpen: true },
  corvella_templates: [{
    id: pid(1), name: 'Long', isLocked: false,
    colors: Array.from({ length: 200 }, (_, i) => colour(i + 1, `C${i + 1}`, `#${((0x203040 + i * 0x0a0b0c) % 0x1000000).toString(16).toUpperCase().padStart(6, '0')}`)),
  }],
  corvella_active_template: pid(1),
};

test('real Tab presses keep focus in view in a long overflow panel; the editor shows its refusals clear of its action row', { skip, timeout: 240000 }, async () => {
  const home = makeUserHome();
  await run(join(buildDir(), 'corvella-storetool'), ['set', JSON.stringify(long)], { env: { ...process.env, ...home.env } });
  const session = await startSession({ display, home });
  const x = x11(display);
  const xdo = (...args) => run('xdotool', args, { env: display.env });
  try {
    await waitForSeededBar(session);
    const id = await x.findWindow('^Corvella$');
    const screenPoint = screenPointer(session, x, id);
    const clickAt = async (css, button = '1', at = 'centre') => {
      const [px, py] = await screenPoint(css, at);
      await xdo('mousemove', String(px), String(py), 'click', button);
    };

    // The pinned overflow panel, taller than the room, opened by the real pointer on "+N": Tab on
    // the real keyboard goes from "+N" into the panel and walks its swatches.
    const focused = () => session.executeScript(`const el = document.activeElement;
      const where = el.closest('#qv-overflow-panel') ? 'panel' : el.closest('#qv-wrap') ? 'bar' : 'elsewhere';
      return [where, el.closest('.qv-swatch')?.dataset.colorId ?? el.className.split(' ')[0], el.matches(':focus-visible')];`);
    await clickAt('#qv-wrap .qv-overflow-btn');
    await session.waitShown('#qv-overflow-panel', { what: 'the overflow panel' });
    assert.ok(await session.executeScript('const p = document.getElementById("qv-overflow-panel"); return p.scrollHeight > p.clientHeight;'), 'the panel scrolls');
    await session.executeScript('document.querySelector("#qv-wrap .qv-overflow-btn").focus();');
    await xdo('key', 'Tab');
    assert.deepEqual(await focused(), ['panel', cid(7), true], 'Tab on "+N" enters the panel at its first colour, its ring showing');
    await x.screenshot('palette-bar-e2e-overflow-tab-in', 'root');
    const out = [];
    for (let press = 1; press <= 130; press += 1) {
      await xdo('key', 'Tab');
      const seen = await session.executeScript(`const panel = document.getElementById('qv-overflow-panel');
        const el = document.activeElement; const r = el.getBoundingClientRect(); const top = panel.getBoundingClientRect().top + panel.clientTop;
        return { inPanel: panel.contains(el), inView: r.top >= top - 0.5 && r.bottom <= top + panel.clientHeight + 0.5, page: window.scrollY };`);
      if (!seen.inPanel || !seen.inView || seen.page) out.push({ press, ...seen });
    }
    await x.screenshot('palette-bar-e2e-overflow-tab', 'root');
    assert.deepEqual(out, []);
    await xdo('key', 'Escape');
    await waitFor(() => session.executeScript('return !document.getElementById("qv-overflow-panel");'), { what: 'the overflow panel closed' });
    await waitFor(async () => (await focused())[1] === 'qv-overflow-btn', { what: 'the focus back on "+N"', timeoutMs: 5000 });
    // Opened again from the keyboard, Shift+Tab from the control after "+N" enters the panel at its end.
    await xdo('key', 'Return');
    await session.waitShown('#qv-overflow-panel', { what: 'the overflow panel opened by Enter' });
    await session.executeScript('document.querySelector("#qv-wrap .qv-add-swatch").focus();');
    await xdo('key', 'shift+Tab');
    await waitFor(async () => {
      const [where, what] = await focused();
      return where === 'panel' && what === cid(200);
    }, { what: 'the last colour of the panel focused', timeoutMs: 5000 });
    await xdo('key', 'Escape');
    await waitFor(() => session.executeScript('return !document.getElementById("qv-overflow-panel");'), { what: 'the overflow panel closed again' });

    // The editor scrolls; a refusal shows in full beside what it is about, above the action row's box.
    const refusalSeen = () => session.executeScript(`const line = document.querySelector('.qv-action-refusal');
      if (!line || line.style.display === 'none') return null;
      const editor = document.querySelector('.qv-pop'); const e = editor.getBoundingClientRect(); const top = e.top + editor.clientTop;
      const r = line.getBoundingClientRect(); const footer = document.querySelector('.qv-pop-actions').getBoundingClientRect();
      return { text: line.textContent.replace(/\\u00a0/g, ' '), after: line.previousElementSibling?.className ?? null, before: line.nextElementSibling?.className ?? null,
        clearOfFooter: r.bottom <= footer.top + 0.5, inEditor: r.top >= top - 0.5 && r.bottom <= top + editor.clientHeight + 0.5 };`);
    await clickAt(`#qv-wrap .qv-swatch[data-color-id="${cid(1)}"]`, '3');
    await session.waitShown('.qv-pop.show', { what: 'the editor' });
    assert.ok(await session.executeScript('const e = document.querySelector(".qv-pop"); return e.scrollHeight > e.clientHeight;'), 'the editor scrolls');
    await clickAt('#qv-hex');
    await xdo('key', 'ctrl+a');
    await xdo('type', 'nope');
    await xdo('key', 'Return');
    const hexRefusal = { text: "That isn't a hex color. Use the form #RRGGBB, like #FFAA33.", after: 'row', clearOfFooter: true, inEditor: true };
    let seen = null;
    await waitFor(async () => {
      seen = await refusalSeen();
      return seen && Object.entries(hexRefusal).every(([k, v]) => seen[k] === v);
    }, { what: () => `the hex refusal in full beside its field (${JSON.stringify(seen)})`, timeoutMs: 5000 }).catch(async (error) => {
      await x.screenshot('palette-bar-e2e-hex-refusal-failed', 'root');
      throw error;
    });
    await x.screenshot('palette-bar-e2e-hex-refusal', 'root');

    // Locked, Delete refuses just above the action row.
    await clickAt('.qv-lock-toggle');
    await waitFor(() => session.executeScript('return document.querySelector(".qv-lock-toggle").classList.contains("active");'), { what: 'the colour locked' });
    await clickAt('#qv-delete-swatch');
    const lockRefusal = { text: 'Unlock this color to delete it', before: 'qv-pop-actions', clearOfFooter: true, inEditor: true };
    await waitFor(async () => {
      seen = await refusalSeen();
      return seen && Object.entries(lockRefusal).every(([k, v]) => seen[k] === v);
    }, { what: () => `the lock refusal in full above the action row (${JSON.stringify(seen)})`, timeoutMs: 5000 });
    await x.screenshot('palette-bar-e2e-lock-refusal', 'root');
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
