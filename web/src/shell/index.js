// The shell's script interface: the page's one way into the desktop program.
// Installed as window.__corvellaShell when the page runs inside the desktop
// program's web view; only the page's platform adapter uses it.

const HANDLER = 'corvella';
const EVENT_CHANNEL = '__corvella-shell-event';
const CLOSE_REQUESTED = 'corvella://close-requested';
const WINDOW_MOVED = 'corvella://window-moved';
const FILE_DRAG = 'corvella://file-drag';
const FILE_DROP = 'corvella://file-drop';
// The desktop program's text for an eyedropper pick the user ended (Escape, right-click).
const PICK_CANCELLED = 'The user canceled the selection.';
const LABEL = 'main';

function bridge() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers[HANDLER] ? handlers[HANDLER] : null;
}

const UNREADABLE_REPLY = 'The desktop program sent an unreadable reply';
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// A big answer (the store) is not carried by the reply: the reply names an id, and the
// desktop program then hands the answer's text to the page in one call of this receiver.
const ANSWER_RECEIVER = '__corvellaShellAnswer';
const UNREAD_ANSWER = 'The desktop program\'s answer could not be read';
// An answer that does not come, or is not asked for, within this time is given up.
const ANSWER_LIFETIME_MS = 120000;
const awaitedAnswers = new Map(); // id -> the waiting call's settle function
const earlyAnswers = new Map(); // id -> text that came before its reply was read

function receiveAnswer(id, text) {
  const key = String(id);
  const settle = awaitedAnswers.get(key);
  if (settle) {
    awaitedAnswers.delete(key);
    settle(String(text));
    return;
  }
  earlyAnswers.set(key, String(text));
  setTimeout(() => earlyAnswers.delete(key), ANSWER_LIFETIME_MS);
}

function answerText(key) {
  if (earlyAnswers.has(key)) {
    const text = earlyAnswers.get(key);
    earlyAnswers.delete(key);
    return Promise.resolve(text);
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      awaitedAnswers.delete(key);
      reject(UNREAD_ANSWER);
    }, ANSWER_LIFETIME_MS);
    awaitedAnswers.set(key, (text) => {
      clearTimeout(timer);
      resolve(text);
    });
  });
}

async function deliveredReply(id) {
  const text = await answerText(String(id));
  try {
    return JSON.parse(text);
  } catch {
    throw UNREADABLE_REPLY;
  }
}

/** Sends one call to the desktop program; resolves its result, rejects with the bare error text. */
function call(command, args) {
  const channel = bridge();
  if (!channel) return Promise.reject('The desktop program is not reachable');
  const message = JSON.stringify({ cmd: String(command), args: args ?? {} });
  return Promise.resolve(channel.postMessage(message)).then(
    async (replyText) => {
      let reply;
      try {
        reply = JSON.parse(replyText);
      } catch {
        throw UNREADABLE_REPLY;
      }
      if (reply && typeof reply.deliver === 'string' && !has(reply, 'ok') && !has(reply, 'err')) {
        reply = await deliveredReply(reply.deliver);
      }
      if (reply && has(reply, 'err')) throw String(reply.err);
      return reply && has(reply, 'ok') ? reply.ok : null;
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

// The screen eyedropper, with the web platform's contract: resolves { sRGBHex }, rejects
// with an AbortError when the user cancels.
const eyedropper = Object.freeze({
  available: () => call('plugin:eyedropper|available', {}).then((answer) => answer === true),
  pick: () => call('plugin:eyedropper|pick', {}).then(
    (hex) => ({ sRGBHex: String(hex) }),
    (error) => {
      throw error === PICK_CANCELLED ? new DOMException(error, 'AbortError') : error;
    },
  ),
});

// Files dragged in from other programs: the desktop program takes the drag and tells the page,
// and the page hears it as its own drag events. A file that is not read (a later one of several,
// or one larger than its kind allows) stands in with its name, type and size only.
function standInFile(info, why = 'This dropped file was not read') {
  const refuse = () => Promise.reject(why);
  return Object.freeze({
    name: String(info?.name ?? ''),
    type: String(info?.type ?? ''),
    size: Number(info?.size) || 0,
    lastModified: 0,
    text: refuse,
    arrayBuffer: refuse,
  });
}

function readFile(answer) {
  const text = atob(answer.data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return new File([bytes], String(answer.name), { type: String(answer.type || '') });
}

function dispatchDrag(type, x, y, files) {
  const at = type === 'dragleave' ? null : document.elementFromPoint(x, y);
  const target = at || document.documentElement;
  const Kind = typeof DragEvent === 'function' ? DragEvent : MouseEvent;
  const event = new Kind(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y });
  const transfer = {
    types: files.length > 0 ? ['Files'] : [],
    files,
    items: [],
    dropEffect: 'copy',
    effectAllowed: 'copy',
    getData: () => '',
    setData() {},
    clearData() {},
  };
  Object.defineProperty(event, 'dataTransfer', { value: transfer, configurable: true });
  target.dispatchEvent(event);
}

let dragInside = false;

function onFileDrag(payload) {
  const x = Number(payload?.x) || 0;
  const y = Number(payload?.y) || 0;
  if (payload?.phase === 'leave') {
    if (dragInside) dispatchDrag('dragleave', x, y, []);
    dragInside = false;
    return;
  }
  const files = (Array.isArray(payload?.files) ? payload.files : []).map((info) => standInFile(info));
  if (!dragInside) dispatchDrag('dragenter', x, y, files);
  dragInside = true;
  dispatchDrag('dragover', x, y, files);
}

async function onFileDrop(payload) {
  dragInside = false;
  const infos = Array.isArray(payload?.files) ? payload.files : [];
  if (infos.length === 0) return;
  // Only the first file is ever used: it alone is read, within the limit of its kind.
  let first;
  try {
    const answer = await call('plugin:drop|read', { drop: payload.drop });
    first = answer && typeof answer.data === 'string' ? readFile(answer) : standInFile(answer || infos[0]);
  } catch (error) {
    first = standInFile(infos[0], error);
  }
  dispatchDrag('drop', Number(payload.x) || 0, Number(payload.y) || 0, [first, ...infos.slice(1).map((info) => standInFile(info))]);
}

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
  eyedropper,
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
  addListener(FILE_DRAG, (event) => onFileDrag(event.payload));
  addListener(FILE_DROP, (event) => {
    onFileDrop(event.payload).catch((error) => console.error('A dropped file could not be handed to the page:', error));
  });
  Object.defineProperty(window, ANSWER_RECEIVER, { value: receiveAnswer, enumerable: false, configurable: false });
  Object.defineProperty(window, '__corvellaShell', { value: shell, enumerable: false, configurable: false });
}
