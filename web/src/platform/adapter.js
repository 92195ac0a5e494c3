// The page's one gateway to the desktop program: store access, events turned into
// bar messages, palette links, clipboard, palette files, version and the windowing facade.

import { createWindowing, settleStoredPosition } from '../windowing/index.js';

/** Marks the empty answer of a store read that failed, so it is not mistaken for an empty store. */
export const READ_FAILED = Symbol('corvella.readFailed');

/** True when a `storage.get` answer stands for a read that failed rather than an empty store. */
export function isFailedRead(result) {
  return Boolean(result && result[READ_FAILED]);
}

/**
 * The files the desktop program kept aside when a failed read says so: the damaged store first,
 * then its backup when that was kept too; else an empty list.
 */
export function keptDamagedFiles(result) {
  const reason = result && result[READ_FAILED];
  const found = typeof reason === 'string'
    && /It was kept as (.+?)(?:, and its backup as (.+?))?; nothing was written over it\.$/.exec(reason);
  return found ? found.slice(1).filter(Boolean) : [];
}

/** Where the desktop program kept a damaged store, when a failed read says so; else null. */
export function keptDamagedStore(result) {
  return keptDamagedFiles(result)[0] || null;
}

export const MIGRATION_FLAG = '__corvella_migrated';
export const MIGRATED_KEYS = ['corvella_templates', 'corvella_active_template', 'corvella_position', 'corvella_settings'];
export const paletteFileFilters = Object.freeze([Object.freeze({ name: 'Corvella palette', extensions: Object.freeze(['corvella']) })]);
export const SHORTCUT_HINT = 'Ctrl+Shift+Alt+B';

export const eventMessages = Object.freeze([
  {
    event: 'bar-visibility',
    toMessage: (payload) => ({
      type: 'qv_visibility_change',
      visible: payload?.visible === true,
      refreshFirst: payload?.refreshFirst === true,
    }),
  },
  { event: 'sync-templates-changed', toMessage: () => ({ type: 'qv_refresh_from_storage' }) },
]);

const caps = Object.freeze({
  adapters: false,
  pageColors: false,
  reopenHandle: false,
  minimizesTo: 'tray',
  toolbarIcon: false,
  welcomeSlot: false,
  windowChrome: true,
  syncPanel: true,
  eyedropperScope: 'screen',
});

const reopen = Object.freeze({ livesIn: 'your system tray', iconLabel: 'tray icon', pinInstructions: null });

function missingShell() {
  return new Error('The desktop program\'s script interface is not available');
}

/**
 * Builds the adapter over a shell object of the desktop program's script interface.
 * Options: `getShell` (returns the shell; read on every call), `localStorage`, `console`,
 * `win` (the page's window, for the clipboard and eyedropper), `buildSyncSection`.
 */
