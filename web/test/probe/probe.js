// The probe page of the test build: calls every shell call and command, checks the
// content security policy, and ends with one "N passed, N failed" line on the console.
// Lines beginning "probe: " ask the test driver outside for a user action.

const shell = window.__corvellaShell;
const results = [];

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// JSON text with object keys sorted, so member order does not matter.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function same(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  assert(a === e, `${what}: expected ${e}, got ${a}`);
}

async function rejectsWith(promise, pattern, what) {
  let value;
  try {
    value = await promise;
  } catch (error) {
    assert(typeof error === 'string', `${what}: rejected with a non-string ${error}`);
    assert(pattern.test(error), `${what}: rejected with "${error}"`);
    return error;
  }
  throw new Error(`${what}: resolved ${JSON.stringify(value)} instead of rejecting`);
}

async function check(name, fn) {
  try {
    await fn();
    results.push(true);
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push(false);
    console.log(`not ok - ${name}: ${error && error.message ? error.message : error}`);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(predicate, ms = 3000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return true;
    await sleep(25);
  }
  return false;
}

function frames(n) {
  return new Promise((resolve) => {
    const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  });
}

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));

function paint() {
  document.body.style.margin = '0';
  const bar = document.createElement('div');
  bar.style.cssText =
    'display:flex;gap:6px;padding:10px;background:#F7F4EE;border-radius:14px;height:56px;box-sizing:border-box;margin:8px';
  for (const colour of ['#F27F6B', '#F8E28C', '#8ED8B8', '#5C7CFA', '#2B2D42']) {
    const swatch = document.createElement('div');
    swatch.style.cssText = `width:36px;height:36px;border-radius:8px;background:${colour}`;
    bar.appendChild(swatch);
  }
  const label = document.createElement('span');
  label.id = 'probe-summary';
  label.style.cssText = 'font:14px sans-serif;align-self:center;margin-left:8px;color:#333';
  bar.appendChild(label);
  document.body.insertBefore(bar, document.body.firstChild);
  return label;
}

