// End-to-end harness: the real desktop program under Xvfb (with openbox), a temporary
// user home, the program's console, screenshots, and WebDriver sessions through
// WebKitWebDriver. Other suites under test/e2e reuse it.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, rmSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/** The build folder holding the programs (CORVELLA_BUILD_DIR, else ../build). */
export function buildDir() {
  return process.env.CORVELLA_BUILD_DIR ? resolve(process.env.CORVELLA_BUILD_DIR) : resolve(webDir, '..', 'build');
}

/** Where screenshots and other artefacts of a run go. */
export function artifactsDir() {
  const dir = join(buildDir(), 'test-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Every process the harness starts ends with the test process, even when a test times out.
// Xvfb and the bus are asked to end, so that they remove their lock and sockets as they go.
const children = new Set();
const endsCleanly = new Set(['Xvfb', 'dbus-daemon']);
function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}
// Temporary folders made through the harness; any a test did not remove go with the test process.
const tempFolders = new Set();
process.once('exit', () => {
  for (const child of children) {
    try {
      child.kill(endsCleanly.has(child.spawnfile) ? 'SIGTERM' : 'SIGKILL');
    } catch {}
  }
  for (const dir of tempFolders) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch {}
  }
});

/** A new folder in the system's temporary folder, removed by `removeTempFolder` or, at the latest, when the test process ends. */
export function makeTempFolder(prefix = 'corvella-test-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  tempFolders.add(dir);
  return dir;
}

/** Removes a folder of `makeTempFolder`; one still in use is tried again a while, then left for the end of the test process. */
export function removeTempFolder(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    tempFolders.delete(dir);
  } catch {
    setTimeout(() => {
      try {
        rmSync(dir, { recursive: true, force: true });
        tempFolders.delete(dir);
      } catch {}
    }, 2000).unref();
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it answers a truthy value; throws after `timeoutMs` (`what` may be a function, read then). */
export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(intervalMs);
  }
}

/**
 * Waits until the page's window layer rests: no measuring pass ran between two looks and none
 * is pending (no frame asked for, no timer armed, no resize in flight). A loaded machine can
 * hold a timer back for seconds, so a quiet interval alone is not enough.
 */
export async function waitForWindowLayerRest(session, { timeoutMs = 40000, intervalMs = 1000 } = {}) {
  let last = -1;
  let seen = null;
  await waitFor(async () => {
    seen = await session.executeScript(`
      const s = window.__corvella.windowing.debugState();
      return { measures: s.measures, busy: s.applying || s.framePending
        || [s.shrinkTimer, s.lingerTimer, s.hideTimer, s.hiddenTimer].some(Boolean) };`);
    const still = seen.measures === last && !seen.busy;
    last = seen.measures;
    return still;
  }, { what: () => `the window layer to rest (last seen ${JSON.stringify(seen)})`, timeoutMs, intervalMs });
}

/**
 * Waits until the files have stayed byte for byte the same for `quietMs` (a missing file counts
 * as empty): the program's writes in flight have ended. `ready` (optional) must hold as well.
 */
