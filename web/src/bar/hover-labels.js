// Hover labels: small dark captions under a control after a pause, which also name
// controls that have no accessible name of their own.
import { placeHoverLabel, isOutsideRect, labelNamesElement } from '../colour/index.js';

const SHOW_DELAY_MS = 450;
const WARM_MS = 300;

const records = new Map();
let warmUntil = 0;
// The one label on screen and its element: a label hides as soon as the pointer is over
// anything outside its element, even when the element's own leave never arrives (the
// element was redrawn under the pointer, or the pointer jumped straight onto another control).
let showing = null;
let overWatch = false;
// Where the pointer was last seen, to find what lies under it after a redraw.
let pointerAt = null;

function watchPointer() {
  if (overWatch) return;
  overWatch = true;
  const check = (event) => {
    pointerAt = { x: event.clientX, y: event.clientY };
    if (!showing) return;
    const { el, record } = showing;
    if (el.isConnected && event.target instanceof Node && el.contains(event.target)) return;
    if (!keepForRedrawn(labelledFrom(event.target))) hideLabel(record);
  };
  document.addEventListener('mousemove', (event) => { pointerAt = { x: event.clientX, y: event.clientY }; }, true);
  document.addEventListener('mouseover', check, true);
  document.addEventListener('mouseleave', (event) => { if (showing && event.target === document) hideLabel(showing.record); }, true);
}

export function pointerOutside(rect, x, y) {
  return isOutsideRect(rect, x, y);
}

function lacksOwnName(el) {
  return labelNamesElement(el.getAttribute('aria-label'), el.textContent);
}

function hideLabel(record) {
  clearTimeout(record.timer);
  record.timer = 0;
  record.watcher?.disconnect();
  record.watcher = null;
  const label = record.label;
  record.label = null;
  if (showing && showing.record === record) showing = null;
  if (!label) return;
  label.style.opacity = '0';
  warmUntil = Date.now() + WARM_MS;
  setTimeout(() => label.remove(), 150);
}

/** The nearest element at or above `node` that carries a hover label. */
function labelledFrom(node) {
  for (let el = node; el instanceof Element; el = el.parentElement) if (records.has(el) || onFirstVisit.has(el)) return el;
  return null;
}

/** Whether `next` is the control `el` was before a redraw: same kind, same place in the bar, same colour. */
function sameControl(el, next) {
  return Boolean(next) && next !== el && next.tagName === el.tagName && next.className === el.className
    && (el.dataset?.colorId ?? null) === (next.dataset?.colorId ?? null)
    && (el.dataset?.colorId !== undefined || el.getAttribute('aria-label') === next.getAttribute('aria-label'));
}

/**
 * When the element of the label on screen has been redrawn and the pointer rests on its
 * replacement, hands the label over to the replacement (its text and place brought up to date).
 */
function keepForRedrawn(next) {
  if (!showing || showing.el.isConnected || !sameControl(showing.el, next)) return false;
  const old = showing.record;
  if (onFirstVisit.has(next)) {
    onFirstVisit.delete(next);
    hoverLabels.add(next, () => next._qvLabel);
  }
  const record = records.get(next);
  if (!record || !old.label) return false;
  const label = old.label;
  old.label = null;
  clearTimeout(old.timer);
  old.timer = 0;
  old.watcher?.disconnect();
  old.watcher = null;
  clearTimeout(record.timer);
  record.timer = 0;
  record.label = label;
  showing = { el: next, record };
  const text = typeof record.text === 'function' ? record.text() : record.text;
  if (!text) { hideLabel(record); return true; }
  if (label.textContent !== String(text)) label.textContent = String(text);
  placeLabel(label, next);
  watchRemoval(next, record);
  return true;
}

function placeLabel(label, el) {
  const size = label.getBoundingClientRect();
  const place = placeHoverLabel(el.getBoundingClientRect(), { width: size.width, height: size.height },
    { width: window.innerWidth, height: window.innerHeight });
  const left = `${place.left}px`;
  const top = `${place.top}px`;
  if (label.style.getPropertyValue('left') !== left) label.style.setProperty('left', left, 'important');
  if (label.style.getPropertyValue('top') !== top) label.style.setProperty('top', top, 'important');
}

/** Hides the label once its element leaves the page, unless the pointer rests on the element redrawn in its place. */
function watchRemoval(el, record) {
  record.watcher = new MutationObserver(() => {
    if (el.isConnected) return;
    const under = pointerAt ? document.elementFromPoint(pointerAt.x, pointerAt.y) : null;
    if (!keepForRedrawn(labelledFrom(under))) hideLabel(record);
  });
  record.watcher.observe(document, { childList: true, subtree: true });
}

