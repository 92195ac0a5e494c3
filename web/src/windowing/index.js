// The window controller: keeps the transparent bar window fitted to what the page shows,
// lifts it for panels that open upward, holds new panels until they fit, and shows, hides,
// drags and remembers the window (the parts live in the modules beside this one).

import {
  fitWindowSize, lingerMs, shrinkDelayMs, sizeChanged, sizeTolerance, windowFloor, workingExtraWidth, workingHeight, windowPad,
} from './sizes.js';
import { collectRects, isShowing, isToast, isTopLevel } from './page-reading.js';
import { createShapeSender } from './painted-shape.js';
import { createPlacement } from './placement.js';
import { createHolding } from './holding.js';
import { createLift, refitMarker } from './lift.js';
import { createShellWindow, hiddenGraceMs } from './shell-window.js';

export * from './sizes.js';
export * from './lift-rules.js';
export { settleStoredPosition } from './shell-window.js';
export { isShowing, collectRects };

export const maxReasks = 3;

export function createWindowing(options = {}) {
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
    roomAbove: 0,
    // The window's outer position (physical px) the three rooms describe.
    roomOrigin: null,
    lastApplied: null,
    lift: 0,
    regionUsable: Boolean(options.region),
    regionOnScreen: false,
    transitionDelta: 0,
    transitions: 0,
    skippedTransitions: 0,
    dragStarted: false,
    lastClamp: null,
    pointerOnBar: false,
    // A drag ended with the pointer still on the bar: it arms again only once it has left.
    pointerStayedFromDrag: false,
    lastInteraction: 0,
    reasks: 0,
    shrinkArmedAt: 0,
    sawBar: false,
    windowVisible: true,
    hiddenSince: 0,
    // Measuring passes run so far: at rest this number stands still.
    measures: 0,
  };
  let frame = 0;
  let shrinkTimer = 0;
  let lingerTimer = 0;
  let hiddenTimer = 0;
  let resizeObserver = null;
  let mutationObserver = null;
  let observedBar = null;
  let unlistenMoved = null;
  const cleanups = [];

  const bar = () => doc.getElementById('qv-wrap');
  const ctx = {
    state,
    doc,
    win,
    now,
    appWindow: options.appWindow,
    PhysicalSize: options.PhysicalSize,
    PhysicalPosition: options.PhysicalPosition,
    availableMonitors: () => options.availableMonitors(),
    storage: options.storage,
    region: options.region || null,
    bar,
    barIsHidden: () => Boolean(bar()?.classList.contains('qv-hidden')),
    scheduleMeasure,
    noteInteraction,
  };
  const placement = createPlacement(ctx);
  Object.assign(ctx, placement);
  const holding = createHolding(ctx);
  Object.assign(ctx, { settleHeld: holding.settleHeld, releaseHeld: holding.releaseHeld });
  const lift = createLift(ctx);
  Object.assign(ctx, { wantedLift: lift.wantedLift, uncoverWindow: lift.uncoverWindow });
  const shell = createShellWindow(ctx);
  ctx.savePosition = shell.savePosition;
  const shape = createShapeSender(typeof options.region?.shape === 'function' ? (rects, drawn) => options.region.shape(rects, drawn) : null);
  // The layer moved or resized the window: the next measuring pass sends the shape again.
  ctx.forgetShape = () => shape.forget();
  // The page moved inside the window (a lift taken with plain moves): the shape follows at once.
  ctx.reshapeNow = () => { const { painted, covering } = collectRects(doc, win); sendShape(painted, covering); };

  /**
   * The window's shape: the whole window while something fills it, else what is painted (also
   * while the window is dragged: the shell then takes input everywhere, but shows only that).
   */
  function sendShape(painted, covering) {
    if (covering) shape.show(null);
    else if (painted.length > 0) shape.showPainted(painted, win, state.scale);
  }

  function scheduleMeasure() {
    if (!state.observing || frame) return;
    frame = win.requestAnimationFrame(() => { frame = 0; measureNow(); });
  }

  function noteInteraction() {
    state.lastInteraction = now();
    state.reasks = 0;
    clearTimeout(lingerTimer);
    lingerTimer = setTimeout(() => { lingerTimer = 0; scheduleMeasure(); }, lingerMs + 32);
  }

  function typingInBar() {
    const active = doc.activeElement;
    const root = bar();
    if (!active || !root || !root.contains(active)) return false;
    if (typeof doc.hasFocus === 'function' && !doc.hasFocus()) return false;
    return Boolean(active.isContentEditable) || ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName);
  }

  function isArmed(open) {
    const hovering = state.pointerOnBar && !state.pointerStayedFromDrag && !state.dragStarted;
    if (hovering || now() - state.lastInteraction < lingerMs || typingInBar()) return true;
    return open > 0;
  }

  function workingSize() {
    const root = bar();
    const box = root ? root.getBoundingClientRect() : null;
    const right = box && box.width > 0 ? box.right : 400;
    return {
      width: Math.min(right + windowPad + workingExtraWidth, state.roomRight),
      height: Math.min(workingHeight, state.roomBelow),
    };
  }

  function ceilingSize(d) {
    return {
      width: Math.max(windowFloor.width, Math.floor(state.roomRight)),
      height: Math.max(windowFloor.height + Math.max(0, state.lift + d), Math.floor(state.roomBelow + d)),
    };
  }

  function cancelShrink() {
    state.shrinkArmedAt = 0;
    clearTimeout(shrinkTimer);
    shrinkTimer = 0;
  }

  function measureNow() {
    if (!state.observing) return;
    if (state.applying) {
      // A plain size change on its way leaves the page where it is: its shape still follows
      // what fades or goes meanwhile (a picture move sends it once the page has moved).
      if (!state.regionOnScreen) ctx.reshapeNow();
      return;
    }
    state.measures += 1;
    lift.pinBar();
    placement.placeOverflowPanel();
    placement.placeStoreNotice();
    placement.placeToasts();
    placement.flipSettingsArrows();
    const hidden = ctx.barIsHidden();
    if (hidden && !state.hiddenSince) {
      state.hiddenSince = now();
      shell.hidePanelsWithBar();
    } else if (!hidden) {
      state.hiddenSince = 0;
      clearTimeout(hiddenTimer);
      hiddenTimer = 0;
      if (shell.hasHiddenPanels()) shell.restorePanels();
    }
    placement.revealOptionConfirm();
    if (bar()) shell.followBarSize(bar().getBoundingClientRect());
    const { rects, open, painted, covering } = collectRects(doc, win);
    if (rects.length > 0) state.sawBar = true;
    const wanted = lift.wantedLift();
    const d = wanted - state.lift;
    const fit = fitWindowSize({
      rects, armed: !hidden && isArmed(open), working: workingSize(), floor: windowFloor, ceiling: ceilingSize(d), extraHeight: d,
    });
    if (hidden) {
      const hiddenFor = now() - state.hiddenSince;
      if (fit.empty || hiddenFor >= hiddenGraceMs) { shell.scheduleHide(); return; }
      if (!hiddenTimer) {
        hiddenTimer = setTimeout(() => { hiddenTimer = 0; scheduleMeasure(); }, Math.max(32, hiddenGraceMs - hiddenFor + 32));
      }
    }
    shell.cancelHide();
    if (!state.windowVisible && !fit.empty) shell.show();
    if (!state.screenReady) return;
    sendShape(painted, covering);

    const last = state.lastApplied;
    const mismatch = Boolean(last) && win.innerWidth > 0 && win.innerHeight > 0
      && (Math.abs(win.innerWidth - last.width) > sizeTolerance || Math.abs(win.innerHeight - last.height) > sizeTolerance);
    if (!mismatch) state.reasks = 0;
    const reaskDue = mismatch && !state.dragStarted && state.reasks < maxReasks;
    const changed = sizeChanged(last, fit);
    if (state.appliedScale === state.scale && d === 0 && !changed && !reaskDue) return;
    if (reaskDue && !changed) {
      state.reasks += 1;
      console.warn(`The window is ${win.innerWidth}x${win.innerHeight} but ${last.width}x${last.height} was asked for; asking again.`);
      cancelShrink();
      lift.applySize(fit, wanted);
      return;
    }
    if (last && (fit.width < last.width || fit.height < last.height) && d <= 0) {
      if (fit.width > last.width || fit.height > last.height) {
        lift.applySize({ width: Math.max(fit.width, last.width), height: Math.max(fit.height, last.height) });
        state.shrinkArmedAt = now();
      } else if (state.shrinkArmedAt && now() - state.shrinkArmedAt >= shrinkDelayMs) {
        cancelShrink();
        lift.applySize(fit, wanted);
        return;
      } else if (!state.shrinkArmedAt) {
        state.shrinkArmedAt = now();
      }
      if (!shrinkTimer) shrinkTimer = setTimeout(() => { shrinkTimer = 0; measureNow(); }, shrinkDelayMs + 16);
      return;
    }
    cancelShrink();
    lift.applySize(fit, wanted);
  }

  // Reads of the window's place can overlap (moves reported in quick succession): only the
  // latest one sets the rooms, so an older answer never lands after a newer one.
  let screenReads = 0;
  async function refreshScreen() {
    const read = ++screenReads;
    const before = [state.scale, state.roomRight, state.roomBelow, state.roomAbove].join();
    try {
      const position = await options.appWindow.outerPosition();
      let monitor = null;
      try { monitor = await options.currentMonitor(); } catch { monitor = null; }
      let scale = monitor?.scaleFactor;
      if (!(scale > 0)) {
        try { scale = await options.appWindow.scaleFactor(); } catch { scale = 1; }
      }
      if (read !== screenReads) return;
      state.scale = scale > 0 ? scale : 1;
      const area = monitor?.workArea?.position && monitor?.workArea?.size ? monitor.workArea : monitor;
      if (area && area.position && area.size) {
        state.roomRight = Math.max(400, (area.position.x + area.size.width - position.x) / state.scale);
        state.roomBelow = Math.max(80, (area.position.y + area.size.height - position.y) / state.scale);
        state.roomAbove = Math.max(0, (position.y - area.position.y) / state.scale);
        state.roomOrigin = { x: position.x, y: position.y };
      }
    } catch (error) {
      console.error('Could not read the screen the window is on:', error);
    }
    state.screenReady = true;
    if (state.observing && before !== [state.scale, state.roomRight, state.roomBelow, state.roomAbove].join()) scheduleMeasure();
  }

  function on(target, type, handler, capture = true) {
    target.addEventListener(type, handler, capture);
    cleanups.push(() => target.removeEventListener(type, handler, capture));
  }

  function onPointerOver(event) {
    shell.onPointerOver(event);
    const onBar = Boolean(bar()?.contains(event.target));
    if (!onBar) state.pointerStayedFromDrag = false;
    if (onBar === state.pointerOnBar) return;
    state.pointerOnBar = onBar;
    if (!onBar) noteInteraction();
    scheduleMeasure();
  }

  function onPointerOut(event) {
    if (event.relatedTarget || !state.pointerOnBar) return;
    state.pointerOnBar = false;
    state.pointerStayedFromDrag = false;
    noteInteraction();
    scheduleMeasure();
  }

  function onMotionEnd(event) {
    const target = event.target;
    if (target === bar() || isTopLevel(target, doc)) scheduleMeasure();
  }

  function onMutationBatch(all) {
    const records = all.filter(changesSomething);
    if (records.length === 0) return;
    showToastsWithoutFade(records);
    holding.onMutations(records);
    holding.settleHeld();
    const root = bar();
    if (resizeObserver && root && root !== observedBar) {
      if (observedBar) resizeObserver.unobserve(observedBar);
      resizeObserver.observe(root);
      observedBar = root;
    }
    scheduleMeasure();
  }

  /**
   * Without a compositor a see-through part of the window is drawn darkened (black near the start
   * of a fade): a new toast or caption, whose fade the page sets on the element itself, appears
   * and goes at once. Runs before the frame that would start the fade.
   */
  function showToastsWithoutFade(records) {
    if (!doc.documentElement?.classList.contains('qv-no-compositor')) return;
    for (const record of records) {
      for (const node of record.addedNodes || []) {
        if (isToast(node, doc) || node.classList?.contains('qv-hover-label')) node.style.setProperty('transition', 'none', 'important');
      }
    }
  }

  /**
   * Whether a mutation record changed the page: an attribute rewritten with the value it had, or
   * the marker the window layer adds to and takes from refitting panels, changes nothing.
   */
  function changesSomething(record) {
    if (record.type === 'attributes') return record.target.getAttribute(record.attributeName) !== record.oldValue;
    if (record.type === 'childList') {
      const nodes = [...record.addedNodes, ...record.removedNodes];
      return !nodes.every((node) => node.nodeType === 8 && node.data === refitMarker);
    }
    return true;
  }

  function observeLayout() {
    if (state.observing) return stop;
    state.observing = true;
    if (ctx.region) {
      Promise.resolve()
        .then(() => ctx.region.set(null))
        .catch((error) => lift.giveUpPicture('clearing at start-up', error));
    }
    if (typeof win.ResizeObserver === 'function') {
      resizeObserver = new win.ResizeObserver(() => scheduleMeasure());
      resizeObserver.observe(doc.documentElement);
    }
    mutationObserver = new win.MutationObserver(onMutationBatch);
    mutationObserver.observe(doc.documentElement || doc.body, {
      childList: true, subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ['class', 'style', 'hidden'],
    });
    on(doc, 'mousedown', shell.onMouseDown);
    on(doc, 'mousemove', shell.onMouseMove);
    on(doc, 'mouseup', shell.onMouseUp);
    on(doc, 'pointerdown', holding.onPointerDown);
    on(doc, 'pointerover', onPointerOver);
    on(doc, 'pointerout', onPointerOut);
    for (const type of ['focusin', 'keydown']) on(doc, type, () => { noteInteraction(); scheduleMeasure(); });
    for (const type of ['dragenter', 'dragover', 'drop']) on(doc, type, (event) => event.preventDefault());
    // A panel or toast that slid or faded into place is measured where it came to rest.
    for (const type of ['transitionend', 'animationend']) on(doc, type, onMotionEnd);
    on(win, 'blur', () => scheduleMeasure(), false);
    // A panel placed while the window was still small is placed again once the page has the new size.
    on(win, 'resize', () => { scheduleMeasure(); lift.nudgeRefitPanels(); }, false);
    refreshScreen().then(() => scheduleMeasure());
    Promise.resolve()
      .then(() => options.appWindow.onMoved((event) => {
        const p = event?.payload;
        if (!state.applying && p) shell.savePosition(p.x, p.y);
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
    if (state.regionOnScreen) lift.uncoverWindow();
    resizeObserver?.disconnect();
    mutationObserver?.disconnect();
    resizeObserver = null;
    mutationObserver = null;
    observedBar = null;
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
    for (const t of [shrinkTimer, lingerTimer, hiddenTimer]) clearTimeout(t);
    shrinkTimer = lingerTimer = hiddenTimer = 0;
    state.shrinkArmedAt = 0;
    state.hiddenSince = 0;
    shell.stop();
    for (const cleanup of cleanups.splice(0)) cleanup();
    if (typeof unlistenMoved === 'function') { try { unlistenMoved(); } catch { /* ignored */ } }
    unlistenMoved = null;
    holding.removeGhosts();
  }

  /** Sizes the window once to one element (the start-up failure card), without observing the page. */
  async function fitElement(element) {
    const box = element?.getBoundingClientRect?.();
    if (!box || !(box.width > 0 && box.height > 0)) return;
    if (!state.screenReady) await refreshScreen();
    const fit = fitWindowSize({ rects: [box] });
    if (!fit.empty) await lift.applySize(fit);
  }

  function debugState() {
    const { open } = collectRects(doc, win);
    return {
      observing: state.observing,
      applying: state.applying,
      screenReady: state.screenReady,
      scale: state.scale,
      appliedScale: state.appliedScale,
      roomRight: state.roomRight,
      roomBelow: state.roomBelow,
      roomAbove: state.roomAbove,
      lastApplied: state.lastApplied ? { ...state.lastApplied } : null,
      lift: state.lift,
      wantedLift: lift.wantedLift(),
      regionUsable: state.regionUsable,
      regionOnScreen: state.regionOnScreen,
      transitionDelta: state.transitionDelta,
      transitions: state.transitions,
      skippedTransitions: state.skippedTransitions,
      naturalOpenHeight: placement.naturalOpenHeight(),
      screenRoom: placement.screenRoom(),
      dragStarted: state.dragStarted,
      lastClamp: state.lastClamp,
      pointerOnBar: state.pointerOnBar,
      pointerStayedFromDrag: state.pointerStayedFromDrag,
      sinceInteraction: now() - state.lastInteraction,
      typingInBar: typingInBar(),
      open,
      armed: isArmed(open),
      shrinkArmedAt: state.shrinkArmedAt,
      shrinkTimer: shrinkTimer || 0,
      lingerTimer: lingerTimer || 0,
      hideTimer: shell.hideTimer() || 0,
      hiddenTimer: hiddenTimer || 0,
      sawBar: state.sawBar,
      windowVisible: state.windowVisible,
      barIsHidden: ctx.barIsHidden(),
      measures: state.measures,
      // A measuring pass waits for the next animation frame.
      framePending: Boolean(frame),
      // The window shape last sent: its JSON text, "whole" for the whole window, none before the first.
      shapeSent: shape.lastSent() ?? null,
    };
  }

  return {
    observeLayout,
    prepareShell: shell.prepareShell,
    stop,
    hide: shell.hide,
    show: shell.show,
    savePosition: shell.savePosition,
    restorePosition: shell.restorePosition,
    refreshScreen,
    measureNow,
    debugState,
    fitElement,
  };
}
