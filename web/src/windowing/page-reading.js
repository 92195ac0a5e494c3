// Reading the page for the bar window: which elements show, the rectangles that count toward
// the window size, which elements are panels and toasts, and the height panels want.

import { dialogMargin } from './sizes.js';

export const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE', 'LINK', 'TEMPLATE', 'META', 'TITLE', 'HEAD', 'BODY']);
// Hover labels carry a class for the page's own use, but are captions, never panels to hold.
const NOT_PANELS = ['qv-drag-ghost', 'qv-dialog-overlay', 'qv-reopen-handle', 'qv-hover-label'];

export const isElement = (node) => Boolean(node) && node.nodeType === 1;

/** Element children of the body and of the document element (the body itself left out). */
export function topLevelElements(doc) {
  const list = [];
  if (doc.body) list.push(...doc.body.children);
  if (doc.documentElement) for (const child of doc.documentElement.children) if (child !== doc.body) list.push(child);
  return list;
}

export function isTopLevel(el, doc) {
  const parent = el?.parentNode;
  return Boolean(parent) && (parent === doc.body || parent === doc.documentElement);
}

function styleOf(el, win) {
  try { return win.getComputedStyle(el); } catch { return null; }
}

/** Whether an element shows; with `fadingIn`, an element at opacity 0 counts too. */
export function isShowing(el, win, fadingIn = false) {
  if (el && el._qvWinHeld === true) return true;
  const style = styleOf(el, win);
  if (!style) return true;
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  if (fadingIn) return true;
  const opacity = parseFloat(style.opacity);
  if (Number.isFinite(opacity) && opacity <= 0.01) {
    const inline = parseFloat(el.style?.opacity);
    return Number.isFinite(inline) && inline > 0.01;
  }
  return true;
}

/**
 * Whether an element that does not show yet (or any more) is fading: laid out and visible but
 * for its opacity, with a transition or animation running on it.
 */
export function isFading(el, win) {
  if (!isShowing(el, win, true) || typeof el.getAnimations !== 'function') return false;
  try {
    return el.getAnimations().some((a) => a.playState === 'running' || a.playState === 'pending');
  } catch {
    return false;
  }
}

const boxOf = (el) => { try { return el.getBoundingClientRect(); } catch { return null; } };
const positive = (box) => Boolean(box) && box.width > 0 && box.height > 0;

/**
 * The elements inside `root` placed on their own (absolute or fixed), read from the styles of
 * the shown elements only: a subtree that is not displayed (a closed menu) is never entered.
 */
function placedInside(root, win) {
  const placed = [];
  const walk = (parent) => {
    for (let el = parent.firstElementChild; el; el = el.nextElementSibling) {
      const style = styleOf(el, win);
      if (style?.display === 'none') continue;
      const position = style?.position;
      if (position === 'absolute' || position === 'fixed') placed.push(el);
      if (el.firstElementChild) walk(el);
    }
  };
  walk(root);
  return placed;
}

/**
 * The rectangles of everything shown, and how many of them are open panels; `painted` lists the
 * shown and fading elements with their boxes, `covering` tells that a shown one fills the whole window.
 */
export function collectRects(doc, win) {
  const rects = [];
  const painted = [];
  let open = 0;
  let covering = false;
  if (!doc.body) return { rects, open, painted, covering };
  const root = doc.getElementById('qv-wrap');
  const barBox = root ? boxOf(root) : null;
  const candidates = topLevelElements(doc);
  if (root) candidates.push(...placedInside(root, win));
  const innerWidth = win.innerWidth;
  const innerHeight = win.innerHeight;
  for (const el of candidates) {
    if (!isElement(el) || SKIPPED_TAGS.has(el.tagName) || el.id === 'qv-announcer') continue;
    const box = boxOf(el);
    if (!positive(box)) continue;
    if (!isShowing(el, win)) {
      // Fading in or out: painted already or still, though it counts toward nothing else.
      if (isFading(el, win)) painted.push({ el, box });
      continue;
    }
    if (box.width >= innerWidth - 1 && box.height >= innerHeight - 1) {
      covering = true;
      for (const child of el.children) {
        const c = boxOf(child);
        if (!positive(c)) continue;
        rects.push({ left: 0, top: 0, width: c.width + 2 * dialogMargin, height: c.height + 2 * dialogMargin });
        open += 1;
      }
      continue;
    }
    rects.push({ left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height });
    painted.push({ el, box });
    const insideBar = Boolean(barBox) && barBox.width > 0 && box.left >= barBox.left - 1 && box.top >= barBox.top - 1
      && box.right <= barBox.right + 1 && box.bottom <= barBox.bottom + 1;
    if (el !== root && !insideBar) open += 1;
  }
  return { rects, open, painted, covering };
}

/** Bar panels: elements with a refit observer or a class beginning "qv-", less the bar's own parts. */
export function isPanel(el) {
  if (!isElement(el) || el.id === 'qv-wrap' || el.id === 'qv-announcer' || el._qvWinGhost) return false;
  const classes = el.classList ? [...el.classList] : [];
  if (NOT_PANELS.some((name) => classes.includes(name))) return false;
  if (el._qvRefit) return true;
  return classes.some((name) => name.startsWith('qv-'));
}

/** Toasts: a class-less, fixed, aria-hidden child of the body whose first element is an svg. */
export function isToast(el, doc) {
  return isElement(el) && el.parentNode === doc.body && !el.getAttribute('class') && el.style?.position === 'fixed'
    && el.getAttribute('aria-hidden') === 'true' && el.firstElementChild?.tagName?.toLowerCase() === 'svg';
}

export function toastsOf(doc) {
  return doc.body ? [...doc.body.children].filter((el) => isToast(el, doc)) : [];
}

/** The full height of an element's content with its borders, or 0 when it does not show. */
export function wantedHeight(el, win, fadingIn = false) {
  const box = boxOf(el);
  if (!positive(box) || !isShowing(el, win, fadingIn)) return 0;
  const extra = Math.max(0, (el.offsetHeight || 0) - (el.clientHeight || 0));
  return Math.max(box.height, (el.scrollHeight || 0) + extra);
}

export function heightOf(el) {
  const offset = el.offsetHeight;
  if (offset > 0) return offset;
  return boxOf(el)?.height || 0;
}

export { boxOf, positive };
