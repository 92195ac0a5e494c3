// Panel plumbing shared by every floating panel of the bar: placement beside the bar,
// refitting, dialog behaviour (name, Tab trap, Escape, focus return) and closing them all.
import { closeCheckPanel } from '../check/index.js';
import { panelPlacement, nextFocusIndex, escapeReachesPanels, withinEdgeMargin } from './panel-placement.js';
import { currentThemeClass, featurePanelSelectors } from './theme.js';
import { setHoverLabel } from './hover-labels.js';
import { makeElement } from './state.js';
import { icon } from './icon.js';

export { panelPlacement, besideBar, withinEdgeMargin, nextFocusIndex, escapeReachesPanels } from './panel-placement.js';

export const focusableSelector = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled])', 'select:not([disabled])', 'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

/**
 * A Tab press, either way. The desktop web view names Shift+Tab (the X key "ISO_Left_Tab")
 * "Unidentified", so the key's place on the keyboard counts too.
 */
export function isTabKey(event) {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

const openPanels = [];
const focusPairs = new WeakMap();
let removalObserver = null;
let escapeInstalled = false;
let closeGroupsPanel = () => {};

/** Lets the groups editor hand over how it is closed. */
export function setGroupsPanelCloser(fn) {
  closeGroupsPanel = typeof fn === 'function' ? fn : () => {};
}

const isRendered = (el) => el.getClientRects().length > 0;

function focusNowhere() {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

export function dismissPanel(panel) {
  if (!panel) return;
  if (typeof panel._dismiss === 'function') panel._dismiss();
  else panel.remove();
}

function installEscape() {
  if (escapeInstalled) return;
  escapeInstalled = true;
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const active = document.activeElement;
    if (active && openPanels.some((p) => p.isConnected && p.contains(active))) return;
    const onBar = Boolean(active && document.getElementById('qv-wrap')?.contains(active));
    if (!escapeReachesPanels(focusNowhere(), onBar)) return;
    for (let i = openPanels.length - 1; i >= 0; i -= 1) {
      const panel = openPanels[i];
      if (!panel.isConnected) { openPanels.splice(i, 1); continue; }
      if (!isRendered(panel)) continue;
      event.preventDefault();
      event.stopPropagation();
      dismissPanel(panel);
      return;
    }
  }, true);
}

/** Remembers which element opened a panel, so focus goes back there when the panel leaves. */
export function rememberOpener(panel, opener) {
  if (!panel || !opener) return;
  if (!removalObserver) {
    removalObserver = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.removedNodes) {
          const target = focusPairs.get(node);
          if (!target) continue;
          focusPairs.delete(node);
          requestAnimationFrame(() => {
            if (!focusNowhere() || !target.isConnected) return;
            try { target.focus({ preventScroll: true }); } catch { /* ignored */ }
          });
        }
      }
    });
    removalObserver.observe(document, { childList: true, subtree: true });
  }
  focusPairs.set(panel, opener);
}

const scrollsOn = (value) => value === 'auto' || value === 'scroll';

/**
 * The part of a scroller's client area in which content can be seen: its sticky bars (the
 * colour editor's action row) cover the edges they are stuck to. `inside` is left out: a bar
 * holding the target does not cover it.
 */
function scrollerView(scroller, inside) {
  const box = scroller.getBoundingClientRect();
  const view = { left: box.left + scroller.clientLeft, top: box.top + scroller.clientTop };
  view.right = view.left + scroller.clientWidth;
  view.bottom = view.top + scroller.clientHeight;
  for (const child of scroller.children) {
    if (child.contains(inside) || getComputedStyle(child).position !== 'sticky') continue;
    const bar = child.getBoundingClientRect();
    if (bar.height <= 0 || bar.bottom <= view.top || bar.top >= view.bottom) continue;
    if (bar.top <= view.top + 1) view.top = bar.bottom;
    else if (bar.bottom >= view.bottom - 1) view.bottom = bar.top;
  }
  return view;
}

