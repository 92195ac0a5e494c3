// What the window controller places itself relative to the bar: toasts, the overflow panel, the
// notice under the bar, the settings arrows and the delete question; and the room and height that
// drive the lift.

import { fitPanelInWindow } from './lift-rules.js';
import {
  boxOf, heightOf, isShowing, positive, toastsOf, topLevelElements, wantedHeight,
} from './page-reading.js';

const toastGap = 8;
// A toast keeps this far from the window's top and bottom edges while the window makes room.
const toastEdge = 8;
const overflowGap = 4;
// The notice about the user's data under the bar's card, and its mark while it stands above the card.
const noticeId = 'qv-store-notice';
const noticeAboveClass = 'qv-store-notice-above';

/** Sets the bar's mark for an overflow panel above it; writes the class only when it changes. */
function markOverflowAbove(root, above) {
  if (root && root.classList.contains('qv-overflow-above') !== above) root.classList.toggle('qv-overflow-above', above);
}

export function createPlacement(ctx) {
  const { state, doc, win } = ctx;
  let lastConfirm = null;

  /** Room on the work area above the element's top and below its bottom (the bar's by default), in CSS px; null when unknown. */
  function screenRoom(el = ctx.bar()) {
    const box = el ? boxOf(el) : null;
    if (!positive(box) || !state.screenReady || !Number.isFinite(state.roomBelow)) return null;
    return { above: state.roomAbove + box.top, below: state.roomBelow - box.bottom };
  }

  // A toast goes above the bar exactly when the window is lifted for it, by the rule of the
  // panels: a toast above the bar with no lift to make room would lie outside the window.
  const fitsBelow = (room, height) => fitPanelInWindow({ wanted: height, roomAbove: room.above, roomBelow: room.below }) === 0;

  /** The height the tallest open panel wants. */
  function naturalOpenHeight() {
    if (!doc.body) return 0;
    let tallest = 0;
    const count = (h) => { if (h > tallest) tallest = h; };
    for (const el of topLevelElements(doc)) {
      if (el.classList?.contains('qv-dialog-overlay')) {
        if (!isShowing(el, win, true)) continue;
        for (const child of el.children) {
          const box = boxOf(child);
          if (positive(box)) count(Math.max(box.height, child.scrollHeight || 0) + 80);
        }
      } else if (el._qvRefit || el._qvWinHeld) {
        count(wantedHeight(el, win, true));
      }
    }
    const root = ctx.bar();
    if (root) for (const menu of root.querySelectorAll('.qv-select-dropdown')) count(wantedHeight(menu, win));
    const overflow = doc.getElementById('qv-overflow-panel');
    if (overflow) count(wantedHeight(overflow, win, true));
    const notice = doc.getElementById(noticeId);
    if (notice?.classList.contains(noticeAboveClass)) count(wantedHeight(notice, win));
    const room = screenRoom();
    if (room && !ctx.barIsHidden()) {
      for (const toast of toastsOf(doc)) {
        const h = toast.offsetHeight;
        if (h > 0 && !fitsBelow(room, h)) count(wantedHeight(toast, win));
      }
    }
    return tallest;
  }

  function placeToasts() {
    const toasts = toastsOf(doc);
    if (toasts.length === 0) return;
    if (ctx.barIsHidden()) {
      for (const toast of toasts) {
        if (toast._qvWinHiddenToast) continue;
        toast._qvWinHiddenToast = true;
        const top = parseFloat(toast.style.top);
        if (state.lift > 0 && Number.isFinite(top)) toast.style.top = `${top + state.lift}px`;
      }
      return;
    }
    const barBox = ctx.bar() ? boxOf(ctx.bar()) : null;
    const room = screenRoom();
    if (!positive(barBox) || !room) return;
    for (const toast of toasts) {
      const h = heightOf(toast);
      if (!(h > 0)) continue;
      const beside = fitsBelow(room, h) ? barBox.bottom + toastGap : barBox.top - toastGap - h;
      // Wholly inside the window in every frame: beside a bar whose window has no room for it yet
      // (the lift or the growth is still to come) it waits inside the window's edge.
      const top = Math.max(toastEdge, Math.min(beside, win.innerHeight - h - toastEdge));
      const current = parseFloat(toast.style.top);
      if (!Number.isFinite(current) || Math.abs(current - top) > 0.5) toast.style.top = `${top}px`;
    }
  }

  function placeOverflowPanel() {
    const root = ctx.bar();
    const panel = doc.getElementById('qv-overflow-panel');
    if (!panel) { markOverflowAbove(root, false); return; }
    if (panel.style.position !== 'fixed' || panel.classList.contains('qv-dragging')) return;
    const card = doc.querySelector('#qv-wrap .qv-card');
    const room = screenRoom();
    const cardBox = card ? boxOf(card) : null;
    const h = heightOf(panel);
    if (!cardBox || !(cardBox.height > 0) || !room || !(h > 0)) return;
    const above = fitPanelInWindow({ wanted: h, roomAbove: room.above, roomBelow: room.below }) > 0;
    const top = above ? cardBox.top - overflowGap - h : cardBox.bottom + overflowGap;
    const current = parseFloat(panel.style.top);
    if (!Number.isFinite(current) || Math.abs(current - top) > 0.5) panel.style.top = `${top}px`;
    markOverflowAbove(root, above);
  }

  /**
   * The notice under the bar's card goes above the card when the work area has no room for it
   * below, by the rule of the panels: the window is lifted for it and the bar stays where the user
   * left it.
   */
  function placeStoreNotice() {
    const notice = doc.getElementById(noticeId);
    if (!notice || ctx.barIsHidden()) return;
    const room = screenRoom(doc.querySelector('#qv-wrap .qv-card'));
    const h = heightOf(notice);
    if (!room || !(h > 0)) return;
    const above = fitPanelInWindow({ wanted: h, roomAbove: room.above, roomBelow: room.below }) > 0;
    if (notice.classList.contains(noticeAboveClass) !== above) notice.classList.toggle(noticeAboveClass, above);
  }

  function flipSettingsArrows() {
    const root = ctx.bar();
    const barBox = root ? boxOf(root) : null;
    if (!barBox) return;
    for (const el of topLevelElements(doc)) {
      const arrow = [...el.children].find((child) => child.classList?.contains('qv-settings-arrow'));
      if (!arrow) continue;
      const box = boxOf(el);
      if (!box || !(box.height > 0)) continue;
      const above = box.bottom <= barBox.top + 2;
      const want = above ? { top: 'auto', bottom: '-6px', transform: 'rotate(225deg)' } : { top: '', bottom: '', transform: '' };
      // In a panel that scrolls, the arrow would scroll with the content and stand inside it.
      const scrolls = /auto|scroll/.test(win.getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1;
      want.display = scrolls ? 'none' : '';
      for (const [prop, value] of Object.entries(want)) if (arrow.style[prop] !== value) arrow.style[prop] = value;
    }
  }

  function revealOptionConfirm() {
    const question = doc.querySelector('.qv-option-confirm');
    if (!question) { lastConfirm = null; return; }
    if (question === lastConfirm) return;
    lastConfirm = question;
    try { question.scrollIntoView({ block: 'nearest', inline: 'nearest' }); } catch { /* ignored */ }
  }

  return {
    screenRoom, naturalOpenHeight, placeToasts, placeOverflowPanel, placeStoreNotice, flipSettingsArrows, revealOptionConfirm,
  };
}
