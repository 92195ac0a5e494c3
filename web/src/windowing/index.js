// The window controller: keeps the transparent bar window fitted to what the page shows,
// shows and hides it, drags it by the grip, and remembers where it was.

import {
  barInset, dialogMargin, fitWindowSize, lingerMs, pastDragThreshold, placeOnMonitor, shrinkDelayMs,
  sizeChanged, toPhysical, windowPad, workingExtraWidth, workingHeight,
} from './sizes.js';

export * from './sizes.js';

const hideDelayMs = 200;
const hiddenGraceMs = 4000;
const saveDelayMs = 400;
const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'LINK', 'TEMPLATE', 'META', 'TITLE', 'HEAD', 'BODY']);

/** Turns an older in-window bar position into the window position, and pins the bar position. */
export async function settleStoredPosition(storage) {
  try {
    const stored = await storage.get(['corvella_position', 'corvella_window_position']);
    const pagePos = stored.corvella_position;
    const finite = (v) => typeof v === 'number' && Number.isFinite(v);
    const pinned = pagePos && pagePos.x === 24 && pagePos.y === 24;
    const update = {};
    if (!stored.corvella_window_position && pagePos && finite(pagePos.x) && finite(pagePos.y) && !pinned) {
      update.corvella_window_position = { x: Math.round(pagePos.x), y: Math.round(pagePos.y) };
    }
    if (!pinned) update.corvella_position = { x: 24, y: 24 };
    // A store that could not be read (its answer carries a failure mark) is not rewritten from guesses.
    if (Object.getOwnPropertySymbols(stored).length > 0) return;
    if (Object.keys(update).length > 0) await storage.set(update);
  } catch (error) {
    console.error('Could not settle the stored window position:', error);
  }
}

function isShowing(el, win) {
  let style;
  try { style = win.getComputedStyle(el); } catch { return true; }
  if (!style) return true;
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  const opacity = parseFloat(style.opacity);
  if (Number.isFinite(opacity) && opacity <= 0.01) {
    const inline = parseFloat(el.style?.opacity);
    return Number.isFinite(inline) && inline > 0.01;
  }
  return true;
}