// Room kept around a revealed control, so its focus ring shows too.
const REVEAL_MARGIN = 4;

function scrollShift(start, end, viewStart, viewEnd) {
  const room = viewEnd - viewStart - 2 * REVEAL_MARGIN;
  if (start < viewStart + REVEAL_MARGIN || end - start > room) return start - viewStart - REVEAL_MARGIN;
  if (end > viewEnd - REVEAL_MARGIN) return end - viewEnd + REVEAL_MARGIN;
  return 0;
}

/**
 * Scrolls `el` into view inside `panel`: every scroller from `el` up to the panel itself
 * moves just enough to show it in full (its start when it is larger than the view), clear of
 * sticky bars. Nothing outside the panel scrolls, the page least of all.
 */
export function revealInPanel(panel, el) {
  if (!panel || !el || !panel.contains(el)) return;
  for (let node = el.parentElement; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    const vertical = scrollsOn(style.overflowY) && node.scrollHeight > node.clientHeight;
    const horizontal = scrollsOn(style.overflowX) && node.scrollWidth > node.clientWidth;
    if (vertical || horizontal) {
      const view = scrollerView(node, el);
      const box = el.getBoundingClientRect();
      if (vertical) node.scrollTop += scrollShift(box.top, box.bottom, view.top, view.bottom);
      if (horizontal) node.scrollLeft += scrollShift(box.left, box.right, view.left, view.right);
    }
    if (node === panel) break;
  }
}

/** The controls inside `el` that Tab stops at, in document order. */
export function focusablesIn(el) {
  return [...el.querySelectorAll(focusableSelector)].filter((node) => isRendered(node) || node === document.activeElement);
}

/** Tab past the last control (or Shift+Tab before the first) comes round to the other end, never to the empty page. */
export function cycleTabAtEnds(el) {
  el.addEventListener('keydown', (event) => {
    if (!isTabKey(event) || event.defaultPrevented) return;
    const items = focusablesIn(el);
    const at = items.indexOf(document.activeElement);
    const last = items.length - 1;
    if (at < 0 || (event.shiftKey ? at !== 0 : at !== last)) return;
    event.preventDefault();
    items[event.shiftKey ? last : 0].focus({ preventScroll: true, focusVisible: true });
  });
}

export function makeDialog(el, { name, modal = false, opener = null, moveFocus = true } = {}) {
  installEscape();
  openPanels.push(el);
  el.setAttribute('role', 'dialog');
  if (modal) el.setAttribute('aria-modal', 'true');
  if (name) el.setAttribute('aria-label', name);
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.addEventListener('keydown', (event) => {
    if (isTabKey(event)) {
      event.preventDefault();
      const items = focusablesIn(el);
      if (items.length === 0) { el.focus({ preventScroll: true }); return; }
      const index = nextFocusIndex(items.length, items.indexOf(document.activeElement), event.shiftKey);
      // Moved by the keyboard: the ring shows as after a native Tab. The page stays put while
      // the panel scrolls the control into view.
      items[index].focus({ preventScroll: true, focusVisible: true });
      revealInPanel(el, items[index]);
    } else if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      event.stopPropagation();
      dismissPanel(el);
    }
  });
  rememberOpener(el, opener);
  if (moveFocus) {
    let tries = 9;
    const attempt = () => {
      if (!el.isConnected || el.contains(document.activeElement)) return;
      tries -= 1;
      let target = null;
      if (isRendered(el)) target = el.querySelector('[data-qv-initial-focus]:not([disabled])') || focusablesIn(el)[0] || null;
      if (!target && tries > 0) { requestAnimationFrame(attempt); return; }
      (target || el).focus({ preventScroll: true });
      if (target) revealInPanel(el, target);
    };
    requestAnimationFrame(attempt);
  }
  return el;
}

