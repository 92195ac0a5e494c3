// Holding new panels invisible until the window fits them and they stop moving, then fading
// them in; and ghosts that bridge the gap when one swatch editor replaces another.

import { fitPanelInWindow } from './lift-rules.js';
import {
  boxOf, isElement, isPanel, isShowing, isTopLevel,
} from './page-reading.js';

export const holdLimitMs = 1000;
export const settleMs = 250;
export const fadeInMs = 150;
const plainHoldMs = 60;
const restartMs = 16;
const ghostLifeMs = 300;
const ghostAfterPressMs = 400;

function fadesOpacity(el, win) {
  let style;
  try { style = win.getComputedStyle(el); } catch { return false; }
  if (!style) return false;
  const names = String(style.transitionProperty || '').split(',').map((s) => s.trim());
  const durations = String(style.transitionDuration || '').split(',').map((s) => parseFloat(s) || 0);
  return names.some((name, i) => (name === 'opacity' || name === 'all') && durations[i % durations.length] > 0);
}

export function createHolding(ctx) {
  const { state, doc, win, now } = ctx;
  const held = new Map();
  const seen = new WeakSet();
  let ghosts = [];
  let ghostTimer = 0;
  let holdTimer = 0;
  let settling = false;
  let lastEditorPress = 0;

  const frame = () => new Promise((resolve) => win.requestAnimationFrame(() => resolve()));

  /** Notes presses that open a swatch editor (right button or the pencil). */
  function onPointerDown(event) {
    const target = event.target;
    const swatch = target?.closest?.('#qv-wrap .qv-swatch');
    if (!swatch) return;
    if (event.button === 2 || target.closest('.qv-swatch-pencil')) lastEditorPress = now();
  }

  function canHold(el) {
    return !held.has(el) && Boolean(el.getAttribute('style')) && isShowing(el, win, true);
  }

  function hold(el) {
    held.set(el, {
      at: now(),
      opacity: el.style.getPropertyValue('opacity'),
      opacityPriority: el.style.getPropertyPriority('opacity'),
      pointerEvents: el.style.getPropertyValue('pointer-events'),
      pointerEventsPriority: el.style.getPropertyPriority('pointer-events'),
    });
    el._qvWinHeld = true;
    el.style.setProperty('opacity', '0', 'important');
    el.style.setProperty('pointer-events', 'none', 'important');
  }

  function onMutations(records) {
    if (!state.observing) return;
    const closing = [];
    const fresh = new Set();
    const dropdowns = new Set();
    for (const record of records) {
      if (record.type === 'childList' && (record.target === doc.body || record.target === doc.documentElement)) {
        for (const node of record.removedNodes) {
          if (isElement(node) && seen.has(node) && !node._qvWinGhost) closing.push({ el: node, parent: record.target });
        }
        for (const node of record.addedNodes) if (isPanel(node)) fresh.add(node);
      } else if (record.type === 'attributes' && isElement(record.target)) {
        const el = record.target;
        if (isTopLevel(el, doc) && isPanel(el)) fresh.add(el);
        else if (el.matches?.('.qv-select-dropdown')) dropdowns.add(el);
      }
    }
    const toHold = [];
    for (const el of fresh) {
      if (seen.has(el) || !canHold(el)) continue;
      seen.add(el);
      toHold.push(el);
    }
    // The room on screen is measured only for a dropdown that changed: measuring forces a layout.
    const room = dropdowns.size > 0 && ctx.region && state.regionUsable ? ctx.screenRoom() : null;
    if (room) {
      for (const el of dropdowns) {
        if (!canHold(el)) continue;
        const box = boxOf(el);
        if (!box) continue;
        const height = Math.max(box.height, el.scrollHeight || 0);
        if (fitPanelInWindow({ wanted: height, roomAbove: room.above, roomBelow: room.below }) > state.lift) toHold.push(el);
      }
    }
    ghostClosingPopovers(closing);
    for (const el of toHold) hold(el);
    if (toHold.length > 0) {
      clearTimeout(holdTimer);
      holdTimer = setTimeout(() => { holdTimer = 0; releaseHeld(true); }, holdLimitMs);
    }
  }

  function readyToShow(el) {
    if (el._qvRefit) return true;
    if (el.matches?.('.qv-select-dropdown')) return true;
    if (el.classList?.contains('qv-pop')) return false;
    return now() - (held.get(el)?.at ?? now()) >= plainHoldMs;
  }

  function rectKey(el) {
    const box = boxOf(el);
    if (!box) return '';
    return [box.left, box.top, box.width, box.height].map((v) => Math.round(v)).join(',');
  }

  async function settleHeld() {
    if (settling || held.size === 0) return;
    settling = true;
    try {
      let deadline = now() + settleMs;
      let previous = null;
      let same = 0;
      while (now() < deadline && held.size > 0) {
        await frame();
        if (state.applying) { previous = null; same = 0; deadline = now() + settleMs; continue; }
        let wanted = state.lift;
        try { wanted = ctx.wantedLift(); } catch { wanted = state.lift; }
        if (wanted > state.lift) { previous = null; same = 0; continue; }
        const ready = [...held.keys()].filter(readyToShow);
        if (ready.length === 0) continue;
        const key = ready.map(rectKey).join('|');
        same = key === previous ? same + 1 : 0;
        previous = key;
        if (same >= 2) break;
      }
      if (!state.applying) releaseHeld(false);
    } finally {
      settling = false;
    }
    if (held.size > 0) setTimeout(() => { settleHeld(); }, restartMs);
  }

  function restore(el, prop, value, priority) {
    if (value) el.style.setProperty(prop, value, priority || '');
    else el.style.removeProperty(prop);
  }

  function releaseHeld(everything = true) {
    ctx.flipSettingsArrows();
    for (const el of [...held.keys()]) {
      if (!everything && !readyToShow(el)) continue;
      const kept = held.get(el);
      el._qvWinHeld = false;
      held.delete(el);
      const fades = fadesOpacity(el, win);
      restore(el, 'opacity', kept.opacity, kept.opacityPriority);
      restore(el, 'pointer-events', kept.pointerEvents, kept.pointerEventsPriority);
      if (fades && typeof el.animate === 'function') {
        try { el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: fadeInMs, easing: 'ease-out' }); } catch { /* ignored */ }
      }
    }
    if (held.size === 0) {
      clearTimeout(holdTimer);
      holdTimer = 0;
      removeGhosts();
    }
  }

  function ghostClosingPopovers(candidates) {
    if (candidates.length === 0 || now() - lastEditorPress > ghostAfterPressMs) return;
    const made = [];
    for (const { el, parent } of candidates) {
      if (el.classList?.[0] !== 'qv-pop') continue;
      let ghost;
      try {
        ghost = el.cloneNode(true);
        ghost._qvWinGhost = true;
        ghost.removeAttribute('id');
        for (const inner of ghost.querySelectorAll('[id]')) inner.removeAttribute('id');
        ghost.setAttribute('aria-hidden', 'true');
        ghost.style.setProperty('pointer-events', 'none', 'important');
        parent.appendChild(ghost);
      } catch {
        continue;
      }
      made.push(ghost);
    }
    if (made.length === 0) return;
    ghosts.push(...made);
    clearTimeout(ghostTimer);
    ghostTimer = setTimeout(removeGhosts, ghostLifeMs);
  }

  function removeGhosts() {
    clearTimeout(ghostTimer);
    ghostTimer = 0;
    for (const ghost of ghosts) { try { ghost.remove(); } catch { /* ignored */ } }
    ghosts = [];
  }

  return {
    onMutations, onPointerDown, settleHeld, releaseHeld, removeGhosts, readyToShow, rectKey,
    heldCount: () => held.size,
  };
}
