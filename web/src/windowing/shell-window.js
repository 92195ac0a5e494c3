// What a window frame would give the bar window: showing and hiding with the bar, panels
// hidden along with it, the drag by grip and name, keeping the bar on screen after a drag,
// and remembering where the window was left.

import { pastDragThreshold, placeBarWindowOnMonitor, pullBackInto } from './sizes.js';
import {
  isShowing, positive, SKIPPED_TAGS, topLevelElements,
} from './page-reading.js';

export const hideDelayMs = 200;
export const hiddenGraceMs = 4000;
const saveDelayMs = 400;
const keepOnScreenDelayMs = 60;

/** Turns an older in-window bar position into the window position, and pins the bar position. */
export async function settleStoredPosition(storage) {
  try {
    const stored = await storage.get(['corvella_position', 'corvella_window_position']);
    const pagePos = stored.corvella_position;
    const finite = (v) => typeof v === 'number' && Number.isFinite(v);
    const pinned = Boolean(pagePos) && pagePos.x === 24 && pagePos.y === 24;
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

export function createShellWindow(ctx) {
  const { state, doc, win, appWindow, storage, now } = ctx;
  let hideTimer = 0;
  let saveTimer = 0;
  let clampTimer = 0;
  let pendingPosition = null;
  let pressPoint = null;
  // Native drags started so far: only the answer of the latest one ends the page's drag.
  let drags = 0;
  // The bar's size at the last measuring pass (none before it first showed).
  let barSize = null;
  const hiddenWithBar = new Map();

  async function prepareShell() {
    try {
      await appWindow.setShadow(false);
    } catch (error) {
      console.error('Could not turn the window shadow off:', error);
    }
    try {
      await appWindow.onCloseRequested((event) => {
        event?.preventDefault?.();
        const root = ctx.bar();
        if (root) root.classList.add('qv-hidden');
        else hide();
      });
    } catch (error) {
      console.error('Could not take over the window close button:', error);
    }
  }

  async function show() {
    state.windowVisible = true;
    try {
      await appWindow.show();
    } catch (error) {
      console.error('Could not show the window:', error);
    }
  }

  async function hide() {
    state.windowVisible = false;
    if (state.regionOnScreen) await ctx.uncoverWindow();
    try {
      await appWindow.hide();
    } catch (error) {
      console.error('Could not hide the window:', error);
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

  function hidePanelsWithBar() {
    const overflow = doc.getElementById('qv-overflow-panel');
    if (overflow) {
      const button = doc.querySelector('#qv-wrap .qv-overflow-btn');
      if (button) button.click();
      else overflow.remove();
    }
    for (const el of topLevelElements(doc)) {
      if (el.id === 'qv-wrap' || el.id === 'qv-overflow-panel' || el.id === 'qv-announcer' || el._qvWinGhost) continue;
      if (SKIPPED_TAGS.has(el.tagName) || !el.getAttribute('style') || !el.getAttribute('class')) continue;
      if (!isShowing(el, win) || hiddenWithBar.has(el)) continue;
      hiddenWithBar.set(el, [el.style.getPropertyValue('visibility'), el.style.getPropertyPriority('visibility')]);
      el.style.setProperty('visibility', 'hidden', 'important');
    }
  }

  function restorePanels() {
    for (const [el, [value, priority]] of hiddenWithBar) {
      if (value) el.style.setProperty('visibility', value, priority);
      else el.style.removeProperty('visibility');
    }
    hiddenWithBar.clear();
  }

  function setGrabbing(on) {
    const root = ctx.bar();
    if (root && root.classList.contains('qv-win-grabbing') !== on) root.classList.toggle('qv-win-grabbing', on);
  }

  function endDrag() {
    state.dragStarted = false;
    setGrabbing(false);
    ctx.scheduleMeasure();
    keepBarOnScreen();
  }

  function onMouseDown(event) {
    if (event.button !== 0 || !event.target?.closest?.('.qv-handle, .qv-badge')) return;
    event.stopPropagation();
    event.preventDefault();
    pressPoint = { x: event.clientX, y: event.clientY };
    state.dragStarted = false;
    setGrabbing(true);
    ctx.noteInteraction();
  }

  function onMouseMove(event) {
    if (state.dragStarted && event.buttons === 0) { endDrag(); return; }
    if (pressPoint && !state.dragStarted && pastDragThreshold(pressPoint, { x: event.clientX, y: event.clientY })) {
      state.dragStarted = true;
      state.pointerStayedFromDrag = true;
      pressPoint = null;
      const drag = ++drags;
      // The shell answers once the button is released. The window manager holds the pointer
      // during the drag, so the page may see neither the release nor a move after it.
      Promise.resolve()
        .then(() => appWindow.startDragging())
        .then(() => { if (drag === drags && state.dragStarted) endDrag(); })
        .catch((error) => console.error('Could not start dragging the window:', error));
    }
  }

  function onMouseUp() {
    const wasDragging = state.dragStarted;
    pressPoint = null;
    state.dragStarted = false;
    setGrabbing(false);
    if (wasDragging) endDrag();
  }

  /** The part of `pointerover` that ends a drag whose release the page never saw. */
  function onPointerOver(event) {
    if (event.buttons !== 0) return;
    setGrabbing(false);
    if (state.dragStarted) endDrag();
  }

  async function clampOnce() {
    if (!state.observing || state.dragStarted) return;
    if (state.applying) { keepBarOnScreen(); return; }
    try {
      const root = ctx.bar();
      const box = root ? root.getBoundingClientRect() : null;
      if (!box || !(box.width > 0 && box.height > 0)) return;
      const P = await appWindow.outerPosition();
      const monitors = await ctx.availableMonitors();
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
      const a = best ? (best.workArea?.position && best.workArea?.size ? best.workArea : best) : null;
      const area = a ? { left: a.position.x, top: a.position.y, right: a.position.x + a.size.width, bottom: a.position.y + a.size.height } : null;
      state.lastClamp = { at: now(), box: onScreen, area };
      if (!area) return;
      const { dx, dy } = pullBackInto(onScreen, area);
      if ((dx === 0 && dy === 0) || state.dragStarted) return;
      if (state.applying) { keepBarOnScreen(); return; }
      await appWindow.setPosition(new ctx.PhysicalPosition(P.x + dx, P.y + dy));
      // The pulled-back place is the one remembered, whatever the drag's last move saved.
      savePosition(P.x + dx, P.y + dy);
    } catch (error) {
      console.error('Could not keep the bar on screen:', error);
    }
  }

  /** A bar that took another size (a wider palette, say) is kept whole on the screen, as after a drag. */
  function followBarSize(box) {
    if (!positive(box)) return;
    const changed = Boolean(barSize) && (Math.abs(box.width - barSize.width) > 0.5 || Math.abs(box.height - barSize.height) > 0.5);
    barSize = { width: box.width, height: box.height };
    if (changed && !state.dragStarted) keepBarOnScreen();
  }

  /** After a drag or a change of the bar's size, moves the window so that the bar lies wholly inside the work area it mostly overlaps. */
  function keepBarOnScreen() {
    clearTimeout(clampTimer);
    clampTimer = setTimeout(() => { clampTimer = 0; clampOnce(); }, keepOnScreenDelayMs);
  }

  function savePosition(x, y) {
    pendingPosition = { x: Math.round(x), y: Math.round(y + Math.round(state.lift * state.scale)) };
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
      const monitors = await ctx.availableMonitors();
      if (!stored || !Number.isFinite(stored.x) || !Number.isFinite(stored.y)) return null;
      const target = placeBarWindowOnMonitor(stored, size, monitors, state.scale);
      await appWindow.setPosition(new ctx.PhysicalPosition(target.x, target.y));
      if (target.x !== stored.x || target.y !== stored.y) savePosition(target.x, target.y);
      return target;
    } catch (error) {
      console.error('Could not restore the window position:', error);
      return null;
    }
  }

  function stop() {
    for (const t of [hideTimer, saveTimer, clampTimer]) clearTimeout(t);
    hideTimer = saveTimer = clampTimer = 0;
    pendingPosition = null;
    restorePanels();
  }

  return {
    prepareShell, show, hide, scheduleHide, cancelHide, hidePanelsWithBar, restorePanels, hasHiddenPanels: () => hiddenWithBar.size > 0,
    setGrabbing, endDrag, onMouseDown, onMouseMove, onMouseUp, onPointerOver, keepBarOnScreen, followBarSize, savePosition, restorePosition,
    stop, hideTimer: () => hideTimer,
  };
}