function fitPass(panel, margin) {
  // Measuring lifts the cap for a moment, which would drop a scrolled panel back to its top.
  const scrolled = panel.scrollTop;
  panel.style.maxHeight = '';
  const box = panel.getBoundingClientRect();
  if (box.height <= 0) return;
  placeInWindow(panel, box, margin);
  if (scrolled > 0 && panel.style.overflowY === 'auto') panel.scrollTop = scrolled;
}

function placeInWindow(panel, box, margin) {
  const bar = document.getElementById('qv-wrap');
  const barBox = bar?.getBoundingClientRect();
  if (!barBox || barBox.height <= 0) {
    if (box.bottom > window.innerHeight - margin) {
      panel.style.maxHeight = `${Math.max(0, window.innerHeight - box.top - margin)}px`;
      panel.style.overflowY = 'auto';
    }
    return;
  }
  const place = panelPlacement(barBox, window.innerHeight, box.height, { margin });
  panel.style.top = `${place.top}px`;
  panel.style.bottom = 'auto';
  panel.style.maxHeight = `${place.maxHeight}px`;
  const scrolls = place.maxHeight < box.height - 0.5;
  panel.style.overflowY = scrolls ? 'auto' : '';
  panel.classList.toggle('qv-panel-above', place.side === 'above');
  if (scrolls || place.side === 'above') for (const arrow of panel.querySelectorAll('.qv-panel-arrow')) arrow.remove();
}

/** Places a panel beside the bar, caps its height and refits it whenever its content changes. */
export function fitPanel(panel, margin = 12) {
  fitPass(panel, margin);
  requestAnimationFrame(() => { if (panel.isConnected) fitPass(panel, margin); });
  refitOnChange(panel, () => fitPass(panel, margin));
  return panel;
}

/**
 * Runs `place` again, once a frame at most, whenever the panel's content changes; the window
 * layer also nudges panels carrying this observer (`_qvRefit`) when the window grows.
 */
export function refitOnChange(panel, place) {
  if (panel._qvRefit || typeof MutationObserver !== 'function') return;
  let pending = false;
  const observer = new MutationObserver(() => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      if (panel.isConnected) place();
    });
  });
  observer.observe(panel, { childList: true, subtree: true });
  panel._qvRefit = observer;
}

export function finishFeaturePanel(panel, button, options = {}) {
  const theme = currentThemeClass();
  if (theme) panel.classList.add(theme);
  document.documentElement.appendChild(panel);
  makeDialog(panel, { ...options, opener: button || null });
  if (button && document.getElementById('qv-wrap')) {
    panel.style.position = 'fixed';
    panel.style.zIndex = '2147483647';
    const width = panel.getBoundingClientRect().width || 300;
    const b = button.getBoundingClientRect();
    let left = b.left + b.width / 2 - width / 2;
    left = Math.min(left, window.innerWidth - width - 12);
    left = Math.max(left, 12);
    panel.style.left = `${left}px`;
    panel.style.top = `${b.bottom + 6}px`;
  }
  fitPanel(panel, 12);
  requestAnimationFrame(() => panel.classList.add('show'));
  return panel;
}

function removeWithCleanup(el) {
  if (typeof el._outsideClickCleanup === 'function') el._outsideClickCleanup();
  el.remove();
}

/** Closes every popover, menu and feature panel of the bar; the overflow panel and dialogs stay. */
export function closePopovers() {
  try { closeCheckPanel(); } catch (error) { console.error('Check panel error:', error); }
  try { closeGroupsPanel(); } catch (error) { console.error('Groups panel error:', error); }
  const bar = document.getElementById('qv-wrap');
  if (bar) {
    for (const dropdown of bar.querySelectorAll('.qv-select-dropdown')) {
      if (dropdown.style.display !== 'none' && typeof dropdown._dismiss === 'function') dropdown._dismiss();
    }
  }
  for (const pop of document.querySelectorAll('.qv-pop')) removeWithCleanup(pop);
  for (const selector of featurePanelSelectors) {
    for (const el of document.querySelectorAll(selector)) removeWithCleanup(el);
  }
}

