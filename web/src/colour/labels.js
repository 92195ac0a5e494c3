// Small helpers of the bar: element helpers, hover-label placement, label texts and toast kinds.

/** A new element with an optional class name; null where there is no document. */
export function makeElement(tag, className) {
  try {
    const element = document.createElement(tag);
    if (className) element.className = className;
    return element;
  } catch {
    return null;
  }
}

/** The first element matching the selector within root (the document by default), or null. */
export function queryOne(selector, root) {
  try {
    const scope = root || document;
    return scope.querySelector(selector) ?? null;
  } catch {
    return null;
  }
}

/** True when the element is attached to the document. */
export function isAttached(element) {
  try {
    if (!element) return false;
    if (typeof element.isConnected === 'boolean') return element.isConnected;
    return typeof document !== 'undefined' && document.contains(element);
  } catch {
    return false;
  }
}

/** True when the point lies outside the rectangle (edges count as inside). */
export function isOutsideRect(rect, x, y) {
  if (!rect || !Number.isFinite(x) || !Number.isFinite(y)) return false;
  return x < rect.left || x > rect.right || y < rect.top || y > rect.bottom;
}

/** True when an element has no accessible label and no visible text, so its hover text should name it. */
export function labelNamesElement(ariaLabel, text) {
  const hasLabel = ariaLabel !== undefined && ariaLabel !== null && String(ariaLabel) !== '';
  const textValue = text === undefined || text === null ? '' : String(text);
  return !hasLabel && textValue.trim() === '';
}

function size(record, key) {
  const value = record ? Number(record[key]) : 0;
  return Number.isFinite(value) ? value : 0;
}

/** Position { left, top } of a hover label under (or above) its anchor, kept inside the window. */
export function placeHoverLabel(anchor, label, win, options = {}) {
  const gap = Number.isFinite(options?.gap) ? options.gap : 6;
  const margin = Number.isFinite(options?.margin) ? options.margin : 8;
  const a = { left: size(anchor, 'left'), top: size(anchor, 'top'), width: size(anchor, 'width'), bottom: size(anchor, 'bottom') };
  const l = { width: size(label, 'width'), height: size(label, 'height') };
  const w = { width: size(win, 'width'), height: size(win, 'height') };
  let left = a.left + a.width / 2 - l.width / 2;
  left = Math.min(left, w.width - l.width - margin);
  left = Math.max(left, margin);
  let top = a.bottom + gap;
  if (top + l.height > w.height - margin) top = a.top - l.height - gap;
  top = Math.max(top, margin);
  return { left: Math.round(left), top: Math.round(top) };
}

export function moreColorsLabel(n) {
  const count = typeof n === 'number' && Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  return count === 1 ? '1 more color' : `${count} more colors`;
}

export function paletteLockLabel(locked) {
  return locked ? 'Unlock palette' : 'Lock palette';
}

export function recentColorLabel(colour) {
  return `${colour} \u2014 click to use this color`;
}

export function swatchHoverLabel(name, colour) {
  return `${name} \u00B7 ${colour} \u2014 click to copy, right-click to edit`;
}

export function colorNameHexLabel(name, colour) {
  return `${name} \u00B7 ${colour}`;
}

export function addColorLabel(refusal) {
  return refusal ? String(refusal) : 'Add a color';
}

export function switcherHoverLabel(name, cutOff) {
  return cutOff ? `${name}. Switch palette` : 'Switch palette';
}

export function switcherAriaLabel(name) {
  return `Palette: ${name}. Switch or make a palette`;
}

/** Texts that read as a refusal or a failure rather than a success. */
export const toastNoticePatterns = Object.freeze([
  /^couldn't\b/i,
  /^can't\b/i,
  /^cannot\b/i,
  /\bfailed\b/i,
  /^unlock\b/i,
  /^no\b/i,
  /^nothing\b/i,
  /^there's only\b/i,
  /\bis locked\b/i,
  /\btoo (long|large|big)\b/i,
  /^that (isn't|file|link)\b/i,
  /^a (color|palette) needs\b/i,
  /^please\b/i,
  /^invalid\b/i,
  /^could not\b/i,
  /^one file at a time$/i,
  /\bnot supported\b/i,
]);

export const toastKindStyles = Object.freeze({
  done: Object.freeze({ icon: 'check', color: '#5CAD6B' }),
  notice: Object.freeze({ icon: 'alert', color: '#D4A24C' }),
});

/** "done" or "notice" for a toast text; a kind given as either is kept. */
export function toastKind(text, kind) {
  if (kind === 'done' || kind === 'notice') return kind;
  const value = text === undefined || text === null ? '' : String(text);
  return toastNoticePatterns.some((pattern) => pattern.test(value)) ? 'notice' : 'done';
}