export function createPlatformAdapter(options = {}) {
  const getShell = options.getShell || (() => globalThis.__corvellaShell);
  const log = options.console || globalThis.console;
  const win = options.win || (typeof window !== 'undefined' ? window : globalThis);
  const pageStorage = () => {
    if ('localStorage' in options) return options.localStorage;
    try { return win.localStorage; } catch { return null; }
  };

  let appVersion = '';
  let hadStoredPosition = false;
  // The toggle shortcut the desktop program registered; null when none is.
  let registeredShortcut = null;
  // Whether the desktop program's screen eyedropper can work here (asked once by `ready`).
  let shellEyedropper = false;
  let readyPromise = null;
  let windowingInstance = null;
  const messageHandlers = new Set();
  let unmountHandler = null;
  let confirmHandler = null;

  async function invoke(command, args) {
    const shell = getShell();
    if (!shell || typeof shell.invoke !== 'function') throw missingShell();
    return shell.invoke(command, args === undefined ? {} : args);
  }

  async function listen(event, handler) {
    const shell = getShell();
    if (!shell || typeof shell.listen !== 'function') throw missingShell();
    return shell.listen(event, handler);
  }

  const storage = {
    async get(keys) {
      const list = Array.isArray(keys) ? keys : [keys];
      try {
        const result = await invoke('storage_get', { keys: list });
        return result && typeof result === 'object' ? result : {};
      } catch (error) {
        log.error('Storage get error:', error);
        // The desktop program's reason (it may say where a damaged store was kept).
        return { [READ_FAILED]: (typeof error === 'string' && error) || true };
      }
    },
    /** Writes `data`: `{ stored }`, with the desktop program's `reason` when it refused. */
    async write(data) {
      try {
        await invoke('storage_set', { data });
      } catch (error) {
        log.error('Storage set error:', error);
        return { stored: false, reason: (typeof error === 'string' && error) || error?.message || '' };
      }
      if (data && Object.prototype.hasOwnProperty.call(data, 'corvella_templates')) {
        try { await invoke('sync_push'); } catch { /* the push's outcome is not the write's */ }
      }
      return { stored: true };
    },
    async set(data) {
      return (await storage.write(data)).stored;
    },
  };

  async function migrateLocalStorage() {
    let store;
    let flag;
    try {
      store = pageStorage();
      if (!store) return;
      flag = store.getItem(MIGRATION_FLAG);
    } catch {
      return;
    }
    if (flag) return;
    const collected = {};
    let found = 0;
    for (const key of MIGRATED_KEYS) {
      let text;
      try { text = store.getItem(key); } catch { text = null; }
      if (text === null || text === undefined) continue;
      try {
        collected[key] = JSON.parse(text);
        found += 1;
      } catch (error) {
        log.error('Migration parse error for key:', key, error);
      }
    }
    if (found > 0) {
      try {
        await invoke('storage_set', { data: collected });
      } catch (error) {
        log.error('Migration write error:', error);
        return;
      }
    }
    try { store.setItem(MIGRATION_FLAG, 'true'); } catch { /* ignored */ }
  }

  function ready() {
    if (readyPromise) return readyPromise;
    // The store's steps run in their order; the shell's answers are asked for meanwhile (each
    // is a round trip to the desktop program, and start-up waits for all of them).
    const storeSteps = async () => {
      try { await migrateLocalStorage(); } catch (error) { log.error('Migration write error:', error); }
      // Whether a bar position was stored before this start pins one: the first-run cards tell a
      // new user from an existing one by it.
      try {
        const before = await storage.get(['corvella_position']);
        hadStoredPosition = !isFailedRead(before) && before.corvella_position !== undefined && before.corvella_position !== null;
      } catch { hadStoredPosition = false; }
      try { await settleStoredPosition(storage); } catch (error) { log.error('Could not settle the stored window position:', error); }
    };
    const readVersion = async () => {
      try {
        const shell = getShell();
        if (!shell || !shell.app || typeof shell.app.getVersion !== 'function') throw missingShell();
        const version = await shell.app.getVersion();
        appVersion = version ? String(version) : '';
      } catch (error) {
        appVersion = '';
        log.error('Could not read the app version:', error);
      }
    };
    const readShortcut = async () => {
      try {
        const shell = getShell();
        const text = typeof shell?.app?.getShortcut === 'function' ? await shell.app.getShortcut() : null;
        registeredShortcut = typeof text === 'string' && text.trim() ? text.trim() : null;
      } catch (error) {
        registeredShortcut = null;
        log.error('Could not read the toggle shortcut:', error);
      }
    };
    const readEyedropper = async () => {
      try {
        const available = getShell()?.eyedropper?.available;
        shellEyedropper = typeof available === 'function' ? (await available()) === true : false;
      } catch (error) {
        shellEyedropper = false;
        log.error('Could not learn whether the eyedropper works here:', error);
      }
    };
    readyPromise = Promise.all([storeSteps(), readVersion(), readShortcut(), readEyedropper()]).then(() => {});
    return readyPromise;
  }

  async function storeBarVisibility(visible) {
    try {
      const stored = await storage.get(['corvella_settings']);
      const settings = stored.corvella_settings && typeof stored.corvella_settings === 'object' ? stored.corvella_settings : {};
      if (settings.manualShowOnly === true) return;
      await storage.set({ corvella_bar_visible: Boolean(visible) });
    } catch (error) {
      log.error('Could not remember whether the bar is showing:', error);
    }
  }

  /** Notices the desktop program has for the user about the store (each answered once). */
  async function takeStoreNotices() {
    try {
      const texts = await invoke('storage_notices_take');
      return Array.isArray(texts) ? texts.filter((t) => typeof t === 'string' && t) : [];
    } catch {
      return [];
    }
  }

  function onMessage(handler) {
    messageHandlers.add(handler);
    let active = true;
    const unlisteners = [];
    for (const entry of eventMessages) {
      listen(entry.event, (event) => {
        if (!active) return;
        const message = entry.toMessage(event?.payload);
        handler(message);
        if (message.type === 'qv_visibility_change') storeBarVisibility(message.visible);
      }).then((unlisten) => {
        if (!active) {
          try { unlisten(); } catch { /* ignored */ }
        } else {
          unlisteners.push(unlisten);
        }
      }, (error) => {
        log.error(`Could not listen for ${entry.event}:`, error);
      });
    }
    return () => {
      active = false;
      messageHandlers.delete(handler);
      for (const unlisten of unlisteners.splice(0)) {
        try { unlisten(); } catch { /* ignored */ }
      }
    };
  }

  function onPaletteLink(handler) {
    let active = true;
    let unlisten = null;
    const deliver = (value) => {
      if (!active || typeof value !== 'string') return;
      try {
        handler(value);
      } catch (error) {
        log.error('A palette link could not be handled:', error);
      }
    };
    (async () => {
      try {
        const off = await listen('palette-link', (event) => deliver(event?.payload));
        if (!active) {
          try { off(); } catch { /* ignored */ }
          return;
        }
        unlisten = off;
        const taken = await invoke('palette_links_take');
        if (Array.isArray(taken)) for (const link of taken) deliver(link);
      } catch (error) {
        log.error('Could not listen for palette links:', error);
      }
    })();
    return () => {
      active = false;
      if (unlisten) {
        const off = unlisten;
        unlisten = null;
        try { off(); } catch { /* ignored */ }
      }
    };
  }

  function bringBarBack() {
    if (messageHandlers.size === 0) return;
    for (const handler of [...messageHandlers]) {
      try {
        handler({ type: 'qv_visibility_change', visible: true, refreshFirst: false });
      } catch (error) {
        log.error('Could not bring the bar back:', error);
      }
    }
    storeBarVisibility(true);
  }

  async function askConfirm(opts) {
    if (!confirmHandler) return false;
    return Boolean(await confirmHandler(opts));
  }

  const nativeWindowRegion = {
    set: (rect) => invoke('window_set_region', { rect: rect || null }),
    // The parts the page paints, in window pixels (none: the whole window); `drawn`, when given,
    // the part of them to show where no compositor blends the window (what paints opaque).
    shape: (rects, drawn) => invoke('window_set_shape', drawn ? { rects: rects || null, drawn } : { rects: rects || null }),
    cover: (rect) => invoke('window_cover', { rect }),
    place: (x, y, width, height) => invoke('window_place', { x, y, width, height }),
    uncover: () => invoke('window_uncover'),
  };

  function controller() {
    if (!windowingInstance) {
      const shell = getShell();
      const shellWindow = shell && shell.window;
      if (!shellWindow) throw missingShell();
      windowingInstance = createWindowing({
        appWindow: shellWindow.getCurrent(),
        PhysicalSize: shellWindow.PhysicalSize,
        PhysicalPosition: shellWindow.PhysicalPosition,
        availableMonitors: () => shellWindow.availableMonitors(),
        currentMonitor: () => shellWindow.currentMonitor(),
        storage,
        region: nativeWindowRegion,
      });
    }
    return windowingInstance;
  }

  const forward = (name) => (...args) => controller()[name](...args);
  const windowing = {
    observeLayout: forward('observeLayout'),
    prepareShell: forward('prepareShell'),
    hide: forward('hide'),
    show: forward('show'),
    savePosition: forward('savePosition'),
    restorePosition: forward('restorePosition'),
    refreshScreen: forward('refreshScreen'),
    measureNow: forward('measureNow'),
    debugState: forward('debugState'),
    fitElement: forward('fitElement'),
    bringBarBack,
  };

  async function savePaletteFile(defaultPath, text) {
    const shell = getShell();
    if (!shell || !shell.dialog || !shell.fs) throw missingShell();
    const path = await shell.dialog.save({ title: 'Save palette', defaultPath, filters: paletteFileFilters.map((f) => ({ name: f.name, extensions: [...f.extensions] })) });
    if (!path) return false;
    await shell.fs.writeTextFile(path, text);
    return true;
  }

  function settingsSections(element) {
    const doc = element?.ownerDocument || win.document;
    const services = {
      invoke: (command, args) => invoke(command, args),
      pickFolder: async (title, defaultPath = null) => {
        const shell = getShell();
        if (!shell || !shell.dialog) throw missingShell();
        return shell.dialog.open({ title, directory: true, multiple: false, defaultPath });
      },
      confirm: (opts) => askConfirm(opts),
    };
    if (typeof options.buildSyncSection === 'function') return options.buildSyncSection(doc, services);
    const section = doc.createElement('div');
    section.className = 'qv-sync-section';
    return section;
  }

  const adapter = {
    ready,
    storage,
    clipboard: {
      writeText: async (text) => {
        const clipboard = win.navigator && win.navigator.clipboard;
        if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('The clipboard is not available');
        return clipboard.writeText(String(text));
      },
    },
    files: { savePalette: savePaletteFile },
    app: { version: () => appVersion, hadStoredPosition: () => hadStoredPosition },
    onMessage,
    takeStoreNotices,
    setUnmountHandler: (fn) => { unmountHandler = fn; },
    setConfirmHandler: (fn) => { confirmHandler = typeof fn === 'function' ? fn : null; },
    toolbarIconPinned: async () => false,
    desktopAppConnected: async () => false,
    capturePageColors: async () => { throw new Error("Grabbing a page's colors is a browser-only feature"); },
    // The desktop program's eyedropper where it works, else the web view's own, if any.
    eyedropper: {
      get available() { return shellEyedropper || typeof win.EyeDropper === 'function'; },
      pick: async () => {
        if (shellEyedropper) return getShell().eyedropper.pick();
        if (typeof win.EyeDropper !== 'function') throw new Error("The eyedropper isn't available on this computer");
        return new win.EyeDropper().open();
      },
    },
    defaultBarPosition: () => ({ top: 0, left: '0px', transform: 'none' }),
    shortcutHint: () => registeredShortcut,
    windowing,
    reopen,
    settingsSections,
    links: { onPaletteLink },
    caps,
  };
  Object.defineProperty(adapter, 'askConfirm', { value: askConfirm, enumerable: false });
  Object.defineProperty(adapter, 'unmountHandler', { get: () => unmountHandler, enumerable: false });
  return adapter;
}