export function createWindowing(options = {}) {
  const { appWindow, PhysicalSize, PhysicalPosition, storage } = options;
  const doc = options.doc || globalThis.document;
  const win = options.win || globalThis.window;
  const now = options.now || (() => Date.now());

  const state = {
    observing: false,
    applying: false,
    screenReady: false,
    scale: 1,
    appliedScale: 0,
    roomRight: Infinity,
    roomBelow: Infinity,
    lastApplied: null,
    dragStarted: false,
    lastClamp: null,
    pointerOnBar: false,
    lastInteraction: 0,
    shrinkArmedAt: 0,
    sawBar: false,
    // The window starts hidden; until start-up has shown or hidden it once, fitting never shows it.
    windowVisible: false,
    visibilityDecided: false,
    hiddenSince: 0,
  };
  let frame = 0;
  let shrinkTimer = 0;
  let lingerTimer = 0;
  let hideTimer = 0;
  let hiddenTimer = 0;
  let saveTimer = 0;
  let clampTimer = 0;
  let pendingPosition = null;
  let pressPoint = null;
  let resizeObserver = null;
  let mutationObserver = null;
  let observedBar = null;
  let unlistenMoved = null;
  const cleanups = [];

  const bar = () => doc.getElementById('qv-wrap');
  const barIsHidden = () => Boolean(bar()?.classList.contains('qv-hidden'));

  function scheduleMeasure() {
    if (!state.observing || frame) return;
    frame = win.requestAnimationFrame(() => { frame = 0; measureNow(); });
  }

  function noteInteraction() {
    state.lastInteraction = now();
    clearTimeout(lingerTimer);
    lingerTimer = setTimeout(() => { lingerTimer = 0; scheduleMeasure(); }, lingerMs + 32);
  }

  function pinBar() {
    const root = bar();
    if (!root) return;
    const set = (prop, value) => { if (root.style[prop] !== value) root.style[prop] = value; };
    set('left', `${barInset.x}px`);
    set('top', `${barInset.y}px`);
    set('transform', 'none');
  }

  function collectRects() {
    const rects = [];
    let open = 0;
    const root = bar();
    const barBox = root ? root.getBoundingClientRect() : null;
    const candidates = [];
    if (doc.body) candidates.push(...doc.body.children);
    for (const child of doc.documentElement.children) if (child !== doc.body) candidates.push(child);
    for (const el of candidates) {
      if (SKIPPED_TAGS.has(el.tagName) || el.id === 'qv-announcer') continue;
      const box = el.getBoundingClientRect();
      if (!(box.width > 0 && box.height > 0) || !isShowing(el, win)) continue;
      if (box.width >= win.innerWidth - 1 && box.height >= win.innerHeight - 1) {
        for (const child of el.children) {
          const c = child.getBoundingClientRect();
          if (c.width > 0 && c.height > 0) {
            rects.push({ left: 0, top: 0, width: c.width + 2 * dialogMargin, height: c.height + 2 * dialogMargin });
            open += 1;
          }
        }
        continue;
      }
      rects.push({ left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height });
      const insideBar = barBox && barBox.width > 0 && box.left >= barBox.left - 1 && box.top >= barBox.top - 1
        && box.right <= barBox.right + 1 && box.bottom <= barBox.bottom + 1;
      if (el !== root && !insideBar) open += 1;
    }
    return { rects, open };
  }

  function isArmed(open) {
    return state.pointerOnBar || now() - state.lastInteraction < lingerMs || open > 0;
  }

  function workingSize() {
    const box = bar()?.getBoundingClientRect();
    const right = box && box.width > 0 ? box.right : 400;
    return { width: Math.min(right + windowPad + workingExtraWidth, state.roomRight), height: Math.min(workingHeight, state.roomBelow) };
  }

  async function applySize(size) {
    state.lastApplied = { width: size.width, height: size.height };
    state.appliedScale = state.scale;
    const physical = toPhysical(size, state.scale);
    state.applying = true;
    try {
      await appWindow.setSize(new PhysicalSize(physical.width, physical.height));
    } catch (error) {
      console.error('Could not resize the window:', error);
    } finally {
      state.applying = false;
      scheduleMeasure();
    }
  }

  function scheduleHide() {
    if (!state.windowVisible || hideTimer) return;
    hideTimer = setTimeout(() => { hideTimer = 0; hide(); }, hideDelayMs);
  }

  function cancelHide() {
    clearTimeout(hideTimer);
    hideTimer = 0;
  }

  function measureNow() {
    if (!state.observing || state.applying) return;
    pinBar();
    const hidden = barIsHidden();
    if (hidden && !state.hiddenSince) state.hiddenSince = now();
    if (!hidden) { state.hiddenSince = 0; clearTimeout(hiddenTimer); hiddenTimer = 0; }
    const { rects, open } = collectRects();
    if (rects.length > 0) state.sawBar = true;
    const armed = !hidden && isArmed(open);
    const fit = fitWindowSize({
      rects,
      armed,
      working: workingSize(),
      ceiling: { width: Math.max(400, Math.floor(state.roomRight)), height: Math.max(80, Math.floor(state.roomBelow)) },
    });
    if (hidden) {
      const hiddenFor = now() - state.hiddenSince;
      if (fit.empty || hiddenFor >= hiddenGraceMs) { scheduleHide(); return; }
      if (!hiddenTimer) hiddenTimer = setTimeout(() => { hiddenTimer = 0; scheduleMeasure(); }, Math.max(32, hiddenGraceMs - hiddenFor + 32));
    }
    cancelHide();
    if (!state.windowVisible && state.visibilityDecided && !fit.empty) show();
    if (!state.screenReady) return;
    if (state.appliedScale === state.scale && !sizeChanged(state.lastApplied, fit)) return;
    const last = state.lastApplied;
    if (last && (fit.width < last.width || fit.height < last.height)) {
      if (fit.width > last.width || fit.height > last.height) {
        state.shrinkArmedAt = now();
        applySize({ width: Math.max(fit.width, last.width), height: Math.max(fit.height, last.height) });
        return;
      }
      if (state.shrinkArmedAt && now() - state.shrinkArmedAt >= shrinkDelayMs) {
        state.shrinkArmedAt = 0;
        clearTimeout(shrinkTimer);
        shrinkTimer = 0;
        applySize(fit);
        return;
      }
      if (!state.shrinkArmedAt) state.shrinkArmedAt = now();
      if (!shrinkTimer) shrinkTimer = setTimeout(() => { shrinkTimer = 0; measureNow(); }, shrinkDelayMs + 16);
      return;
    }
    state.shrinkArmedAt = 0;
    clearTimeout(shrinkTimer);
    shrinkTimer = 0;
    applySize(fit);
  }

  async function refreshScreen() {
    const before = [state.scale, state.roomRight, state.roomBelow].join();
    try {
      const position = await appWindow.outerPosition();
      let monitor = null;
      try { monitor = await options.currentMonitor(); } catch { monitor = null; }
      let scale = monitor?.scaleFactor;
      if (!(scale > 0)) { try { scale = await appWindow.scaleFactor(); } catch { scale = 1; } }
      state.scale = scale > 0 ? scale : 1;
      const area = monitor?.workArea || monitor;
      if (area && area.position && area.size) {
        state.roomRight = Math.max(400, (area.position.x + area.size.width - position.x) / state.scale);
        state.roomBelow = Math.max(80, (area.position.y + area.size.height - position.y) / state.scale);
      }
    } catch (error) {
      console.error('Could not read the screen the window is on:', error);
    }
    state.screenReady = true;
    if (state.observing && before !== [state.scale, state.roomRight, state.roomBelow].join()) scheduleMeasure();
  }

  function setGrabbing(on) {
    bar()?.classList.toggle('qv-win-grabbing', on);
  }

  function endDrag() {
    state.dragStarted = false;
    setGrabbing(false);
    scheduleMeasure();
    keepBarOnScreen();
  }

  /** After a drag, moves the window so that the bar's box lies inside the work area it mostly overlaps. */
  function keepBarOnScreen() {
    clearTimeout(clampTimer);
    clampTimer = setTimeout(async () => {
      clampTimer = 0;
      if (!state.observing || state.dragStarted) return;
      if (state.applying) { keepBarOnScreen(); return; }
      try {
        const box = bar()?.getBoundingClientRect();
        if (!box || !(box.width > 0 && box.height > 0)) return;
        const P = await appWindow.outerPosition();
        const monitors = await options.availableMonitors();
        const s = state.scale > 0 ? state.scale : 1;
        const onScreen = { left: P.x + box.left * s, top: P.y + box.top * s, right: P.x + box.right * s, bottom: P.y + box.bottom * s };
        let best = null;
        let bestOverlap = 0;
        for (const m of monitors || []) {
          if (!m?.position || !m?.size) continue;
          const w = Math.min(onScreen.right, m.position.x + m.size.width) - Math.max(onScreen.left, m.position.x);
          const h = Math.min(onScreen.bottom, m.position.y + m.size.height) - Math.max(onScreen.top, m.position.y);
          const overlap = w > 0 && h > 0 ? w * h : 0;
          if (overlap > bestOverlap) { best = m; bestOverlap = overlap; }
        }
        state.lastClamp = { at: now(), box: onScreen, area: null };
        if (!best) return;
        const a = best.workArea || best;
        const area = { left: a.position.x, top: a.position.y, right: a.position.x + a.size.width, bottom: a.position.y + a.size.height };
        state.lastClamp.area = area;
        let dx = 0;
        let dy = 0;
        if (onScreen.right > area.right) dx = area.right - onScreen.right;
        if (onScreen.left + dx < area.left) dx = area.left - onScreen.left;
        if (onScreen.bottom > area.bottom) dy = area.bottom - onScreen.bottom;
        if (onScreen.top + dy < area.top) dy = area.top - onScreen.top;
        dx = Math.round(dx);
        dy = Math.round(dy);
        if ((dx === 0 && dy === 0) || state.dragStarted) return;
        if (state.applying) { keepBarOnScreen(); return; }
        await appWindow.setPosition(new PhysicalPosition(P.x + dx, P.y + dy));
      } catch (error) {
        console.error('Could not keep the bar on screen:', error);
      }
    }, 60);
  }

  function on(target, type, handler, capture = true) {
    target.addEventListener(type, handler, capture);
    cleanups.push(() => target.removeEventListener(type, handler, capture));
  }

  function observeLayout() {
    if (state.observing) return stop;
    state.observing = true;
    if (options.region) {
      Promise.resolve().then(() => options.region.set()).catch(() => { /* no picture method here */ });
    }
    if (typeof win.ResizeObserver === 'function') {
      resizeObserver = new win.ResizeObserver(() => scheduleMeasure());
      resizeObserver.observe(doc.documentElement);
    }
    mutationObserver = new win.MutationObserver(() => {
      const root = bar();
      if (resizeObserver && root && root !== observedBar) {
        if (observedBar) resizeObserver.unobserve(observedBar);
        resizeObserver.observe(root);
        observedBar = root;
      }
      scheduleMeasure();
    });
    mutationObserver.observe(doc.documentElement || doc.body, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'],
    });
    on(doc, 'mousedown', (event) => {
      if (event.button !== 0 || !event.target?.closest?.('.qv-handle, .qv-badge')) return;
      event.stopPropagation();
      event.preventDefault();
      pressPoint = { x: event.clientX, y: event.clientY };
      state.dragStarted = false;
      setGrabbing(true);
      noteInteraction();
    });
    on(doc, 'mousemove', (event) => {
      if (state.dragStarted && event.buttons === 0) { endDrag(); return; }
      if (pressPoint && !state.dragStarted && pastDragThreshold(pressPoint, { x: event.clientX, y: event.clientY })) {
        state.dragStarted = true;
        pressPoint = null;
        Promise.resolve().then(() => appWindow.startDragging()).catch((error) => console.error('Could not start dragging the window:', error));
      }
    });
    on(doc, 'mouseup', () => {
      const wasDragging = state.dragStarted;
      pressPoint = null;
      state.dragStarted = false;
      setGrabbing(false);
      if (wasDragging) endDrag();
    });
    on(doc, 'pointerover', (event) => {
      if (event.buttons === 0) {
        setGrabbing(false);
        if (state.dragStarted) endDrag();
      }
      const onBar = Boolean(bar()?.contains(event.target));
      if (onBar !== state.pointerOnBar) {
        state.pointerOnBar = onBar;
        if (!onBar) noteInteraction();
        scheduleMeasure();
      }
    });
    on(doc, 'pointerout', (event) => {
      if (!event.relatedTarget && state.pointerOnBar) {
        state.pointerOnBar = false;
        noteInteraction();
        scheduleMeasure();
      }
    });
    for (const type of ['focusin', 'keydown']) on(doc, type, () => { noteInteraction(); scheduleMeasure(); });
    for (const type of ['dragenter', 'dragover', 'drop']) on(doc, type, (event) => event.preventDefault());
    for (const type of ['blur', 'resize']) on(win, type, () => scheduleMeasure(), false);
    noteInteraction();
    refreshScreen().then(() => scheduleMeasure());
    Promise.resolve()
      .then(() => appWindow.onMoved((event) => {
        const p = event?.payload;
        if (!state.applying && p) savePosition(p.x, p.y);
        refreshScreen();
      }))
      .then((off) => {
        if (state.observing) unlistenMoved = off;
        else if (typeof off === 'function') off();
      })
      .catch((error) => console.error('Could not follow the window as it moves:', error));
    scheduleMeasure();
    return stop;
  }

  function stop() {
    state.observing = false;
    resizeObserver?.disconnect();
    mutationObserver?.disconnect();
    resizeObserver = null;
    mutationObserver = null;
    observedBar = null;
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
    for (const t of [shrinkTimer, hideTimer, lingerTimer, saveTimer, hiddenTimer, clampTimer]) clearTimeout(t);
    shrinkTimer = hideTimer = lingerTimer = saveTimer = hiddenTimer = clampTimer = 0;
    pendingPosition = null;
    state.shrinkArmedAt = 0;
    state.hiddenSince = 0;
    for (const cleanup of cleanups.splice(0)) cleanup();
    if (typeof unlistenMoved === 'function') { try { unlistenMoved(); } catch { /* ignored */ } }
    unlistenMoved = null;
  }

  async function prepareShell() {
    try {
      await appWindow.setShadow(false);
    } catch (error) {
      console.error('Could not turn the window shadow off:', error);
    }
    try {
      await appWindow.onCloseRequested((event) => {
        event?.preventDefault?.();
        const root = bar();
        if (root) root.classList.add('qv-hidden');
        else hide();
      });
    } catch (error) {
      console.error('Could not take over the window close button:', error);
    }
  }

  async function show() {
    state.windowVisible = true;
    state.visibilityDecided = true;
    try {
      await appWindow.show();
    } catch (error) {
      console.error('Could not show the window:', error);
    }
  }

  async function hide() {
    state.windowVisible = false;
    state.visibilityDecided = true;
    try {
      await appWindow.hide();
    } catch (error) {
      console.error('Could not hide the window:', error);
    }
  }

  function savePosition(x, y) {
    pendingPosition = { x: Math.round(x), y: Math.round(y) };
    clearTimeout(saveTimer);
    saveTimer = setTimeout(async () => {
      saveTimer = 0;
      const position = pendingPosition;
      pendingPosition = null;
      if (!position) return;
      try {
        await storage.set({ corvella_window_position: position });
      } catch (error) {
        console.error('Could not save the window position:', error);
      }
    }, saveDelayMs);
  }

  async function restorePosition() {
    try {
      const stored = (await storage.get(['corvella_window_position'])).corvella_window_position;
      const size = await appWindow.outerSize();
      let monitors = [];
      try { monitors = await options.availableMonitors(); } catch { monitors = []; }
      if (!stored || !Number.isFinite(stored.x) || !Number.isFinite(stored.y)) return null;
      const target = placeOnMonitor(stored, size, monitors);
      await appWindow.setPosition(new PhysicalPosition(target.x, target.y));
      if (target.x !== stored.x || target.y !== stored.y) savePosition(target.x, target.y);
      return target;
    } catch (error) {
      console.error('Could not restore the window position:', error);
      return null;
    }
  }

  /** Sizes the window once to one element (the start-up failure card), without observing the page. */
  async function fitElement(element) {
    const box = element?.getBoundingClientRect?.();
    if (!box || !(box.width > 0 && box.height > 0)) return;
    if (!state.screenReady) await refreshScreen();
    const fit = fitWindowSize({ rects: [box] });
    if (!fit.empty) await applySize(fit);
  }

  function debugState() {
    const { rects, open } = state.observing ? collectRects() : { rects: [], open: 0 };
    void rects;
    return {
      ...state,
      lift: 0,
      sinceInteraction: now() - state.lastInteraction,
      open,
      armed: isArmed(open),
      shrinkTimer: shrinkTimer || 0,
      lingerTimer: lingerTimer || 0,
      hideTimer: hideTimer || 0,
      hiddenTimer: hiddenTimer || 0,
      barIsHidden: barIsHidden(),
    };
  }

  return {
    observeLayout, prepareShell, stop, hide, show, savePosition, restorePosition, refreshScreen, measureNow, debugState, fitElement,
  };
}