export async function waitForQuietFiles(paths, { quietMs = 1500, timeoutMs = 30000, ready = () => true, what = 'the writes to end' } = {}) {
  let seen = null;
  let sameSince = 0;
  await waitFor(() => {
    const now = paths.map((p) => (existsSync(p) ? readFileSync(p, 'latin1') : '')).join('\0');
    if (now !== seen) {
      seen = now;
      sameSince = Date.now();
    }
    return ready(now) && Date.now() - sameSince > quietMs;
  }, { timeoutMs, intervalMs: 100, what });
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/**
 * Starts a private X display (Xvfb) and, unless windowManager is false, openbox on it;
 * with compositor, also xcompmgr; openboxConfig names an rc.xml for openbox. Answers { display, env, stop() }.
 */
export async function startDisplay({ windowManager = true, compositor = false, size = '1280x800x24', openboxConfig = null } = {}) {
  const xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  }));
  const number = await new Promise((resolveNumber, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolveNumber(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  const display = `:${number}`;
  const started = [xvfb];
  // Ends what was started, last first; also when a later step of the start fails, so that a
  // failed start leaves nothing running (the test process would wait for it until killed).
  const stop = async () => {
    for (const p of [...started].reverse()) {
      if (p && p.exitCode === null && p.signalCode === null) {
        p.kill('SIGTERM');
        await new Promise((r) => p.once('exit', r));
      }
    }
  };
  try {
    return await startDisplayServices({ display, started, windowManager, compositor, openboxConfig, stop });
  } catch (error) {
    await stop();
    throw error;
  }
}

async function startDisplayServices({ display, started, windowManager, compositor, openboxConfig, stop }) {
  // A session bus of the display's own: programs on it (single instance, tray) never meet
  // those of other tests.
  const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  started.push(bus);
  const busAddress = await new Promise((resolveAddress, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolveAddress(text.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress };
  delete env.WAYLAND_DISPLAY;
  if (windowManager) {
    const wmArgs = ['--sm-disable', ...(openboxConfig ? ['--config-file', openboxConfig] : [])];
    const wmReady = async () => {
      try {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, timeout: 5000 });
        return stdout.includes('window id');
      } catch {
        return false;
      }
    };
    // An openbox that ended or never came up is started again, twice at most; the last
    // failure says how it ended and what it printed.
    for (let attempt = 1; ; attempt += 1) {
      const wm = track(spawn('openbox', wmArgs, { env, stdio: ['ignore', 'ignore', 'pipe'] }));
      let said = '';
      wm.stderr.on('data', (chunk) => { said = (said + chunk).slice(-2000); });
      started.push(wm);
      try {
        await waitFor(async () => {
          if (wm.exitCode !== null || wm.signalCode !== null) throw new Error('openbox did not start');
          return wmReady();
        }, { what: 'openbox', timeoutMs: 15000 });
        break;
      } catch (error) {
        const how = wm.exitCode === null && wm.signalCode === null ? 'still running' : `ended (${wm.exitCode ?? wm.signalCode})`;
        if (attempt === 3) throw new Error(`${error.message}: openbox ${how}; it printed: ${said.trim() || 'nothing'}`);
        if (wm.exitCode === null && wm.signalCode === null) {
          wm.kill('SIGKILL');
          await new Promise((r) => wm.once('exit', r));
        }
      }
    }
  }
  let compositorProcess = null;
  if (compositor) {
    compositorProcess = track(spawn('xcompmgr', [], { env, stdio: 'ignore' }));
    started.push(compositorProcess);
    await sleep(500); // it claims the compositing selection as it starts
    if (compositorProcess.exitCode !== null) throw new Error('xcompmgr did not start');
  }
  return { display, env, stop };
}

/**
 * A temporary user home with XDG folders (Downloads, Documents, Desktop configured)
 * and an empty data folder. Answers { home, env, dataFolder, folders, cleanup() }.
 */
export function makeUserHome(prefix = 'corvella-e2e-') {
  const home = makeTempFolder(prefix);
  const folders = {
    downloads: join(home, 'Downloads'),
    documents: join(home, 'Documents'),
    desktop: join(home, 'Desktop'),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true });
  mkdirSync(join(home, 'Documents2'), { recursive: true });
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, 'user-dirs.dirs'),
    'XDG_DOWNLOAD_DIR="$HOME/Downloads"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n',
  );
  const dataHome = join(home, '.local', 'share');
  const dataFolder = join(dataHome, 'io.corvella.desktop');
  mkdirSync(dataFolder, { recursive: true });
  const env = {
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: home,
    GTK_USE_PORTAL: '0',
    NO_AT_BRIDGE: '1',
  };
  return {
    home,
    env,
    dataFolder,
    folders,
    /** Writes storage.json (two-space JSON) before the program starts. */
    writeStore(map) {
      writeFileSync(join(dataFolder, 'storage.json'), JSON.stringify(map, null, 2));
    },
    cleanup() {
      // The web view's helper processes may still be finishing their caches.
      removeTempFolder(home);
    },
  };
}

/**
 * Starts a program of the build folder (default "corvella"), or the one at `binary`, on
 * the display with the user home (and `env`); its console goes to standard output. Answers { child, lines, waitForLine,
 * onLine, stop() }.
 */