export function svgNode(source) {
  const parsed = new DOMParser().parseFromString(String(source), 'image/svg+xml');
  return document.importNode(parsed.documentElement, true);
}

export function popoverCloseButton(onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'qv-pop-close';
  button.appendChild(svgNode('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/></svg>'));
  button.addEventListener('click', onClick);
  return button;
}

/** The part of the window in which `el` can be seen: the window cut by every ancestor that clips it. */
function visibleBoxOf(el) {
  const box = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  for (let node = el.parentElement; node && node !== document.documentElement; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const r = node.getBoundingClientRect();
    box.left = Math.max(box.left, r.left);
    box.top = Math.max(box.top, r.top);
    box.right = Math.min(box.right, r.right);
    box.bottom = Math.min(box.bottom, r.bottom);
  }
  return box;
}

/** Keeps an open tip inside what can be seen of it: below its button near the top, shifted sideways at the edges. */
function keepTipInView(tip, margin = 8) {
  tip.style.marginLeft = '0px';
  tip.style.removeProperty('--qv-tip-arrow');
  tip.classList.remove('qv-tip-below');
  requestAnimationFrame(() => {
    const box = tip.getBoundingClientRect();
    if (box.width <= 0) return;
    const room = visibleBoxOf(tip);
    if (withinEdgeMargin(box.top - room.top, margin)) tip.classList.add('qv-tip-below');
    let shift = 0;
    if (box.left < room.left + margin) shift = room.left + margin - box.left;
    else if (box.right > room.right - margin) shift = room.right - margin - box.right;
    if (shift === 0) return;
    tip.style.marginLeft = `${Math.round(shift)}px`;
    // The arrow keeps pointing at the button.
    tip.style.setProperty('--qv-tip-arrow', `${-Math.round(shift)}px`);
  });
}

const infoGlyph = [['circle', { cx: '12', cy: '12', r: '9' }], ['line', { x1: '12', y1: '11', x2: '12', y2: '16' }], ['line', { x1: '12', y1: '8', x2: '12', y2: '8' }]];

/** An "i" button whose click shows `content` in a tip beside it (classes added to the defaults). */
export function infoButton({ buttonClass = '', tipClass = '', content }) {
  const info = makeElement('button', `qv-info-btn ${buttonClass}`.trim());
  info.type = 'button';
  info.appendChild(icon(infoGlyph, 12));
  setHoverLabel(info, "What's this?");
  const tip = makeElement('div', `qv-info-tooltip ${tipClass}`.trim());
  if (typeof content === 'string') tip.textContent = content;
  else tip.appendChild(content);
  info.appendChild(tip);
  wireInfoTip(info, tip);
  return info;
}

export function wireInfoTip(button, tip) {
  // Escape closes the innermost thing: a tip that shows goes first, its panel stays.
  const onKey = (event) => {
    if (event.key !== 'Escape' || !tip.isConnected || !tip.classList.contains('show')) return;
    event.preventDefault();
    event.stopPropagation();
    hide();
  };
  const hide = () => {
    tip.classList.remove('show');
    document.removeEventListener('keydown', onKey, true);
  };
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    const shown = tip.classList.toggle('show');
    if (shown) {
      keepTipInView(tip);
      document.addEventListener('keydown', onKey, true);
    } else {
      hide();
    }
  });
  const onPress = (event) => {
    if (!tip.isConnected) { document.removeEventListener('mousedown', onPress, true); hide(); return; }
    if (button.contains(event.target)) return;
    hide();
  };
  document.addEventListener('mousedown', onPress, true);
}

/** The overflow panel while it shows; one fading out after its close counts as gone. */
export function shownOverflowPanel() {
  const panel = document.getElementById('qv-overflow-panel');
  return panel && !panel.classList.contains('qv-closing') ? panel : null;
}
