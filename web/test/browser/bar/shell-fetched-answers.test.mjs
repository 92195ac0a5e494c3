// The shell's script interface follows a reply that names where a big answer is kept: the
// fetched envelope resolves or rejects as a reply would, and a refused or unreadable fetch
// rejects with a plain text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveShellPage } from './shell-page.js';

let served;
let server;
let browser;

before(async () => {
  served = await serveShellPage();
  ({ server, browser } = served);
});
after(async () => {
  await served?.close();
});

const stored = { corvella_templates: [{ id: 'p1', name: 'Café 青 🎨\u2028', colors: [] }], corvella_active_template: 'p1' };
const cases = [
  { name: 'a kept answer', status: 200, body: JSON.stringify({ ok: stored }), resolves: stored },
  { name: 'a kept refusal', status: 200, body: '{"err":"The store could not be read"}', rejects: 'The store could not be read' },
  { name: 'a refused address', status: 404, body: '', rejects: 'The desktop program\'s answer could not be read' },
  { name: 'a damaged body', status: 200, body: '{"ok":[1,', rejects: 'The desktop program sent an unreadable reply' },
];

test('a reply that names a kept answer is followed, and settles as the answer says', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.url}shell.html`);
  await page.waitForFunction(() => Boolean(window.__corvellaShell));
  const fetched = [];
  for (const c of cases) {
    const address = `${server.url}answer/${fetched.length}`;
    await page.route(address, (route) => {
      fetched.push(c.name);
      return route.fulfill({ status: c.status, contentType: 'application/json', body: c.body });
    });
    const settled = await page.evaluate(async (where) => {
      window.__answers.storage_get = { fetch: where };
      return window.__corvellaShell.invoke('storage_get', { keys: ['corvella_templates'] })
        .then((value) => ({ value }), (error) => ({ error }));
    }, address);
    if (c.resolves) assert.deepEqual(settled, { value: c.resolves }, c.name);
    else assert.deepEqual(settled, { error: c.rejects }, c.name);
  }
  assert.deepEqual(fetched, cases.map((c) => c.name), 'each kept answer is fetched once');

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
