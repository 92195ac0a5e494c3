// The shell's script interface turns the desktop program's drag and drop events into the page's
// own drag events (only the first file is read, and only through the drop's one read), and its
// eyedropper keeps the web platform's contract.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useShellPage } from './shell-page.js';

const openShellPage = useShellPage();

const openPage = () => openShellPage({ viewport: { width: 800, height: 400 } });

const emit = (page, event, payload) => page.evaluate(([e, p]) => {
  window.dispatchEvent(new CustomEvent('__corvella-shell-event', { detail: { event: e, payload: p } }));
}, [event, payload]);
const highlighted = (page) => page.evaluate(() => document.getElementById('qv-wrap').classList.contains('qv-drag-over'));
const reads = (page) => page.evaluate(() => window.__posted.filter((c) => c.cmd === 'plugin:drop|read').map((c) => c.args));
const handed = (page, n) => page.waitForFunction((count) => window.__handed.length >= count && window.__handed.every((h) => 'text' in h), n)
  .then(() => page.evaluate(() => window.__handed));

test('a drag from another program highlights the bar; its drop reads the first file once', async () => {
  const page = await openPage();
  const files = [{ name: 'Ocean.corvella', type: '', size: 5 }, { name: 'b.png', type: 'image/png', size: 9 }];
  await emit(page, 'corvella://file-drag', { phase: 'over', x: 150, y: 120, files });
  assert.equal(await highlighted(page), true);
  await emit(page, 'corvella://file-drag', { phase: 'leave', x: 150, y: 120, files: [] });
  assert.equal(await highlighted(page), false);
  await emit(page, 'corvella://file-drag', { phase: 'over', x: 150, y: 120, files });
  await page.evaluate(() => { window.__answers['plugin:drop|read'] = { ok: { name: 'Ocean.corvella', type: '', size: 5, data: btoa('hello') } }; });
  await emit(page, 'corvella://file-drop', { drop: 3, x: 150, y: 120, files });
  assert.deepEqual(await handed(page, 1), [{ kind: 'palette', name: 'Ocean.corvella', type: '', size: 5, several: true, isFile: true, text: 'hello' }]);
  assert.deepEqual(await reads(page), [{ drop: 3 }]);
  assert.equal(await highlighted(page), false);

  // Dropped 12 px outside the bar is still for it; 13 px is not, and nothing is handed over.
  await page.evaluate(() => { window.__answers['plugin:drop|read'] = { ok: { name: 'near.png', type: 'image/png', size: 3, data: btoa('png') } }; });
  await emit(page, 'corvella://file-drop', { drop: 4, x: 150, y: 172, files: [{ name: 'near.png', type: 'image/png', size: 3 }] });
  assert.equal((await handed(page, 2))[1].name, 'near.png');
  await emit(page, 'corvella://file-drop', { drop: 5, x: 150, y: 173, files: [{ name: 'far.png', type: 'image/png', size: 3 }] });
  await page.waitForFunction(() => window.__posted.filter((c) => c.cmd === 'plugin:drop|read').length === 3);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal((await page.evaluate(() => window.__handed)).length, 2);
});

test('a file its kind does not allow, or one that cannot be read, stands in unread', async () => {
  const page = await openPage();
  // Larger than an image may be: the desktop program sends no content, the size tells the page.
  await page.evaluate(() => { window.__answers['plugin:drop|read'] = { ok: { name: 'Huge.png', type: 'image/png', size: 10485761, data: null } }; });
  await emit(page, 'corvella://file-drop', { drop: 1, x: 150, y: 120, files: [{ name: 'Huge.png', type: 'image/png', size: 10485761 }] });
  const [huge] = await handed(page, 1);
  assert.deepEqual([huge.kind, huge.size, huge.isFile, huge.text.startsWith('refused')], ['image', 10485761, false, true]);
  // Gone since the drop: the read's error reaches the page's import as a failed read.
  await page.evaluate(() => { window.__answers['plugin:drop|read'] = { err: 'Ocean.corvella could not be read: No such file or directory' }; });
  await emit(page, 'corvella://file-drop', { drop: 2, x: 150, y: 120, files: [{ name: 'Ocean.corvella', type: '', size: 40 }] });
  const gone = (await handed(page, 2))[1];
  assert.equal(gone.text, 'refused: Ocean.corvella could not be read: No such file or directory');
});

test('the eyedropper: the picked colour, an AbortError on a cancel, the reason otherwise', async () => {
  const page = await openPage();
  const pick = (answer) => page.evaluate(async (a) => {
    window.__answers['plugin:eyedropper|pick'] = a;
    try {
      return { value: await window.__corvellaShell.eyedropper.pick() };
    } catch (error) {
      return { name: error?.name ?? null, text: String(error?.message ?? error) };
    }
  }, answer);
  assert.deepEqual(await pick({ ok: '#1ab2ff' }), { value: { sRGBHex: '#1ab2ff' } });
  assert.deepEqual(await pick({ err: 'The user canceled the selection.' }), { name: 'AbortError', text: 'The user canceled the selection.' });
  const busy = await pick({ err: 'The eyedropper could not take the pointer: another program holds it.' });
  assert.equal(busy.text, 'The eyedropper could not take the pointer: another program holds it.');
  assert.notEqual(busy.name, 'AbortError');
  await page.evaluate(() => { window.__answers['plugin:eyedropper|available'] = { ok: true }; });
  assert.equal(await page.evaluate(() => window.__corvellaShell.eyedropper.available()), true);
});
