// The shell's script interface: the page's one way into the desktop program.
// Installed as window.__corvellaShell when the page runs inside the desktop
// program's web view; only the page's platform adapter uses it.

const HANDLER = 'corvella';
const EVENT_CHANNEL = '__corvella-shell-event';
const CLOSE_REQUESTED = 'corvella://close-requested';
const WINDOW_MOVED = 'corvella://window-moved';
const LABEL = 'main';

function bridge() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers[HANDLER] ? handlers[HANDLER] : null;
}

/** Sends one call to the desktop program; resolves its result, rejects with the bare error text. */
function call(command, args) {
  const channel = bridge();
  if (!channel) return Promise.reject('The desktop program is not reachable');
  const message = JSON.stringify({ cmd: String(command), args: args ?? {} });
  return Promise.resolve(channel.postMessage(message)).then(
    (replyText) => {
      let reply;
      try {
        reply = JSON.parse(replyText);
      } catch {
        throw 'The desktop program sent an unreadable reply';
      }
      if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw String(reply.err);
      return reply && Object.prototype.hasOwnProperty.call(reply, 'ok') ? reply.ok : null;
    },
    (error) => {
      throw typeof error === 'string' ? error : String(error && error.message ? error.message : error);
    },
  );
}

// Event handlers by event name; the desktop program delivers events on EVENT_CHANNEL.
const listeners = new Map();

function addListener(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const entry = { handler };
  listeners.get(event).add(entry);
  let removed = false;
  return () => {
    if (removed) return false;
    removed = true;
    listeners.get(event)?.delete(entry);
    return true;
  };
}

function deliver(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of [...set]) {
    try {
      entry.handler({ event, payload });
    } catch (error) {
      console.error(`A handler of ${event} failed:`, error);
    }
  }
}

function listen(event, handler) {
  const name = String(event);
  return call('plugin:event|listen', { event: name }).then(() => {
    const remove = addListener(name, handler);
    return () => {
      if (remove()) call('plugin:event|unlisten', { event: name }).catch(() => {});
    };
  });
}

function windowCall(op, args = {}) {
  return call(`plugin:window|${op}`, { label: LABEL, ...args });
}

function PhysicalSize(width, height) {
  return { type: 'Physical', width, height };
}

function PhysicalPosition(x, y) {
  return { type: 'Physical', x, y };
}

const closeHandlers = new Set();

async function onCloseRequestedByUser() {
  let prevented = false;
  const event = {
    preventDefault() {
      prevented = true;
    },
  };
  for (const handler of [...closeHandlers]) {
    try {
      await handler(event);
    } catch (error) {
      console.error('A close handler failed:', error);
    }
  }
  // Closing the bar window hides it; the program never quits from here.
  if (!prevented) await windowCall('hide').catch((error) => console.error('Could not hide the window:', error));
}

const mainWindow = {
  label: LABEL,
  outerPosition: () => windowCall('outer_position'),
  innerPosition: () => windowCall('inner_position'),
  outerSize: () => windowCall('outer_size'),
  innerSize: () => windowCall('inner_size'),
  scaleFactor: () => windowCall('scale_factor'),
  isVisible: () => windowCall('is_visible'),
  setSize: (size) => windowCall('set_size', { value: { width: size?.width, height: size?.height } }),
  setPosition: (position) => windowCall('set_position', { value: { x: position?.x, y: position?.y } }),
  show: () => windowCall('show'),
  hide: () => windowCall('hide'),
  setFocus: () => windowCall('set_focus'),
  setShadow: (enabled) => windowCall('set_shadow', { value: Boolean(enabled) }),
  startDragging: () => windowCall('start_dragging'),
  onCloseRequested(handler) {
    return call('plugin:event|listen', { event: CLOSE_REQUESTED }).then(() => {
      const entry = (event) => handler(event);
      closeHandlers.add(entry);
      return () => {
        closeHandlers.delete(entry);
      };
    });
  },
  onMoved(handler) {
    return listen(WINDOW_MOVED, (event) => handler({ payload: event.payload }));
  },
};

const shell = Object.freeze({
  invoke: (command, args = {}) => call(command, args),
  listen,
  app: Object.freeze({
    getVersion: () => call('plugin:app|version', {}),
    getShortcut: () => call('plugin:app|shortcut', {}),
  }),
  dialog: Object.freeze({
    open: (options = {}) =>
      call('plugin:dialog|open', {
        title: options.title ?? null,
        directory: Boolean(options.directory),
        multiple: Boolean(options.multiple),
        defaultPath: options.defaultPath ?? null,
      }),
    save: (options = {}) =>
      call('plugin:dialog|save', {
        title: options.title ?? null,
        defaultPath: options.defaultPath ?? null,
        filters: Array.isArray(options.filters) ? options.filters : [],
      }),
  }),
  fs: Object.freeze({
    writeTextFile: (path, text) => call('plugin:fs|write_text_file', { path: String(path), text: String(text) }),
  }),
  window: Object.freeze({
    getCurrent: () => mainWindow,
    PhysicalSize,
    PhysicalPosition,
    availableMonitors: () => windowCall('available_monitors'),
    currentMonitor: () => windowCall('current_monitor'),
  }),
});

if (typeof window !== 'undefined' && !window.__corvellaShell && bridge()) {
  window.addEventListener(EVENT_CHANNEL, (e) => {
    const detail = e.detail || {};
    deliver(String(detail.event), detail.payload);
  });
  addListener(CLOSE_REQUESTED, () => {
    onCloseRequestedByUser();
  });
  Object.defineProperty(window, '__corvellaShell', { value: shell, enumerable: false, configurable: false });
}
