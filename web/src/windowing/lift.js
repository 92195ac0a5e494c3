// Lifting the bar window and applying its size: the bar pinned inside the window, fixed panels
// and the room following a lift change, the order of the native calls, and the picture move
// that hides the jump behind a still picture of the window.

import { barInset, toPhysical, workingHeight, windowPad } from './sizes.js';
import { fitPanelInWindow, settleLift } from './lift-rules.js';
import { collectRects, topLevelElements } from './page-reading.js';

const waitLimitMs = 200;
const framesAfterMove = 6;
const hoverHoldMs = 300;
const PX_LENGTH = /^-?\d+(\.\d+)?px$/;
const FROZEN = [
  'background-color', 'background-image', 'color', 'border-color', 'box-shadow', 'transform', 'opacity',
  'outline-color', 'fill', 'stroke',
];

// The comment briefly put into refitting panels to make their observers place them again.
export const refitMarker = 'qv-refit';

export function createLift(ctx) {
  const { state, doc, win, appWindow } = ctx;

  /** The lift the page needs now. */
  function wantedLift() {
    if (state.dragStarted) return state.lift;
    if (!state.screenReady || ctx.barIsHidden()) return 0;
    const room = ctx.screenRoom();
    if (!room) return 0;
    const need = fitPanelInWindow({ wanted: ctx.naturalOpenHeight(), roomAbove: room.above, roomBelow: room.below });
    if (need <= 0) return 0;
    const k = Math.max(need, fitPanelInWindow({ wanted: workingHeight, roomAbove: room.above, roomBelow: room.below }));
    return settleLift(k, state.lift, state.scale);
  }

  function pinBar() {
    const root = ctx.bar();
    if (!root) return;
    const set = (prop, value) => { if (root.style[prop] !== value) root.style[prop] = value; };
    set('left', `${barInset.x}px`);
    set('top', `${barInset.y + state.lift}px`);
    set('transform', 'none');
    const lifted = state.lift > 0;
    if (root.classList.contains('qv-win-lifted') !== lifted) root.classList.toggle('qv-win-lifted', lifted);
  }

  /** Keeps fixed panels where they are on the screen while the window moves by d. */
  function shiftFixedPanels(d) {
    for (const el of topLevelElements(doc)) {
      if (!el.getAttribute('style') || el.id === 'qv-wrap' || el.id === 'qv-announcer' || el._qvRefit || el._qvWinGhost) continue;
      if (el.classList.contains('qv-dialog-overlay')) continue;
      if (el.style.position !== 'fixed' || !PX_LENGTH.test(el.style.top)) continue;
      el.style.top = `${parseFloat(el.style.top) + d}px`;
    }
  }

  function shiftRoom(d) {
    if (d === 0) return;
    if (Number.isFinite(state.roomBelow)) state.roomBelow += d;
    state.roomAbove = Math.max(0, state.roomAbove - d);
    if (state.roomOrigin) state.roomOrigin = { x: state.roomOrigin.x, y: state.roomOrigin.y - Math.round(d * state.scale) };
  }

  /**
   * When the window is not where the rooms were read (moved by the window manager or the user
   * with no move reported yet), brings the rooms to its real place; answers whether they changed.
   * A size fitted to stale rooms could reach past the work area, where the window manager pushes
   * the window back and the bar with it.
   */
  function followRealPosition(P) {
    const origin = state.roomOrigin;
    if (!origin || (origin.x === P.x && origin.y === P.y)) return false;
    const s = state.scale > 0 ? state.scale : 1;
    const dx = (P.x - origin.x) / s;
    const dy = (P.y - origin.y) / s;
    if (Number.isFinite(state.roomRight)) state.roomRight = Math.max(400, state.roomRight - dx);
    if (Number.isFinite(state.roomBelow)) state.roomBelow = Math.max(80, state.roomBelow - dy);
    state.roomAbove = Math.max(0, state.roomAbove + dy);
    state.roomOrigin = { x: P.x, y: P.y };
    return true;
  }

  function nudgeRefitPanels() {
    for (const el of topLevelElements(doc)) {
      if (el.id === 'qv-wrap' || el.id === 'qv-announcer' || !el._qvRefit) continue;
      try {
        const note = doc.createComment(refitMarker);
        el.appendChild(note);
        note.remove();
      } catch { /* ignored */ }
    }
  }

  function giveUpPicture(phase, error) {
    if (!state.regionUsable) return;
    state.regionUsable = false;
    console.error(`The window could not be moved behind a picture of itself (${phase}); the bar will be moved the old way, which can flash:`, error);
  }

  async function uncoverWindow() {
    if (!ctx.region) return;
    state.regionOnScreen = false;
    try {
      await ctx.region.uncover();
    } catch (error) {
      console.error('Could not uncover the window:', error);
    }
  }

  /** The part of the window to show as a still picture, in physical pixels relative to the window. */
  function pictureRect() {
    const { rects } = collectRects(doc, win);
    if (rects.length === 0) return null;
    let left = Infinity; let top = Infinity; let right = -Infinity; let bottom = -Infinity;
    for (const r of rects) {
      left = Math.min(left, r.left);
      top = Math.min(top, r.top);
      right = Math.max(right, r.right ?? r.left + r.width);
      bottom = Math.max(bottom, r.bottom ?? r.top + r.height);
    }
    left = Math.max(0, left - windowPad);
    top = Math.max(0, top - windowPad);
    right += windowPad;
    bottom += windowPad;
    if (win.innerWidth > 0) right = Math.min(win.innerWidth, right);
    if (win.innerHeight > 0) bottom = Math.min(win.innerHeight, bottom);
    if (right <= left || bottom <= top) return null;
    const s = state.scale > 0 ? state.scale : 1;
    return { x: left * s, y: top * s, width: (right - left) * s, height: (bottom - top) * s };
  }

  function waitFrames(n = 2) {
    const count = Math.max(1, n);
    return new Promise((resolve) => {
      let left = count;
      let done = false;
      let handle = 0;
      const finish = () => { if (done) return; done = true; clearTimeout(timer); win.cancelAnimationFrame(handle); resolve(); };
      const timer = setTimeout(finish, waitLimitMs);
      const step = () => { left -= 1; if (left <= 0) finish(); else handle = win.requestAnimationFrame(step); };
      handle = win.requestAnimationFrame(step);
    });
  }

  async function waitForHeight(target) {
    const start = ctx.now();
    while (Math.abs(win.innerHeight - target) > 2 && ctx.now() - start < waitLimitMs) await waitFrames(1);
  }

  /** Pins the look of hovered elements; answers an undo that acts once. */
  function freezeHover() {
    const kept = [];
    if (typeof win.getComputedStyle !== 'function') return () => {};
    let hovered = [];
    try { hovered = [...doc.querySelectorAll(':hover')]; } catch { hovered = []; }
    for (const el of hovered) {
      if (el === doc.documentElement || el === doc.body || !el.style) continue;
      let computed;
      try { computed = win.getComputedStyle(el); } catch { continue; }
      if (!computed) continue;
      const before = [...FROZEN, 'transition'].map((prop) => [prop, el.style.getPropertyValue(prop), el.style.getPropertyPriority(prop)]);
      kept.push([el, before]);
      for (const prop of FROZEN) {
        const value = computed.getPropertyValue(prop);
        if (value) el.style.setProperty(prop, value, 'important');
      }
      el.style.setProperty('transition', 'none', 'important');
    }
    let undone = false;
    return () => {
      if (undone) return;
      undone = true;
      for (const [el, before] of kept) {
        for (const [prop, value, priority] of before) {
          if (value) el.style.setProperty(prop, value, priority);
          else el.style.removeProperty(prop);
        }
      }
    };
  }

  function releaseHover(undo) {
    let overBar = false;
    try { overBar = Boolean(ctx.bar()?.matches(':hover')); } catch { overBar = false; }
    if (overBar) { undo(); return; }
    let timer = 0;
    const finish = () => {
      clearTimeout(timer);
      doc.removeEventListener('pointermove', finish, true);
      doc.removeEventListener('pointerover', finish, true);
      undo();
    };
    doc.addEventListener('pointermove', finish, true);
    doc.addEventListener('pointerover', finish, true);
    timer = setTimeout(finish, hoverHoldMs);
  }

  /**
   * Hands clicks and right-clicks on to what the picture shows under the pointer. While the
   * picture stands, the window moves under it and the page follows a moment later, so a press
   * can come with a point the page has not moved to yet, or has already left. `origin` is
   * where the window's top-left corner is on the screen (CSS px) when the page is laid out
   * for no lift; `places` are the window's top-left corners before and after the move. A press
   * whose own screen and window points put the window at neither place is left alone: its
   * screen point cannot be trusted. A press that comes before the page followed waits for
   * `follow()`.
   */
  function createPressFollower(origin, places) {
    const kinds = ['click', 'contextmenu'];
    let followed = false;
    let waiting = [];
    const pointOf = (event) => ({ x: event.screenX - origin.x, y: event.screenY - (origin.y - state.lift) });
    const handOn = (event) => {
      const { x, y } = pointOf(event);
      const target = doc.elementFromPoint(x, y);
      if (!target) return;
      target.dispatchEvent(new win.MouseEvent(event.type, {
        bubbles: true,
        cancelable: true,
        composed: true,
        view: win,
        detail: event.detail,
        clientX: x,
        clientY: y,
        screenX: event.screenX,
        screenY: event.screenY,
        button: event.button,
        buttons: event.buttons,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
      }));
    };
    const near = (a, b) => Math.abs(a - b) < 2;
    const fromAPlace = (event) => places.some((place) => near(event.screenX - event.clientX, place.x)
      && near(event.screenY - event.clientY, place.y));
    const listener = (event) => {
      if (!event.isTrusted || state.dragStarted || !fromAPlace(event)) return;
      const { x, y } = pointOf(event);
      if (Math.abs(x - event.clientX) < 2 && Math.abs(y - event.clientY) < 2) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (followed) handOn(event);
      else if (waiting.length < 8) waiting.push(event);
    };
    for (const kind of kinds) win.addEventListener?.(kind, listener, true);
    return {
      /** The page moved with the window: presses that waited go where the picture showed them. */
      follow() {
        followed = true;
        const due = waiting;
        waiting = [];
        for (const event of due) handOn(event);
      },
      stop() {
        waiting = [];
        for (const kind of kinds) win.removeEventListener?.(kind, listener, true);
      },
    };
  }

  /** Moves and resizes the window behind a still picture of itself; answers 'done' or 'skipped'. */
  async function moveBehindPicture(physical, L, d, x, y) {
    const rect = pictureRect();
    if (!rect) return 'skipped';
    state.transitionDelta = d;
    state.transitions += 1;
    const undo = freezeHover();
    const s = state.scale > 0 ? state.scale : 1;
    const before = { x: x / s, y: y / s + d };
    const presses = createPressFollower({ x: x / s, y: y / s + L }, [before, { x: x / s, y: y / s }]);
    state.regionOnScreen = true;
    let placed = false;
    let liftApplied = false;
    const applyLift = () => {
      if (liftApplied) return;
      liftApplied = true;
      state.lift = L;
      pinBar();
      shiftFixedPanels(d);
      shiftRoom(d);
      // The window takes its clicks through the picture: its shape follows the bar at once.
      ctx.reshapeNow?.();
      presses.follow();
    };
    try {
      await ctx.region.cover(rect);
      await ctx.region.place(x, y, physical.width, physical.height);
      placed = true;
      applyLift();
      await waitForHeight(Math.round(physical.height / (state.scale > 0 ? state.scale : 1)));
      nudgeRefitPanels();
      await waitFrames(framesAfterMove);
      await uncoverWindow();
      return 'done';
    } catch (error) {
      if (!placed) {
        giveUpPicture('covering', error);
        state.skippedTransitions += 1;
        return 'skipped';
      }
      applyLift();
      giveUpPicture('uncovering', error);
      return 'done';
    } finally {
      state.transitionDelta = 0;
      if (state.regionOnScreen) await uncoverWindow();
      presses.stop();
      releaseHover(undo);
    }
  }

  /** Applies a window size (CSS px) and a lift; the only place the window's size changes. */
  async function applySize(size, L = state.lift) {
    state.applying = true;
    const before = { lastApplied: state.lastApplied, appliedScale: state.appliedScale };
    state.lastApplied = { width: size.width, height: size.height };
    state.appliedScale = state.scale;
    try {
      const d = L - state.lift;
      const physical = toPhysical(size, state.scale);
      const P = await appWindow.outerPosition();
      if (!state.dragStarted && followRealPosition(P)) {
        // Fitted to rooms of another place: measured again (the finally below) before anything moves.
        Object.assign(state, before);
        return;
      }
      const newY = P.y - Math.round(d * state.scale);
      let done = false;
      if (d !== 0 && ctx.region && state.regionUsable) done = (await moveBehindPicture(physical, L, d, P.x, newY)) === 'done';
      if (!done) {
        const sized = () => appWindow.setSize(new ctx.PhysicalSize(physical.width, physical.height));
        const moved = (y) => appWindow.setPosition(new ctx.PhysicalPosition(P.x, y));
        const follow = () => { state.lift = L; pinBar(); shiftFixedPanels(d); shiftRoom(d); ctx.reshapeNow?.(); };
        if (d > 0) {
          await sized();
          await moved(newY);
          follow();
        } else if (d < 0) {
          await moved(newY);
          follow();
          await sized();
          // As below: a drag the user started meanwhile is left to carry the window.
          if (!state.dragStarted) await moved(newY);
        } else {
          await sized();
          // Put back where a window manager may have moved it on the resize, unless the user drags it.
          if (!state.dragStarted) await moved(P.y);
        }
      }
      // A drag during the change moved the window: what is kept is where it is now, not where it was.
      const at = state.dragStarted ? await appWindow.outerPosition() : { x: P.x, y: newY };
      ctx.savePosition(at.x, at.y);
    } catch (error) {
      console.error('Could not resize the window:', error);
    } finally {
      state.applying = false;
      ctx.forgetShape?.();
      if (state.regionUsable) ctx.settleHeld();
      else ctx.releaseHeld(true);
      ctx.scheduleMeasure();
      nudgeRefitPanels();
    }
  }

  return {
    wantedLift, pinBar, shiftFixedPanels, shiftRoom, followRealPosition, nudgeRefitPanels, giveUpPicture, uncoverWindow, pictureRect,
    waitFrames, waitForHeight, freezeHover, releaseHover, moveBehindPicture, applySize,
  };
}
