// The shell's script interface takes a big answer that the desktop program hands to the page
// after a reply naming its id: the delivered envelope resolves or rejects as a reply would,
// whether it comes after the reply or before the reply is read; a damaged text rejects with
// a plain text, and a delivery under another id settles nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useShellPage } from './shell-page.js';

const openShellPage = useShellPage();

const stored = { corvella_templates: [{ id: 'p1', name: 'Café 青 🎨\u2028', colors: [] }], corvella_active_template: 'p1' };
const cases = [
  { name: 'an answer after its reply', body: JSON.stringify({ ok: stored }), resolves: stored },
  { name: 'an answer before its reply is read', early: true, body: JSON.stringify({ ok: stored }), resolves: stored },
  { name: 'a delivered refusal', body: '{"err":"The store could not be read"}', rejects: 'The store could not be read' },
  { name: 'a damaged text', body: '{"ok":[1,', rejects: 'The desktop program sent an unreadable reply' },
];

test('a reply that names a delivered answer settles as the delivered envelope says', async () => {
  const page = await openShellPage();
  for (const c of cases) {
    const settled = await page.evaluate(async ({ body, early }) => {
      const id = Math.random().toString(16).slice(2);
      window.__answers.storage_get = () => {
        if (early) window.__corvellaShellAnswer(id, body);
        else setTimeout(() => {
          window.__corvellaShellAnswer(`${id}0`, '{"ok":"another call\'s answer"}');
          window.__corvellaShellAnswer(id, body);
        }, 20);
        return { deliver: id };
      };
      return window.__corvellaShell.invoke('storage_get', { keys: ['corvella_templates'] })
        .then((value) => ({ value }), (error) => ({ error }));
    }, c);
    if (c.resolves) assert.deepEqual(settled, { value: c.resolves }, c.name);
    else assert.deepEqual(settled, { error: c.rejects }, c.name);
  }

  // The receiver cannot be replaced by a script of the page.
  const kept = await page.evaluate(() => {
    const before = window.__corvellaShellAnswer;
    try {
      window.__corvellaShellAnswer = () => {};
    } catch {}
    return window.__corvellaShellAnswer === before;
  });
  assert.equal(kept, true);

  // Small answers and errors in the reply itself are taken as they stand.
  const direct = await page.evaluate(async () => {
    window.__answers.storage_get = { ok: { corvella_active_template: 'p1' } };
    const value = await window.__corvellaShell.invoke('storage_get', { keys: ['corvella_active_template'] });
    window.__answers.storage_get = { err: 'invalid args' };
    const error = await window.__corvellaShell.invoke('storage_get', {}).catch((e) => e);
    return { value, error };
  });
  assert.deepEqual(direct, { value: { corvella_active_template: 'p1' }, error: 'invalid args' });
  await page.close();
});