async function run() {
  const label = paint();
  const win = shell.window.getCurrent();

  await check('the interface has its shape', () => {
    for (const f of ['invoke', 'listen']) assert(typeof shell[f] === 'function', f);
    assert(typeof shell.app.getVersion === 'function', 'app.getVersion');
    assert(typeof shell.dialog.open === 'function' && typeof shell.dialog.save === 'function', 'dialog');
    assert(typeof shell.fs.writeTextFile === 'function', 'fs');
    same(new shell.window.PhysicalSize(3, 4), { type: 'Physical', width: 3, height: 4 }, 'PhysicalSize');
    same(new shell.window.PhysicalPosition(5, 6), { type: 'Physical', x: 5, y: 6 }, 'PhysicalPosition');
    same(win.label, 'main', 'label');
  });

  await check('the page started with a real viewport and animation frames', async () => {
    await frames(2);
    assert(window.innerWidth > 0 && window.innerHeight > 0, `viewport ${window.innerWidth}x${window.innerHeight}`);
  });

  await check('version', async () => same(await shell.app.getVersion(), '6.3.0', 'version'));

  await check('storage_get and storage_set', async () => {
    same(await shell.invoke('storage_get', { keys: [] }), {}, 'empty keys');
    same(await shell.invoke('storage_set', { data: { corvella_settings: { theme: 'dark' }, corvella_bar_visible: true } }), null, 'set');
    same(
      await shell.invoke('storage_get', { keys: ['corvella_settings', 'corvella_settings', 'corvella_missing'] }),
      { corvella_settings: { theme: 'dark' } },
      'get',
    );
    same(await shell.invoke('storage_get', { keys: ['corvella_last_modified', 'corvella_sync_config'] }), {}, 'own keys');
  });

  await check('storage_set refuses the program-owned keys', async () => {
    await rejectsWith(
      shell.invoke('storage_set', { data: { corvella_templates: [], corvella_sync_shadow: {} } }),
      /^Key 'corvella_sync_shadow' is not writable via IPC$/,
      'shadow',
    );
  });

  await check('argument and name faults', async () => {
    await rejectsWith(shell.invoke('storage_get', { keys: 'corvella_settings' }), /keys/, 'lone string');
    await rejectsWith(shell.invoke('storage_get'), /keys/, 'missing keys');
    await rejectsWith(shell.invoke('Storage_get', { keys: [] }), /not found/, 'capital');
    await rejectsWith(shell.invoke('storage-get', { keys: [] }), /not found/, 'hyphen');
    await rejectsWith(shell.invoke('window_place', { x: '10', y: 0, width: 1, height: 1 }), /`x`/, 'text x');
    await rejectsWith(shell.invoke('window_cover', { rect: null }), /rect/, 'null rect');
  });

  await check('open_url refuses other schemes', async () => {
    for (const url of ['mailto:a@b.c', 'HTTP://x.org', ' https://x.org', 'file:///etc/passwd']) {
      await rejectsWith(shell.invoke('open_url', { url }), /^Only http\/https URLs are allowed$/, url);
    }
  });

  await check('palette_links_take', async () => {
    same(await shell.invoke('palette_links_take'), [], 'first');
    same(await shell.invoke('palette_links_take', {}), [], 'second');
  });

  await check('sync commands answer', async () => {
    const status = await shell.invoke('sync_get_status');
    same(status.status, 'disabled', 'status');
    const config = await shell.invoke('sync_get_config');
    assert(/^[0-9A-F-]{36}$/.test(config.deviceId), `deviceId ${config.deviceId}`);
    same(config.isEnabled, false, 'isEnabled');
    await rejectsWith(shell.invoke('sync_show_folder'), /^Sync is not configured$/, 'show folder');
    same(await shell.invoke('sync_push'), null, 'push with sync off');
  });

  await check('window commands answer their phrases', async () => {
    const far = { x: 0, y: 0, width: -40000, height: 1 };
    await rejectsWith(shell.invoke('window_cover', { rect: far }), /^the rectangle is bigger than any screen$/, 'cover');
    await rejectsWith(
      shell.invoke('window_set_region', { rect: { x: 0, y: 0, width: -5, height: 1 } }),
      /^the rectangle has to have a size$/,
      'region',
    );
    await rejectsWith(
      shell.invoke('window_place', { x: 32000.5, y: 0, width: 10, height: 10 }),
      /^the position is further than any screen$/,
      'place',
    );
    same(await shell.invoke('window_uncover'), null, 'uncover with no cover');
    same(await shell.invoke('window_set_region', {}), null, 'region cleared');
  });

  await check('listen, emit and unlisten', async () => {
    const seen = [];
    const unlisten = await shell.listen('probe-echo', (e) => seen.push(e));
    await shell.invoke('plugin:event|emit', { event: 'probe-echo', payload: { n: 1, text: '</script>"\u2028' } });
    assert(await until(() => seen.length === 1), 'event not delivered');
    same(seen[0], { event: 'probe-echo', payload: { n: 1, text: '</script>"\u2028' } }, 'event');
    unlisten();
    unlisten();
    await shell.invoke('plugin:event|emit', { event: 'probe-echo', payload: 2 });
    await sleep(200);
    same(seen.length, 1, 'after unlisten');
  });

  await check('operations outside the permission set are refused', async () => {
    await rejectsWith(shell.invoke('plugin:window|set_title', { title: 'x' }), /not allowed/, 'set_title');
    await rejectsWith(shell.invoke('plugin:window|create', {}), /not allowed/, 'create');
    await rejectsWith(shell.invoke('plugin:dialog|message', { message: 'x' }), /not allowed/, 'message box');
    await rejectsWith(shell.invoke('plugin:fs|read_text_file', { path: '/etc/hostname' }), /not allowed/, 'read');
    await rejectsWith(shell.invoke('plugin:window|show', { label: 'other' }), /not allowed/, 'other window');
  });

  await check('window starts hidden at 760 x 96', async () => {
    same(await win.isVisible(), false, 'visible');
    same(await win.outerSize(), { width: 760, height: 96 }, 'outer');
    same(await win.innerSize(), { width: 760, height: 96 }, 'inner');
    same(await win.scaleFactor(), 1, 'scale');
  });

  await check('veiled until shown; a store change by another process reaches the page', async () => {
    let changed = 0;
    const unlisten = await shell.listen('sync-templates-changed', () => {
      changed += 1;
    });
    console.log('probe: check the veil, then change the store');
    assert(await until(() => changed > 0, 20000), 'no sync-templates-changed');
    unlisten();
  });

  await check('setSize settles and keeps the minimum', async () => {
    await win.setSize(new shell.window.PhysicalSize(640, 120));
    same(await win.outerSize(), { width: 640, height: 120 }, 'after set');
    await win.setSize(new shell.window.PhysicalSize(200, 20));
    same(await win.outerSize(), { width: 400, height: 52 }, 'minimum');
    await win.setSize(new shell.window.PhysicalSize(560, 84));
    same(await win.outerSize(), { width: 560, height: 84 }, 'back');
  });

  await check('show, hide, focus, shadow', async () => {
    await win.show();
    same(await win.isVisible(), true, 'shown');
    await win.hide();
    same(await win.isVisible(), false, 'hidden');
    await win.show();
    await win.setFocus();
    await win.setShadow(false);
    await frames(2);
  });

  await check('setPosition and moved events', async () => {
    const moves = [];
    const unlisten = await win.onMoved((e) => moves.push(e.payload));
    await win.setPosition(new shell.window.PhysicalPosition(120, 200));
    assert(await until(async () => canonical(await win.outerPosition()) === '{"x":120,"y":200}'), 'position');
    assert(await until(() => moves.some((m) => m.x === 120 && m.y === 200)), `moves ${JSON.stringify(moves)}`);
    unlisten();
  });

  await check('monitors', async () => {
    const monitors = await shell.window.availableMonitors();
    assert(Array.isArray(monitors) && monitors.length >= 1, 'available');
    const current = await shell.window.currentMonitor();
    for (const m of [monitors[0], current]) {
      assert(typeof m.name === 'string' && m.name.length > 0, `name ${m.name}`);
      assert(typeof m.scaleFactor === 'number' && m.size.width > 0 && m.workArea.size.height > 0, JSON.stringify(m));
      assert(typeof m.position.x === 'number' && typeof m.workArea.position.y === 'number', JSON.stringify(m));
    }
  });

  await check('startDragging answers', async () => {
    await win.startDragging();
  });

  await check('close request: kept when prevented, hidden otherwise', async () => {
    let asked = 0;
    let keep = true;
    const unlisten = await win.onCloseRequested((event) => {
      asked += 1;
      if (keep) event.preventDefault();
    });
    console.log('probe: close the window');
    assert(await until(() => asked === 1, 8000), 'no close request');
    await sleep(150);
    same(await win.isVisible(), true, 'kept');
    keep = false;
    console.log('probe: close the window');
    assert(await until(() => asked === 2, 8000), 'no second close request');
    assert(await until(async () => (await win.isVisible()) === false), 'not hidden');
    unlisten();
    await win.show();
    same(await win.isVisible(), true, 'shown again');
    assert(await until(async () => canonical(await win.outerPosition()) === '{"x":120,"y":200}'), 'position kept');
    same(await win.outerSize(), { width: 560, height: 84 }, 'size kept');
    await frames(2);
  });

  await check('file writes stay inside Downloads, Documents and Desktop', async () => {
    const documents = window.__probeFolders?.documents;
    assert(documents, 'the driver did not name the folders');
    same(await shell.fs.writeTextFile(`${documents}/probe.txt`, 'Grüße'), null, 'inside');
    same(await shell.fs.writeTextFile(`${documents}/sub/deeper.txt`, 'x').catch((e) => e).then((r) => typeof r), 'string', 'missing folder fails');
    await rejectsWith(shell.fs.writeTextFile(`${documents}/../escape.txt`, 'x'), /forbidden/, 'dot-dot');
    await rejectsWith(shell.fs.writeTextFile(`${documents}2/beside.txt`, 'x'), /forbidden/, 'Documents2');
    await rejectsWith(shell.fs.writeTextFile('/tmp/corvella-probe-outside.txt', 'x'), /forbidden/, 'outside');
  });

  await check('the folder dialog can be cancelled', async () => {
    console.log('probe: cancel the folder dialog');
    same(await shell.dialog.open({ title: 'Probe folder', directory: true, multiple: false }), null, 'cancelled');
  });

  await check('the folder dialog opens on the folder it is given; a start path no path can hold is refused', async () => {
    const documents = window.__probeFolders?.documents;
    assert(documents, 'the driver did not name the folders');
    await rejectsWith(shell.dialog.open({ title: 'Probe refused', directory: true, defaultPath: `${documents}\n` }), /forbidden/, 'control character');
    await rejectsWith(shell.dialog.save({ title: 'Probe refused', defaultPath: `${documents}/a\u0000b.corvella` }), /forbidden/, 'NUL');
    console.log('probe: take the folder the dialog opened on');
    same(await shell.dialog.open({ title: 'Probe start folder', directory: true, multiple: false, defaultPath: documents }), documents, 'opened on');
  });

  await check('a path picked in the save dialog is writable once', async () => {
    console.log('probe: answer the save dialog');
    const picked = await shell.dialog.save({
      title: 'Probe save',
      defaultPath: 'probe.corvella',
      filters: [{ name: 'Corvella palette', extensions: ['corvella'] }],
    });
    assert(typeof picked === 'string' && picked.endsWith('.corvella'), `picked ${picked}`);
    same(await shell.fs.writeTextFile(picked, '{"name":"Probe"}'), null, 'picked write');
    await rejectsWith(shell.fs.writeTextFile(picked, 'again'), /forbidden/, 'second write');
  });

  await check('the policy blocks inline scripts and outside requests, allows data images and inline styles', async () => {
    same(window.__inlineScriptRan, undefined, 'inline script');
    const img = new Image();
    const loaded = new Promise((resolve) => {
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
    });
    img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
    same(await loaded, true, 'data image');
    same(getComputedStyle(document.getElementById('inline-style')).width, '123px', 'inline style');
    let fetched = false;
    try {
      await fetch('http://127.0.0.1:9/probe');
      fetched = true;
    } catch {}
    same(fetched, false, 'fetch');
    assert(await until(() => violations.some((u) => u.startsWith('http://127.0.0.1'))), `violations ${violations}`);
  });

  await check('secure context: clipboard and random UUIDs', async () => {
    assert(window.isSecureContext, 'not a secure context');
    assert(/^[0-9a-f-]{36}$/.test(crypto.randomUUID()), 'randomUUID');
    await navigator.clipboard.writeText('#F27F6B');
  });

  const passed = results.filter(Boolean).length;
  const failed = results.length - passed;
  label.textContent = `${passed} passed, ${failed} failed`;
  await frames(2);
  console.log(`${passed} passed, ${failed} failed`);
}

if (shell) {
  // The driver names the writable folders through the store before the probe starts.
  shell
    .invoke('storage_get', { keys: ['corvella_probe_folders'] })
    .then((v) => {
      window.__probeFolders = v.corvella_probe_folders;
    })
    .finally(run);
} else {
  console.log('0 passed, 1 failed');
}
