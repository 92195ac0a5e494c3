// The real program's file safety: a damaged store is kept aside and named to the user once the
// window shows (the page shows stand-ins and writes nothing over it until the user edits), and
// the page's text-file writes never go through a planted link nor over a user's file that
// happens to have the temporary name. ~/.bashrc is the sentinel: byte for byte unchanged afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, readdirSync, symlinkSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeUserHome, startSession, waitFor, waitForQuietFiles, buildDir, sleep, x11, realProgramSkip,
} from './harness/index.js';

const run = promisify(execFile);
const skip = realProgramSkip();

let display;
before(async () => { if (!skip) display = await startDisplay(); });
after(async () => { await display?.stop(); });

const BASHRC = '# the user\'s shell start-up\nexport PATH="$HOME/bin:$PATH"\n';
// A store cut short in the middle of the user's palettes, and a backup that is no better.
const CUT_SHORT = '{\n  "corvella_active_template": "p1",\n  "corvella_templates": [\n    {\n      "colors": [],\n      "id": "p1",\n      "name": "My brand"';
const BAD_BACKUP = '{\n  "corvella_templ';

const kept = (folder, marker) => readdirSync(folder).filter((n) => n.startsWith(marker));

test('a damaged store and hostile text-file targets in the real program', { skip, timeout: 180000 }, async () => {
  const home = makeUserHome();
  const bashrc = join(home.home, '.bashrc');
  writeFileSync(bashrc, BASHRC);
  const store = join(home.dataFolder, 'storage.json');
  writeFileSync(store, CUT_SHORT);
  writeFileSync(`${store}.bak`, BAD_BACKUP);
  const env = { ...process.env, ...home.env };

  // corvella-storetool reports the damaged store and keeps it aside, with its backup.
  const got = await run(join(buildDir(), 'corvella-storetool'), ['get', 'corvella_templates'], { env }).then(
    () => null, (error) => error,
  );
  assert.ok(got, 'storetool get answered a damaged store');
  assert.match(got.stdout, /storage\.json could not be read\. It was kept as .*storage\.json\.damaged-/);
  const [storeKept] = kept(home.dataFolder, 'storage.json.damaged-');
  const [backupKept] = kept(home.dataFolder, 'storage.json.bak.damaged-');
  assert.equal(readFileSync(join(home.dataFolder, storeKept), 'utf8'), CUT_SHORT);
  assert.equal(readFileSync(join(home.dataFolder, backupKept), 'utf8'), BAD_BACKUP);
  assert.equal(existsSync(store), false);

  // The same damage found by the program itself.
  writeFileSync(store, CUT_SHORT);
  const session = await startSession({ display, home });
  try {
    const notice = await waitFor(async () => session.executeScript(
      'const all = [...document.querySelectorAll(".qv-store-notice-text")].map((el) => el.textContent);'
      + 'return all.find((t) => t && t.startsWith("Couldn\'t read your palettes. The damaged file was kept beside the store as")) || null;',
    ), { what: 'the notice naming the kept file', timeoutMs: 20000, intervalMs: 25 });
    const named = join(home.dataFolder, /kept beside the store as (.*?)(?:, and its backup as .*)?\.$/.exec(notice)[1]);
    assert.match(named, /storage\.json\.damaged-/);
    assert.equal(readFileSync(named, 'utf8'), CUT_SHORT, 'the kept file holds the damaged text');
    assert.equal(kept(home.dataFolder, 'storage.json.damaged-').length, 2);
    // The notice is there once the window shows, for the user to read.
    const x = x11(display);
    const windowId = await x.findWindow('^Corvella$');
    await x.screenshot('files-e2e-damaged-notice');

    // Seconds later, through the page's retries: nothing written, the kept file as it was, and
    // no first start (no welcome card, the stand-ins still on the bar).
    await sleep(5000);
    assert.equal(existsSync(store), false, 'no store written over the damage');
    assert.equal(readFileSync(named, 'utf8'), CUT_SHORT);
    assert.equal(await session.executeScript('return document.querySelector(".qv-intro-card");'), null);
    assert.equal(await session.executeScript('return document.querySelector("#qv-wrap .qv-select-name").textContent;'), 'Starter');

    // The user's own edit, with the real pointer, starts a new store beside the kept files.
    const [cx, cy, ratio] = await session.executeScript(
      'const r = document.querySelector("#qv-wrap .qv-add-swatch").getBoundingClientRect();'
      + 'return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio];');
    const place = await x.windowInfo(windowId);
    const xdo = (...args) => run('xdotool', args, { env: display.env });
    await xdo('mousemove', String(Math.round(place.x + cx * ratio)), String(Math.round(place.y + cy * ratio)));
    await xdo('click', '1');
    await waitFor(() => existsSync(store), { what: 'a new store saved by the edit', timeoutMs: 20000 });
    const started = JSON.parse(readFileSync(store, 'utf8')).corvella_templates;
    assert.deepEqual(started.map((p) => [p.name, p.colors.length]), [['Starter', 4], ['Example', 3]]);
    assert.equal(readFileSync(named, 'utf8'), CUT_SHORT);
    await x.screenshot('files-e2e-after-edit');
    await xdo('key', 'Escape');

    // Text files: a link planted at the old temporary name, a user's own file of that
    // name, and a target that is itself a link out of the folder.
    const downloads = home.folders.downloads;
    symlinkSync(bashrc, join(downloads, 'palette.txt.tmp'));
    writeFileSync(join(downloads, 'notes.txt.tmp'), 'the user\'s own notes');
    symlinkSync(bashrc, join(downloads, 'linked.txt'));
    const write = (path) => session.executeAsync(
      'async (path) => globalThis.__corvellaShell.fs.writeTextFile(path, "palette text\\n")', path,
    );
    assert.deepEqual(await write(join(downloads, 'palette.txt')), { value: null });
    assert.equal(readFileSync(join(downloads, 'palette.txt'), 'utf8'), 'palette text\n');
    assert.ok(lstatSync(join(downloads, 'palette.txt.tmp')).isSymbolicLink());
    assert.deepEqual(await write(join(downloads, 'notes.txt')), { value: null });
    assert.equal(readFileSync(join(downloads, 'notes.txt.tmp'), 'utf8'), 'the user\'s own notes');
    const refused = await write(join(downloads, 'linked.txt'));
    assert.match(refused.error || '', /forbidden path/);
    assert.deepEqual(readdirSync(downloads).filter((n) => n.endsWith('.tmp')).sort(), ['notes.txt.tmp', 'palette.txt.tmp']);

    // Damaged again while the program runs: kept aside once more and named to the user.
    const noticeNow = () => session.executeScript(
      'const all = [...document.querySelectorAll(".qv-store-notice-text")].map((el) => el.textContent);'
      + 'return all.filter((t) => t && t.startsWith("Couldn\'t read your palettes. The damaged file was kept beside the store as")).pop() || null;',
    );
    const damagedAgain = '{"corvella_templates": [{"id": "p2", "name": "Second bra';
    // The program's own saves have ended first: one still under way would write a good backup
    // over the broken one, and the store would then rightly come back from it.
    await waitForQuietFiles([store, `${store}.bak`]);
    writeFileSync(`${store}.bak`, '{');
    writeFileSync(store, damagedAgain);
    const second = await waitFor(async () => {
      const text = await noticeNow();
      return text && text !== notice ? text : null;
    }, { what: 'the notice for the store damaged while running', timeoutMs: 20000, intervalMs: 25 }).catch(async (error) => {
      // What the folder and a read of the store say, for the failure's report.
      const read = await session.executeAsync(
        'async () => globalThis.__corvellaShell.invoke("storage_get", { keys: ["corvella_templates"] })',
      ).catch((e) => String(e));
      error.message += `; folder: ${JSON.stringify(readdirSync(home.dataFolder))}; read: ${JSON.stringify(read)}`;
      throw error;
    });
    const namedAgain = join(home.dataFolder, /kept beside the store as (.*?)(?:, and its backup as .*)?\.$/.exec(second)[1]);
    assert.equal(readFileSync(namedAgain, 'utf8'), damagedAgain);

    assert.equal(readFileSync(bashrc, 'utf8'), BASHRC);
    // The program still runs.
    assert.equal(await session.executeScript('return 1 + 1;'), 2);
  } finally {
    await session.quit().catch(() => {});
    await waitFor(() => { try { home.cleanup(); return true; } catch { return false; } }, { what: 'the test home removed' });
  }
});