function showLabel(el, record) {
  if (!el.isConnected || record.pressed || record.label) return;
  const text = typeof record.text === 'function' ? record.text() : record.text;
  if (!text) return;
  if (showing && showing.record !== record) hideLabel(showing.record);
  watchPointer();
  const label = document.createElement('div');
  const style = {
    position: 'fixed', background: 'rgba(34, 34, 34, 0.95)', color: 'white', 'font-size': '11px', padding: '4px 8px',
    'border-radius': '6px', 'z-index': '2147483650', 'pointer-events': 'none', 'white-space': 'nowrap',
    'font-family': 'system-ui, -apple-system, sans-serif', opacity: '0', transition: 'opacity 0.15s ease',
    left: '-9999px', top: '0',
  };
  for (const [k, v] of Object.entries(style)) label.style.setProperty(k, v, 'important');
  label.className = 'qv-hover-label';
  label.textContent = String(text);
  document.documentElement.appendChild(label);
  placeLabel(label, el);
  record.label = label;
  showing = { el, record };
  setTimeout(() => { if (showing?.record.label === label) label.style.opacity = '0.9'; }, 50);
  watchRemoval(el, record);
}

let purgeQueued = false;
function purgeDetached() {
  purgeQueued = false;
  for (const [known, record] of records) {
    if (known.isConnected) record.seen = true;
    // The label on screen is left to its own watch, which may hand it to the element redrawn in its place.
    else if (showing?.record === record) continue;
    else if (record.seen) forget(known);
  }
}

function forget(el) {
  const record = records.get(el);
  if (!record) return;
  hideLabel(record);
  for (const [type, handler] of record.listeners) el.removeEventListener(type, handler);
  record.moveCleanup?.();
  records.delete(el);
}

export const hoverLabels = {
  add(el, textOrFunction) {
    // Forget elements that have left the document; ones not attached yet (a row being built) stay.
    // One sweep per turn of the event loop, however many elements a redraw registers.
    if (!purgeQueued) {
      purgeQueued = true;
      queueMicrotask(purgeDetached);
    }
    if (records.has(el)) {
      records.get(el).text = textOrFunction;
      return el;
    }
    const record = { seen: el.isConnected, text: textOrFunction, timer: 0, label: null, watcher: null, pressed: false, moveCleanup: null, listeners: [] };
    const enter = (event) => {
      if (event) pointerAt = { x: event.clientX, y: event.clientY };
      if (record.pressed) return;
      clearTimeout(record.timer);
      record.timer = setTimeout(() => showLabel(el, record), Date.now() < warmUntil ? 0 : SHOW_DELAY_MS);
    };
    const leave = () => hideLabel(record);
    const press = () => {
      hideLabel(record);
      record.pressed = true;
      if (record.moveCleanup) return;
      const move = (event) => {
        if (!el.isConnected || pointerOutside(el.getBoundingClientRect(), event.clientX, event.clientY)) {
          record.pressed = false;
          record.moveCleanup?.();
        }
      };
      document.addEventListener('mousemove', move, true);
      record.moveCleanup = () => {
        document.removeEventListener('mousemove', move, true);
        record.moveCleanup = null;
      };
    };
    record.listeners = [['mouseenter', enter], ['mouseleave', leave], ['mousedown', press], ['click', press]];
    for (const [type, handler] of record.listeners) el.addEventListener(type, handler);
    records.set(el, record);
    return el;
  },
  remove(el) { forget(el); },
  cleanup() { for (const el of [...records.keys()]) forget(el); },
};

// Elements whose label listeners are added on the pointer's first visit, so drawing many of
// them at once (the overflow panel's swatches) costs no listeners up front.
const onFirstVisit = new WeakSet();
let visitWatch = false;

function watchFirstVisits() {
  if (visitWatch) return;
  visitWatch = true;
  // mouseover comes before mouseenter, so the listeners added here see this very entry.
  document.addEventListener('mouseover', (event) => {
    for (let node = event.target; node instanceof Element; node = node.parentElement) {
      if (onFirstVisit.has(node)) {
        onFirstVisit.delete(node);
        if (node.isConnected) hoverLabels.add(node, () => node._qvLabel);
      }
    }
  }, true);
}

/**
 * Gives `el` the hover label `text`; an element without a name of its own takes it as its
 * accessible name. With `onFirstHover`, the label's listeners wait for the pointer's first visit.
 */
export function setHoverLabel(el, text, { onFirstHover = false } = {}) {
  if (!el) return el;
  el.removeAttribute('title');
  if (el._qvLabelNames === undefined) {
    el._qvLabelNames = lacksOwnName(el);
    if (onFirstHover) {
      watchFirstVisits();
      onFirstVisit.add(el);
    } else {
      hoverLabels.add(el, () => el._qvLabel);
    }
  }
  el._qvLabel = text ? String(text) : '';
  if (el._qvLabelNames) {
    if (el._qvLabel) el.setAttribute('aria-label', el._qvLabel);
    else el.removeAttribute('aria-label');
  }
  return el;
}