export function startProgram({ display, home, program = 'corvella', args = ['--page-console'], binary, env = {} }) {
  binary ??= join(buildDir(), program);
  if (!existsSync(binary)) throw new Error(`${binary} is not built`);
  const child = track(spawn(binary, args, { env: { ...display.env, ...home.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] }));
  const lines = [];
  const watchers = new Set();
  let stderr = '';
  // The web view writes console messages as "<url>:<line>:<col>: CONSOLE LOG <text>";
  // lines answers the text alone.
  const collect = (stream, keepAll) => {
    let partial = '';
    stream.on('data', (chunk) => {
      if (keepAll) stderr += chunk;
      partial += chunk;
      let i;
      while ((i = partial.indexOf('\n')) >= 0) {
        const raw = partial.slice(0, i);
        partial = partial.slice(i + 1);
        const m = raw.match(/CONSOLE [A-Z]+ (.*)$/);
        const line = m ? m[1] : raw;
        lines.push(line);
        if (process.env.CORVELLA_E2E_VERBOSE) console.error(`[${program}] ${line}`);
        for (const w of [...watchers]) w(line);
      }
    });
  };
  collect(child.stdout, false);
  collect(child.stderr, true);
  return {
    child,
    lines,
    get stderr() {
      return stderr;
    },
    onLine(fn) {
      watchers.add(fn);
      return () => watchers.delete(fn);
    },
    waitForLine(pattern, timeoutMs = 20000) {
      const found = lines.find((l) => pattern.test(l));
      if (found) return Promise.resolve(found);
      return new Promise((resolveLine, reject) => {
        const timer = setTimeout(() => {
          watchers.delete(w);
          reject(new Error(`no line matching ${pattern}; stderr: ${stderr.slice(-2000)}`));
        }, timeoutMs);
        const w = (line) => {
          if (pattern.test(line)) {
            clearTimeout(timer);
            watchers.delete(w);
            resolveLine(line);
          }
        };
        watchers.add(w);
        child.once('exit', (code) => {
          clearTimeout(timer);
          watchers.delete(w);
          reject(new Error(`${program} ended (${code}) before ${pattern}; stderr: ${stderr.slice(-2000)}`));
        });
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
    },
  };
}

/** X11 helpers on a display: find windows, read properties, send keys, take screenshots. */
export function x11(display) {
  const opts = { env: display.env };
  const api = {
    async findWindow(pattern = '^Corvella$', { timeoutMs = 10000 } = {}) {
      return waitFor(async () => {
        try {
          const { stdout } = await run('xdotool', ['search', '--name', pattern], opts);
          for (const id of stdout.trim().split('\n').filter(Boolean)) {
            const info = await api.windowInfo(id);
            if (info.mapState === 'IsViewable') return id;
          }
        } catch {}
        return null;
      }, { timeoutMs, what: `a window named ${pattern}` });
    },
    async windowInfo(id) {
      // xwininfo walks the window's ancestors; one that the window manager replaces at that
      // moment (a frame being reparented) fails the query, so it is asked again.
      let stdout;
      for (let attempt = 1; ; attempt += 1) {
        try {
          ({ stdout } = await run('xwininfo', ['-id', id], opts));
          break;
        } catch (error) {
          if (attempt >= 5 || !/Bad Window|Can't query window tree/.test(String(error.message))) throw error;
          await new Promise((r) => setTimeout(r, 200));
        }
      }
      const num = (label) => Number((stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
      return {
        x: num('Absolute upper-left X'),
        y: num('Absolute upper-left Y'),
        width: num('Width'),
        height: num('Height'),
        depth: num('Depth'),
        mapState: (stdout.match(/Map State:\s+(\S+)/) || [])[1],
        text: stdout,
      };
    },
    async properties(id) {
      const { stdout } = await run('xprop', ['-id', id], opts);
      return stdout;
    },
    async key(id, ...keys) {
      await run('xdotool', ['key', '--window', id, ...keys], opts);
    },
    async type(id, text) {
      await run('xdotool', ['type', '--window', id, '--delay', '5', text], opts);
    },
    async activate(id) {
      await run('xdotool', ['windowactivate', '--sync', id], opts).catch(() => {});
    },
    /** Saves a PNG of one window (or the whole screen) under the artefacts folder. */
    async screenshot(name, id = 'root') {
      const file = join(artifactsDir(), `${name}.png`);
      await run('import', ['-window', id, '-depth', '8', file], opts);
      return file;
    },
    /** Exact RGB of one screen pixel. */
    async pixel(x, y) {
      const { stdout } = await run(
        'import',
        ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'],
        opts,
      );
      const m = stdout.match(/#([0-9A-F]{6})/i);
      return m ? `#${m[1].toUpperCase()}` : null;
    },
  };
  return api;
}

// True once the element takes pointer events and no ancestor (nor the element itself, when
// arguments[1]) is see-through: panels and dialogs fade in once the window fits them.
const shownInFullScript = `const el = document.querySelector(arguments[0]);
  if (!el || getComputedStyle(el).pointerEvents === 'none') return false;
  for (let e = arguments[1] ? el : el.parentElement; e; e = e.parentElement) if (getComputedStyle(e).opacity !== '1') return false;
  return true;`;

/**
 * A WebDriver session on the real program (WebKitWebDriver + selenium-webdriver).
 * Take screenshots with x11(display).screenshot(): the driver's own screenshot command
 * does not answer for this window.
 * The program is `program` of the build folder, or the one at `binary`.
 * Answers { driver, executeScript, executeAsync, text(selector), clickShown(selector), waitShown(selector), quit() }.
 */
export async function startSession({ display, home, program = 'corvella', args = [], binary }) {
  const { Builder } = await import('selenium-webdriver');
  const port = await freePort();
  const driverProcess = track(spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...display.env, ...home.env },
    stdio: 'ignore',
  }));
  await waitFor(async () => {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      return res.ok;
    } catch {
      return false;
    }
  }, { what: 'WebKitWebDriver', timeoutMs: 30000 });
  const capabilities = {
    browserName: 'corvella',
    'webkitgtk:browserOptions': { binary: binary ?? join(buildDir(), program), args: ['--automation', ...args] },
  };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  } catch (error) {
    driverProcess.kill('SIGTERM');
    throw error;
  }
  return {
    driver,
    /** Runs a function body in the page (arguments as `arguments[i]`). */
    executeScript(body, ...args) {
      return driver.executeScript(body, ...args);
    },
    /** Runs async code in the page: `body` is an async function's source taking (...args). */
    executeAsync(fnSource, ...args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         (${fnSource})(...Array.from(arguments).slice(0, -1))
           .then((value) => done({ value }), (error) => done({ error: String(error && error.message ? error.message : error) }));`,
        ...args,
      );
    },
    async text(selector) {
      const { By } = await import('selenium-webdriver');
      return driver.findElement(By.css(selector)).getText();
    },
    /**
     * Clicks an element once it takes clicks: panels and dialogs are held invisible and
     * untouchable until the window fits them, then fade in.
     */
    async clickShown(selector, { timeoutMs = 10000 } = {}) {
      const { By } = await import('selenium-webdriver');
      // The element's own opacity may be a resting style (a faint button).
      const what = `${selector} shown in full and taking a click`;
      // A card or panel still settling can refuse the click for a moment: try again until it takes it.
      return waitFor(async () => {
        if (!(await driver.executeScript(shownInFullScript, selector, false))) return false;
        try {
          await driver.findElement(By.css(selector)).click();
          return true;
        } catch (error) {
          if (error?.name === 'ElementNotInteractableError' || error?.name === 'ElementClickInterceptedError') return false;
          throw error;
        }
      }, { what, timeoutMs });
    },
    /** Waits until a panel has faded in and takes the pointer. */
    async waitShown(selector, { what = `${selector} shown in full`, timeoutMs = 10000 } = {}) {
      await waitFor(() => driver.executeScript(shownInFullScript, selector, true), { what, timeoutMs });
    },
    async quit() {
      try {
        // The program's one window cannot be closed by the driver; ending the session
        // may report that, which changes nothing.
        await driver.quit().catch(() => {});
      } finally {
        // The program the driver started ends with the session: a later session on the
        // same home would otherwise hand its start over to it (one instance per user).
        const programs = await run('pgrep', ['-P', String(driverProcess.pid)])
          .then(({ stdout }) => stdout.split('\n').filter(Boolean).map(Number))
          .catch(() => []);
        for (const pid of programs) {
          try {
            process.kill(pid, 'SIGTERM');
          } catch {}
        }
        await waitFor(() => programs.every((pid) => {
          try {
            process.kill(pid, 0);
            return false;
          } catch {
            return true;
          }
        }), { timeoutMs: 10000, what: 'the program to end' }).catch(() => {});
        if (driverProcess.exitCode === null) {
          driverProcess.kill('SIGTERM');
          await new Promise((r) => driverProcess.once('exit', r));
        }
      }
    },
  };
}

/** True when the tools the harness needs are installed. */
export function harnessAvailable() {
  try {
    for (const tool of ['Xvfb', 'openbox', 'xdotool', 'xprop', 'import', 'WebKitWebDriver']) {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    }
    return true;
  } catch {
    return false;
  }
}

/** Why a test of the real program and its store tool cannot run here, or false when it can. */
export function realProgramSkip() {
  const ready = harnessAvailable() && existsSync(join(buildDir(), 'corvella')) && existsSync(join(buildDir(), 'corvella-storetool'));
  return ready ? false : 'the harness tools or the built programs are missing';
}
