// A fake of the desktop program's script interface for browser tests. Installed before the page
// script runs; tests set it up through `window.__fakeShellSetup` (an init script) and drive it
// through `window.__fakeShell`.

const WRITABLE = new Set([
  'corvella_templates', 'corvella_active_template', 'corvella_position', 'corvella_settings', 'corvella_recent_colors',
  'corvella_bar_visible', 'corvella_copy_stats', 'corvella_suggestions', 'corvella_seen_welcome', 'corvella_last_version',
  'corvella_window_position',
]);
const HIDDEN = new Set(['corvella_last_modified', 'corvella_sync_config', 'corvella_sync_shadow']);

const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

export function installFakeShell(target = window, setup = target.__fakeShellSetup || {}) {
  const control = {
    store: clone(setup.store) || {},
    calls: [],
    // command name → error text; the command then rejects with it
    failures: { ...(setup.failures || {}) },
    inbox: [...(setup.inbox || [])],
    picks: [...(setup.eyedropper?.picks || [])],
    // texts the desktop program has for the user about the store, taken once
    notices: [...(setup.notices || [])],
    version: setup.version ?? '6.3.0',
    listeners: new Map(),
    // Ends the running window drag (nothing when none runs).
    releaseDrag() {},
    window: {
      visible: false,
      position: { ...(setup.position || { x: 100, y: 100 }) },
      size: { width: 760, height: 96 },
      scale: setup.scale || 1,
      shadow: true,
      stuck: Boolean(setup.stuck),
      covered: false,
      sizes: [],
      closeHandlers: [],
      moveHandlers: [],
    },
    monitors: setup.monitors || [{
      name: 'fake', scaleFactor: setup.scale || 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
    }],
    emit(event, payload) {
      for (const handler of [...(this.listeners.get(event) || [])]) handler({ event, payload });
    },
    listenerCount(event) { return (this.listeners.get(event) || new Set()).size; },
    requestClose() {
      let prevented = false;
      const event = { preventDefault() { prevented = true; } };
      for (const handler of this.window.closeHandlers) handler(event);
      if (!prevented) this.window.visible = false;
      return prevented;
    },
  };

  function fail(command) {
    const text = control.failures[command];
    if (text) return Promise.reject(text);
    return null;
  }

  async function invoke(command, args = {}) {
    control.calls.push({ command, args: clone(args) });
    const failure = fail(command);
    if (failure) return failure;
    switch (command) {
      case 'storage_get': {
        const result = {};
        for (const key of args.keys || []) {
          if (!HIDDEN.has(key) && Object.prototype.hasOwnProperty.call(control.store, key)) result[key] = clone(control.store[key]);
        }
        return result;
      }
      case 'storage_set': {
        for (const key of Object.keys(args.data || {})) {
          if (!WRITABLE.has(key)) throw `Key '${key}' is not writable via IPC`;
        }
        Object.assign(control.store, clone(args.data));
        return null;
      }
      case 'sync_push':
        return null;
      case 'storage_notices_take':
        return control.notices.splice(0);
      case 'palette_links_take': {
        const taken = control.inbox.splice(0);
        control.inboxReady = true;
        return taken;
      }
      case 'window_set_region':
        control.window.covered = false;
        return null;
      case 'window_cover':
        control.window.covered = true;
        return null;
      case 'window_place':
        control.window.position = { x: args.x, y: args.y };
        await resizeTo({ width: args.width, height: args.height });
        return null;
      case 'window_uncover':
        control.window.covered = false;
        return null;
      case 'window_set_shape':
        control.window.shape = clone(args.rects);
        control.window.drawn = clone(args.drawn ?? args.rects);
        return null;
      default:
        throw `Unknown command: ${command}`;
    }
  }

  async function listen(event, handler) {
    const failure = fail(`listen:${event}`);
    if (failure) return failure;
    if (!control.listeners.has(event)) control.listeners.set(event, new Set());
    control.listeners.get(event).add(handler);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      control.listeners.get(event)?.delete(handler);
    };
  }

  const w = control.window;
  // The page's viewport follows the window's size when the test lets it (a binding named
  // __fakeShellResize that resizes the viewport); with `stuck`, the window keeps its size.
  async function resizeTo(size) {
    w.sizes.push({ width: size.width, height: size.height, at: Date.now() });
    if (w.stuck) return;
    // A real window takes its new size a little later than asked.
    if (setup.resizeDelayMs) await new Promise((resolve) => setTimeout(resolve, setup.resizeDelayMs));
    w.size = { width: size.width, height: size.height };
    if (typeof target.__fakeShellResize === 'function') {
      await target.__fakeShellResize(Math.round(size.width / w.scale), Math.round(size.height / w.scale));
    }
  }
  const appWindow = {
    label: 'main',
    outerPosition: async () => ({ ...w.position }),
    outerSize: async () => ({ ...w.size }),
    innerSize: async () => ({ ...w.size }),
    scaleFactor: async () => w.scale,
    isVisible: async () => w.visible,
    setSize: async (size) => {
      control.calls.push({ command: 'window.setSize', args: { width: size.width, height: size.height } });
      const failure = fail('window.setSize');
      if (failure) return failure;
      return resizeTo(size);
    },
    setPosition: async (position) => {
      control.calls.push({ command: 'window.setPosition', args: { x: position.x, y: position.y } });
      w.position = { x: position.x, y: position.y };
      for (const handler of [...w.moveHandlers]) handler({ payload: { ...w.position } });
    },
    show: async () => { control.calls.push({ command: 'window.show' }); w.visible = true; },
    hide: async () => { control.calls.push({ command: 'window.hide' }); w.visible = false; },
    setFocus: async () => {},
    setShadow: async (enabled) => { control.calls.push({ command: 'window.setShadow', args: enabled }); w.shadow = Boolean(enabled); },
    // Answers once the drag's button is released, as the desktop program does; a test releases
    // it with `__fakeShell.releaseDrag()` (the page's own mouseup is not needed for that).
    startDragging: async () => {
      control.calls.push({ command: 'window.startDragging' });
      const failure = fail('window.startDragging');
      if (failure) return failure;
      control.releaseDrag();
      return new Promise((resolve) => { control.releaseDrag = () => { control.releaseDrag = () => {}; resolve(null); }; });
    },
    onCloseRequested: async (handler) => {
      w.closeHandlers.push(handler);
      return () => { w.closeHandlers = w.closeHandlers.filter((h) => h !== handler); };
    },
    onMoved: async (handler) => {
      w.moveHandlers.push(handler);
      return () => { w.moveHandlers = w.moveHandlers.filter((h) => h !== handler); };
    },
  };

  function PhysicalSize(width, height) { return { type: 'Physical', width, height }; }
  function PhysicalPosition(x, y) { return { type: 'Physical', x, y }; }

  target.__corvellaShell = {
    invoke,
    listen,
    app: {
      getVersion: async () => {
        control.calls.push({ command: 'app.getVersion' });
        const f = fail('app.getVersion');
        if (f) return f;
        return control.version;
      },
      getShortcut: async () => {
        control.calls.push({ command: 'app.getShortcut' });
        return setup.shortcut === undefined ? 'Ctrl+Shift+Alt+B' : setup.shortcut;
      },
    },
    dialog: {
      open: async (options) => { control.calls.push({ command: 'dialog.open', args: options }); return setup.openAnswer ?? null; },
      save: async (options) => { control.calls.push({ command: 'dialog.save', args: clone(options) }); return setup.saveAnswer ?? null; },
    },
    // The desktop program's eyedropper, only when a test sets `eyedropper`: { available, picks }
    // where each pick is a hex text, "cancel" (an AbortError) or { error }; tests may push more
    // answers to `__fakeShell.picks`.
    ...(setup.eyedropper ? {
      eyedropper: {
        available: async () => {
          control.calls.push({ command: 'eyedropper.available' });
          return setup.eyedropper.available !== false;
        },
        pick: async () => {
          control.calls.push({ command: 'eyedropper.pick' });
          const next = control.picks.shift();
          if (next === undefined || next === 'cancel') throw new DOMException('The user canceled the selection.', 'AbortError');
          if (typeof next === 'object') throw next.error;
          if (typeof next === 'string' && next.startsWith('wait:')) {
            return new Promise((resolve) => { control.releasePick = () => resolve({ sRGBHex: next.slice(5) }); });
          }
          return { sRGBHex: next };
        },
      },
    } : {}),
    fs: {
      writeTextFile: async (path, text) => { control.calls.push({ command: 'fs.writeTextFile', args: { path, text } }); },
    },
    window: {
      getCurrent: () => appWindow,
      PhysicalSize,
      PhysicalPosition,
      availableMonitors: async () => clone(control.monitors),
      currentMonitor: async () => clone(control.monitors[0] || null),
    },
  };
  target.__fakeShell = control;
  return control;
}
